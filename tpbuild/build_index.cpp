// SPDX-License-Identifier: MIT
#include "build_index.h"

#include "platform.h"
#include "text_blocks.h"
#include "tool_support.h"
#include "tp_format.h"

namespace {

constexpr const char* usage_message = "Usage: tpbuild <infile> <outfile>";
constexpr const char* about_message
    = "Writes the .tp file of a form-feed separated text: its string count and where each string begins.\n";
constexpr const char* input_open_message = "input file open error: %s\n";
constexpr const char* output_open_message = "output file open error: %s\n";
constexpr const char* same_file_message = "output file is the input file: %s\n";
constexpr const char* standard_stream_message = "output file is standard output or standard error: %s\n";
constexpr const char* ending_message = "write error on ending\n";
constexpr const char* too_many_message = "too many strings\n";
constexpr const char* too_large_message = "text file too large\n";
constexpr const char* read_error_message = "input file read error: %s\n";
constexpr const char* total_message = "total strings: %d\n";

constexpr int status_usage = 1;
constexpr int status_input_open = 2;
constexpr int status_output_open = 3;
constexpr int status_ending = 6;
constexpr int status_beyond_format = 7;
constexpr int status_read_error = 8;
constexpr int status_standard_output = 9;

// All the memory a build uses, of the sizes the format bounds, fixed before any file is
// opened: a memory limit stops a run from starting, never halfway.
struct build_memory {
    unsigned char table[max_tp_file_size];
    unsigned char block[text_block_size];
    replacement output;
};

// Where the index goes: a new file that replaces the output once complete, or, where
// that cannot be (a device or a pipe; a directory that takes no new file), the output
// itself, written in place.
struct destination {
    int existing = -1;  // the output as it was, locked; -1 when there was none
    replacement* new_file = nullptr;
    int in_place = -1;
};

int refuse_output(standard_stream stream, const char* message, const char* name, std::FILE* err)
{
    report_refusal(stream, message, name, err);
    return status_output_open;
}

// Writing the output must destroy neither the input nor what a standard stream writes.
int check_output(int output, int input, const char* name, std::FILE* err)
{
    const standard_stream stream = standard_stream_of(output);
    if (may_be_same_file(input, output))
        return refuse_output(stream == standard_stream::error ? stream : standard_stream::none,
                             same_file_message, name, err);
    if (stream != standard_stream::none)
        return refuse_output(stream, standard_stream_message, name, err);
    return 0;
}

int reopen_output(const char* name)
{
    bool missing = false;
    return open_existing_for_writing(name, missing);
}

// Opens, checks and locks an existing output; nothing of it changes here. A mix or a check
// of the old index under way is waited for, and a build that replaced it meanwhile is
// followed to its new index.
int open_existing_output(const char* name, int input, destination& to, std::FILE* err)
{
    bool missing = false;
    to.existing = open_existing_for_writing(name, missing);
    if (to.existing < 0)
        return missing ? 0 : refuse_output(standard_stream::none, output_open_message, name, err);
    int status = check_output(to.existing, input, name, err);
    bool followed = false;
    if (status == 0)
        to.existing = lock_current_file(name, to.existing, lock_kind::exclusive, reopen_output, followed);
    if (followed && to.existing >= 0)
        status = check_output(to.existing, input, name, err);
    return status;
}

int choose_destination(const char* name, destination& to, replacement& new_file, std::FILE* err)
{
    file_status existing;
    if (to.existing >= 0 && (!status_of(to.existing, existing) || existing.kind != file_kind::regular)) {
        to.in_place = to.existing;
        return 0;
    }
    switch (start_replacement(name, to.existing, new_file)) {
    case replacement_start::created:
        to.new_file = &new_file;
        return 0;
    case replacement_start::not_possible:
        to.in_place = to.existing >= 0 ? to.existing : open_for_writing(name);
        if (to.in_place >= 0)
            return 0;
        break;
    case replacement_start::failed:
        break;
    }
    return refuse_output(standard_stream::none, output_open_message, name, err);
}

int report_scan_failure(scan_status status, const char* input_name, std::FILE* err)
{
    switch (status) {
    case scan_status::read_failed:
        std::fprintf(err, read_error_message, input_name);
        return status_read_error;
    case scan_status::too_many_strings:
        std::fputs(too_many_message, err);
        return status_beyond_format;
    case scan_status::text_too_large:
        std::fputs(too_large_message, err);
        return status_beyond_format;
    case scan_status::finished:
    case scan_status::interrupted:
        break;
    }
    return 0;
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

bool write_in_place(int fd, unsigned char* table, std::uint16_t string_count)
{
    file_status status;
    const bool regular = status_of(fd, status) && status.kind == file_kind::regular;
    return (!regular || truncate_to_empty(fd)) && write_table(fd, table, string_count) && flush_to_device(fd);
}

int report_ending_failure(std::FILE* err)
{
    std::fputs(ending_message, err);
    return status_ending;
}

void abandon(const destination& to)
{
    if (to.new_file != nullptr)
        abandon_replacement(*to.new_file);
}

// A stop request before the new index takes the old one's place leaves the old index.
void end_if_stop_requested(const destination& to)
{
    if (!stop_requested_now())
        return;
    abandon(to);
    end_by_stop_request();
}

// The new file, complete and on its device, takes the old one's place; where the
// directory lets nothing take its place, the output is written in place after all.
bool replace_output(destination& to, const char* name, unsigned char* table, std::uint16_t string_count)
{
    replacement& file = *to.new_file;
    const bool flushed = write_table(file.fd, table, string_count) && flush_replacement(file);
    end_if_stop_requested(to);
    if (!flushed)
        return false;
    switch (put_replacement_in_place(file, to.existing)) {
    case replacement_end::in_place:
        return true;
    case replacement_end::not_possible:
        to.new_file = nullptr;
        to.in_place = to.existing >= 0 ? to.existing : open_for_writing(name);
        return to.in_place >= 0 && write_in_place(to.in_place, table, string_count);
    case replacement_end::failed:
        break;
    }
    return false;
}

int write_index(destination& to, const char* name, unsigned char* table, std::uint16_t string_count,
                std::FILE* err)
{
    const bool written = to.new_file != nullptr ? replace_output(to, name, table, string_count)
                                                : write_in_place(to.in_place, table, string_count);
    if (!written) {
        abandon(to);
        return report_ending_failure(err);
    }
    // The index is complete: a request that came meanwhile ends the run now, unreported.
    if (stop_requested_now())
        end_by_stop_request();
    return 0;
}

int build_into(int input, const char* input_name, const char* output_name, destination& to,
               build_memory& memory, std::uint16_t& string_count, std::FILE* err)
{
    const scan_result scan = scan_text(input, memory.block, memory.table);
    end_if_stop_requested(to);
    if (scan.status != scan_status::finished) {
        abandon(to);
        return report_scan_failure(scan.status, input_name, err);
    }
    string_count = static_cast<std::uint16_t>(scan.separators + 1);
    return write_index(to, output_name, memory.table, string_count, err);
}

int build_from(int input, const char* input_name, const char* output_name, build_memory& memory,
               std::FILE* out, std::FILE* err)
{
    destination to;
    std::uint16_t string_count = 0;
    int status = open_existing_output(output_name, input, to, err);
    if (status == 0) {
        // From here on, whatever ends the run also removes the new file.
        hold_off_stop_requests();
        status = choose_destination(output_name, to, memory.output, err);
    }
    if (status == 0)
        status = build_into(input, input_name, output_name, to, memory, string_count, err);
    const bool in_place_closed = to.in_place < 0 || close_file(to.in_place);
    if (to.existing >= 0 && to.existing != to.in_place)
        close_file(to.existing);
    if (status == 0 && !in_place_closed)
        status = report_ending_failure(err);
    if (status != 0)
        return status;
    // The report goes out only once the .tp file is complete, so the file is correct even
    // when the report is lost.
    std::fprintf(out, total_message, int{string_count});
    return standard_output_status(out, err, status_standard_output);
}

}  // namespace

scan_result scan_text(int input, std::span<unsigned char> block, std::span<unsigned char> table)
{
    scan_result result{scan_status::finished, 0};
    write_entry(&table[entry_position(0)], 0);
    const scan_end end = scan_string_starts(input, block, [&](std::uint64_t string_start) {
        if (result.separators + 1 == max_strings)
            result.status = scan_status::too_many_strings;
        else if (string_start > max_string_offset)
            result.status = scan_status::text_too_large;
        else
            write_entry(&table[entry_position(++result.separators)],
                        static_cast<std::uint32_t>(string_start));
        return result.status == scan_status::finished;
    });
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
    if (arguments.size() != 2) {
        std::fputs(usage_message, err);
        return status_usage;
    }
    const char* const input_name = arguments[0];
    const char* const output_name = arguments[1];
    const int input = open_readable_file(input_name);
    if (input < 0) {
        std::fprintf(err, input_open_message, input_name);
        return status_input_open;
    }
    advise_sequential(input);
    const int status = build_from(input, input_name, output_name, memory, out, err);
    close_file(input);
    return status;
}
