// SPDX-License-Identifier: MIT
// Every string of a text the room does not hold, the text read front to back once for each
// roomful of output.
#include "text_passes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "files.h"
#include "gather.h"
#include "tp_format.h"

namespace {

// A string of the text as the sorted table gives it: where it begins, how long it is, and
// whether a separator ends it (all but the text's last).
struct text_string {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool separated = false;
};

struct pass_table {
    std::span<const numbered_entry> sorted;
    entry_numbering numbering;
    std::uint64_t text_size = 0;
};

text_string string_of(const pass_table& table, std::size_t i)
{
    const std::uint64_t start = value_held(table.sorted[i], table.numbering);
    if (i + 1 < table.sorted.size())
        return {start, value_held(table.sorted[i + 1], table.numbering) - start - 1, true};
    return {start, table.text_size > start ? table.text_size - start : 0, false};
}

// The entries `first` onwards whose strings, each followed by a separator but the table's
// last, fill the room at most: the place of each in it, and their number, with `filled` the
// bytes they take. One pass over the sorted table finds each one's length.
std::size_t plan_pass(const pass_table& table, std::uint64_t first, std::span<std::uint32_t> places,
                      std::size_t room, std::size_t& filled)
{
    const std::uint64_t count = table.sorted.size();
    const auto window = static_cast<std::size_t>(std::min<std::uint64_t>(places.size(), count - first));
    for (std::size_t i = 0; i < table.sorted.size(); ++i) {
        const std::uint64_t k = number_held(table.sorted[i], table.numbering);
        if (k >= first && k - first < window) {
            const text_string string = string_of(table, i);
            const std::uint64_t slot = string.length + (k + 1 < count ? 1 : 0);
            places[static_cast<std::size_t>(k - first)]
                = static_cast<std::uint32_t>(std::min<std::uint64_t>(slot, room + 1));
        }
    }
    filled = 0;
    std::size_t planned = 0;
    for (; planned < window && places[planned] <= room - filled; ++planned)
        filled += std::exchange(places[planned], static_cast<std::uint32_t>(filled));
    return planned;
}

// How many separators `bytes` hold, eight at a time: a byte of a word is one when the word,
// with each byte made 0 where it is one, has a zero byte there (exactly: the high bit of
// each byte is kept apart from the sum that finds the zeros).
std::size_t separators_in(std::span<const unsigned char> bytes)
{
    constexpr std::uint64_t ones = 0x0101'0101'0101'0101U;
    constexpr std::uint64_t low_bits = 0x7F7F'7F7F'7F7F'7F7FU;
    std::size_t count = 0;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, 8);
        const std::uint64_t zeroed = word ^ (ones * string_separator);
        const std::uint64_t zeros = ~(((zeroed & low_bits) + low_bits) | zeroed | low_bits);
        // One bit at the top of each byte that is a separator: summed by one product.
        count += static_cast<std::size_t>(((zeros >> 7U) * ones) >> 56U);
    }
    for (; at < bytes.size(); ++at)
        count += bytes[at] == string_separator ? 1U : 0U;
    return count;
}

// The places of the strings of a mixed table lie anywhere, and so do their places in the
// room: both are asked for some strings ahead, the place first, so that the waits for
// memory overlap (measured on a million strings of 20 bytes: two fifths of the passes).
constexpr std::size_t places_ahead = 32;
constexpr std::size_t room_ahead = 16;

void ask_ahead(const pass_table& table, std::uint64_t first, std::span<const std::uint32_t> places,
               std::span<unsigned char> room, std::size_t i)
{
    if (i + places_ahead < table.sorted.size()) {
        const std::uint64_t k = number_held(table.sorted[i + places_ahead], table.numbering);
        if (k >= first && k - first < places.size())
            __builtin_prefetch(&places[static_cast<std::size_t>(k - first)]);
    }
    if (i + room_ahead < table.sorted.size()) {
        const std::uint64_t k = number_held(table.sorted[i + room_ahead], table.numbering);
        if (k >= first && k - first < places.size())
            __builtin_prefetch(room.data() + places[static_cast<std::size_t>(k - first)], 1);
    }
}

// The entries a pass copies the strings of, and where each goes.
struct pass_plan {
    std::uint64_t first;
    std::span<const std::uint32_t> places;
    std::span<unsigned char> room;
};

