// SPDX-License-Identifier: MIT
#include "indexed_strings.h"

#include <algorithm>

#include "tp_format.h"

namespace {

// The window holds `k` and, unless `k` is the table's last, the entry after it.
void cover(string_window& window, std::uint64_t k, std::uint64_t count)
{
    const bool held = k >= window.first && k - window.first < window.size
        && (k + 1 == count || k + 1 - window.first < window.size);
    if (held)
        return;
    window.first = k;
    window.size = std::min<std::uint64_t>(window.starts.size(), count - k);
    const auto size = static_cast<std::size_t>(window.size);
    window_of_strings(window.sorted, k, window.starts.first(size), window.lengths.first(size));
}

std::size_t place_in(string_window& window, std::uint64_t k, std::uint64_t count)
{
    cover(window, k, count);
    return static_cast<std::size_t>(k - window.first);
}

}  // namespace

std::uint64_t start_of(const pair_index& index, std::uint64_t k)
{
    if (index.layout == tp_layout::wide)
        return index.table[static_cast<std::size_t>(k)];
    return entry_value(&index.tp_file[static_cast<std::size_t>(count_size + entry_size * k)]);
}

std::uint64_t start_of(const indexed_strings& strings, std::uint64_t k)
{
    if (strings.window == nullptr)
        return start_of(strings.index, k);
    return strings.window->starts[place_in(*strings.window, k, strings.index.count)];
}

bool ends_the_text(const indexed_strings& strings, std::uint64_t k)
{
    if (strings.window == nullptr)
        return strings.lengths[static_cast<std::size_t>(k)] == runs_to_text_end;
    return strings.window->lengths[place_in(*strings.window, k, strings.index.count)]
        == window_runs_to_text_end;
}

std::uint64_t length_of(const indexed_strings& strings, std::uint64_t k)
{
    if (strings.window == nullptr)
        return strings.lengths[static_cast<std::size_t>(k)];
    return strings.window->lengths[place_in(*strings.window, k, strings.index.count)];
}

std::uint64_t stored_length(const indexed_strings& strings, std::uint64_t k)
{
    if (!ends_the_text(strings, k))
        return length_of(strings, k);
    const std::uint64_t start = start_of(strings, k);
    return strings.text_size > start ? strings.text_size - start : 0;
}

std::uint64_t entries_at_hand(const indexed_strings& strings, std::uint64_t k)
{
    const std::uint64_t count = strings.index.count;
    if (strings.window == nullptr || k >= count)
        return count;
    cover(*strings.window, k, count);
    const std::uint64_t end = strings.window->first + strings.window->size;
    return end == count ? count : end - 1;
}
