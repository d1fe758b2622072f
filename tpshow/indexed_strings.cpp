// SPDX-License-Identifier: MIT
#include "indexed_strings.h"

#include <algorithm>

#include "tp_format.h"

namespace {

// The window holds `k` and, unless `k` is the table's last, the entry after it.
void cover(string_window& window, std::uint64_t k, std::uint64_t count)
{
    // An empty window (size 0) fails the second test, so the first call loads it; `k >=
    // window.first` comes first because the unsigned subtraction would wrap.
    const bool held = k >= window.first && k - window.first < window.size
        && (k + 1 == count || k + 1 - window.first < window.size);
    if (held)
        return;
    window.first = k;
    // Near the table's end the window shrinks: with room for 100, count 250 and k 200, it holds
    // 50.
    window.size = std::min<std::uint64_t>(window.starts.size(), count - k);
    const auto size = static_cast<std::size_t>(window.size);
    window_of_strings(window.sorted, k, window.starts.first(size), window.lengths.first(size));
}

}  // namespace

std::size_t place_in_window(string_window& window, std::uint64_t k, std::uint64_t count)
{
    cover(window, k, count);
    return static_cast<std::size_t>(k - window.first);
}

std::uint64_t stored_length(const indexed_strings& strings, std::uint64_t k)
{
    // The last string's stored length is a marker, not a number of bytes, so its length is worked
    // out from the text's size.
    if (!ends_the_text(strings, k))
        return length_of(strings, k);
    const std::uint64_t start = start_of(strings, k);
    return strings.text_size > start ? strings.text_size - start : 0;
}

std::uint64_t entries_at_hand(const indexed_strings& strings, std::uint64_t k)
{
    const std::uint64_t count = strings.index.count;
    // Past the table's end, `count - k` in cover would be zero or wrap.
    if (strings.window == nullptr || k >= count)
        return count;
    cover(*strings.window, k, count);
    const std::uint64_t end = strings.window->first + strings.window->size;
    // The window's last entry is held back, as its follower is not loaded: entries 0 to 99 of 250
    // give 99, and asking from 99 reloads there.
    return end == count ? count : end - 1;
}
