// SPDX-License-Identifier: MIT
// The verdict on a text and its table, in-process: the walk of the text's blocks along the
// sorted entries (start_index_walk, walk_text_block, finish_index_walk), the size a .tp
// file must have for its count, and the lengths of the strings a matching table gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

#include "files.h"
#include "index_check.h"
#include "pair_files.h"
#include "test_support.h"
#include "tp_format.h"

namespace {

// The memory a check needs is larger than a test's stack should hold.
index_check_memory& walk_memory()
{
    // One memory serves all the walks that ask for it here, so a walk must be finished, and any
    // lengths wanted from it read, before the next one starts.
    static index_check_memory memory;
    return memory;
}

// Nothing is copied: the string must outlive the span and whatever keeps it, which is why the
// callers pass named strings and not temporaries.
std::span<const unsigned char> bytes_view(const std::string& bytes)
{
    return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// The verdict on `text` and the table `tp_file` of `count` entries, the text walked in
// blocks of `block` bytes (the last one shorter).
index_verdict walk_verdict(const std::string& text, const std::string& tp_file, std::uint16_t count,
                           std::size_t block)
{
    index_walk walk = start_index_walk(bytes_view(tp_file), count, walk_memory());
    const std::span<const unsigned char> bytes = bytes_view(text);
    // A text of 9 bytes in blocks of 2 is given at 0, 2, 4, 6 and 8, the last block holding one
    // byte. An empty text gives no block at all, and the walk must still count its one string.
    for (std::size_t at = 0; at < bytes.size(); at += block)
        walk_text_block(walk, bytes.subspan(at, std::min(block, bytes.size() - at)), at);
    return finish_index_walk(walk, count);
}

// One table and text with the whole verdict expected of them. The count is passed to the walk on
// its own as well as to tp_file_bytes; in each row it equals the number of entries, so a count
// mismatch is always one with the text.
struct walk_case {
    const char* what;
    std::string text;
    std::uint16_t count;
    std::vector<std::uint32_t> entries;
    index_verdict expected;
};

// The kind is not set, so this relies on a new index_verdict being a match.
index_verdict match_of(std::uint64_t strings, std::uint32_t out_of_order)
{
    index_verdict verdict;
    verdict.strings_in_text = strings;
    verdict.out_of_order = out_of_order;
    return verdict;
}

// No entry is judged once the counts differ, so the entry fields and the out-of-order count are
// expected to stay as a new verdict has them.
index_verdict count_mismatch_of(std::uint64_t strings)
{
    index_verdict verdict;
    verdict.kind = verdict_kind::count_differs;
    verdict.strings_in_text = strings;
    return verdict;
}

// `entry` is the place in the table, from 0, and `value` the position found there: in {0, 2, 5, 6,
// 8} the stray is entry 2 with value 5.
index_verdict stray_of(std::uint64_t strings, std::uint32_t entry, std::uint32_t value)
{
    index_verdict verdict;
    verdict.kind = verdict_kind::stray_entry;
    verdict.strings_in_text = strings;
    verdict.entry = entry;
    verdict.value = value;
    return verdict;
}

// `entry` is the later of two equal entries and `earlier` the first that holds the value. In {6,
// 2, 6, 2, 0} entry 2 repeats entry 0 with value 6, and is named ahead of entry 3, which repeats
// entry 1.
index_verdict duplicate_of(std::uint64_t strings, std::uint32_t entry, std::uint32_t earlier,
                           std::uint32_t value)
{
    index_verdict verdict;
    verdict.kind = verdict_kind::duplicate_entry;
    verdict.strings_in_text = strings;
    verdict.entry = entry;
    verdict.earlier_entry = earlier;
    verdict.value = value;
    return verdict;
}

// The rows fix the order of judgement: the count, then strays, then repeats, and only a table that
// passes all three has its out-of-order entries counted. Such an entry does not hold the start of
// the string of its own number: {0, 4, 2, 6, 8} against starts 0, 2, 4, 6, 8 differs at entries 1
// and 2, which makes 2.
std::vector<walk_case> walk_cases()
{
    const std::string five = "a\fb\fc\fd\fe";  // strings at 0, 2, 4, 6 and 8
    return {
        {"an empty text is one string at 0", "", 1, {0}, match_of(1, 0)},
        {"separators only", "\f\f\f", 4, {0, 1, 2, 3}, match_of(4, 0)},
        {"a separator last begins an empty string at the end", "ab\f", 2, {3, 0}, match_of(2, 2)},
        {"text order", five, 5, {0, 2, 4, 6, 8}, match_of(5, 0)},
        {"two swapped", five, 5, {0, 4, 2, 6, 8}, match_of(5, 2)},
        {"reversed, the middle in place", five, 5, {8, 6, 4, 2, 0}, match_of(5, 4)},
        {"fewer entries than strings", five, 4, {0, 2, 4, 6}, count_mismatch_of(5)},
        {"more entries than strings", "a\fb", 3, {0, 2, 2}, count_mismatch_of(2)},
        {"the count is judged before any entry", "a\fb", 1, {7}, count_mismatch_of(2)},
        {"an entry inside a string", five, 5, {0, 2, 5, 6, 8}, stray_of(5, 2, 5)},
        {"an entry on a separator", five, 5, {0, 2, 4, 7, 8}, stray_of(5, 3, 7)},
        {"an entry past the text's end", five, 5, {0, 2, 4, 6, 10}, stray_of(5, 4, 10)},
        {"an entry at the highest position", five, 5, {0xFFFF'FFFF, 2, 4, 6, 8}, stray_of(5, 0, 0xFFFF'FFFF)},
        {"two strays: the lower entry, not the lower value", five, 5, {0, 9, 4, 3, 8}, stray_of(5, 1, 9)},
        {"a stray is named before a repeated entry", five, 5, {0, 0, 4, 5, 8}, stray_of(5, 3, 5)},
        {"a repeated entry and the one it repeats", five, 5, {0, 2, 4, 6, 2}, duplicate_of(5, 4, 1, 2)},
        {"two repeats: the lower later entry", five, 5, {6, 2, 6, 2, 0}, duplicate_of(5, 2, 0, 6)},
        {"three equal entries: the second", five, 5, {4, 0, 4, 4, 8}, duplicate_of(5, 2, 0, 4)},
        {"a repeat of string 0", "x\fy", 2, {0, 0}, duplicate_of(2, 1, 0, 0)},
    };
}

TEST(index_walk, gives_each_table_its_verdict_whatever_the_blocks)
{
    for (const walk_case& c : walk_cases()) {
        const std::string tp_file = tp_file_bytes(c.count, c.entries);
        // One byte a block, two, and the whole text at once: a separator at a block's end
        // begins a string in the next.
        for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, c.text.size() + 1}) {
            // The same checks serve each row and block size, so a failure needs the trace to say
            // which one it was.
            SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
            const index_verdict verdict = walk_verdict(c.text, tp_file, c.count, block);
            EXPECT_EQ(verdict.kind, c.expected.kind);
            EXPECT_EQ(verdict.strings_in_text, c.expected.strings_in_text);
            EXPECT_EQ(verdict.entry, c.expected.entry);
            EXPECT_EQ(verdict.earlier_entry, c.expected.earlier_entry);
            EXPECT_EQ(verdict.value, c.expected.value);
            EXPECT_EQ(verdict.out_of_order, c.expected.out_of_order);
        }
    }
}

