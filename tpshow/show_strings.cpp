// SPDX-License-Identifier: MIT
#include "show_strings.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "check_report.h"
#include "choose_entry.h"
#include "index_check.h"
#include "platform.h"
#include "tool_support.h"
#include "tp_format.h"

namespace {

constexpr const char* usage_message = "Usage: tpshow <infile> <.tp file> [<entry>]\n";
constexpr const char* about_message = "Prints the strings of a text in the order of its .tp file's table, "
                                      "or the one string an entry points at: a number, random or today.\n";
constexpr const char* not_regular_message = "input file is not a regular file: %s\n";
constexpr const char* no_entry_message = "no entry %s in an index of %u strings\n";
constexpr const char* random_source_message = "random source read error\n";
constexpr const char* local_date_message = "local date read error\n";

constexpr int status_usage = 1;
constexpr int status_read = 3;
constexpr int status_not_regular = status_pair_open;
constexpr int status_standard_output = 5;
constexpr int status_no_entry = 6;

// All a run uses, of the sizes the format bounds, fixed before any file is opened. Once
// the check is done, its block carries the strings to standard output.
struct show_memory {
    index_check_memory check;
    std::uint32_t lengths[max_strings];
};

struct show_request {
    const char* text_name;
    const char* tp_name;
    const char* entry;  // nullptr: every string
    const clock_reading& clock;  // for the entry of today
};

// Strings are read by position, which a pipe cannot give.
int require_regular_text(const file_pair& files, const char* name, std::FILE* err)
{
    file_status status;
    if (status_of(files.text, status) && status.kind == file_kind::regular)
        return 0;
    std::fprintf(err, not_regular_message, name);
    return status_not_regular;
}

int open_files(const show_request& request, file_pair& files, std::FILE* err)
{
    int status = open_pair_text(request.text_name, files, err);
    if (status == 0)
        status = require_regular_text(files, request.text_name, err);
    if (status == 0)
        status = open_pair_tp(request.tp_name, files, err);
    return status;
}

bool put_separator(string_output& output)
{
    if (output.filled == output.block.size() && !flush_output(output))
        return false;
    output.block[output.filled++] = string_separator;
    return true;
}

enum class piece_end { more, string_end, read_failed };

// Reads what of the bytes asked for fits into the free part of the block; a string read
// for itself alone ends at its separator, which is left out.
piece_end read_piece(int text, std::uint64_t& position, std::uint64_t& left, bool to_separator,
                     string_output& output)
{
    const std::span<unsigned char> room = output.block.subspan(output.filled);
    const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), left));
    const long got = read_at(text, room.data(), asked, position);
    if (got < 0)
        return piece_end::read_failed;
    const auto length = static_cast<std::size_t>(got);
    const void* const separator = to_separator ? std::memchr(room.data(), string_separator, length) : nullptr;
    if (separator != nullptr) {
        output.filled += static_cast<std::size_t>(static_cast<const unsigned char*>(separator) - room.data());
        return piece_end::string_end;
    }
    output.filled += length;
    position += length;
    left -= length;
    return length < asked ? piece_end::string_end : piece_end::more;  // short only at the text's end
}

copy_end copy_from(int text, std::uint64_t start, std::uint64_t limit, bool to_separator,
                   string_output& output)
{
    std::uint64_t position = start;
    std::uint64_t left = limit;
    while (left > 0) {
        if (output.filled == output.block.size() && !flush_output(output))
            return copy_end::write_failed;
        const piece_end end = read_piece(text, position, left, to_separator, output);
        if (end == piece_end::read_failed)
            return copy_end::read_failed;
        if (end == piece_end::string_end)
            break;
    }
    return copy_end::complete;
}

std::uint32_t start_of(const pair_index& index, std::uint32_t k)
{
    return entry_value(&index.tp_file[entry_position(k)]);
}

struct text_range {
    std::uint64_t start;
    std::uint64_t length;  // whole_string: to the end of the text
};

// The strings of entry k and of the entries after it that follow it in the text as they
// follow it in the table: one read takes them all, with the separators between them.
// Advances k past them. In text order that is the whole text.
text_range next_range(const pair_index& index, std::span<const std::uint32_t> lengths, std::uint32_t& k)
{
    const std::uint64_t start = start_of(index, k);
    for (;;) {
        // The last string of the text may run past 4 GiB, beyond what a length holds.
        if (lengths[k] == runs_to_text_end) {
            ++k;
            return {start, whole_string};
        }
        const std::uint64_t end = std::uint64_t{start_of(index, k)} + lengths[k];
        ++k;
        if (k == index.count || start_of(index, k) != end + 1)
            return {start, end - start};
    }
}

copy_end finish_block(copy_end end, string_output& output)
{
    if (end == copy_end::complete && !flush_output(output))
        return copy_end::write_failed;
    return end;
}

int finish_output(copy_end end, const string_output& output, const char* text_name, std::FILE* out,
                  std::FILE* err)
{
    if (end == copy_end::read_failed || output.text_changed)
        return report_text_read_error(text_name, err);
    return standard_output_status(out, err, status_standard_output);
}

int report_choice(entry_choice choice, const show_request& request, std::uint16_t count, std::FILE* err)
{
    switch (choice) {
    case entry_choice::chosen:
        return 0;
    case entry_choice::no_entry:
        std::fprintf(err, no_entry_message, request.entry, unsigned{count});
        return status_no_entry;
    case entry_choice::random_source_failed:
        std::fputs(random_source_message, err);
        return status_read;
    case entry_choice::local_date_failed:
        std::fputs(local_date_message, err);
        return status_read;
    }
    return status_read;
}

