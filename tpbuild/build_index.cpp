// SPDX-License-Identifier: MIT
#include "build_index.h"

#include <memory>

#include "platform.h"
#include "text_scan.h"
#include "tool_support.h"
#include "tp_format.h"

namespace {

constexpr const char* usage_message = "Usage: tpbuild <infile> <outfile>";
constexpr const char* about_message
    = "Writes the .tp file of a form-feed separated text: its string count and where each string begins.\n";
constexpr const char* version_message = "tpbuild (tptools) %s\n";
constexpr const char* input_open_message = "input file open error: %s\n";
constexpr const char* output_open_message = "output file open error: %s\n";
constexpr const char* same_file_message = "output file is the input file: %s\n";
constexpr const char* standard_stream_message = "output file is standard output or standard error: %s\n";
constexpr const char* beginning_message = "write error on beginning\n";
constexpr const char* processing_message = "write error during processing\n";
constexpr const char* ending_message = "write error on ending\n";
constexpr const char* too_many_message = "too many strings\n";
constexpr const char* too_large_message = "text file too large\n";
constexpr const char* read_error_message = "input file read error: %s\n";
constexpr const char* total_message = "total strings: %d\n";
constexpr const char* standard_output_message = "write error on standard output\n";

constexpr int status_usage = 1;
constexpr int status_input_open = 2;
constexpr int status_output_open = 3;
constexpr int status_beginning = 4;
constexpr int status_processing = 5;
constexpr int status_ending = 6;
constexpr int status_beyond_format = 7;
constexpr int status_read_error = 8;
constexpr int status_standard_output = 9;

// The largest .tp file fits whole, so the table reaches the disk in one write and an
// output that cannot seek fails at the ending, before anything is claimed.
constexpr std::size_t table_buffer_size = max_tp_file_size + 2;

enum class output_refusal { none, cannot_open, is_input, is_standard_stream };

// Opens, locks and empties the output, or returns -1 and says why. It is opened without
// truncating, so that it is compared with the input and the standard streams and locked
// before a byte of it changes.
int prepare_output(const char* name, int input, output_refusal& refusal)
{
    const int output = open_for_writing(name);
    refusal = output_refusal::cannot_open;
    if (output < 0)
        return -1;
    if (same_regular_file(input, output))
        refusal = output_refusal::is_input;
    else if (is_standard_output_or_error(output))
        refusal = output_refusal::is_standard_stream;
    else {
        lock_exclusive(output);
        file_status status;
        if (status_of(output, status) && (status.kind != file_kind::regular || empty_file(output))) {
            refusal = output_refusal::none;
            return output;
        }
    }
    close_file(output);
    return -1;
}

const char* refusal_message(output_refusal refusal)
{
    switch (refusal) {
    case output_refusal::is_input:
        return same_file_message;
    case output_refusal::is_standard_stream:
        return standard_stream_message;
    case output_refusal::cannot_open:
    case output_refusal::none:
        break;
    }
    return output_open_message;
}

// Each word tested on its own, though both failures lead to the same status.
bool write_offset(word_stream& output, std::uint32_t offset)
{
    return write_word(output, low_word(offset)) && write_word(output, high_word(offset));
}

bool write_opening(word_stream& output)
{
    return write_word(output, 0) && write_offset(output, 0);
}

int report_ending_failure(std::FILE* err)
{
    std::fputs(ending_message, err);
    return status_ending;
}

int report_scan_failure(scan_status status, const char* input_name, std::FILE* err)
{
    switch (status) {
    case scan_status::read_failed:
        std::fprintf(err, read_error_message, input_name);
        return status_read_error;
    case scan_status::write_failed:
        std::fputs(processing_message, err);
        return status_processing;
    case scan_status::too_many_strings:
        std::fputs(too_many_message, err);
        return status_beyond_format;
    case scan_status::text_too_large:
        std::fputs(too_large_message, err);
        return status_beyond_format;
    case scan_status::finished:
        break;
    }
    return 0;
}

// A report that does not reach standard output is a failure of its own.
int standard_output_status(std::FILE* out, std::FILE* err)
{
    if (output_complete(out))
        return 0;
    std::fputs(standard_output_message, err);
    return status_standard_output;
}

// The report goes out only once the .tp file is complete and closed, so the file is
// correct even when the report is lost.
int report_total(std::uint16_t string_count, std::FILE* out, std::FILE* err)
{
    std::fprintf(out, total_message, int{string_count});
    return standard_output_status(out, err);
}

// Steps on an open output; closes it. The output keeps whatever was written before a
// failure, its count still the placeholder 0.
int build_into(int input, const char* input_name, int output_fd, std::FILE* out, std::FILE* err)
{
    const auto table = std::make_unique_for_overwrite<unsigned char[]>(table_buffer_size);
    word_stream output = make_word_stream(output_fd, {table.get(), table_buffer_size});
    std::uint16_t string_count = 0;
    int status = write_index(input, input_name, output, string_count, err);
    flush_stream(output);  // on failure only: on success everything is already written
    const bool closed = close_file(output_fd);
    if (status == 0 && !closed)
        status = report_ending_failure(err);
    if (status == 0)
        status = report_total(string_count, out, err);
    return status;
}

int build_from(int input, const char* input_name, const char* output_name, std::FILE* out, std::FILE* err)
{
    output_refusal refusal = output_refusal::none;
    const int output = prepare_output(output_name, input, refusal);
    if (output < 0) {
        std::fprintf(err, refusal_message(refusal), output_name);
        return status_output_open;
    }
    return build_into(input, input_name, output, out, err);
}

int print_info(info_request request, std::FILE* out, std::FILE* err)
{
    if (request == info_request::help)
        std::fprintf(out, "%s\n%s", usage_message, about_message);
    else
        std::fprintf(out, version_message, tools_version());
    return standard_output_status(out, err);
}

}  // namespace

