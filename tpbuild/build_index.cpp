// SPDX-License-Identifier: MIT
#include "build_index.h"

#include "command_line.h"
#include "file_messages.h"
#include "files.h"
#include "open_file.h"
#include "reading.h"
#include "replace_file.h"
#include "replacement.h"
#include "stop_requests.h"
#include "text_blocks.h"
#include "tool_support.h"
#include "tp_format.h"

namespace {

constexpr const char* usage_message = "Usage: tpbuild <infile> <outfile>";
constexpr const char* about_message
    = "Writes the .tp file of a form-feed separated text: its string count and where each string begins.\n"
      "Options, before the file names (a command line of two arguments is the two names):\n"
      "  --force, -f  index <infile> even when it is shaped as a .tp file\n"
      "  --quiet, -q  no total on standard output\n"
      "  --           the end of the options: the file names may begin with -\n"
      "  --help       this text, as the only argument\n"
      "  --version    the version, as the only argument\n";
constexpr const char* tp_input_message = "input file is a .tp file: %s\n";
constexpr const char* one_string_note
    = "note: no form feed in %s: all its lines make one string (see \"Making a text\" in the README)\n";
constexpr const char* output_open_message = "output file open error: %s\n";
constexpr const char* device_output_message = "output file is a device: %s\n";
constexpr const char* same_file_message = "output file is the input file: %s\n";
constexpr const char* standard_stream_message = "output file is standard output or standard error: %s\n";
constexpr const char* ending_message = "write error on ending\n";
constexpr const char* too_many_message = "too many strings\n";
constexpr const char* too_large_message = "text file too large\n";

constexpr int status_usage = 1;
constexpr int status_input_open = 2;
constexpr int status_output_open = 3;
constexpr int status_ending = 6;
constexpr int status_beyond_format = 7;
constexpr int status_read_error = 8;
constexpr int status_standard_output = 9;

enum build_option { option_force, option_quiet };

constexpr option_form build_options[] = {
    {"--force", "-f", nullptr, nullptr},
    {"--quiet", "-q", nullptr, nullptr},
};
constexpr const char* build_names[] = {"<infile>", "<outfile>"};
constexpr command_form build_form{build_options, build_names, 2};

// All the memory a build uses, of the sizes the format bounds, fixed before any file is
// opened: a memory limit stops a run from starting, never halfway.
struct build_memory {
    unsigned char table[max_tp_file_size];
    unsigned char block[text_block_size];
    replacement output;
};

// Where the index goes: a new file that takes the output's place once complete and given
// all the old file had (see start_replacement), or, where that cannot be, the output
// itself, written in place, count last.
struct destination {
    int existing = -1;  // the output as it was, locked; -1 when there was none
    replacement* new_file = nullptr;
    int in_place = -1;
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

int refuse_output(const char* message, const char* name, std::FILE* err)
{
    std::fprintf(err, message, name);
    return status_output_open;
}

// Writing the output must destroy neither the input nor what a standard stream writes.
int check_output(int output, int input, const char* name, std::FILE* err)
{
    if (may_be_same_file(input, output))
        return refuse_output(same_file_message, name, err);
    if (is_standard_stream(output))
        return refuse_output(standard_stream_message, name, err);
    return 0;
}

// Opens the output for `use`, checked and locked (a run on it is waited for, a build that
// replaced it meanwhile followed): 0, or the status of a refusal with its message.
int open_checked_output(const char* name, file_use use, int input, int& fd, std::FILE* err)
{
    if (is_reserved_device_name(name))
        return refuse_output(device_output_message, name, err);
    int status = 0;
    const auto check = [&](int output) { return check_output(output, input, name, err); };
    const open_end end = open_checked(name, use, check, fd, status);
    if (end == open_end::refused)
        return status;
    if (end == open_end::failed)
        return refuse_output(output_open_message, name, err);
    return 0;
}

// The output itself takes the index: the old file, or, where there was none, a new one
// made by its name as open_checked makes it, so that a name that another gave to a file
// meanwhile (a link to the input, say) is checked as any output.
int open_or_create_in_place(const char* name, int input, destination& to, std::FILE* err)
{
    to.new_file = nullptr;
    if (to.existing < 0)
        return open_checked_output(name, file_use::create, input, to.in_place, err);
    to.in_place = to.existing;
    return 0;
}

// Makes the file the index goes into: a new one (see start_replacement), or the output
// itself. Nothing of an existing output changes here.
int choose_destination(const char* name, int input, destination& to, replacement& new_file, std::FILE* err)
{
    const replacement_start start = start_replacement(name, to.existing, new_file);
    to.new_file = start == replacement_start::created ? &new_file : nullptr;
    if (start == replacement_start::created)
        return 0;
    if (start == replacement_start::not_possible)
        return open_or_create_in_place(name, input, to, err);
    return refuse_output(output_open_message, name, err);
}

// Called for the scan's failures only: a stop request has ended the run before.
int report_scan_failure(scan_status status, const char* input_name, std::FILE* err)
{
    if (status == scan_status::read_failed) {
        std::fprintf(err, text_read_message, input_name);
        return status_read_error;
    }
    std::fputs(status == scan_status::too_many_strings ? too_many_message : too_large_message, err);
    return status_beyond_format;
}

// The whole table in one write with the count still 0, then the count: a file written
// in place and cut short reads as an unfinished build.
bool write_table(int fd, unsigned char* table, std::uint16_t string_count)
{
    // The largest .tp file is 256 KiB: a size any host can hold.
    const auto size = static_cast<std::size_t>(tp_file_size(string_count));
    write_word(table, 0);
    if (write_at(fd, table, size, 0) != static_cast<long>(size))
        return false;
    unsigned char count[count_size];
    write_word(count, string_count);
    return write_at(fd, count, count_size, 0) == static_cast<long>(count_size);
}

// Every step must succeed: a file whose kind is unknown is not written, since a regular
// file left untruncated would keep bytes past the new table. What the system takes from a
// file at a write is given back where this user may.
bool write_in_place(int fd, unsigned char* table, std::uint16_t string_count)
{
    file_status status;
    write_privileges privileges;
    if (!status_of(fd, status) || !note_write_privileges(fd, privileges))
        return false;
    const bool regular = status.kind == file_kind::regular;
    return (!regular || truncate_to_empty(fd)) && write_table(fd, table, string_count)
        && give_back_write_privileges(fd, privileges) && flush_to_device(fd);
}

int report_ending_failure(std::FILE* err)
{
    std::fputs(ending_message, err);
    return status_ending;
}

void abandon(destination& to)
{
    if (to.new_file != nullptr)
        abandon_replacement(*to.new_file);
    to.new_file = nullptr;
}

// The new file, complete and on its device, takes the old one's place; where nothing can
// take its place (a mount point) or the new file cannot have all the old one had after its
// writes, the output is written in place after all: 0, or the status with its message.
int replace_output(destination& to, const char* name, int input, unsigned char* table,
                   std::uint16_t string_count, std::FILE* err)
{
    const replacement_end end = replace_with(*to.new_file, to.existing,
                                             [&](int fd) { return write_table(fd, table, string_count); });
    to.new_file = nullptr;
    if (end == replacement_end::in_place)
        return 0;
    if (end == replacement_end::failed)
        return report_ending_failure(err);
    const int status = open_or_create_in_place(name, input, to, err);
    if (status != 0)
        return status;
    return write_in_place(to.in_place, table, string_count) ? 0 : report_ending_failure(err);
}

int write_index(destination& to, const char* name, int input, unsigned char* table,
                std::uint16_t string_count, std::FILE* err)
{
    int status = 0;
    if (to.new_file != nullptr)
        status = replace_output(to, name, input, table, string_count, err);
    else if (!write_in_place(to.in_place, table, string_count))
        status = report_ending_failure(err);
    if (status != 0) {
        abandon(to);
        return status;
    }
    // The index is complete: a request that came meanwhile ends the run now, unreported.
    if (stop_requested_now())
        end_by_stop_request();
    return 0;
}

// Scans the whole text into the table, then writes the index.
int index_text(int input, const char* input_name, const char* output_name, destination& to,
               build_memory& memory, scan_result& scan, std::FILE* err)
{
    scan = scan_text(input, memory.block, memory.table);
    if (scan.status == scan_status::interrupted) {
        abandon(to);
        end_by_stop_request();
    }
    if (scan.status != scan_status::finished) {
        abandon(to);
        return report_scan_failure(scan.status, input_name, err);
    }
    return write_index(to, output_name, input, memory.table, static_cast<std::uint16_t>(scan.separators + 1),
                       err);
}

// What the output was opened as is closed; a failure to close what was written in place
// is a failed ending.
int close_output(const destination& to, int status, std::FILE* err)
{
    const bool in_place_closed = to.in_place < 0 || close_file(to.in_place);
    if (to.existing >= 0 && to.existing != to.in_place)
        close_file(to.existing);
    return status == 0 && !in_place_closed ? report_ending_failure(err) : status;
}

}  // namespace

scan_result scan_text(int input, std::span<unsigned char> block, std::span<unsigned char> table)
{
    scan_result result{scan_status::finished, 0, false};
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
    if (end == scan_end::read_failed)
        result.status = scan_status::read_failed;
    if (end == scan_end::interrupted)
        result.status = scan_status::interrupted;
    return result;
}

int run_tpbuild(std::span<const char* const> arguments, std::FILE* out, std::FILE* err)
{
    static build_memory memory;
    const info_request request = requested_info(arguments);
    if (request != info_request::none)
        return print_info(request, usage_message, about_message, "tpbuild", out, err, status_standard_output);
    command_line command;
    const command_fault fault = read_command_line(arguments, build_form, command);
    if (fault.kind != command_fault_kind::none) {
        report_command_fault(fault, usage_message, err);
        return status_usage;
    }
    const char* const input_name = command.names[0];
    const char* const output_name = command.names[1];
    int input = -1;
    if (!open_text(input_name, text_source::stream, input, err))
        return status_input_open;
    if (command.options[option_force] == nullptr && is_shaped_as_index(input)) {
        close_file(input);
        std::fprintf(err, tp_input_message, input_name);
        return status_input_open;
    }
    advise_sequential(input);
    destination to;
    scan_result scan{};
    // An existing output is opened, checked and locked first.
    int status = open_checked_output(output_name, file_use::write, input, to.existing, err);
    if (status == 0) {
        // From here on, whatever ends the run also removes the new file.
        hold_off_stop_requests();
        status = choose_destination(output_name, input, to, memory.output, err);
    }
    if (status == 0)
        status = index_text(input, input_name, output_name, to, memory, scan, err);
    status = close_output(to, status, err);
    close_file(input);
    if (status != 0)
        return status;
    if (scan.lines_in_one_string)
        std::fprintf(err, one_string_note, input_name);
    if (command.options[option_quiet] != nullptr)
        return 0;
    // The report goes out only once the .tp file is complete, so the file is correct even
    // when the report is lost.
    std::fprintf(out, total_message, static_cast<int>(scan.separators + 1));
    return standard_output_status(out, err, status_standard_output);
}
