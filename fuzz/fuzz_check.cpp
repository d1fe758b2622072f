// SPDX-License-Identifier: MIT
// Arbitrary bytes split into a text and a table, through tpcheck's verdict, checked
// against a plain reading: the set of string starts, and each entry looked up in it.
// Byte 0 and 1 give the text's length; byte 2 picks whether entries are taken as they
// are or folded into the text's size, so that matching tables are found often. The same
// entries are judged as a classic table and as a wide one held in memory, through a
// scratch that byte 2's upper bits make small, so that the sort parts them in place.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fuzz_files.h"
#include "index_check.h"
#include "pair_files.h"
#include "plain_verdict.h"
#include "tp_format.h"

namespace {

bool same_verdict(const index_verdict& a, const index_verdict& b)
{
    return a.kind == b.kind && a.strings_in_text == b.strings_in_text && a.entry == b.entry
        && a.earlier_entry == b.earlier_entry && a.value == b.value && a.out_of_order == b.out_of_order;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::size_t text_size = std::min<std::size_t>(data[0] | std::size_t{data[1]} << 8U, size - 3);
    const bool fold = (data[2] & 1U) != 0;
    const std::uint8_t* const text = data + 3;
    const std::uint8_t* const table = text + text_size;
    const std::size_t count = std::min<std::size_t>((size - 3 - text_size) / entry_size, max_strings);

    std::vector<std::uint32_t> entries(count);
    std::vector<unsigned char> tp_file(count_size + count * entry_size);
    for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t value = entry_value(table + k * entry_size);
        if (fold)
            value %= static_cast<std::uint32_t>(text_size + 2);
        entries[k] = value;
        for (std::size_t byte = 0; byte < entry_size; ++byte)
            tp_file[count_size + k * entry_size + byte] = static_cast<unsigned char>(value >> (8 * byte));
    }

    const int fd = file_holding(text, text_size);
    static index_check_memory memory;
    const std::optional<index_verdict> verdict
        = check_index(fd, tp_file, static_cast<std::uint16_t>(count), memory);
    close(fd);
    const index_verdict expected = reference_verdict(text, text_size, entries);
    if (!verdict || !same_verdict(*verdict, expected))
        std::abort();

    std::vector<numbered_entry> wide(entries.begin(), entries.end());
    std::vector<numbered_entry> scratch(1 + (data[2] >> 1U) % 64U);
    held_table held{wide};
    index_walk walk = start_table_walk(held, scratch);
    walk_text_block(walk, std::span<const unsigned char>(text, text_size), 0);
    if (!same_verdict(finish_index_walk(walk, count), expected))
        std::abort();
    return 0;
}
