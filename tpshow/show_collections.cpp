// SPDX-License-Identifier: MIT
// tpshow's run: the command line, the texts and their .tp files one pair at a time, the
// entry chosen across them, the filters of lengths and words.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

#include "choose_entry.h"
#include "command_line.h"
#include "decimal.h"
#include "files.h"
#include "reading.h"
#include "show_strings.h"
#include "standard_streams.h"
#include "tool_support.h"
#include "verdict_report.h"
#include "word_match.h"

namespace {

constexpr const char* usage_message = "Usage: tpshow <infile> <.tp file> [<entry>]\n";
constexpr const char* about_message
    = "Prints the strings of a text in the order of its .tp file's table, "
      "or the one string an entry points at: a number, random or today. "
      "Several texts, each followed by its .tp file, are one, numbered across them "
      "(tpshow [options] <infile> <.tp file> [<infile> <.tp file>]... [<entry>]).\n"
      "Options, before the file names (a command line of two or three arguments is names alone):\n"
      "  --shorter N  only the strings of at most N bytes, their line ends counted\n"
      "  --longer N   only the strings of at least N bytes, their line ends counted\n"
      "  --match W    only the strings that hold the bytes W\n"
      "  --ignore-case, -i\n"
      "               with --match, A to Z taken for a to z\n"
      "  --equal      random: each text equally likely, then each of its strings\n"
      "  --           the end of the options: the file names may begin with -\n"
      "  --help       this text, as the only argument\n"
      "  --version    the version, as the only argument\n";
constexpr const char* no_entry_message = "no entry %s in an index of %llu strings\n";
constexpr const char* no_entry_of_one_message = "no entry %s in an index of 1 string\n";
constexpr const char* no_match_message = "no string matches\n";
constexpr const char* random_source_message = "random source read error\n";
constexpr const char* local_date_message = "local date read error\n";
constexpr const char* entry_number_conflict_message = "%s does not go with an entry number: %s\n";

bool accepts_length(const char* value)
{
    std::uint64_t length = 0;
    return parse_decimal(value, std::numeric_limits<std::uint64_t>::max(), length);
}

bool accepts_words(const char* /*value*/)
{
    return true;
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
    {"--shorter", nullptr, "length", accepts_length}, {"--longer", nullptr, "length", accepts_length},
    {"--match", nullptr, "words", accepts_words},     {"--ignore-case", "-i", nullptr, nullptr},
    {"--equal", nullptr, nullptr, nullptr},
};
constexpr const char* show_names[] = {"<infile>", "<.tp file>", "<entry>"};
constexpr command_form show_form{show_options, show_names, 2, true};

constexpr int status_usage = 1;
constexpr int status_read = 3;
constexpr int status_no_entry = 6;

// The strings a run keeps: of a length from `shortest` to `longest` bytes, holding
// `words` when they are given.
struct string_filter {
    std::uint64_t shortest = 0;
    std::uint64_t longest = std::numeric_limits<std::uint64_t>::max();
    const char* words = nullptr;  // none: nullptr
    bool ignore_case = false;

    bool by_length() const
    {
        return shortest > 0 || longest < std::numeric_limits<std::uint64_t>::max();
    }
    bool active() const
    {
        return by_length() || words != nullptr;
    }
};

std::uint64_t length_value(const char* value)
{
    std::uint64_t length = 0;
    parse_decimal(value, std::numeric_limits<std::uint64_t>::max(), length);
    return length;
}

string_filter filter_of(const command_line& command)
{
    string_filter filter;
    if (command.options[shorter_option] != nullptr)
        filter.longest = length_value(command.options[shorter_option]);
    if (command.options[longer_option] != nullptr)
        filter.shortest = length_value(command.options[longer_option]);
    filter.words = command.options[match_option];
    filter.ignore_case = command.options[ignore_case_option] != nullptr;
    return filter;
}

struct show_run {
    std::span<collection> pairs;
    const char* entry;  // nullptr: every string
    string_filter filter;
    bool equal;
    const clock_reading& clock;
    show_memory& memory;
    std::FILE* out;
    std::FILE* err;
};

enum class word_search { found, not_found, read_failed, text_changed };

// The string read a block at a time, each read taking again the last bytes of the one
// before, as many as the words less one, so that words split between two reads are found.
word_search search_text(int text, std::uint64_t start, std::uint64_t length, const string_filter& filter,
                        std::span<unsigned char> block)
{
    const std::string_view words(filter.words);
    const std::size_t overlap = std::min(words.size(), block.size() / 2) - (words.empty() ? 0 : 1);
    for (std::uint64_t position = start;;) {
        const auto asked
            = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), start + length - position));
        const long got = read_at(text, block.data(), asked, position);
        if (got < 0)
            return word_search::read_failed;
        if (static_cast<std::size_t>(got) < asked)
            return word_search::text_changed;
        if (holds_words(block.first(asked), words, filter.ignore_case))
            return word_search::found;
        if (position + asked == start + length)
            return word_search::not_found;
        position += asked - overlap;
    }
}

