// SPDX-License-Identifier: MIT
#include "build_index.h"

#include <optional>
#include <string_view>

#include "build_statuses.h"
#include "command_line.h"
#include "file_messages.h"
#include "files.h"
#include "index_change.h"
#include "new_file.h"
#include "open_file.h"
#include "reading.h"
#include "stop_requests.h"
#include "text_blocks.h"
#include "tool_support.h"
#include "tp_format.h"

namespace {

constexpr const char* usage_message = "Usage: tpbuild <infile> <outfile>";
constexpr const char* about_message
    = "Writes the .tp file of a form-feed separated text: its string count and where each string begins.\n"
      "Options, before the file names:\n";
constexpr const char* tp_input_message = "input file is a .tp file: %s\n";
constexpr const char* one_string_note
    = "note: no form feed in %s: all its lines make one string (see \"Making a text\" in the README)\n";
constexpr const char* crlf_note
    = "note: the lines of %s end in CR LF: a line that holds a CR alone is not an empty line\n";
constexpr const char* output_open_message = "output file open error: %s\n";
constexpr const char* device_output_message = "output file is a device: %s\n";
constexpr const char* same_file_message = "output file is the input file: %s\n";
constexpr const char* standard_stream_message = "output file is standard output or standard error: %s\n";
constexpr const char* not_index_message = "output file is not a .tp file: %s\n";
constexpr const char* ending_message = "write error on ending\n";
constexpr const char* too_many_message = "too many strings\n";
constexpr const char* too_large_message = "text file too large\n";

enum build_option { option_force, option_quiet };

constexpr option_form build_options[] = {
    {"--force", "-f", nullptr, nullptr, nullptr,
     "index <infile> even when it is shaped as a .tp file, and rebuild an\n<outfile> that holds no index"},
    {"--quiet", "-q", nullptr, nullptr, nullptr, "no total on standard output"},
};
static_assert(std::string_view(build_options[option_force].name) == "--force"
              && std::string_view(build_options[option_quiet].name) == "--quiet");
constexpr const char* build_names[] = {"<infile>", "<outfile>"};
constexpr command_form build_form{build_options, build_names, 2};

// All the memory a build uses, of the sizes the format bounds, fixed before any file is
// opened: a memory limit stops a run from starting, never halfway.
struct build_memory {
    unsigned char table[max_tp_file_size];
    unsigned char block[text_block_size];
    // The old index's first bytes while the new one is written (its journal), and what a
    // killed build's journal saved while it is put back.
    unsigned char saved[max_tp_file_size];
    new_file made;
};

// What one build works with: its command, its two files, its memory.
struct build_run {
    const char* input_name;
    const char* output_name;
    bool forced;
    int input;
    build_memory& memory;
    std::FILE* err;
};

// Where the index goes: the output as it was, open and locked (rewritten in place through
// its journal, index_change.h, or written as it is when not a regular file), or a new file
// made by its name (new_file.h).
struct destination {
    int existing = -1;
    bool regular = false;
    std::uint64_t old_size = 0;
    bool made_by_run = false;  // the output holds no index: a build made it and never finished
    new_file* made = nullptr;
};

// Swapped names put the text, the one file that cannot be made again, in the output's
// place. An index given as the input shows it: a regular file shaped as a .tp file.
// Judged from its size and first two bytes, before the output is opened, since opening
// it is what would destroy the text. A file whose bytes cannot be read is left to the
// scan, which reports the failure; a pipe has no size to judge. Only a size that an index
// can have costs a read.
bool is_shaped_as_index(int input)
{
    file_status status;
    unsigned char first_two[count_size];
    return status_of(input, status) && status.kind == file_kind::regular && is_tp_file_size(status.size)
        && read_first_bytes(input, first_two) == static_cast<long>(count_size)
        && has_tp_file_shape(status.size, first_two);
}

int refuse_output(const char* message, const build_run& run)
{
    std::fprintf(run.err, message, run.output_name);
    return build_status::output_open;
}

// The output cannot be opened, for the reason noted (error_reason.h).
int refuse_to_open_output(const build_run& run)
{
    report_open_error(run.err, output_open_message, run.output_name);
    return build_status::output_open;
}

// Writing the output must destroy neither the input nor what a standard stream writes.
int check_output(int output, const build_run& run)
{
    if (may_be_same_file(run.input, output))
        return refuse_output(same_file_message, run);
    if (is_standard_stream(output))
        return refuse_output(standard_stream_message, run);
    return 0;
}

// What an output must hold to be rebuilt: nothing, an index, or what a build of earlier
// releases left when it was stopped (its count still 0, its first entry 0). Anything else
// is most likely a text named by a slip of the fingers.
bool holds_an_index(int output, std::uint64_t size)
{
    if (size == 0)
        return true;
    unsigned char first[count_size + entry_size];
    if (!is_tp_file_size(size) || read_at(output, first, sizeof first, 0) != static_cast<long>(sizeof first))
        return false;
    return has_tp_file_shape(size, first)
        || (count_value(first) == 0 && entry_value(first + count_size) == 0);
}

// An existing regular output: what a killed build or mix left is settled first, then what
// it holds is judged. 0, or the status of a refusal with its message.
int settle_output(destination& to, const build_run& run)
{
    const settle_end settled = settle_index(to.existing, run.memory.saved);
    file_status status;
    if (settled == settle_end::failed || !status_of(to.existing, status)) {
        note_failed_open();
        return refuse_to_open_output(run);
    }
    to.old_size = status.size;
    to.made_by_run = settled == settle_end::no_index;
    if (to.made_by_run || run.forced || holds_an_index(to.existing, to.old_size))
        return 0;
    return refuse_output(not_index_message, run);
}

// Opens an existing output, checked and locked (a run on it is waited for, and can still
// be stopped meanwhile): 0 with `to.existing` -1 where nothing has the name, or the status
// of a refusal with its message.
int open_existing_output(destination& to, const build_run& run)
{
    if (is_reserved_device_name(run.output_name))
        return refuse_output(device_output_message, run);
    int status = 0;
    const auto check = [&run](int output) { return check_output(output, run); };
    const open_end end = open_checked(run.output_name, file_use::write, check, to.existing, status);
    if (end == open_end::refused)
        return status;
    if (end == open_end::failed)
        return refuse_to_open_output(run);
    if (end == open_end::missing)
        to.existing = -1;
    return 0;
}

// The file the index goes into: the existing output, settled and judged, or a new file
// where there is none. 0, or the status of a refusal with its message.
int prepare_destination(destination& to, const build_run& run)
{
    for (;;) {
        if (to.existing >= 0) {
            file_status opened;
            to.regular = status_of(to.existing, opened) && opened.kind == file_kind::regular;
            return to.regular ? settle_output(to, run) : 0;
        }
        const new_file_start made = make_new_file(run.output_name, run.memory.made);
        if (made == new_file_start::made) {
            to.made = &run.memory.made;
            return 0;
        }
        if (made == new_file_start::failed) {
            note_failed_open();
            return refuse_to_open_output(run);
        }
        // Made meanwhile by another: opened as it is now.
        const int status = open_existing_output(to, run);
        if (status != 0)
            return status;
    }
}

// Called for the scan's failures only: a stop request has ended the run before.
int report_scan_failure(scan_status status, const build_run& run)
{
    if (status == scan_status::read_failed) {
        std::fprintf(run.err, text_read_message, run.input_name);
        return build_status::read_error;
    }
    std::fputs(status == scan_status::too_many_strings ? too_many_message : too_large_message, run.err);
    return build_status::beyond_format;
}

int report_ending_failure(const build_run& run)
{
    std::fputs(ending_message, run.err);
    return build_status::ending;
}

// The whole table in one write, at the start of the file.
bool write_table(int fd, const unsigned char* table, std::uint16_t string_count)
{
    // The largest .tp file is 256 KiB: a size any host can hold.
    const auto size = static_cast<std::size_t>(tp_file_size(string_count));
    return write_at(fd, table, size, 0) == static_cast<long>(size);
}

// The file an index is rewritten in through its journal: the existing output, or the
// new file this run made by its name (`made_now`), which a stop request drops.
struct journalled_file {
    int fd;
    std::uint64_t old_size;
    bool made_by_run;  // it holds no index yet
    new_file* made_now;
};

// A regular file rewritten through its journal: the old index or the new one whatever
// stops the run. The old index's first bytes are read for the journal first.
bool rewrite_in_journal(const journalled_file& file, const build_run& run, std::uint16_t string_count)
{
    const std::uint64_t new_size = tp_file_size(string_count);
    const std::uint64_t kept = file.made_by_run ? 0 : std::min(file.old_size, new_size);
    const std::span<unsigned char> saved(run.memory.saved, static_cast<std::size_t>(kept));
    if (kept != 0 && read_at(file.fd, saved.data(), saved.size(), 0) != static_cast<long>(kept))
        return false;
    index_change change;
    if (!begin_index_change(change, file.fd, file.old_size, new_size, saved, file.made_by_run))
        return false;
    // A request that came while the journal was written ends the run with the old index,
    // and without the file it made.
    if (stop_requested_now()) {
        undo_index_change(change, saved);
        if (file.made_now != nullptr)
            abandon_new_file(*file.made_now);
        end_by_stop_request();
    }
    if (write_table(file.fd, run.memory.table, string_count) && finish_index_change(change))
        return true;
    undo_index_change(change, saved);
    return false;
}

// A new file: written and flushed whole, then named. A name that another gave to a file
// meanwhile leaves that file to be rebuilt as an existing output.
int write_new_file(destination& to, const build_run& run, std::uint16_t string_count)
{
    new_file& made = *to.made;
    to.made = nullptr;
    const bool written = made.journalled ? rewrite_in_journal({made.fd, 0, true, &made}, run, string_count)
                                         : write_table(made.fd, run.memory.table, string_count);
    if (!written) {
        abandon_new_file(made);
        return report_ending_failure(run);
    }
    // A request that came meanwhile ends the run before the new file has its name.
    if (stop_requested_now()) {
        abandon_new_file(made);
        end_by_stop_request();
    }
    const new_file_end named = name_new_file(made);
    const bool closed = close_file(made.fd);
    made.fd = -1;
    if (named == new_file_end::failed || (named == new_file_end::named && !closed))
        return report_ending_failure(run);
    if (named == new_file_end::named)
        return 0;
    const int status = open_existing_output(to, run);
    if (status != 0)
        return status;
    if (to.existing < 0)
        return refuse_to_open_output(run);  // the name was free again: not taken twice
    file_status opened;
    to.regular = status_of(to.existing, opened) && opened.kind == file_kind::regular;
    return to.regular ? settle_output(to, run) : 0;
}

// Writes the index: 0, or the status with its message.
int write_index(destination& to, const build_run& run, std::uint16_t string_count)
{
    int status = to.made != nullptr ? write_new_file(to, run, string_count) : 0;
    if (status == 0 && to.existing >= 0) {
        const bool written = to.regular
            ? rewrite_in_journal({to.existing, to.old_size, to.made_by_run, nullptr}, run, string_count)
            : write_table(to.existing, run.memory.table, string_count) && flush_to_device(to.existing);
        status = written ? 0 : report_ending_failure(run);
    }
    if (status != 0)
        return status;
    // The index is complete: a request that came meanwhile ends the run now, unreported.
    if (stop_requested_now())
        end_by_stop_request();
    return 0;
}

void abandon(destination& to)
{
    if (to.made != nullptr)
        abandon_new_file(*to.made);
    to.made = nullptr;
}

// Scans the whole text into the table, then writes the index.
int index_text(destination& to, const build_run& run, scan_result& scan)
{
    scan = scan_text(run.input, run.memory.block, run.memory.table);
    if (scan.status == scan_status::interrupted) {
        abandon(to);
        end_by_stop_request();
    }
    if (scan.status != scan_status::finished) {
        abandon(to);
        return report_scan_failure(scan.status, run);
    }
    write_word(run.memory.table, static_cast<std::uint16_t>(scan.separators + 1));
    return write_index(to, run, static_cast<std::uint16_t>(scan.separators + 1));
}

// A failure to close an output that was written is a failed ending.
int close_output(destination& to, int status, const build_run& run)
{
    abandon(to);
    const bool closed = to.existing < 0 || close_file(to.existing);
    return status == 0 && !closed ? report_ending_failure(run) : status;
}

}  // namespace

