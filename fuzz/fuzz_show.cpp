// SPDX-License-Identifier: MIT
// Arbitrary bytes split into a text and a .tp file, shown by run_tpshow as a user runs
// it (both files opened by name), checked against a plain reading of the two files: the
// status, every byte of standard output, and a message exactly when the status is not 0,
// tpcheck's own for a pair that does not match.
// Byte 0 and 1 give the text's length. Byte 2: bit 0 folds entries into the text's
// size, so that matching tables are found often; bit 1 asks for one entry, whose number
// bytes 3 and 4 give; bit 2 takes the .tp file as the bytes are, count and size alike;
// bit 3 writes the entry with a leading zero, bit 4 with a plus sign, which is a mistake
// of the command line, refused before either file is read. When the table matches, the
// strings are also written through a block of 1 + byte 5 % 64 bytes. Bit 6 writes the
// table, folded or not, as a wide .tp file, which tpshow must take alike.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_files.h"
#include "gather.h"
#include "index_check.h"
#include "plain_verdict.h"
#include "run_tpshow.h"
#include "string_output.h"
#include "tp_format.h"
#include "verdict_report.h"
#include "whole_text.h"
#include "wide_format.h"

namespace {

struct show_input {
    std::string text;
    std::vector<unsigned char> tp_file;
    std::string entry;  // empty: every string
    std::size_t block_size = 1;
    std::size_t room_size = 0;  // where the strings are gathered
    bool read_once = false;  // the check reads a text that fits the room into it
    bool wide = false;  // the table written as a wide .tp file
};

struct shown {
    int status = 0;
    std::string out;
    std::string err;
};

std::string string_at(const std::string& text, std::uint32_t position)
{
    const std::size_t end = text.find(static_cast<char>(string_separator), position);
    return text.substr(position, end == std::string::npos ? std::string::npos : end - position);
}

// The entries of a classic file, or of a wide one (whose values, written from 4 bytes,
// fit 32 bits), as long as its size matches its count.
bool entries_of(const std::vector<unsigned char>& tp_file, std::vector<std::uint32_t>& entries)
{
    const std::size_t size = tp_file.size();
    if (size >= count_size && size == tp_file_size(count_value(tp_file.data()))) {
        for (std::size_t at = count_size; at + entry_size <= size; at += entry_size)
            entries.push_back(entry_value(&tp_file[at]));
        return true;
    }
    const std::size_t head = std::min(size, shape_bytes);
    if (shape_of_tp_file(size, std::span<const unsigned char>(tp_file.data(), head)).layout
        != tp_layout::wide)
        return false;
    for (std::size_t at = wide_header_size; at + wide_entry_size <= size; at += wide_entry_size) {
        const std::uint64_t value = read_wide_value(&tp_file[at]);
        if (value > UINT32_MAX)
            std::abort();  // the harness writes none
        entries.push_back(static_cast<std::uint32_t>(value));
    }
    return true;
}

// Decimal digits only: anything else where the entry goes is a mistake of the command
// line, named before the usage line.
bool is_digits(const std::string& argument)
{
    return !argument.empty() && argument.find_first_not_of("0123456789") == std::string::npos;
}

// The entry as a number when it is digits only and below the count.
bool plain_entry(const std::string& argument, std::size_t count, std::size_t& entry)
{
    if (!is_digits(argument))
        return false;
    const std::size_t first = std::min(argument.find_first_not_of('0'), argument.size());
    if (argument.size() - first > 6)
        return false;
    entry = first == argument.size() ? 0 : std::stoul(argument.substr(first));
    return entry < count;
}

// A stream over an in-memory file: unlike open_memstream, it takes the unbuffered mode
// that tpshow sets for its strings.
std::FILE* memory_stream()
{
    std::FILE* stream = fdopen(file_holding(nullptr, 0), "w+");
    if (stream == nullptr)
        std::abort();
    return stream;
}

std::string stream_bytes(std::FILE* stream)
{
    std::string bytes;
    std::fflush(stream);
    std::rewind(stream);
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
        bytes.append(chunk, got);
    std::fclose(stream);
    return bytes;
}

// What tpcheck says of a pair that does not match, its verdict taken by the plain reading.
std::string refusal(const std::string& text, const std::vector<std::uint32_t>& entries)
{
    const auto* const bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::FILE* err = memory_stream();
    report_mismatch(reference_verdict(bytes, text.size(), entries),
                    static_cast<std::uint16_t>(entries.size()), nullptr, err);
    return stream_bytes(err);
}

bool begins_at(const std::string& text, std::uint64_t start)
{
    return start <= text.size() && (start == 0 || text[start - 1] == '\f');
}

// The string at `start` ends at the text's end, or at a separator that an entry starts
// right after.
bool ends_where_indexed(const std::string& text, const std::vector<std::uint32_t>& entries,
                        std::uint32_t start)
{
    const std::size_t end = text.find('\f', start);
    return end == std::string::npos || std::find(entries.begin(), entries.end(), end + 1) != entries.end();
}

// One entry is shown when its string begins where the entry says and ends where the table
// says, and the largest entry begins the text's last string; otherwise tpcheck's verdict
// refuses the pair.
shown plain_one(const std::string& text, const std::vector<std::uint32_t>& entries,
                const std::string& argument)
{
    std::size_t entry = 0;
    if (!plain_entry(argument, entries.size(), entry))
        return {6, "", ""};
    const std::uint32_t start = entries[entry];
    const std::uint32_t last = *std::max_element(entries.begin(), entries.end());
    const bool holds = begins_at(text, start) && ends_where_indexed(text, entries, start)
        && begins_at(text, last) && text.find('\f', last) == std::string::npos;
    return holds ? shown{0, string_at(text, start), ""} : shown{4, "", refusal(text, entries)};
}

shown plain_every(const std::string& text, const std::vector<std::uint32_t>& entries)
{
    const auto* const bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (reference_verdict(bytes, text.size(), entries).kind != verdict_kind::matches)
        return {4, "", refusal(text, entries)};
    shown expected;
    for (std::size_t k = 0; k < entries.size(); ++k)
        expected.out += (k > 0 ? "\f" : "") + string_at(text, entries[k]);
    return expected;
}

shown plain_show(const show_input& input)
{
    if (!input.entry.empty() && !is_digits(input.entry))
        return {1, "",
                "invalid entry: " + input.entry
                    + " (a number, random or today)\nUsage: tpshow <infile> <.tp file> [<entry>]\n"};
    std::vector<std::uint32_t> entries;
    if (!entries_of(input.tp_file, entries))
        return {4, "", ""};
    return input.entry.empty() ? plain_every(input.text, entries)
                               : plain_one(input.text, entries, input.entry);
}

shown run_show(const show_input& input)
{
    const int text
        = file_holding(reinterpret_cast<const std::uint8_t*>(input.text.data()), input.text.size());
    const int tp = file_holding(input.tp_file.data(), input.tp_file.size());
    const std::string text_name = "/proc/self/fd/" + std::to_string(text);
    const std::string tp_name = "/proc/self/fd/" + std::to_string(tp);
    std::vector<const char*> arguments = {text_name.c_str(), tp_name.c_str()};
    if (!input.entry.empty())
        arguments.push_back(input.entry.c_str());
    std::FILE* out = memory_stream();
    std::FILE* err = memory_stream();
    shown result;
    result.status = run_tpshow(arguments, out, err, [] { return std::int64_t{1700000042}; });
    result.out = stream_bytes(out);
    result.err = stream_bytes(err);
    close(text);
    close(tp);
    return result;
}

// The strings through a small block and a small room, so that their edges fall
// everywhere; the check reads a text that fits the room into it, or not.
std::string every_string_through_block(const show_input& input)
{
    static index_check_memory memory;
    const int text
        = file_holding(reinterpret_cast<const std::uint8_t*>(input.text.data()), input.text.size());
    const pair_index index{input.tp_file, count_value(input.tp_file.data())};
    std::vector<unsigned char> room_bytes(input.room_size);
    std::vector<window_run> runs(index.count);
    gather_room room{room_bytes, runs};
    const std::optional<index_verdict> verdict = input.read_once
        ? check_keeping_text(text, index, memory, input.text.size(), room)
        : check_index(text, index.tp_file, index.count, memory);
    if (!verdict || verdict->kind != verdict_kind::matches)
        std::abort();
    std::vector<std::uint32_t> lengths(index.count);
    string_lengths(memory, index.count, lengths);
    std::FILE* out = memory_stream();
    std::vector<unsigned char> block(input.block_size);
    string_output output;
    if (!start_output(text, block, out, output)
        || write_every_string({index, lengths, output.text_as_checked.size}, room, output)
            != copy_end::complete)
        std::abort();
    close(text);
    return stream_bytes(out);
}

std::vector<unsigned char> table_of(const std::uint8_t* table, std::size_t table_size, bool fold,
                                    std::size_t text_size)
{
    const std::size_t count = std::min<std::size_t>(table_size / entry_size, max_strings);
    std::vector<unsigned char> tp_file(tp_file_size(static_cast<std::uint32_t>(count)));
    write_word(tp_file.data(), static_cast<std::uint16_t>(count));
    for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t value = entry_value(table + k * entry_size);
        if (fold)
            value %= static_cast<std::uint32_t>(text_size + 2);
        write_entry(&tp_file[entry_position(static_cast<std::uint32_t>(k))], value);
    }
    return tp_file;
}

