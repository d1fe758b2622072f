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
#include "wide_format.h"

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
constexpr const char* processing_message = "write error during processing\n";
constexpr const char* ending_message = "write error on ending\n";

enum build_option { option_force, option_quiet, option_wide };

constexpr option_form build_options[] = {
    {"--force", "-f", nullptr, nullptr, nullptr,
     "index <infile> even when it is shaped as a .tp file, and rebuild an\n<outfile> that holds no index"},
    {"--quiet", "-q", nullptr, nullptr, nullptr, "no total on standard output"},
    {"--wide", nullptr, nullptr, nullptr, nullptr,
     "the wide layout (64-bit count and entries), whatever the text"},
};
static_assert(std::string_view(build_options[option_force].name) == "--force"
              && std::string_view(build_options[option_quiet].name) == "--quiet"
              && std::string_view(build_options[option_wide].name) == "--wide");
constexpr const char* build_names[] = {"<infile>", "<outfile>"};
constexpr command_form build_form{build_options, build_names, 2};

// A block of wide entries on its way to a file: 32,768 of them a write.
inline constexpr std::size_t wide_block_size = std::size_t{256} * 1024;

// All the memory a build uses, fixed before any file is opened, whatever the text: a
// memory limit stops a run from starting, never halfway. A wide index, which no room
// holds, passes through them a block at a time.
struct build_memory {
    unsigned char table[max_tp_file_size];
    unsigned char block[text_block_size];
    // The old index's first bytes while the new one is written (its journal), and what a
    // killed build's journal saved while it is put back; for a wide index, the blocks of
    // both and of the new index on their way from its scratch file.
    unsigned char saved[max_tp_file_size];
    unsigned char entries[wide_block_size];
    new_file made;
};

