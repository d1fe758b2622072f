// SPDX-License-Identifier: MIT
// tpshow's run: the command line, the texts and their .tp files one pair at a time, the
// entry chosen across them, the filters of lengths and words (kept_strings.h).
#include "run_tpshow.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "choose_entry.h"
#include "command_line.h"
#include "decimal.h"
#include "error_reason.h"
#include "file_messages.h"
#include "files.h"
#include "kept_strings.h"
#include "one_entry.h"
#include "open_file.h"
#include "pairs.h"
#include "show_run.h"
#include "show_statuses.h"
#include "string_output.h"
#include "tool_support.h"
#include "verdict_report.h"

namespace {

constexpr const char* usage_message = "Usage: tpshow <infile> <.tp file> [<entry>]\n";
constexpr const char* about_message
    = "Prints the strings of a text in the order of its .tp file's table, "
      "or the one string an entry points at: a number, random or today. "
      "Several texts, each followed by its .tp file, are one, numbered across them "
      "(tpshow [options] <infile> <.tp file> [<infile> <.tp file>]... [<entry>]).\n"
      "Options, before the file names (--shorter=N is --shorter N, and so on):\n";
constexpr const char* no_entry_message = "no entry %s in an index of %llu strings\n";
constexpr const char* no_entry_of_one_message = "no entry %s in an index of 1 string\n";
constexpr const char* no_match_message = "no string matches\n";
constexpr const char* random_source_message = "random source read error\n";
constexpr const char* local_date_message = "local date read error\n";
// The command line's own mistakes (command_fault_kind::broken_rule): an option against
// the entry, an option that goes with another, a word where the entry goes.
constexpr const char* entry_number_conflict_message = "%s does not go with an entry number: %s\n";
constexpr const char* goes_with_message = "%s goes with %s\n";
constexpr const char* invalid_entry_message = "invalid entry: %s (%s)\n";
constexpr const char* entry_forms = "a number, random or today";

// A length of --shorter or --longer, read once by the command line (option_form::parse),
// which keeps it.
bool parse_length(const char* value, std::uint64_t& length)
{
    return parse_decimal(value, std::numeric_limits<std::uint64_t>::max(), length);
}

// In the order of command_line's options below.
enum option_place : std::size_t {
    shorter_option,
    longer_option,
    match_option,
    ignore_case_option,
    equal_option
};

constexpr option_form show_options[] = {
    {"--shorter", nullptr, "length", parse_length, "N",
     "only the strings of at most N bytes, their line ends counted"},
    {"--longer", nullptr, "length", parse_length, "N",
     "only the strings of at least N bytes, their line ends counted"},
    {"--match", nullptr, "words", nullptr, "W", "only the strings that hold the bytes W"},
    {"--ignore-case", "-i", nullptr, nullptr, nullptr, "with --match, A to Z taken for a to z"},
    {"--equal", nullptr, nullptr, nullptr, nullptr,
     "with random, each text equally likely, then each of its strings"},
};
static_assert(std::string_view(show_options[shorter_option].name) == "--shorter"
              && std::string_view(show_options[longer_option].name) == "--longer"
              && std::string_view(show_options[match_option].name) == "--match"
              && std::string_view(show_options[ignore_case_option].name) == "--ignore-case"
              && std::string_view(show_options[equal_option].name) == "--equal");
constexpr const char* show_names[] = {"<infile>", "<.tp file>", "<entry>"};
constexpr command_form show_form{show_options, show_names, 2, true};

string_filter filter_of(const command_line& command)
{
    string_filter filter;
    if (command.options[shorter_option] != nullptr)
        filter.longest = command.numbers[shorter_option];
    if (command.options[longer_option] != nullptr)
        filter.shortest = command.numbers[longer_option];
    filter.words = command.options[match_option];
    filter.ignore_case = command.options[ignore_case_option] != nullptr;
    return filter;
}

int report_choice(entry_choice choice, const show_run& run, std::uint64_t total)
{
    switch (choice) {
    case entry_choice::chosen:
        return 0;
    case entry_choice::no_entry:
        if (run.filter.active() && total == 0)
            std::fputs(no_match_message, run.err);
        else if (total == 1)
            std::fprintf(run.err, no_entry_of_one_message, run.entry);
        else
            std::fprintf(run.err, no_entry_message, run.entry, static_cast<unsigned long long>(total));
        return show_status::no_entry;
    case entry_choice::random_source_failed:
        std::fputs(random_source_message, run.err);
        return show_status::read_failed;
    case entry_choice::local_date_failed:
        std::fputs(local_date_message, run.err);
        return show_status::read_failed;
    }
    return show_status::read_failed;
}

// What one string needs of a wide table: its count and a few entries, read by their
// position, unless a filter is to measure every string.
table_reading one_string_reading(const show_run& run)
{
    return run.filter.active() ? table_reading::whole : table_reading::by_entry;
}

// One string: each pair's table read in turn, and what the filter keeps of it counted,
// then the entry chosen among them all and its string shown. Only the last pair stays
// open; the pair chosen is opened again when it is another. Of several pairs, each gets
// the cheap check of its text's end as its table is read, so that a stale text is
// refused whichever string is drawn (words take each pair's whole verdict anyway); the
// pair shown is checked once more as its string goes out, after its state is taken.
int show_one(const show_run& run, std::span<std::uint64_t> counts)
{
    std::size_t open = 0;
    const bool several = run.pairs.size() > 1;
    for (std::size_t p = 0; p < run.pairs.size(); ++p) {
        if (p > 0)
            close_pair(run.pairs[p - 1].files);
        open = p;
        int status = open_pair(run.pairs[p], run.memory, run.err, one_string_reading(run));
        if (status == 0 && several && run.filter.words == nullptr)
            status = check_text_end(run.pairs[p], run.memory, run.err);
        if (status == 0)
            status = count_kept(run.pairs[p], run, false, counts[p]);
        if (status != 0)
            return status;
    }
    chosen_entry chosen;
    const int status = report_choice(choose_entry(run.entry, counts, run.equal, run.clock, chosen), run,
                                     std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}));
    if (status != 0)
        return status;
    text_pair& pair = run.pairs[chosen.pair];
    if (chosen.pair != open) {
        close_pair(run.pairs[open].files);
        const int reopened = open_pair(pair, run.memory, run.err, one_string_reading(run));
        if (reopened != 0)
            return reopened;
    }
    std::uint64_t entry = 0;
    std::optional<std::uint64_t> length;
    const int found = find_kept(pair, run, chosen.place, entry, length);
    if (found != 0)
        return found;
    return show_entry_string(pair, entry, length, run.memory, run.out, run.err);
}

