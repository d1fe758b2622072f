// SPDX-License-Identifier: MIT
#include "index_check.h"

#include <algorithm>
#include <bit>

#include "entry_sort.h"
#include "text_scan.h"

namespace {

// Decides whether a table's entries are the string starts of a text by merging two ascending
// sequences. Each entry is packed with its number into 64 bits and sorted by value in place; a
// walk then moves one cursor forward over them as the text's blocks yield starts. Entries passed
// without a match are stray; finishing the walk also looks for repeats and misplaced entries. The
// blocks must come in text order, since the cursor never goes back. After a match, the length,
// window and restore routines reuse the sorted entries.
numbered_entry number_entry(std::uint64_t value, std::uint64_t k, const entry_numbering& numbering)
{
    // A shift by 64 is undefined, hence the first case. With five entries the number takes 3 bits,
    // so value 12 of entry 3 becomes 12 << 3 | 3 = 99. A value above the limit would lose its top
    // bits in the shift and sort as a smaller one.
    return numbering.number_bits == 64 ? 0
                                       : std::min(value, numbering.value_limit) << numbering.number_bits | k;
}

std::uint64_t value_of(numbered_entry entry, const entry_numbering& numbering)
{
    return value_held(entry, numbering);
}

std::uint64_t number_of(numbered_entry entry, const entry_numbering& numbering)
{
    return number_held(entry, numbering);
}

void note_stray(index_walk& walk, numbered_entry entry)
{
    // The flag is tested first because `lowest_stray` starts as 0, which reads as entry number 0:
    // no number is lower than that.
    if (!walk.stray_found || number_of(entry, walk.numbering) < number_of(walk.lowest_stray, walk.numbering))
        walk.lowest_stray = entry;
    walk.stray_found = true;
}

void pass_over(index_walk& walk, std::uint64_t below)
{
    for (; walk.next < walk.sorted.size() && value_of(walk.sorted[walk.next], walk.numbering) < below;
         ++walk.next)
        note_stray(walk, walk.sorted[walk.next]);
}

void meet(index_walk& walk, std::uint64_t start)
{
    ++walk.starts;
    if (start >= walk.numbering.value_limit)
        walk.start_at_limit = true;
    pass_over(walk, start);
    // Skips all entries equal to this start, not just one: a repeat left behind would be passed
    // over at the next start and noted as stray instead of duplicate.
    while (walk.next < walk.sorted.size() && value_of(walk.sorted[walk.next], walk.numbering) == start)
        ++walk.next;
}

// The two lowest numbers among the equal values sorted[first, after).
struct two_lowest {
    std::uint64_t lowest;
    std::uint64_t second;
};

// A new lowest pushes the old one into second place: numbers 4, 1, 3 give {4, max}, {1, 4}, then
// {1, 3}.
two_lowest lowest_numbers(std::span<const numbered_entry> run, const entry_numbering& numbering)
{
    two_lowest found{UINT64_MAX, UINT64_MAX};
    for (const numbered_entry entry : run) {
        const std::uint64_t number = number_of(entry, numbering);
        if (number < found.lowest)
            found = {number, found.lowest};
        else if (number < found.second)
            found.second = number;
    }
    return found;
}

// The later entry of the lowest number whose value an earlier entry holds, paired with
// the first entry that holds it. False when all values differ. The sort leaves equal
// values in any order of their numbers, so each run of them is searched for its two
// lowest.
bool find_duplicate(std::span<const numbered_entry> sorted, const entry_numbering& numbering,
                    index_verdict& verdict)
{
    bool found = false;
    for (std::size_t begin = 0; begin < sorted.size();) {
        const std::uint64_t value = value_of(sorted[begin], numbering);
        std::size_t end = begin + 1;
        while (end < sorted.size() && value_of(sorted[end], numbering) == value)
            ++end;
        if (end - begin > 1) {
            const two_lowest numbers = lowest_numbers(sorted.subspan(begin, end - begin), numbering);
            // Runs come in order of value, not of number, so each is compared: with 7 in entries 2
            // and 5, and 9 in entries 1 and 3, the verdict moves from entry 5 to entry 3.
            if (!found || numbers.second < verdict.entry) {
                verdict.entry = numbers.second;
                verdict.earlier_entry = numbers.lowest;
                verdict.value = value;
                found = true;
            }
        }
        begin = end;
    }
    return found;
}

// In a permutation the i-th smallest value is the start of string i.
std::uint64_t count_out_of_order(std::span<const numbered_entry> sorted, const entry_numbering& numbering)
{
    std::uint64_t moved = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        moved += number_of(sorted[i], numbering) != i ? 1U : 0U;
    return moved;
}

}  // namespace