scan_result scan_text(int input, std::span<unsigned char> block, word_stream& output)
{
    scan_result result{scan_status::finished, 0};
    const scan_end end = scan_string_starts(input, block, [&](std::uint64_t string_start) {
        if (result.separators + 1 == max_strings)
            result.status = scan_status::too_many_strings;
        else if (string_start > max_string_offset)
            result.status = scan_status::text_too_large;
        else if (!write_offset(output, static_cast<std::uint32_t>(string_start)))
            result.status = scan_status::write_failed;
        else
            ++result.separators;
        return result.status == scan_status::finished;
    });
    if (end == scan_end::read_failed)
        result.status = scan_status::read_failed;
    return result;
}

int write_index(int input, const char* input_name, word_stream& output, std::uint16_t& string_count,
                std::FILE* err)
{
    if (!write_opening(output)) {
        std::fputs(beginning_message, err);
        return status_beginning;
    }
    const auto block = std::make_unique_for_overwrite<unsigned char[]>(text_block_size);
    const scan_result scan = scan_text(input, {block.get(), text_block_size}, output);
    if (scan.status != scan_status::finished)
        return report_scan_failure(scan.status, input_name, err);

    string_count = static_cast<std::uint16_t>(scan.separators + 1);
    if (!seek_stream(output, 0) || !write_word(output, string_count) || !flush_stream(output)
        || output.failed)
        return report_ending_failure(err);
    return 0;
}

int run_tpbuild(std::span<const char* const> arguments, std::FILE* out, std::FILE* err)
{
    const info_request request = requested_info(arguments);
    if (request != info_request::none)
        return print_info(request, out, err);
    if (arguments.size() != 2) {
        std::fputs(usage_message, err);
        return status_usage;
    }
    const char* const input_name = arguments[0];
    const char* const output_name = arguments[1];
    const int input = open_text(input_name);
    if (input < 0) {
        std::fprintf(err, input_open_message, input_name);
        return status_input_open;
    }
    advise_sequential(input);
    const int status = build_from(input, input_name, output_name, out, err);
    close_file(input);
    return status;
}
