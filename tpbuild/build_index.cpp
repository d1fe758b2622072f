// SPDX-License-Identifier: MIT
#include "build_index.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "file_lock.h"
#include "tp_format.h"

namespace {

constexpr const char* usage_message = "Usage: tpbuild <infile> <outfile>";
constexpr const char* input_open_message = "input file open error: %s\n";
constexpr const char* output_open_message = "output file open error: %s\n";
constexpr const char* same_file_message = "output file is the input file: %s\n";
constexpr const char* beginning_message = "write error on beginning\n";
constexpr const char* processing_message = "write error during processing\n";
constexpr const char* ending_message = "write error on ending\n";
constexpr const char* too_many_message = "too many strings\n";
constexpr const char* too_large_message = "text file too large\n";
constexpr const char* read_error_message = "input file read error: %s\n";
constexpr const char* total_message = "total strings: %d\n";

constexpr int status_usage = 1;
constexpr int status_input_open = 2;
constexpr int status_output_open = 3;
constexpr int status_beginning = 4;
constexpr int status_processing = 5;
constexpr int status_ending = 6;
constexpr int status_beyond_format = 7;
constexpr int status_read_error = 8;

// As large as cat's, which is what the scan is measured against.
constexpr std::size_t text_block_size = std::size_t{128} * 1024;
// The largest .tp file fits whole, so the table reaches the disk in one write and an
// output that cannot seek fails at the ending, before anything is claimed.
constexpr std::size_t table_buffer_size = max_tp_file_size + 2;

// A directory opens for reading on some systems but has no text to give.
int open_input(const char* name)
{
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    struct stat status { };
    if (fd >= 0 && (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

// Only a regular file loses its content by being truncated, and only there can the
// input and the output be one file.
bool same_regular_file(int input, int output)
{
    struct stat in { };
    struct stat out { };
    return fstat(input, &in) == 0 && fstat(output, &out) == 0 && S_ISREG(out.st_mode)
        && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

bool empty_output(int output)
{
    struct stat status { };
    if (fstat(output, &status) != 0)
        return false;
    return !S_ISREG(status.st_mode) || ftruncate(output, 0) == 0;
}

// Opens, locks and empties the output, or returns -1. It is opened without O_TRUNC, so
// that it is compared with the input and locked before a byte of it changes; `is_input`
// says why it was refused.
int prepare_output(const char* name, int input, bool& is_input)
{
    const int output = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (output < 0)
        return -1;
    is_input = same_regular_file(input, output);
    if (!is_input) {
        lock_whole_file(output);
        if (empty_output(output))
            return output;
    }
    close(output);
    return -1;
}

long read_block(int input, std::span<unsigned char> block)
{
    ssize_t got = read(input, block.data(), block.size());
    while (got < 0 && errno == EINTR)
        got = read(input, block.data(), block.size());
    return got;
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

// Steps on an open output; closes it. The output keeps whatever was written before a
// failure, its count still the placeholder 0.
int build_into(int input, const char* input_name, int output_fd, std::FILE* out, std::FILE* err)
{
    const auto table = std::make_unique_for_overwrite<unsigned char[]>(table_buffer_size);
    word_stream output = make_word_stream(output_fd, {table.get(), table_buffer_size});
    std::uint16_t string_count = 0;
    int status = write_index(input, input_name, output, string_count, err);
    flush_stream(output);  // on failure only: on success everything is already written
    const bool closed = close(output_fd) == 0;
    if (status == 0 && !closed)
        status = report_ending_failure(err);
    if (status == 0)
        std::fprintf(out, total_message, int{string_count});
    return status;
}

int build_from(int input, const char* input_name, const char* output_name, std::FILE* out, std::FILE* err)
{
    bool is_input = false;
    const int output = prepare_output(output_name, input, is_input);
    if (output < 0) {
        std::fprintf(err, is_input ? same_file_message : output_open_message, output_name);
        return status_output_open;
    }
    return build_into(input, input_name, output, out, err);
}

}  // namespace

scan_result scan_text(int input, std::span<unsigned char> block, word_stream& output)
{
    std::uint32_t separators = 0;
    std::uint64_t block_position = 0;
    for (;;) {
        const long got = read_block(input, block);
        if (got == 0)
            return {scan_status::finished, separators};
        if (got < 0)
            return {scan_status::read_failed, separators};
        const unsigned char* const begin = block.data();
        const unsigned char* const end = begin + got;
        const unsigned char* separator = begin;
        while ((separator = static_cast<const unsigned char*>(
                    std::memchr(separator, string_separator, static_cast<std::size_t>(end - separator))))
               != nullptr) {
            ++separator;
            const std::uint64_t string_start = block_position + static_cast<std::uint64_t>(separator - begin);
            if (separators + 1 == max_strings)
                return {scan_status::too_many_strings, separators};
            if (string_start > max_string_offset)
                return {scan_status::text_too_large, separators};
            if (!write_offset(output, static_cast<std::uint32_t>(string_start)))
                return {scan_status::write_failed, separators};
            ++separators;
        }
        block_position += static_cast<std::uint64_t>(got);
    }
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
    if (arguments.size() != 2) {
        std::fputs(usage_message, err);
        return status_usage;
    }
    const char* const input_name = arguments[0];
    const char* const output_name = arguments[1];
    const int input = open_input(input_name);
    if (input < 0) {
        std::fprintf(err, input_open_message, input_name);
        return status_input_open;
    }
    posix_fadvise(input, 0, 0, POSIX_FADV_SEQUENTIAL);
    const int status = build_from(input, input_name, output_name, out, err);
    close(input);
    return status;
}