bool size_matches_count(std::span<const unsigned char> tp_file, std::uint16_t& count)
{
    // A file too short to hold a count leaves `count` untouched; one whose size merely disagrees
    // still sets it.
    if (tp_file.size() < count_size)
        return false;
    count = count_value(tp_file.data());
    return tp_file.size() == tp_file_size(count);
}

std::span<numbered_entry> scratch_in(std::span<unsigned char> bytes)
{
    // The bytes hold keys while the sort runs, and text or strings once it is done.
    const auto address = reinterpret_cast<std::uintptr_t>(bytes.data());
    // An address 3 past a boundary skips 5 bytes; the outer remainder turns 8 into 0 for an
    // address already aligned.
    const std::size_t skipped
        = (alignof(numbered_entry) - address % alignof(numbered_entry)) % alignof(numbered_entry);
    if (skipped >= bytes.size())
        return {};
    return {reinterpret_cast<numbered_entry*>(bytes.data() + skipped),
            (bytes.size() - skipped) / sizeof(numbered_entry)};
}

std::span<numbered_entry> sort_scratch(index_check_memory& memory, bool with_file_bytes)
{
    return scratch_in(with_file_bytes ? std::span<unsigned char>(memory.rooms) : memory.block);
}

namespace {

void number_and_sort(held_table& table, const entry_numbering& numbering, std::span<numbered_entry> scratch)
{
    const std::span<numbered_entry> entries = table.entries;
    table.held_at_limit = false;
    std::uint64_t all_values = 0;  // every bit any value has, for the sort's passes
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const std::uint64_t value = entries[k];
        // Numbers ascend here, so the first such entry is the lowest-numbered; its own value is
        // saved before the packing below loses it.
        if (value >= numbering.value_limit && !table.held_at_limit) {
            table.held_at_limit = true;
            table.first_held_value = value;
        }
        entries[k] = number_entry(value, k, numbering);
        all_values |= entries[k];
    }
    // The upper bound spares passes over zero bits: five entries with 12 as largest value need 4
    // bits above the 3 of the number, so it is 7.
    sort_by_bits(entries, numbering.number_bits,
                 static_cast<unsigned>(std::bit_width(all_values >> numbering.number_bits))
                     + numbering.number_bits,
                 scratch);
    table.numbered = true;
}

}  // namespace

// The walk views the table's entries without copying them, so they must stay in place, and in
// sorted order, while it is used.
index_walk start_table_walk(held_table& table, std::span<numbered_entry> scratch)
{
    index_walk walk{table.entries, numbering_of(table.entries.size())};
    if (!table.numbered)
        number_and_sort(table, walk.numbering, scratch);
    walk.held_at_limit = table.held_at_limit;
    walk.first_held_value = table.first_held_value;
    meet(walk, 0);  // string 0, which no separator announces
    return walk;
}

index_walk start_index_walk(std::span<const unsigned char> tp_file, std::uint64_t count,
                            index_check_memory& memory, std::span<numbered_entry> scratch)
{
    // `count` must not exceed `max_strings`. The local table may go: the walk views
    // `memory.entries` and has its own copy of the limit's fields.
    held_table table{std::span<numbered_entry>(memory.entries, static_cast<std::size_t>(count))};
    for (std::size_t k = 0; k < table.entries.size(); ++k)
        table.entries[k] = entry_value(&tp_file[count_size + k * entry_size]);
    return start_table_walk(table, scratch.empty() ? sort_scratch(memory) : scratch);
}

