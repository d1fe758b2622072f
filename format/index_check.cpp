// SPDX-License-Identifier: MIT
#include "index_check.h"

#include <algorithm>

#include "text_scan.h"

namespace {

// Checks a table against its text in one merge: entries are sorted by value, and a cursor moves
// over them as string starts arrive in rising order. start_index_walk comes first, then
// walk_text_block for the blocks front to back, then finish_index_walk for the verdict. The walk
// only views memory.sorted, which must stay unchanged until then, and for string_lengths
// afterwards.
constexpr numbered_entry number_entry(std::uint32_t value, std::uint32_t k)
{
    // Entry 3 holding 10 becomes 10 * 65536 + 3 = 655363; `k` must stay below 65536 or it would
    // alter the value.
    return std::uint64_t{value} << 16U | k;
}

constexpr std::uint32_t value_of(numbered_entry entry)
{
    return static_cast<std::uint32_t>(entry >> 16U);
}

constexpr std::uint32_t number_of(numbered_entry entry)
{
    return static_cast<std::uint32_t>(entry & 0xFFFFU);
}

std::span<numbered_entry> entries_by_value(std::span<const unsigned char> entries, std::uint16_t count,
                                           std::span<numbered_entry> sorted)
{
    sorted = sorted.first(count);
    for (std::uint32_t k = 0; k < count; ++k)
        sorted[k] = number_entry(entry_value(&entries[std::size_t{k} * entry_size]), k);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

void pass_over(index_walk& walk, std::uint64_t below)
{
    for (; walk.next < walk.sorted.size() && value_of(walk.sorted[walk.next]) < below; ++walk.next) {
        // Strays come in value order, so the lowest number must be sought: entry 5 at byte 3, then
        // entry 2 at byte 9, leaves entry 2.
        if (!walk.stray_found || number_of(walk.sorted[walk.next]) < number_of(walk.lowest_stray))
            walk.lowest_stray = walk.sorted[walk.next];
        walk.stray_found = true;
    }
}

void meet(index_walk& walk, std::uint64_t start)
{
    ++walk.starts;
    pass_over(walk, start);
    // Equal values are all consumed here, so duplicates are left to find_duplicate and not taken
    // for strays.
    while (walk.next < walk.sorted.size() && value_of(walk.sorted[walk.next]) == start)
        ++walk.next;
}

// The later entry of the lowest number whose value an earlier entry holds, paired with
// the first entry that holds it. False when all values differ.
bool find_duplicate(std::span<const numbered_entry> sorted, index_verdict& verdict)
{
    bool found = false;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        // A third equal value is skipped, since its left neighbour is not the first holder.
        const bool second_of_its_value = value_of(sorted[i]) == value_of(sorted[i - 1])
            && (i == 1 || value_of(sorted[i - 2]) != value_of(sorted[i]));
        if (second_of_its_value && (!found || number_of(sorted[i]) < verdict.entry)) {
            verdict.entry = number_of(sorted[i]);
            verdict.earlier_entry = number_of(sorted[i - 1]);
            verdict.value = value_of(sorted[i]);
            found = true;
        }
    }
    return found;
}

// In a permutation the i-th smallest value is the start of string i.
std::uint32_t count_out_of_order(std::span<const numbered_entry> sorted)
{
    std::uint32_t moved = 0;
    // Values 0, 9, 5 sort as entries 0, 2, 1: two are out of order.
    for (std::uint32_t i = 0; i < sorted.size(); ++i)
        moved += number_of(sorted[i]) != i ? 1U : 0U;
    return moved;
}

}  // namespace

bool size_matches_count(std::span<const unsigned char> tp_file, std::uint16_t& count)
{
    // Checked before the count bytes are read; `count` stays untouched on this return.
    if (tp_file.size() < count_size)
        return false;
    count = count_value(tp_file.data());
    return tp_file.size() == tp_file_size(count);
}

index_walk start_index_walk(std::span<const unsigned char> tp_file, std::uint16_t count,
                            index_check_memory& memory)
{
    index_walk walk{entries_by_value(tp_file.subspan(count_size), count, memory.sorted)};
    meet(walk, 0);  // string 0, which no separator announces
    return walk;
}

void walk_text_block(index_walk& walk, std::span<const unsigned char> bytes, std::uint64_t position)
{
    scan_block(bytes, position, [&walk](std::uint64_t start) {
        meet(walk, start);
        return true;
    });
}

index_verdict finish_index_walk(index_walk& walk, std::uint16_t count)
{
    // Entries beyond the last start become strays here, as no later start will pass them.
    pass_over(walk, max_string_offset + 1);
    index_verdict verdict;
    verdict.strings_in_text = walk.starts;
    // Once counts agree and strays and duplicates are excluded, the table must be a permutation,
    // which count_out_of_order relies on.
    if (walk.starts != count)
        verdict.kind = verdict_kind::count_differs;
    else if (walk.stray_found) {
        verdict.kind = verdict_kind::stray_entry;
        verdict.entry = number_of(walk.lowest_stray);
        verdict.value = value_of(walk.lowest_stray);
    } else if (find_duplicate(walk.sorted, verdict))
        verdict.kind = verdict_kind::duplicate_entry;
    else
        verdict.out_of_order = count_out_of_order(walk.sorted);
    return verdict;
}

void string_lengths(const index_check_memory& memory, std::uint16_t count, std::span<std::uint32_t> lengths)
{
    const std::span<const numbered_entry> sorted(memory.sorted, count);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const bool last = i + 1 == sorted.size();
        // Starts 0, 4 and 9 give lengths 3 and 4, then runs_to_text_end; the 1 is the separator.
        lengths[number_of(sorted[i])]
            = last ? runs_to_text_end : value_of(sorted[i + 1]) - value_of(sorted[i]) - 1;
    }
}
