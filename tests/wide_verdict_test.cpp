// SPDX-License-Identifier: MIT
// The verdict without a comparison sort, in-process: the radix sort of numbered entries
// (entry_sort.h), and the walk of either layout's table (index_check.h) against a plain
// model that sorts with std::sort, on random tables and texts of both layouts, through
// scratches small enough that the sort parts its keys in place.
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "entry_sort.h"
#include "index_check.h"
#include "pair_files.h"
#include "test_support.h"
#include "tp_format.h"
#include "wide_format.h"

namespace {

// Draws that each test seeds with a number of its own, so that a failure comes back.
std::mt19937_64 draws_from(std::uint64_t seed)
{
    return std::mt19937_64(seed);
}

TEST(sort_by_bits_from, orders_keys_by_their_bits_above_the_low_ones_in_any_scratch)
{
    std::mt19937_64 draws = draws_from(11);
    for (const std::size_t count : {0U, 1U, 2U, 3U, 17U, 100U, 1000U, 5000U, 70000U}) {
        // A low of 63 leaves only the top bit to sort by, so the keys fall into two groups, while
        // 0 asks for a full sort.
        for (const unsigned low : {0U, 1U, 16U, 20U, 63U}) {
            // The largest scratch holds more than the 70000 keys of the largest count, and the
            // smallest holds a single key, so both extremes of room are met.
            for (const std::size_t scratch_size : {1U, 16U, 1024U, 100000U}) {
                std::vector<std::uint64_t> keys(count);
                // The shift stays within 0 to 63, since shifting a 64-bit value by 64 is
                // undefined.
                for (std::uint64_t& key : keys)
                    key = draws() >> (draws() % 64);  // values of every width
                std::vector<std::uint64_t> scratch(scratch_size);
                std::vector<std::uint64_t> sorted = keys;
                sort_by_bits_from(sorted, low, scratch);
                const std::string where = std::to_string(count) + " keys, low " + std::to_string(low)
                    + ", scratch of " + std::to_string(scratch_size);
                // Keys that differ only below `low` count as equal here, so their order among
                // themselves is left open. With low 16, 0x10002 may come before 0x10001.
                EXPECT_TRUE(std::is_sorted(
                    sorted.begin(), sorted.end(),
                    [low](std::uint64_t a, std::uint64_t b) { return low < 64 && (a >> low) < (b >> low); }))
                    << where;
                // Full sorts of both sides compare the keys as multisets, so a lost or doubled key
                // shows. This has to follow the order check above, because sorting `sorted` would
                // hide a wrong order.
                std::sort(keys.begin(), keys.end());
                std::sort(sorted.begin(), sorted.end());
                EXPECT_EQ(sorted, keys) << where << ": not the same keys";
            }
        }
    }
}

TEST(sort_by_bits_from, takes_keys_all_equal_and_keys_of_one_bit)
{
    std::vector<std::uint64_t> scratch(4);
    std::vector<std::uint64_t> equal(50, 0x8000'0000'0000'0000U);
    sort_by_bits_from(equal, 0, scratch);
    EXPECT_EQ(equal, std::vector<std::uint64_t>(50, 0x8000'0000'0000'0000U));
    std::vector<std::uint64_t> bits;
    bits.reserve(40);
    for (int k = 0; k < 40; ++k)
        bits.push_back(k % 3 == 0 ? 1 : 0);
    sort_by_bits_from(bits, 0, scratch);
    EXPECT_TRUE(std::is_sorted(bits.begin(), bits.end()));
    // The ones stand at k = 0, 3, ..., 39, which makes 14 of them; a sort that merely wrote
    // ordered values would miss this count.
    EXPECT_EQ(std::count(bits.begin(), bits.end(), 1U), 14);
}

// The verdict by a plain reading of the text and the table: the entries sorted with
// std::sort by value and number, as the check did before it was linear.
index_verdict model_verdict(const std::string& text, const std::vector<std::uint64_t>& entries)
{
    // The first string begins at 0 even in an empty text, and a final \f opens an empty string at
    // text.size(). "a\fbb" gives {0, 2}. The starts come out ascending, which the binary search
    // below relies on.
    std::vector<std::uint64_t> starts = {0};
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text[at] == '\f')
            starts.push_back(at + 1);
    index_verdict verdict;
    verdict.strings_in_text = starts.size();
    // A differing count outranks every other finding, and the entry fields then keep their initial
    // values.
    if (starts.size() != entries.size()) {
        verdict.kind = verdict_kind::count_differs;
        return verdict;
    }
    // Pairs order by value first and by entry number second, so equal values end up side by side
    // with their numbers ascending.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> numbered;
    for (std::size_t k = 0; k < entries.size(); ++k)
        numbered.emplace_back(entries[k], k);
    std::sort(numbered.begin(), numbered.end());
    // The walk goes by value, but the stray to report is the one with the lowest entry number, so
    // a later stray may replace an earlier one. The flag is needed because verdict.entry means
    // nothing until a first stray is found.
    bool stray = false;
    for (const auto& [value, k] : numbered) {
        if (!std::binary_search(starts.begin(), starts.end(), value) && (!stray || k < verdict.entry)) {
            verdict.kind = verdict_kind::stray_entry;
            verdict.entry = k;
            verdict.value = value;
            stray = true;
        }
    }
    if (stray)
        return verdict;
    bool repeated = false;
    for (std::size_t i = 1; i < numbered.size(); ++i) {
        // True only for the second entry of a run of equal values: with one value at entries 1, 4
        // and 6, entry 4 is reported and 1 is its earlier entry, while 6 is passed over. Testing i
        // == 1 first keeps i - 2 from wrapping below zero. Among several runs, the lowest second
        // entry wins.
        const bool second = numbered[i].first == numbered[i - 1].first
            && (i == 1 || numbered[i - 2].first != numbered[i].first);
        if (second && (!repeated || numbered[i].second < verdict.entry)) {
            verdict.kind = verdict_kind::duplicate_entry;
            verdict.entry = numbered[i].second;
            verdict.earlier_entry = numbered[i - 1].second;
            verdict.value = numbered[i].first;
            repeated = true;
        }
    }
    if (repeated)
        return verdict;
    // With equal counts, no stray and no repeat, the entries are a permutation of the starts, so
    // position i is the string's own number. Entries {8, 0, 4} sort to numbers 1, 2, 0, and all
    // three are out of order.
    for (std::size_t i = 0; i < numbered.size(); ++i)
        verdict.out_of_order += numbered[i].second != i ? 1U : 0U;
    return verdict;
}

void expect_same_verdict(const index_verdict& verdict, const index_verdict& expected,
                         const std::string& where)
{
    // Fields that a kind of verdict does not use are compared too, so both sides must leave them
    // at the same values.
    EXPECT_EQ(verdict.kind, expected.kind) << where;
    EXPECT_EQ(verdict.strings_in_text, expected.strings_in_text) << where;
    EXPECT_EQ(verdict.entry, expected.entry) << where;
    EXPECT_EQ(verdict.earlier_entry, expected.earlier_entry) << where;
    EXPECT_EQ(verdict.value, expected.value) << where;
    EXPECT_EQ(verdict.out_of_order, expected.out_of_order) << where;
}

std::span<const unsigned char> text_bytes_of(const std::string& bytes)
{
    // The span only views the string's bytes, so the string has to outlive its use; a temporary
    // lasts just to the end of the full expression that makes it.
    return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// The walk of `text` in blocks of `block` bytes along entries held as a wide table is,
// through a scratch of `scratch_size` keys.
index_verdict wide_walk_verdict(const std::string& text, const std::vector<std::uint64_t>& entries,
                                std::size_t scratch_size, std::size_t block)
{
    // The walk may reorder the entries it is given, so it works on a copy and the caller's table
    // can serve again with another scratch size.
    std::vector<numbered_entry> held(entries.begin(), entries.end());
    std::vector<numbered_entry> scratch(scratch_size);
    held_table table{held};
    index_walk walk = start_table_walk(table, scratch);
    const std::span<const unsigned char> bytes = text_bytes_of(text);
    // The last block is cut to what remains: 10 bytes in blocks of 4 go in as 4, 4 and 2, at
    // offsets 0, 4 and 8. An empty text passes no block at all. `block` must not be 0, or the loop
    // would not advance.
    for (std::size_t at = 0; at < bytes.size(); at += block)
        walk_text_block(walk, bytes.subspan(at, std::min(block, bytes.size() - at)), at);
    return finish_index_walk(walk, entries.size());
}

// A random text of `strings` strings, its starts, and a table of them shuffled, then
// damaged as `damage` says: 0 none, 1 a stray entry, 2 a repeated one, 3 one entry fewer,
// 4 a few strays and repeats.
struct random_pair {
    std::string text;
    std::vector<std::uint64_t> entries;
};

// `strings` must be at least 1, as a text always has a first string. The generator is taken by
// reference so that successive pairs differ; a copy would draw the same pair again.
random_pair make_pair_of(std::size_t strings, unsigned damage, std::mt19937_64& draws)
{
    random_pair pair;
    std::vector<std::uint64_t> starts = {0};
    for (std::size_t k = 1; k < strings; ++k) {
        // Between 0 and 4 letters precede each \f, so empty strings occur, and the next start is
        // the text's size just after the separator.
        pair.text += std::string(static_cast<std::size_t>(draws() % 5), 'x') + '\f';
        starts.push_back(pair.text.size());
    }
    pair.text += std::string(static_cast<std::size_t>(draws() % 3), 'y');
    pair.entries = starts;
    std::shuffle(pair.entries.begin(), pair.entries.end(), draws);
    const auto any = [&] { return static_cast<std::size_t>(draws() % pair.entries.size()); };
    // The highest genuine start is text.size(), when the last string is empty, so one more than
    // that is stray in every case.
    if (damage == 1)
        pair.entries[any()] = pair.text.size() + 1 + draws() % 1000;
    // Both picks may fall on the same entry, which leaves the table whole. The tests therefore
    // take the expected verdict from the model and not from `damage`.
    if (damage == 2)
        pair.entries[any()] = pair.entries[any()];
    if (damage == 3 && pair.entries.size() > 1)
        pair.entries.pop_back();
    if (damage == 4) {
        // Rounds 0 and 2 also write a random value from 0 to text.size() + 1, which may be a
        // genuine start or a stray.
        for (int n = 0; n < 4; ++n) {
            pair.entries[any()] = pair.entries[any()];
            if (n % 2 == 0)
                pair.entries[any()] = draws() % (pair.text.size() + 2);
        }
    }
    return pair;
}

TEST(linear_verdict, gives_the_plain_model_s_verdict_on_random_wide_tables)
{
    std::mt19937_64 draws = draws_from(2026);
    for (const std::size_t strings : {1U, 2U, 3U, 40U, 1000U, 20000U}) {
        for (unsigned damage = 0; damage <= 4; ++damage) {
            for (int round = 0; round < 3; ++round) {
                const random_pair pair = make_pair_of(strings, damage, draws);
                const index_verdict expected = model_verdict(pair.text, pair.entries);
                for (const std::size_t scratch : {4U, 256U, 65536U}) {
                    const std::string where = std::to_string(strings) + " strings, damage "
                        + std::to_string(damage) + ", round " + std::to_string(round) + ", scratch "
                        + std::to_string(scratch);
                    expect_same_verdict(wide_walk_verdict(pair.text, pair.entries, scratch, 4096), expected,
                                        where);
                }
            }
        }
    }
}

TEST(linear_verdict, gives_the_plain_model_s_verdict_on_random_classic_tables)
{
    // One memory serves all the tables in turn, so each walk starts on whatever the one before
    // left in it.
    static index_check_memory memory;
    std::mt19937_64 draws = draws_from(1999);
    // 65535 is the largest count that the 16-bit `count` below can hold.
    for (const std::size_t strings : {1U, 2U, 5U, 300U, 40000U, 65535U}) {
        for (unsigned damage = 0; damage <= 4; ++damage) {
            const random_pair pair = make_pair_of(strings, damage, draws);
            // The narrowing to 32 bits loses nothing: 65535 strings take at most 65534 * 5 + 2 =
            // 327672 bytes, and a stray adds no more than 1000.
            const std::vector<std::uint32_t> classic(pair.entries.begin(), pair.entries.end());
            const auto count = static_cast<std::uint16_t>(classic.size());
            const std::string tp_file = tp_file_bytes(count, classic);
            index_walk walk = start_index_walk(text_bytes_of(tp_file), count, memory);
            walk_text_block(walk, text_bytes_of(pair.text), 0);
            expect_same_verdict(finish_index_walk(walk, count), model_verdict(pair.text, pair.entries),
                                std::to_string(strings) + " strings, damage " + std::to_string(damage));
        }
    }
}

TEST(linear_verdict, names_an_entry_too_large_for_the_numbering_by_its_own_value)
{
    // Three entries are numbered in 2 bits, so values from 2^62 - 1 up are held at that
    // limit; the lowest-numbered of them keeps its own value for the message.
    const std::string text = "a\fb\fc";
    const std::vector<std::uint64_t> entries = {0, 0xFFFF'FFFF'FFFF'FFF0U, 0x4000'0000'0000'0005U};
    // Blocks of one byte put every separator and the string after it in different blocks.
    const index_verdict verdict = wide_walk_verdict(text, entries, 16, 1);
    EXPECT_EQ(verdict.kind, verdict_kind::stray_entry);
    // Entry 2 is also past the limit and has the smaller value, but entry 1 has the lower number.
    EXPECT_EQ(verdict.entry, 1U);
    EXPECT_EQ(verdict.value, 0xFFFF'FFFF'FFFF'FFF0U);
    EXPECT_EQ(numbering_of(3).value_limit, 0x3FFF'FFFF'FFFF'FFFFU);
}

TEST(linear_verdict, says_when_the_text_reaches_past_what_the_numbering_tells_apart)
{
    // The third entry equals the third string's true start, 0x7000'0000'0000'0000, yet that cannot
    // be confirmed once the value is held at the limit, so the verdict is neither a match nor a
    // stray entry.
    std::vector<numbered_entry> held = {0, 2, 0x7000'0000'0000'0000U};
    std::vector<numbered_entry> scratch(8);
    held_table table{held};
    index_walk walk = start_table_walk(table, scratch);
    const std::string block = "a\f";
    walk_text_block(walk, text_bytes_of(block), 0);
    // The third string begins past the limit of 2^62 - 1, where the third entry is held.
    walk_text_block(walk, text_bytes_of(std::string("\f")), 0x6FFF'FFFF'FFFF'FFFFU);
    EXPECT_EQ(finish_index_walk(walk, 3).kind, verdict_kind::beyond_numbering);
}

TEST(linear_verdict, is_given_again_by_a_later_walk_of_a_table_it_sorted)
{
    const std::string text = "one\ftwo\fthree";
    std::vector<numbered_entry> held = {8, 0, 4};
    std::vector<numbered_entry> scratch(2);
    held_table table{held};
    // The second walk gets the table as the first left it, with no return to table order in
    // between, and must still count all three entries as out of order.
    for (int walk_number = 0; walk_number < 2; ++walk_number) {
        index_walk walk = start_table_walk(table, scratch);
        walk_text_block(walk, text_bytes_of(text), 0);
        const index_verdict verdict = finish_index_walk(walk, 3);
        EXPECT_EQ(verdict.kind, verdict_kind::matches) << walk_number;
        EXPECT_EQ(verdict.out_of_order, 3U) << walk_number;
    }
    back_in_table_order(table);
    EXPECT_EQ(held, (std::vector<numbered_entry>{8, 0, 4}));
}

TEST(window_of_strings, gives_each_entry_of_the_window_its_start_and_length)
{
    const std::string text = "a\fbb\f\fdddd";  // strings at 0, 2, 5 and 6
    std::vector<numbered_entry> held = {5, 0, 6, 2};
    std::vector<numbered_entry> scratch(4);
    held_table table{held};
    index_walk walk = start_table_walk(table, scratch);
    walk_text_block(walk, text_bytes_of(text), 0);
    // The windows below read `held` as the finished walk left it, so a failed match has to stop
    // the test here.
    ASSERT_EQ(finish_index_walk(walk, 4).kind, verdict_kind::matches);
    std::vector<std::uint64_t> starts(2);
    std::vector<std::uint64_t> lengths(2);
    // Entries 1 and 2 are asked for by their numbers in the original table, and the sizes of the
    // output vectors set how many. Entry 1 starts at 0 and the next string at 2, so its length is
    // 2 - 0 - 1 = 1 without the separator. Entry 2 is the last string, whose end the table does
    // not hold, hence the marker.
    window_of_strings(held, 1, starts, lengths);
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 6}));
    EXPECT_EQ(lengths, (std::vector<std::uint64_t>{1, window_runs_to_text_end}));
    // The window may end at the table's last entry: entry 3 starts at 2 and the next string at 5,
    // which gives a length of 5 - 2 - 1 = 2.
    window_of_strings(held, 3, std::span<std::uint64_t>(starts).first(1),
                      std::span<std::uint64_t>(lengths).first(1));
    EXPECT_EQ(starts[0], 2U);
    EXPECT_EQ(lengths[0], 2U);
}

}  // namespace