// The part in `bytes` (which begin at `position`) of string `i` in text order, copied to
// its place when the pass plans it.
void copy_part(const pass_table& table, const pass_plan& plan, std::size_t i, const text_string& string,
               std::span<const unsigned char> bytes, std::uint64_t position)
{
    const std::uint64_t from = std::max(string.start, position);
    const std::uint64_t to = std::min(string.start + string.length, position + bytes.size());
    const std::uint64_t k = number_held(table.sorted[i], table.numbering);
    if (to > from && k >= plan.first && k - plan.first < plan.places.size())
        std::memcpy(plan.room.data() + plan.places[static_cast<std::size_t>(k - plan.first)]
                        + (from - string.start),
                    bytes.data() + (from - position), static_cast<std::size_t>(to - from));
}

// The strings from the `next`-th in text order on that lie in `bytes`, at `position` of the
// text: their parts copied, and their separators held to the table, each string's end one
// and no other (a separator inside a string would be one more than the ends counted).
copy_end pass_block(const pass_table& table, const pass_plan& plan, std::span<const unsigned char> bytes,
                    std::uint64_t position, std::size_t& next)
{
    const std::uint64_t end = position + bytes.size();
    std::size_t ends_met = 0;
    for (; next < table.sorted.size(); ++next) {
        ask_ahead(table, plan.first, plan.places, plan.room, next);
        const text_string string = string_of(table, next);
        copy_part(table, plan, next, string, bytes, position);
        const std::uint64_t separator = string.start + string.length;
        if (string.separated ? separator >= end : separator > end)
            break;  // the string goes on in the next block
        if (string.separated && bytes[static_cast<std::size_t>(separator - position)] != string_separator)
            return copy_end::text_changed;
        ends_met += string.separated ? 1 : 0;
    }
    return separators_in(bytes) == ends_met ? copy_end::complete : copy_end::text_changed;
}

// One pass over the text, a block at a time.
copy_end read_pass(const pass_table& table, const pass_plan& plan, string_output& output)
{
    const std::span<unsigned char> block = output.block;
    std::size_t next = 0;
    for (std::uint64_t position = 0; position < table.text_size;) {
        const auto asked
            = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), table.text_size - position));
        const long got = read_at(output.text, block.data(), asked, position);
        if (got < 0)
            return copy_end::read_failed;
        if (static_cast<std::size_t>(got) < asked)
            return copy_end::text_changed;  // the text ends earlier than it did when it was checked
        const copy_end passed = pass_block(table, plan, block.first(asked), position, next);
        if (passed != copy_end::complete)
            return passed;
        position += asked;
    }
    return copy_end::complete;
}

// The separator after each planned string but the table's last, in its place.
void put_separators(std::uint64_t first, std::span<const std::uint32_t> places, std::size_t filled,
                    std::uint64_t count, std::span<unsigned char> room)
{
    for (std::size_t j = 0; j < places.size(); ++j) {
        const std::size_t slot_end = j + 1 < places.size() ? places[j + 1] : filled;
        if (first + j + 1 < count)
            room[slot_end - 1] = string_separator;
    }
}

// What the room holds written out, through the output, as its block is.
copy_end write_room(std::span<unsigned char> room, std::size_t filled, string_output& output)
{
    const std::span<unsigned char> block = output.block;
    output.block = room;
    output.filled = filled;
    const copy_end written = flush_output(output);
    output.block = block;
    return written;
}

}  // namespace

bool passes_pay(std::uint64_t count, std::uint64_t text_size, std::size_t room, std::size_t block)
{
    if (room < block || block == 0)
        return false;
    const std::uint64_t passes = (text_size + count) / room + 1;
    const std::uint64_t reads = passes * (text_size / block + 1);
    return reads < count / 4;
}

copy_end write_every_string_in_passes(const indexed_strings& strings, std::span<const numbered_entry> sorted,
                                      std::span<std::uint32_t> places, std::span<unsigned char> room,
                                      string_output& output)
{
    // The block reads the text: what it holds goes out first.
    copy_end step = flush_output(output);
    const pass_table table{sorted, numbering_of(sorted.size()), strings.text_size};
    const std::uint64_t count = sorted.size();
    for (std::uint64_t first = 0; step == copy_end::complete && first < count;) {
        std::size_t filled = 0;
        const std::size_t planned = plan_pass(table, first, places, room.size(), filled);
        if (planned == 0) {
            // Longer than the room: through the block, alone.
            step = write_entry_string(strings, first, output);
            if (step == copy_end::complete && first + 1 < count)
                step = put_separator(output);
            if (step == copy_end::complete)
                step = flush_output(output);
            ++first;
            continue;
        }
        step = read_pass(table, {first, places.first(planned), room}, output);
        if (step != copy_end::complete)
            return step;
        put_separators(first, places.first(planned), filled, count, room);
        step = write_room(room, filled, output);
        first += planned;
    }
    return step;
}