// The room holds the text when it fitted; otherwise the string is read from the text
// through the room, which the text does not take then: the check's block may hold
// strings on their way out.
word_search search_string(const collection& pair, std::uint64_t start, std::uint64_t length,
                          const string_filter& filter, const gather_room& room)
{
    if (!room.holds_text)
        return search_text(pair.files.text, start, length, filter, room.bytes.first(text_block_size));
    if (start + length > room.held)
        return word_search::text_changed;
    const auto string = room.bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    return holds_words(string, filter.words, filter.ignore_case) ? word_search::found
                                                                 : word_search::not_found;
}

// Calls `take(k, length)` with each entry of the pair that the filter keeps, in table
// order, while it returns true: 0, or the status with its message. `lengths` from the
// sorted table; for words, after the pair's whole verdict, the room as it left it.
template <typename taker>
int walk_kept(const collection& pair, std::span<const std::uint32_t> lengths, std::uint64_t text_size,
              const show_run& run, const gather_room& room, taker take)
{
    for (std::uint32_t k = 0; k < pair.index.count; ++k) {
        const std::uint64_t length = stored_length(lengths, pair.index, k, text_size);
        if (length < run.filter.shortest || length > run.filter.longest)
            continue;
        if (run.filter.words != nullptr) {
            const std::uint64_t start = entry_value(&pair.index.tp_file[entry_position(k)]);
            const word_search found = search_string(pair, start, length, run.filter, room);
            if (found == word_search::read_failed)
                return report_text_read_error(pair.text_name, run.err);
            if (found == word_search::text_changed)
                return report_text_changed(pair.text_name, run.err);
            if (found == word_search::not_found)
                continue;
        }
        if (!take(k, length))
            break;
    }
    return 0;
}

// What a filter needs of an open pair before its strings can be walked: for words, or
// when `whole` asks for it, the whole verdict (the room then keeps a text that fits it);
// for lengths alone, only the table, sorted, and the text's size. The lengths, through
// `lengths`.
int prepare_filter(const collection& pair, const show_run& run, bool whole, gather_room& room,
                   std::uint64_t& text_size, std::span<const std::uint32_t>& lengths)
{
    file_status status;
    if (!status_of(pair.files.text, status))
        return report_text_read_error(pair.text_name, run.err);
    text_size = status.size;
    room = gather_room{room_of(run.memory), run.memory.runs};
    if (run.filter.words != nullptr || whole) {
        // The chosen pair may be the one whose text the count has just read.
        if (!rewind_file(pair.files.text))
            return report_text_read_error(pair.text_name, run.err);
        const int checked = check_collection(pair, run.memory, text_size, room, run.err);
        if (checked != 0)
            return checked;
    } else {
        // Sorts the table into the check's memory, as a check begins, without the text.
        start_index_walk(pair.index.tp_file, pair.index.count, run.memory.check);
    }
    lengths = lengths_of(pair, run.memory);
    return 0;
}

// How many strings of the open pair the filter keeps; after its whole verdict when asked.
int count_kept(const collection& pair, const show_run& run, bool whole, std::uint64_t& kept)
{
    kept = 0;
    if (!run.filter.active()) {
        kept = pair.index.count;
        return 0;
    }
    gather_room room;
    std::uint64_t text_size = 0;
    std::span<const std::uint32_t> lengths;
    const int prepared = prepare_filter(pair, run, whole, room, text_size, lengths);
    if (prepared != 0)
        return prepared;
    return walk_kept(pair, lengths, text_size, run, room, [&kept](std::uint32_t, std::uint64_t) {
        ++kept;
        return true;
    });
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
        return status_no_entry;
    case entry_choice::random_source_failed:
        std::fputs(random_source_message, run.err);
        return status_read;
    case entry_choice::local_date_failed:
        std::fputs(local_date_message, run.err);
        return status_read;
    }
    return status_read;
}

// The entry of the open pair at `place` among those the filter keeps, and its length.
int find_kept(const collection& pair, const show_run& run, std::uint64_t place, std::uint16_t& entry,
              std::optional<std::uint64_t>& length)
{
    if (!run.filter.active()) {
        if (place >= pair.index.count)
            return report_text_changed(pair.text_name, run.err);
        entry = static_cast<std::uint16_t>(place);
        return 0;
    }
    gather_room room;
    std::uint64_t text_size = 0;
    std::span<const std::uint32_t> lengths;
    int status = prepare_filter(pair, run, false, room, text_size, lengths);
    std::uint64_t passed = 0;
    bool found = false;
    if (status == 0)
        status
            = walk_kept(pair, lengths, text_size, run, room, [&](std::uint32_t k, std::uint64_t kept_length) {
                  if (passed++ < place)
                      return true;
                  entry = static_cast<std::uint16_t>(k);
                  length = kept_length;
                  found = true;
                  return false;
              });
    if (status == 0 && !found)
        status = report_text_changed(pair.text_name, run.err);
    if (!run.filter.by_length())
        length.reset();
    return status;
}