// Every pair's whole verdict, before anything goes out.
int check_every_pair(const show_run& run, std::span<std::uint64_t> counts)
{
    for (std::size_t p = 0; p < run.pairs.size(); ++p) {
        text_pair& pair = run.pairs[p];
        int status = open_pair(pair, run.memory, run.err);
        if (status == 0 && !run.filter.active()) {
            file_status text;
            gather_room room = room_of(run.memory);
            status = status_of(pair.files.text, text) ? check_pair(pair, run.memory, text.size, room, run.err)
                                                      : report_text_read_error(pair.text_name, run.err);
        } else if (status == 0) {
            status = count_kept(pair, run, true, counts[p]);
        }
        close_pair(pair.files);
        if (status != 0)
            return status;
    }
    return 0;
}

// Every string of every pair, or those the filter keeps: no byte goes out before every
// pair's verdict holds, but for one pair unfiltered, whose own check comes first as ever.
int show_all(const show_run& run, std::span<std::uint64_t> counts)
{
    if (run.pairs.size() > 1 || run.filter.active()) {
        const int checked = check_every_pair(run, counts);
        if (checked != 0)
            return checked;
    }
    if (run.filter.active()
        && std::all_of(counts.begin(), counts.end(), [](std::uint64_t n) { return n == 0; })) {
        std::fputs(no_match_message, run.err);
        return show_status::no_entry;
    }
    string_output output;
    bool first = true;
    for (std::size_t p = 0; p < run.pairs.size(); ++p) {
        text_pair& pair = run.pairs[p];
        if (run.filter.active() && counts[p] == 0)
            continue;
        int status = open_pair(pair, run.memory, run.err);
        if (status == 0 && run.filter.active())
            status = show_kept_strings(pair, run, output, first);
        else if (status == 0)
            status = show_every_string(pair, p == 0, run.memory, output, run.out, run.err);
        close_pair(pair.files);
        if (status != 0)
            return status;
    }
    return 0;
}

