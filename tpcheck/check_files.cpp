// SPDX-License-Identifier: MIT
#include "check_files.h"

#include "check_report.h"
#include "index_check.h"
#include "platform.h"
#include "tool_support.h"

namespace {

constexpr const char* usage_message = "Usage: tpcheck <infile> <.tp file>\n";
constexpr const char* about_message
    = "Tells whether a .tp file still indexes its text, and how far its table is from text order.\n";
constexpr const char* input_open_message = "input file open error: %s\n";
constexpr const char* tp_open_message = ".tp file open error: %s\n";
constexpr const char* input_stream_message = "input file is standard output or standard error: %s\n";
constexpr const char* tp_stream_message = ".tp file is standard output or standard error: %s\n";
constexpr const char* tp_read_message = ".tp file read error: %s\n";
constexpr const char* match_message = "index matches its text: total strings %u, out of text order %u\n";

constexpr int status_usage = 1;
constexpr int status_open = 2;
constexpr int status_read = status_pair_read_failed;
constexpr int status_standard_output = 5;

// Both files as the run reads them; -1 where not open.
struct file_pair {
    int text = -1;
    int tp = -1;
};

void close_pair(const file_pair& files)
{
    if (files.text >= 0)
        close_file(files.text);
    if (files.tp >= 0)
        close_file(files.tp);
}

// A file is opened and refused as a standard stream before anything of it is read.
int open_one(const char* name, const char* open_message, const char* stream_message, int& fd, std::FILE* err)
{
    fd = open_readable_file(name);
    if (fd < 0) {
        std::fprintf(err, open_message, name);
        return status_open;
    }
    const standard_stream stream = standard_stream_of(fd);
    if (stream != standard_stream::none) {
        report_refusal(stream, stream_message, name, err);
        return status_open;
    }
    return 0;
}

// The text first, then the .tp file, locked for reading: a build or a mix of it under
// way is waited for rather than judged half-written, and one that replaced it is
// followed to the new file.
int open_pair(const char* text_name, const char* tp_name, file_pair& files, std::FILE* err)
{
    int status = open_one(text_name, input_open_message, input_stream_message, files.text, err);
    if (status == 0)
        status = open_one(tp_name, tp_open_message, tp_stream_message, files.tp, err);
    if (status != 0)
        return status;
    files.tp = lock_current_file(tp_name, files.tp, lock_kind::shared, open_readable_file);
    if (files.tp < 0) {
        std::fprintf(err, tp_open_message, tp_name);
        return status_open;
    }
    return 0;
}

// The .tp file is let go as soon as it is read, so a mix waits no longer than that.
int check_pair(file_pair& files, const char* text_name, const char* tp_name, index_check_memory& memory,
               std::FILE* out, std::FILE* err)
{
    const long size = read_tp_file(files.tp, memory);
    close_file(files.tp);
    files.tp = -1;
    if (size < 0) {
        std::fprintf(err, tp_read_message, tp_name);
        return status_read;
    }
    const std::span<const unsigned char> tp_file(memory.tp_file, static_cast<std::size_t>(size));
    std::uint16_t count = 0;
    if (!size_matches_count(tp_file, count))
        return report_size_mismatch(tp_name, err);
    advise_sequential(files.text);
    const index_verdict verdict = check_index(files.text, tp_file, count, memory);
    if (verdict.kind != verdict_kind::matches)
        return report_mismatch(verdict, count, text_name, err);
    std::fprintf(out, match_message, unsigned{count}, verdict.out_of_order);
    return standard_output_status(out, err, status_standard_output);
}

}  // namespace

int run_tpcheck(std::span<const char* const> arguments, std::FILE* out, std::FILE* err)
{
    // Fixed before any file is opened: a memory limit stops the run from starting, never
    // halfway.
    static index_check_memory memory;
    const info_request request = requested_info(arguments);
    if (request != info_request::none)
        return print_info(request, usage_message, about_message, "tpcheck", out, err, status_standard_output);
    if (arguments.size() != 2) {
        std::fputs(usage_message, err);
        return status_usage;
    }
    const char* const text_name = arguments[0];
    const char* const tp_name = arguments[1];
    file_pair files;
    int status = open_pair(text_name, tp_name, files, err);
    if (status == 0)
        status = check_pair(files, text_name, tp_name, memory, out, err);
    close_pair(files);
    return status;
}