// A classic file's entries written as a wide file of the same count.
std::vector<unsigned char> as_wide_file(const std::vector<unsigned char>& classic)
{
    const std::uint16_t count = count_value(classic.data());
    std::vector<unsigned char> wide(static_cast<std::size_t>(wide_file_size(count)));
    write_wide_header(wide.data(), count);
    for (std::uint32_t k = 0; k < count; ++k)
        write_wide_value(&wide[static_cast<std::size_t>(wide_entry_position(k))],
                         entry_value(&classic[entry_position(k)]));
    return wide;
}

std::string entry_argument(const std::uint8_t* data, std::size_t count)
{
    const unsigned flags = data[2];
    const std::size_t number = (data[3] | std::size_t{data[4]} << 8U) % (count + 2);
    return ((flags & 8U) != 0 ? "0" : "") + std::string((flags & 16U) != 0 ? "+" : "")
        + std::to_string(number);
}

show_input split(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t header = 6;
    show_input input;
    const std::size_t text_size = std::min<std::size_t>(data[0] | std::size_t{data[1]} << 8U, size - header);
    input.text.assign(reinterpret_cast<const char*>(data + header), text_size);
    const std::uint8_t* const table = data + header + text_size;
    const std::size_t table_size = size - header - text_size;
    input.wide = (data[2] & 64U) != 0 && (data[2] & 4U) == 0;
    if ((data[2] & 4U) != 0)
        input.tp_file.assign(table, table + table_size);
    else
        input.tp_file = table_of(table, table_size, (data[2] & 1U) != 0, text_size);
    if (input.wide)
        input.tp_file = as_wide_file(input.tp_file);
    if ((data[2] & 2U) != 0)
        input.entry = entry_argument(data, input.tp_file.size() / entry_size);
    input.block_size = 1 + data[5] % 64U;
    input.room_size = data[4] % 128U;
    input.read_once = (data[2] & 32U) != 0;
    return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    const show_input input = split(data, size);
    const shown expected = plain_show(input);
    const shown actual = run_show(input);
    if (actual.status != expected.status || actual.out != expected.out
        || actual.err.empty() != (actual.status == 0)
        || (!expected.err.empty() && actual.err != expected.err))
        std::abort();
    if (expected.status == 0 && input.entry.empty() && !input.wide
        && every_string_through_block(input) != expected.out)
        std::abort();
    return 0;
}