// A pipe gives its bytes once: a run that reads a pair's table twice, as several pairs and
// every string with a filter do, would find it empty the second time and call the index
// stale. Such a .tp file is refused before anything is read, as a file that is not a
// regular one; a run that reads its one pair's table once takes it.
int refuse_tables_from_pipes(std::span<const text_pair> pairs, std::FILE* err)
{
    for (const text_pair& pair : pairs) {
        const int fd = open_for_reading(pair.tp_name, read_opening::at_once);
        if (fd < 0)
            continue;  // its own open tells why, in its turn
        file_status file;
        const bool pipe = status_of(fd, file) && file.kind == file_kind::pipe;
        close_file(fd);
        if (pipe) {
            note_refusal(refusal::not_regular_file);
            report_open_error(err, tp_open_message, pair.tp_name);
            return show_status::open_failed;
        }
    }
    return 0;
}

// An entry named by its number needs no choice, so nothing that steers one goes with it.
const char* option_against_number(const command_line& command)
{
    // An option without a value is kept as it was typed (-i); one with a value, by name.
    for (std::size_t place = 0; place < std::size(show_options); ++place)
        if (command.options[place] != nullptr)
            return show_options[place].value_name == nullptr ? command.options[place]
                                                             : show_options[place].name;
    return nullptr;
}

// The entry: the last name when the names are odd in number; nullptr for every string.
const char* entry_of(std::span<const char* const> names)
{
    return names.size() % 2 == 1 ? names.back() : nullptr;
}

// What the words of a command line that reads well must be together: the entry one of
// its forms, and no option that the entry makes useless or that lacks what it goes with.
// Options without a value as typed (-i).
command_fault check_show_command(const command_line& command)
{
    const char* const entry = entry_of(command.names);
    if (entry != nullptr && !is_entry_name(entry))
        return broken_rule(invalid_entry_message, entry, entry_forms);
    if (entry != nullptr && is_entry_number(entry)) {
        if (const char* option = option_against_number(command); option != nullptr)
            return broken_rule(entry_number_conflict_message, option, entry);
    }
    const char* const ignore_case = command.options[ignore_case_option];
    if (ignore_case != nullptr && command.options[match_option] == nullptr)
        return broken_rule(goes_with_message, ignore_case, show_options[match_option].name);
    const char* const equal = command.options[equal_option];
    if (equal != nullptr && (entry == nullptr || !is_random_entry(entry)))
        return broken_rule(goes_with_message, equal, random_entry_word);
    return {};
}

}  // namespace

int run_tpshow(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
               const clock_reading& clock)
{
    // Fixed before any file is opened: a memory limit stops the run from starting, never
    // halfway.
    static show_memory memory;
    static constexpr tool_info info{"tpshow",
                                    usage_message,
                                    about_message,
                                    show_options,
                                    file_names_end,
                                    show_status::usage,
                                    show_status::standard_output};
    command_line command;
    const auto read = [&command](std::span<const char* const> words) {
        const command_fault fault = read_command_line(words, show_form, command);
        return fault.kind == command_fault_kind::none ? check_show_command(command) : fault;
    };
    if (const std::optional<int> ended = begin_run(arguments, info, read, out, err))
        return *ended;
    const std::span<const char* const> names = command.names;
    const char* const entry = entry_of(names);
    std::vector<text_pair> pairs(names.size() / 2);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        pairs[p].text_name = names[2 * p];
        pairs[p].tp_name = names[2 * p + 1];
        pairs[p].named = pairs.size() > 1;
    }
    std::vector<std::uint64_t> counts(pairs.size());
    const show_run run{
        pairs, entry, filter_of(command), command.options[equal_option] != nullptr, clock, memory, out, err};
    if (pairs.size() > 1 || (entry == nullptr && run.filter.active())) {
        if (const int refused = refuse_tables_from_pipes(pairs, err); refused != 0)
            return refused;
    }
    const int status = entry != nullptr ? show_one(run, counts) : show_all(run, counts);
    for (text_pair& pair : pairs)
        close_pair(pair.files);
    return status;
}