// What one build works with: its command, its two files, its memory.
struct build_run {
    const char* input_name;
    const char* output_name;
    bool forced;
    bool wide;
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

// The shape of a file of `size` bytes as its first bytes tell it (read_first_bytes, or a
// read at 0): only a size that an index can have costs a read.
template <typename first_bytes_reader>
tp_layout layout_of(std::uint64_t size, first_bytes_reader&& read_first)
{
    if (!is_tp_file_size(size) && !is_wide_file_size(size))
        return tp_layout::neither;
    unsigned char head[shape_bytes];
    const long got = read_first(std::span<unsigned char>(head));
    if (got <= 0)
        return tp_layout::neither;
    return shape_of_tp_file(size, std::span<const unsigned char>(head, static_cast<std::size_t>(got))).layout;
}

// Swapped names put the text, the one file that cannot be made again, in the output's
// place. An index given as the input shows it: a regular file shaped as a .tp file of
// either layout. Judged from its size and first bytes, before the output is opened, since
// opening it is what would destroy the text. A file whose bytes cannot be read is left to
// the scan, which reports the failure; a pipe has no size to judge.
bool is_shaped_as_index(int input)
{
    file_status status;
    return status_of(input, status) && status.kind == file_kind::regular
        && layout_of(status.size,
                     [input](std::span<unsigned char> head) { return read_first_bytes(input, head); })
        != tp_layout::neither;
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

// What a build of earlier releases left when it was stopped: its count still 0, its first
// entry 0.
bool is_stopped_build(int output, std::uint64_t size)
{
    unsigned char first[count_size + entry_size];
    return is_tp_file_size(size) && read_at(output, first, sizeof first, 0) == static_cast<long>(sizeof first)
        && count_value(first) == 0 && entry_value(first + count_size) == 0;
}

// What an output must hold to be rebuilt: nothing, an index of either layout, or a stopped
// build of earlier releases. Anything else is most likely a text named by a slip of the
// fingers.
bool holds_an_index(int output, std::uint64_t size)
{
    if (size == 0)
        return true;
    const auto read_first
        = [output](std::span<unsigned char> head) { return read_at(output, head.data(), head.size(), 0); };
    return layout_of(size, read_first) != tp_layout::neither || is_stopped_build(output, size);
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

// A file made by its name holds, from its first write on, a journal that says it holds
// no index yet, so that a run killed while it scans the text leaves a file that every
// tool takes for no index, not an empty one: the index's own journal replaces it.
int mark_as_no_index_yet(destination& to, const build_run& run)
{
    if (!to.made->journalled)
        return 0;
    index_change change;
    if (begin_index_change(change, to.made->fd, 0, 0, {}, true, run.memory.saved))
        return 0;
    abandon_new_file(*to.made);
    to.made = nullptr;
    note_failed_open();
    return refuse_to_open_output(run);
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
            return mark_as_no_index_yet(to, run);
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

// Called for the scan's failures only: a stop request has ended the run before. A text
// that the classic layout cannot describe is written wide, so no run ends for a text too
// large for the format (build_status::beyond_format).
int report_scan_failure(scan_status status, const build_run& run)
{
    if (status == scan_status::read_failed) {
        std::fprintf(run.err, text_read_message, run.input_name);
        return build_status::read_error;
    }
    std::fputs(processing_message, run.err);
    return build_status::processing;
}

int report_ending_failure(const build_run& run)
{
    std::fputs(ending_message, run.err);
    return build_status::ending;
}

// The new index as the scan left it: a classic one in the table in memory, or a wide one
// whole in a file, its header written: the new file itself, a scratch file, or an output
// that is not a regular file.
struct built_index {
    bool wide = false;
    std::uint64_t strings = 0;
    int source = -1;  // the wide index's file
    // A file the run made that holds the wide index until the run ends: its scratch file,
    // or a new file that another run gave the name to meanwhile. Closed at the end.
    int scratch = -1;
};

std::uint64_t size_of(const built_index& index)
{
    return index.wide ? wide_file_size(index.strings)
                      : tp_file_size(static_cast<std::uint32_t>(index.strings));
}

// A classic index: the whole table in one write, at the start of the file (at most
// 256 KiB, a size any host can hold). A wide one: copied from its file a block at a time,
// unless it is in this one already.
bool write_new_index(int fd, const build_run& run, const built_index& index)
{
    const std::uint64_t size = size_of(index);
    if (!index.wide)
        return write_at(fd, run.memory.table, static_cast<std::size_t>(size), 0) == static_cast<long>(size);
    return index.source == fd || copy_file_bytes(index.source, 0, fd, 0, size, run.memory.saved);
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
// stops the run. A classic index's journal takes the old index's first bytes, read here
// first; a wide one's copies them within the file, through the room that then carries the
// new index in.
bool rewrite_in_journal(const journalled_file& file, const build_run& run, const built_index& index)
{
    const std::uint64_t new_size = size_of(index);
    const std::uint64_t kept = file.made_by_run || index.wide ? 0 : std::min(file.old_size, new_size);
    const std::span<unsigned char> saved(run.memory.saved, static_cast<std::size_t>(kept));
    if (kept != 0 && read_at(file.fd, saved.data(), saved.size(), 0) != static_cast<long>(kept))
        return false;
    index_change change;
    if (!begin_index_change(change, file.fd, file.old_size, new_size, saved, file.made_by_run,
                            run.memory.saved))
        return false;
    // A request that came while the journal was written ends the run with the old index,
    // and without the file it made.
    if (stop_requested_now()) {
        undo_index_change(change, saved);
        if (file.made_now != nullptr)
            abandon_new_file(*file.made_now);
        end_by_stop_request();
    }
    if (write_new_index(file.fd, run, index) && finish_index_change(change))
        return true;
    undo_index_change(change, saved);
    return false;
}

// A new file: written and flushed whole, then named. A name that another gave to a file
// meanwhile leaves that file to be rebuilt as an existing output (from the new file,
// still open without a name, where it holds a wide index).
int write_new_file(destination& to, const build_run& run, built_index& index)
{
    new_file& made = *to.made;
    to.made = nullptr;
    const bool written = made.journalled ? rewrite_in_journal({made.fd, 0, true, &made}, run, index)
                                         : write_new_index(made.fd, run, index);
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
    if (named == new_file_end::taken && index.source == made.fd) {
        index.scratch = made.fd;
        made.fd = -1;
    }
    const bool closed = made.fd < 0 || close_file(made.fd);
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
int write_index(destination& to, const build_run& run, built_index& index)
{
    int status = to.made != nullptr ? write_new_file(to, run, index) : 0;
    if (status == 0 && to.existing >= 0) {
        const bool written = to.regular
            ? rewrite_in_journal({to.existing, to.old_size, to.made_by_run, nullptr}, run, index)
            : write_new_index(to.existing, run, index) && flush_to_device(to.existing);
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

// Where a wide index's entries go as the text is scanned: straight into the file that
// becomes the index where nothing reads it before it is whole (a new file without a name,
// an output that is not a regular file); for a file written through its journal, which
// needs the new size first, into a scratch file made when the text turns wide.
int wide_destination(const destination& to)
{
    if (to.made != nullptr)
        return to.made->journalled ? -1 : to.made->fd;
    return to.regular ? -1 : to.existing;
}

bool write_wide_header_at_start(int fd, std::uint64_t strings)
{
    unsigned char header[wide_header_size];
    write_wide_header(header, strings);
    return write_at(fd, header, sizeof header, 0) == static_cast<long>(sizeof header);
}

// Scans the whole text into the table, or a wide text into its file, then writes the index.
int index_text(destination& to, const build_run& run, built_index& index, scan_result& scan)
{
    wide_entries wide{run.memory.entries, wide_destination(to), run.output_name, run.wide};
    scan = scan_text(run.input, run.memory.block, run.memory.table, &wide);
    if (wide.scratch_made)
        index.scratch = wide.fd;
    if (scan.status == scan_status::interrupted) {
        abandon(to);
        end_by_stop_request();
    }
    if (scan.status != scan_status::finished) {
        abandon(to);
        return report_scan_failure(scan.status, run);
    }
    index = {scan.wide, scan.strings, wide.fd, index.scratch};
    // The count, known only now, goes first.
    if (!index.wide)
        write_word(run.memory.table, static_cast<std::uint16_t>(scan.strings));
    else if (!write_wide_header_at_start(wide.fd, scan.strings)) {
        abandon(to);
        return report_ending_failure(run);
    }
    return write_index(to, run, index);
}

// A failure to close an output that was written is a failed ending.
int close_output(destination& to, int status, const build_run& run)
{
    abandon(to);
    const bool closed = to.existing < 0 || close_file(to.existing);
    return status == 0 && !closed ? report_ending_failure(run) : status;
}

// A block of wide entries written at their places; the file is made first where the
// entries go to a scratch file.
bool flush_wide_entries(wide_entries& wide)
{
    if (wide.filled == 0)
        return true;
    if (wide.fd < 0) {
        wide.fd = make_scratch_file(wide.scratch_near);
        wide.scratch_made = wide.fd >= 0;
        if (wide.fd < 0)
            return false;
    }
    const std::uint64_t first = wide.count - wide.filled / wide_entry_size;
    const bool written = write_at(wide.fd, wide.block.data(), wide.filled, wide_entry_position(first))
        == static_cast<long>(wide.filled);
    wide.filled = 0;
    return written;
}

// The entry's bytes go in last: a store through unsigned char may be to any object, so
// nothing of `wide` is read after it.
bool put_wide_entry(wide_entries& wide, std::uint64_t value)
{
    const std::size_t at = wide.filled;
    const bool block_full = at + wide_entry_size == wide.block.size();
    wide.filled = at + wide_entry_size;
    ++wide.count;
    write_wide_value(wide.block.data() + at, value);
    return !block_full || flush_wide_entries(wide);
}

// The classic table's entries 0 to `separators`, as the wide layout has them.
bool turn_wide(wide_entries& wide, std::span<const unsigned char> table, std::uint32_t separators)
{
    for (std::uint32_t k = 0; k <= separators; ++k)
        if (!put_wide_entry(wide, entry_value(&table[entry_position(k)])))
            return false;
    return true;
}

bool outgrows_classic(const scan_result& result, std::uint64_t string_start)
{
    return result.separators + 1 == max_strings || string_start > max_string_offset;
}

// The scan turns wide: its entries so far go to `wide`. Without it, the scan stops at the
// classic layout's limit.
bool turn_scan_wide(scan_result& result, std::span<const unsigned char> table, wide_entries* wide)
{
    if (wide == nullptr) {
        result.status = result.separators + 1 == max_strings ? scan_status::too_many_strings
                                                             : scan_status::text_too_large;
        return false;
    }
    result.wide = true;
    if (turn_wide(*wide, table, result.separators))
        return true;
    result.status = scan_status::write_failed;
    return false;
}

// A string start into the classic table, or to the wide entries once the text is wide.
// False, with the scan's status, to stop the scan.
bool take_string_start(scan_result& result, std::span<unsigned char> table, wide_entries* wide,
                       std::uint64_t string_start)
{
    if (!result.wide && outgrows_classic(result, string_start) && !turn_scan_wide(result, table, wide))
        return false;
    if (!result.wide) {
        write_entry(&table[entry_position(++result.separators)], static_cast<std::uint32_t>(string_start));
    } else if (!put_wide_entry(*wide, string_start)) {
        result.status = scan_status::write_failed;
        return false;
    }
    ++result.strings;
    return true;
}

}  // namespace

scan_result scan_text(int input, std::span<unsigned char> block, std::span<unsigned char> table,
                      wide_entries* wide)
{
    scan_result result{scan_status::finished, 0, false, false, 1, false};
    write_entry(&table[entry_position(0)], 0);
    if (wide != nullptr && wide->from_start)
        turn_scan_wide(result, table, wide);
    const auto take = [&](std::uint64_t string_start) {
        return result.status == scan_status::finished && take_string_start(result, table, wide, string_start);
    };
    line_watch lines;
    const scan_end end
        = read_text_blocks(input, block, [&](std::span<const unsigned char> bytes, std::uint64_t position) {
              if (result.strings == 1)
                  watch_lines(lines, bytes, position);
              return scan_block(bytes, position, take);
          });
    result.lines_in_one_string = result.strings == 1 && spans_lines(lines);
    result.crlf_lines = result.lines_in_one_string && first_line_ends_in_crlf(lines);
    if (end == scan_end::finished && result.wide && !flush_wide_entries(*wide))
        result.status = scan_status::write_failed;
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
    const build_run run{input_name,
                        output_name,
                        command.options[option_force] != nullptr,
                        command.options[option_wide] != nullptr,
                        input,
                        memory,
                        err};
    destination to;
    scan_result scan{};
    built_index index;
    // An existing output is opened, checked and locked first.
    int status = open_existing_output(to, run);
    if (status == 0) {
        // From here on, whatever ends the run also drops what it made.
        hold_off_stop_requests();
        status = prepare_destination(to, run);
    }
    if (status == 0)
        status = index_text(to, run, index, scan);
    status = close_output(to, status, run);
    if (index.scratch >= 0)
        close_file(index.scratch);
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
    std::fprintf(out, total_message, static_cast<unsigned long long>(scan.strings));
    return standard_output_status(out, err, build_status::standard_output);
}