scan_result scan_text(int input, std::span<unsigned char> block, std::span<unsigned char> table)
{
    scan_result result{scan_status::finished, 0, false, false};
    write_entry(&table[entry_position(0)], 0);
    const auto take_string_start = [&](std::uint64_t string_start) {
        if (result.separators + 1 == max_strings)
            result.status = scan_status::too_many_strings;
        else if (string_start > max_string_offset)
            result.status = scan_status::text_too_large;
        else
            write_entry(&table[entry_position(++result.separators)],
                        static_cast<std::uint32_t>(string_start));
        return result.status == scan_status::finished;
    };
    line_watch lines;
    const scan_end end
        = read_text_blocks(input, block, [&](std::span<const unsigned char> bytes, std::uint64_t position) {
              if (result.separators == 0)
                  watch_lines(lines, bytes, position);
              return scan_block(bytes, position, take_string_start);
          });
    result.lines_in_one_string = result.separators == 0 && spans_lines(lines);
    result.crlf_lines = result.lines_in_one_string && first_line_ends_in_crlf(lines);
    if (end == scan_end::read_failed)
        result.status = scan_status::read_failed;
    if (end == scan_end::interrupted)
        result.status = scan_status::interrupted;
    return result;
}

int run_tpbuild(std::span<const char* const> arguments, std::FILE* out, std::FILE* err)
{
    static build_memory memory;
    static constexpr tool_info info{"tpbuild",
                                    usage_message,
                                    about_message,
                                    build_options,
                                    file_names_end,
                                    build_status::usage,
                                    build_status::standard_output};
    command_line command;
    if (const std::optional<int> ended = begin_run(arguments, info, build_form, command, out, err))
        return *ended;
    const char* const input_name = command.names[0];
    const char* const output_name = command.names[1];
    int input = -1;
    if (!open_text(input_name, text_source::stream, input, err))
        return build_status::input_open;
    if (command.options[option_force] == nullptr && is_shaped_as_index(input)) {
        close_file(input);
        std::fprintf(err, tp_input_message, input_name);
        return build_status::input_open;
    }
    advise_sequential(input);
    const build_run run{input_name, output_name, command.options[option_force] != nullptr,
                        input,      memory,      err};
    destination to;
    scan_result scan{};
    // An existing output is opened, checked and locked first.
    int status = open_existing_output(to, run);
    if (status == 0) {
        // From here on, whatever ends the run also drops what it made.
        hold_off_stop_requests();
        status = prepare_destination(to, run);
    }
    if (status == 0)
        status = index_text(to, run, scan);
    status = close_output(to, status, run);
    close_file(input);
    if (status != 0)
        return status;
    if (scan.lines_in_one_string)
        std::fprintf(err, one_string_note, input_name);
    if (scan.crlf_lines)
        std::fprintf(err, crlf_note, input_name);
    if (command.options[option_quiet] != nullptr)
        return 0;
    // The report goes out only once the .tp file is complete, so the file is correct even
    // when the report is lost.
    std::fprintf(out, total_message, static_cast<int>(scan.separators + 1));
    return standard_output_status(out, err, build_status::standard_output);
}
