// SPDX-License-Identifier: MIT
#include "indexed_strings.h"

#include "index_check.h"
#include "tp_format.h"

std::uint32_t start_of(const pair_index& index, std::uint32_t k)
{
    return entry_value(&index.tp_file[entry_position(k)]);
}

bool ends_the_text(const indexed_strings& strings, std::uint32_t k)
{
    return strings.lengths[k] == runs_to_text_end;
}

std::uint64_t stored_length(const indexed_strings& strings, std::uint32_t k)
{
    if (!ends_the_text(strings, k))
        return strings.lengths[k];
    const std::uint64_t start = start_of(strings.index, k);
    return strings.text_size > start ? strings.text_size - start : 0;
}