void walk_text_block(index_walk& walk, std::span<const unsigned char> bytes, std::uint64_t position)
{
    scan_block(bytes, position, [&walk](std::uint64_t start) {
        meet(walk, start);
        return true;
    });
}

index_verdict finish_index_walk(index_walk& walk, std::uint64_t count)
{
    // Every entry past the text's last string is stray.
    for (; walk.next < walk.sorted.size(); ++walk.next)
        note_stray(walk, walk.sorted[walk.next]);
    index_verdict verdict;
    verdict.strings_in_text = walk.starts;
    const entry_numbering& numbering = walk.numbering;
    // The order of the cases matters. The limit is judged before strays, because a value lowered
    // to it may have been matched or passed over wrongly. With the count equal and nothing stray
    // or repeated, the entries are a permutation of the starts, which the out-of-order count
    // relies on.
    if (walk.starts != count)
        verdict.kind = verdict_kind::count_differs;
    else if (walk.held_at_limit && walk.start_at_limit)
        verdict.kind = verdict_kind::beyond_numbering;
    else if (walk.stray_found) {
        verdict.kind = verdict_kind::stray_entry;
        verdict.entry = number_of(walk.lowest_stray, numbering);
        verdict.value = value_of(walk.lowest_stray, numbering);
        // Held at the limit: the lowest-numbered of those, whose own value was kept.
        if (walk.held_at_limit && verdict.value == numbering.value_limit)
            verdict.value = walk.first_held_value;
    } else if (find_duplicate(walk.sorted, numbering, verdict))
        verdict.kind = verdict_kind::duplicate_entry;
    else
        verdict.out_of_order = count_out_of_order(walk.sorted, numbering);
    return verdict;
}

void string_lengths(const index_check_memory& memory, std::uint64_t count, std::span<std::uint32_t> lengths)
{
    const std::span<const numbered_entry> sorted(memory.entries, static_cast<std::size_t>(count));
    const entry_numbering numbering = numbering_of(count);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const bool last = i + 1 == sorted.size();
        const auto value = static_cast<std::uint32_t>(value_of(sorted[i], numbering));
        // Sorted values 0, 4, 9 give lengths 3, 4 and the end mark, the separator taken off. Equal
        // neighbours would wrap round to the end mark, so the table must have matched.
        lengths[static_cast<std::size_t>(number_of(sorted[i], numbering))] = last
            ? runs_to_text_end
            : static_cast<std::uint32_t>(value_of(sorted[i + 1], numbering)) - value - 1;
    }
}

void window_of_strings(std::span<const numbered_entry> sorted, std::uint64_t first,
                       std::span<std::uint64_t> starts, std::span<std::uint64_t> lengths)
{
    const entry_numbering numbering = numbering_of(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const std::uint64_t number = number_of(sorted[i], numbering);
        // The first test keeps the difference from wrapping; using a difference avoids a sum that
        // could overflow.
        if (number < first || number - first >= starts.size())
            continue;
        const auto place = static_cast<std::size_t>(number - first);
        starts[place] = value_of(sorted[i], numbering);
        lengths[place] = i + 1 == sorted.size() ? window_runs_to_text_end
                                                : value_of(sorted[i + 1], numbering) - starts[place] - 1;
    }
}

void back_in_table_order(held_table& table)
{
    const std::span<numbered_entry> sorted = table.entries;
    const entry_numbering numbering = numbering_of(sorted.size());
    // Each exchange puts one entry in its place for good: at most one an entry.
    for (std::size_t place = 0; place < sorted.size(); ++place) {
        // Numbers 2, 0, 1 become 1, 0, 2, then 0, 1, 2. The loop ends because numbering gave each
        // place's number to exactly one entry.
        while (number_of(sorted[place], numbering) != place) {
            const auto home = static_cast<std::size_t>(number_of(sorted[place], numbering));
            std::swap(sorted[place], sorted[home]);
        }
    }
    // The numbers can be dropped only now, since the exchanges steer by them. A matched table has
    // no value lowered to the limit, so each start comes back whole.
    for (numbered_entry& entry : sorted)
        entry = value_of(entry, numbering);
    table.numbered = false;
}
