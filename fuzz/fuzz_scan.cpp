// SPDX-License-Identifier: MIT
// Arbitrary bytes through tpbuild's scan, checked against a byte-at-a-time reading: the
// string starts, and whether a text without separators spans several lines.
// The first byte picks the block size, so block boundaries fall everywhere in the text.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "build_index.h"
#include "fuzz_files.h"
#include "tp_format.h"

namespace {

std::vector<std::uint32_t> string_starts_one_byte_at_a_time(const std::uint8_t* text, std::size_t size)
{
    std::vector<std::uint32_t> starts;
    for (std::size_t at = 0; at < size && starts.size() + 1 < max_strings; ++at)
        if (text[at] == string_separator)
            starts.push_back(static_cast<std::uint32_t>(at + 1));
    return starts;
}

// No separator, and a line feed before the last byte.
bool lines_in_one_string_one_byte_at_a_time(const std::uint8_t* text, std::size_t size)
{
    bool line_feed_before_last = false;
    for (std::size_t at = 0; at < size; ++at) {
        if (text[at] == string_separator)
            return false;
        line_feed_before_last = line_feed_before_last || (text[at] == '\n' && at + 1 < size);
    }
    return line_feed_before_last;
}

// And a CR before its first line feed.
bool crlf_lines_one_byte_at_a_time(const std::uint8_t* text, std::size_t size)
{
    if (!lines_in_one_string_one_byte_at_a_time(text, size))
        return false;
    std::size_t at = 0;
    while (text[at] != '\n')
        ++at;
    return at > 0 && text[at - 1] == '\r';
}

// The entries after entry 0, which is always 0.
std::vector<std::uint32_t> entries_in(const std::vector<unsigned char>& table, std::uint32_t separators)
{
    std::vector<std::uint32_t> entries;
    for (std::uint32_t k = 1; k <= separators; ++k)
        entries.push_back(entry_value(&table[entry_position(k)]));
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::vector<unsigned char> block(1 + data[0] % 64U);
    const std::uint8_t* const text = data + 1;
    const std::size_t text_size = size - 1;

    const int input = file_holding(text, text_size);
    std::vector<unsigned char> table(max_tp_file_size);
    const scan_result result = scan_text(input, block, table);

    const std::vector<std::uint32_t> expected = string_starts_one_byte_at_a_time(text, text_size);
    const bool all_found = result.status == scan_status::finished;
    const bool stopped_at_limit
        = result.status == scan_status::too_many_strings && expected.size() + 1 == max_strings;
    if (!(all_found || stopped_at_limit) || result.separators != expected.size()
        || entry_value(&table[entry_position(0)]) != 0 || entries_in(table, result.separators) != expected)
        std::abort();
    if (all_found && result.lines_in_one_string != lines_in_one_string_one_byte_at_a_time(text, text_size))
        std::abort();
    if (all_found && result.crlf_lines != crlf_lines_one_byte_at_a_time(text, text_size))
        std::abort();
    close(input);
    return 0;
}