// Only the cheap checks: one string of a large text costs what one of a small text does.
// tpcheck gives the whole verdict.
int show_one_string(const file_pair& files, const show_request& request, const pair_index& index,
                    show_memory& memory, std::FILE* out, std::FILE* err)
{
    std::uint16_t entry = 0;
    const int status = report_choice(choose_entry(request.entry, index.count, request.clock, entry), request,
                                     index.count, err);
    if (status != 0)
        return status;
    const std::uint32_t start = start_of(index, entry);
    string_output output = start_output(memory.check.block, out);
    watch_text(files.text, output);
    const start_check found = check_string_start(files.text, start);
    if (found == start_check::read_failed)
        return report_text_read_error(request.text_name, err);
    if (found == start_check::no_string)
        return report_stray_entry(entry, start, err);
    return finish_output(write_one_string(files.text, start, output), output, request.text_name, out, err);
}

// No string is written before the whole verdict holds: an index that does not belong to
// its text would show pieces of strings.
int show_every_string(const file_pair& files, const show_request& request, const pair_index& index,
                      show_memory& memory, std::FILE* out, std::FILE* err)
{
    advise_sequential(files.text);
    string_output output = start_output(memory.check.block, out);
    watch_text(files.text, output);
    const index_verdict verdict = check_index(files.text, index.tp_file, index.count, memory.check);
    if (verdict.kind != verdict_kind::matches)
        return report_mismatch(verdict, index.count, request.text_name, err);
    const std::span<std::uint32_t> lengths(memory.lengths, index.count);
    string_lengths(memory.check, index.count, lengths);
    return finish_output(write_every_string(files.text, index, lengths, output), output, request.text_name,
                         out, err);
}

int show_strings(file_pair& files, const show_request& request, show_memory& memory, std::FILE* out,
                 std::FILE* err)
{
    pair_index index;
    const int status = read_pair_index(files, request.tp_name, memory.check, index, err);
    if (status != 0)
        return status;
    if (request.entry != nullptr)
        return show_one_string(files, request, index, memory, out, err);
    return show_every_string(files, request, index, memory, out, err);
}

}  // namespace

bool parse_entry(const char* argument, std::uint16_t count, std::uint16_t& entry)
{
    const std::string_view digits(argument);
    if (digits.empty())
        return false;
    std::uint32_t value = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9')
            return false;
        // Once past every possible count, more digits cannot bring the number back below.
        value
            = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(digit - '0'), max_strings + 1);
    }
    if (value >= count)
        return false;
    entry = static_cast<std::uint16_t>(value);
    return true;
}

start_check check_string_start(int text, std::uint32_t position)
{
    file_status status;
    if (!status_of(text, status))
        return start_check::read_failed;
    if (position > status.size)
        return start_check::no_string;
    if (position == 0)
        return start_check::begins;
    unsigned char before = 0;
    const long got = read_at(text, &before, 1, position - 1);
    if (got < 0)
        return start_check::read_failed;
    return got == 1 && before == string_separator ? start_check::begins : start_check::no_string;
}

void watch_text(int text, string_output& output)
{
    output.text = status_of(text, output.text_as_checked) ? text : -1;
}

bool flush_output(string_output& output)
{
    file_status now;
    if (output.text >= 0
        && (!status_of(output.text, now) || now.size != output.text_as_checked.size
            || now.modified != output.text_as_checked.modified)) {
        output.text_changed = true;
        return false;
    }
    const std::size_t filled = output.filled;
    output.filled = 0;
    return filled == 0 || std::fwrite(output.block.data(), 1, filled, output.out) == filled;
}

string_output start_output(std::span<unsigned char> block, std::FILE* out)
{
    std::setvbuf(out, nullptr, _IONBF, 0);
    write_bytes_unchanged(out);
    return {block, out, 0};
}

copy_end copy_string(int text, std::uint64_t start, string_output& output)
{
    return copy_from(text, start, whole_string, true, output);
}

copy_end copy_range(int text, std::uint64_t start, std::uint64_t length, string_output& output)
{
    return copy_from(text, start, length, false, output);
}

copy_end write_one_string(int text, std::uint32_t start, string_output& output)
{
    return finish_block(copy_string(text, start, output), output);
}

copy_end write_every_string(int text, const pair_index& index, std::span<const std::uint32_t> lengths,
                            string_output& output)
{
    for (std::uint32_t k = 0; k < index.count;) {
        if (k > 0 && !put_separator(output))
            return copy_end::write_failed;
        const text_range range = next_range(index, lengths, k);
        const copy_end end = copy_range(text, range.start, range.length, output);
        if (end != copy_end::complete)
            return end;
    }
    return finish_block(copy_end::complete, output);
}

int run_tpshow(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
               const clock_reading& clock)
{
    // Fixed before any file is opened: a memory limit stops the run from starting, never
    // halfway.
    static show_memory memory;
    const info_request request = requested_info(arguments);
    if (request != info_request::none)
        return print_info(request, usage_message, about_message, "tpshow", out, err, status_standard_output);
    if (arguments.size() != 2 && arguments.size() != 3) {
        std::fputs(usage_message, err);
        return status_usage;
    }
    const show_request show{arguments[0], arguments[1], arguments.size() == 3 ? arguments[2] : nullptr,
                            clock};
    file_pair files;
    int status = open_files(show, files, err);
    if (status == 0)
        status = show_strings(files, show, memory, out, err);
    close_pair(files);
    return status;
}