TEST(index_walk, counts_strings_at_positions_past_4_gib)
{
    // The blocks are given far into a text, as a sparse text past 4 GiB gives them: the
    // strings there are counted, and no entry can point at them.
    const std::string tp_file = tp_file_bytes(1, {0});
    index_walk walk = start_index_walk(bytes_view(tp_file), 1, walk_memory());
    const std::string block = "\f\f";
    // The two separators at 2^32 and 2^32 + 1 begin strings at 2^32 + 1 and 2^32 + 2. String 0
    // counts although no block at position 0 was given, which makes 3.
    walk_text_block(walk, bytes_view(block), std::uint64_t{1} << 32);
    const index_verdict verdict = finish_index_walk(walk, 1);
    EXPECT_EQ(verdict.kind, verdict_kind::count_differs);
    EXPECT_EQ(verdict.strings_in_text, 3U);
}

TEST(index_walk, takes_the_largest_table)
{
    std::string text;
    std::vector<std::uint32_t> entries;
    // The first round adds no separator, so the text ends one byte short of max_strings and its
    // last string, an empty one, begins right at the end.
    for (std::uint32_t k = 0; k < max_strings; ++k) {
        entries.push_back(max_strings - 1 - k);  // the text is all separators: string k at k
        if (k > 0)
            text += '\f';
    }
    // The cast keeps the value only as long as max_strings fits in 16 bits.
    const auto count = static_cast<std::uint16_t>(max_strings);
    const std::string tp_file = tp_file_bytes(count, entries);
    const index_verdict verdict = walk_verdict(text, tp_file, count, text_block_size);
    EXPECT_EQ(verdict.kind, verdict_kind::matches);
    EXPECT_EQ(verdict.strings_in_text, max_strings);
    // Entry k holds max_strings - 1 - k, which equals k at one place only, and only because
    // max_strings is odd: of five entries 4, 3, 2, 1, 0 just entry 2 is in place.
    EXPECT_EQ(verdict.out_of_order, max_strings - 1);  // all but the middle one
}