// One string: each pair's table read in turn, and what the filter keeps of it counted,
// then the entry chosen among them all and its string shown. Only the last pair stays
// open; the pair chosen is opened again when it is another.
int show_one(const show_run& run, std::span<std::uint64_t> counts)
{
    std::size_t open = 0;
    for (std::size_t p = 0; p < run.pairs.size(); ++p) {
        if (p > 0)
            close_pair(run.pairs[p - 1].files);
        open = p;
        int status = open_collection(run.pairs[p], run.memory, run.err);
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
    collection& pair = run.pairs[chosen.collection];
    if (chosen.collection != open) {
        close_pair(run.pairs[open].files);
        const int reopened = open_collection(pair, run.memory, run.err);
        if (reopened != 0)
            return reopened;
    }
    std::uint16_t entry = 0;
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
        collection& pair = run.pairs[p];
        int status = open_collection(pair, run.memory, run.err);
        if (status == 0 && !run.filter.active()) {
            file_status text;
            gather_room room{room_of(run.memory), run.memory.runs};
            status = status_of(pair.files.text, text)
                ? check_collection(pair, run.memory, text.size, room, run.err)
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

// The strings of a pair that the filter keeps, after its whole verdict again, each with a
// separator before it but the run's first.
int show_kept_strings(const collection& pair, const show_run& run, string_output& output, bool& first)
{
    const bool started = first ? start_output(pair.files.text, run.memory.check.block, run.out, output)
                               : follow_text(pair.files.text, output);
    if (!started)
        return report_text_read_error(pair.text_name, run.err);
    // The whole verdict again, whatever the filter: the lengths it gives are those that
    // every string copied is held to.
    gather_room room{room_of(run.memory), run.memory.runs};
    const std::uint64_t text_size = output.text_as_checked.size;
    int status = check_collection(pair, run.memory, text_size, room, run.err);
    if (status != 0)
        return status;
    const std::span<const std::uint32_t> lengths = lengths_of(pair, run.memory);
    copy_end end = copy_end::complete;
    status = walk_kept(pair, lengths, text_size, run, room, [&](std::uint32_t k, std::uint64_t) {
        if (!first)
            end = put_separator(output);
        first = false;
        if (end == copy_end::complete)
            end = write_entry_string(pair.index, lengths, k, output);
        return end == copy_end::complete;
    });
    if (status != 0)
        return status;
    if (end == copy_end::complete)
        end = flush_output(output);
    return finish_output(end, pair.text_name, run.out, run.err);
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
        return status_no_entry;
    }
    string_output output;
    bool first = true;
    for (std::size_t p = 0; p < run.pairs.size(); ++p) {
        collection& pair = run.pairs[p];
        if (run.filter.active() && counts[p] == 0)
            continue;
        int status = open_collection(pair, run.memory, run.err);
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

}  // namespace

int run_tpshow(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
               const clock_reading& clock)
{
    // Fixed before any file is opened: a memory limit stops the run from starting, never
    // halfway.
    static show_memory memory;
    const info_request request = requested_info(arguments);
    if (request != info_request::none)
        return print_info(request, usage_message, about_message, "tpshow", out, err, status_standard_output);
    command_line command;
    const command_fault fault = read_command_line(arguments, show_form, command);
    if (fault.kind != command_fault_kind::none) {
        report_command_fault(fault, usage_message, err);
        return status_usage;
    }
    const std::span<const char* const> names = command.names;
    const char* const entry = names.size() % 2 == 1 ? names.back() : nullptr;
    if (entry != nullptr && is_entry_number(entry)) {
        if (const char* option = option_against_number(command); option != nullptr) {
            std::fprintf(err, entry_number_conflict_message, option, entry);
            std::fputs(usage_message, err);
            return status_usage;
        }
    }
    std::vector<collection> pairs(names.size() / 2);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        pairs[p].text_name = names[2 * p];
        pairs[p].tp_name = names[2 * p + 1];
    }
    std::vector<std::uint64_t> counts(pairs.size());
    const show_run run{
        pairs, entry, filter_of(command), command.options[equal_option] != nullptr, clock, memory, out, err};
    const int status = entry != nullptr ? show_one(run, counts) : show_all(run, counts);
    for (collection& pair : pairs)
        close_pair(pair.files);
    return status;
}