TEST(size_matches_count, only_2_plus_4_times_the_count_the_file_begins_with)
{
    struct size_count_case {
        std::string tp_file;
        bool matches;
        std::uint16_t count;  // when the file holds one
    };
    // Sizes are wrong in both directions: two entries make 10 bytes, where a count of 3 asks for
    // 14 and a count of 1 for 6. The last row's count has two different bytes, so reading them in
    // the wrong order would give 0x0201 and ask for 2054 bytes instead of 1034.
    const size_count_case cases[] = {
        {"", false, 0},
        {bytes_of({1}), false, 0},
        {tp_file_bytes(0, {}), true, 0},
        {tp_file_bytes(1, {0}), true, 1},
        {tp_file_bytes(2, {0, 3}), true, 2},
        {tp_file_bytes(3, {0, 3}), false, 3},
        {tp_file_bytes(1, {0, 3}), false, 1},
        {tp_file_bytes(1, {0}) + "x", false, 1},
        {tp_file_bytes(0x0102, std::vector<std::uint32_t>(0x0102)), true, 0x0102},
    };
    for (const size_count_case& c : cases) {
        // A value that no row expects, so the check below shows that the count was written, even
        // when the size does not match it.
        std::uint16_t count = 0xEEEE;
        EXPECT_EQ(size_matches_count(bytes_view(c.tp_file), count), c.matches)
            << c.tp_file.size() << " bytes";
        // A file shorter than the count has none to give, so what the call leaves in `count` is
        // not checked.
        if (c.tp_file.size() >= count_size) {
            EXPECT_EQ(count, c.count) << c.tp_file.size() << " bytes";
        }
    }
}

TEST(string_lengths, give_each_entry_its_string_in_table_order)
{
    static index_check_memory memory;
    // Strings begin at 0, 2, 5 and 6. A length leaves out the separator, so the string at 2 has 5
    // - 2 - 1 = 2 bytes; the last has no separator after it and is given as runs_to_text_end, not
    // as 4.
    const std::string text = "a\fbb\f\fdddd";
    const std::vector<std::uint32_t> entries = {5, 0, 6, 2};
    const std::string tp_file = tp_file_bytes(4, entries);
    const std::span<const unsigned char> table(reinterpret_cast<const unsigned char*>(tp_file.data()),
                                               tp_file.size());
    const int fd = memory_file(text);
    ASSERT_EQ(check_index(fd, table, 4, memory).value().kind, verdict_kind::matches);
    std::vector<std::uint32_t> lengths(4);
    // Works from what check_index left in `memory`, so the check must come first, on the same
    // memory, and find a match.
    string_lengths(memory, 4, lengths);
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{0, 1, runs_to_text_end, 2}));
    close_descriptor(fd);
}

TEST(string_lengths, follow_the_walk_that_found_the_table_matching)
{
    const std::string text = "one\f\ftwo\fthree";  // strings at 0, 4, 5 and 9
    const std::string tp_file = tp_file_bytes(4, {9, 4, 0, 5});
    ASSERT_EQ(walk_verdict(text, tp_file, 4, 2).kind, verdict_kind::matches);
    std::vector<std::uint32_t> lengths(4);
    // The walk itself ended inside walk_verdict; only the shared memory still holds what the
    // lengths are taken from, so no other walk may come in between.
    string_lengths(walk_memory(), 4, lengths);
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{runs_to_text_end, 0, 3, 3}));
}

}  // namespace
