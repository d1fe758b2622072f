// SPDX-License-Identifier: MIT
// The strings of a text in table order, gathered a window at a time: the strings that fit
// the block's room read in text order, those near one another in one read, each put in
// its place before the block goes out; a string longer than the block streamed through it.
#include "gather.h"

#include <algorithm>
#include <cstring>

#include "files.h"
#include "reading.h"
#include "text_passes.h"
#include "text_scan.h"
#include "tp_format.h"
#include "whole_text.h"

namespace {

// Where the separator that ends entry k's string lies; the last string of the text has
// none.
std::uint64_t separator_after(const indexed_strings& strings, std::uint64_t k)
{
    return ends_the_text(strings, k) ? no_separator : start_of(strings, k) + length_of(strings, k);
}

// Where the room entry k's string takes in the output ends, counted in the text: past its
// separator, or past the text's end and one byte for the separator the output puts after it.
std::uint64_t slot_end(const indexed_strings& strings, std::uint64_t k)
{
    const std::uint64_t separator = separator_after(strings, k);
    return separator != no_separator ? separator + 1
                                     : std::max<std::uint64_t>(start_of(strings, k), strings.text_size) + 1;
}

// The separators met in the bytes read so far of the strings of entries `k` to `after`
// (those that follow one another in the text), against those the entries say.
struct separator_walk {
    const indexed_strings& strings;
    std::uint64_t k;  // the entry whose separator comes next
    std::uint64_t after;
    std::uint64_t expected;  // where it lies
};

void expect_next(separator_walk& walk)
{
    walk.expected = walk.k < walk.after ? separator_after(walk.strings, walk.k) : no_separator;
}

// The walk from the separator of entry `first` on, up to entry `after`.
separator_walk walk_separators(const indexed_strings& strings, std::uint64_t first, std::uint64_t after)
{
    separator_walk walk{strings, first, after, 0};
    expect_next(walk);
    return walk;
}

// Every separator in `bytes` (which begin at `position`) lies where the next entry's
// string ends, and none that should lie there is missing.
bool separators_as_indexed(separator_walk& walk, std::span<const unsigned char> bytes, std::uint64_t position)
{
    const bool all_expected = scan_block(bytes, position, [&walk](std::uint64_t after_separator) {
        if (after_separator - 1 != walk.expected)
            return false;
        ++walk.k;
        expect_next(walk);
        return true;
    });
    return all_expected && walk.expected >= position + bytes.size();
}

// Entry `first` and as many of those that follow it in the text as in the table as take
// at most `room` bytes of output together, a separator after each.
text_range next_range(const indexed_strings& strings, std::uint64_t first, std::uint64_t room)
{
    const std::uint64_t start = start_of(strings, first);
    const std::uint64_t at_hand = entries_at_hand(strings, first);
    std::uint64_t k = first;
    std::uint64_t separator = separator_after(strings, k);
    while (separator != no_separator && k + 1 < at_hand && start_of(strings, k + 1) == separator + 1
           && slot_end(strings, k + 1) - start <= room)
        separator = separator_after(strings, ++k);
    // A text that is now shorter than a string's start gives an empty range, and fails
    // on its size before anything goes out.
    const std::uint64_t end = separator == no_separator ? std::max(start, strings.text_size) : separator + 1;
    return {start, end, first, k + 1};
}

// Reads the range into the block, checking each piece before it can go out.
copy_end copy_range(const text_range& range, separator_walk& walk, string_output& output)
{
    for (std::uint64_t position = range.start; position < range.end;) {
        const copy_end room_made = make_room(output);
        if (room_made != copy_end::complete)
            return room_made;
        const std::span<unsigned char> room = output.block.subspan(output.filled);
        const auto asked
            = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), range.end - position));
        const long got = read_at(output.text, room.data(), asked, position);
        if (got < 0)
            return copy_end::read_failed;
        // Short: the text ends earlier than it did when it was checked.
        if (static_cast<std::size_t>(got) < asked
            || !separators_as_indexed(walk, room.first(asked), position))
            return copy_end::text_changed;
        output.filled += asked;
        position += asked;
    }
    return copy_end::complete;
}

// A range too long for the block, read straight into it piece by piece, then the
// separator that parts it from the next string.
copy_end stream_range(const text_range& range, const indexed_strings& strings, string_output& output,
                      std::uint64_t& next)
{
    separator_walk walk = walk_separators(strings, range.first, range.after);
    const copy_end copied = copy_range(range, walk, output);
    if (copied != copy_end::complete)
        return copied;
    next = range.after;
    // A range's own last separator parts it from the next; the last range's is not
    // shown, and a range that ends the text has none of its own.
    const std::uint64_t count = strings.index.count;
    const bool ends_with_separator = !ends_the_text(strings, range.after - 1);
    if (range.after == count && ends_with_separator)
        --output.filled;
    return range.after < count && !ends_with_separator ? put_separator(output) : copy_end::complete;
}

// Strings no further apart in the text than this are read together, the bytes between
// them dropped. Measured on a 2-core virtual machine: with the reads of a batch made in one
// system call, copying 16 KiB more cost twice what a read of its own did, and a page
// about as much; one by one, a read cost about what copying 12 KiB does.
constexpr std::uint64_t gap_read_through = 4096;

// The ranges of a window, in table order, each given its place in the block; the last may
// end short of the range it begins, for the room. The entry after the window's last.
std::uint64_t plan_window(const indexed_strings& strings, std::uint64_t first, const string_output& output,
                          std::span<window_run> runs, std::size_t& run_count)
{
    std::size_t place = output.filled;
    std::uint64_t k = first;
    const std::uint64_t at_hand = entries_at_hand(strings, first);
    run_count = 0;
    while (k < at_hand && run_count < runs.size()
           && slot_end(strings, k) - start_of(strings, k) <= output.block.size() - place) {
        const text_range range = next_range(strings, k, output.block.size() - place);
        runs[run_count++] = {range, place};
        place += static_cast<std::size_t>(range.end - range.start)
            + (ends_the_text(strings, range.after - 1) ? 1 : 0);
        k = range.after;
    }
    return k;
}

// A range's bytes, read from the text at its start, checked and put in its place in the
// block: where they are, when they were read there.
copy_end place_range(const window_run& run, const unsigned char* bytes, const indexed_strings& strings,
                     string_output& output)
{
    const auto size = static_cast<std::size_t>(run.range.end - run.range.start);
    separator_walk walk = walk_separators(strings, run.range.first, run.range.after);
    if (size > 0
        && !separators_as_indexed(walk, std::span<const unsigned char>(bytes, size), run.range.start))
        return copy_end::text_changed;
    unsigned char* const place = output.block.data() + run.place;
    if (bytes != place && size > 0)
        std::memcpy(place, bytes, size);
    if (ends_the_text(strings, run.range.after - 1))
        place[size] = string_separator;
    return copy_end::complete;
}

// The ranges from runs[0] on that lie near one another in the text and fit the room
// together: one read takes them, with the bytes between them.
std::size_t near_ones(std::span<const window_run> runs, std::size_t room)
{
    std::size_t n = 1;
    while (n < runs.size() && runs[n].range.start - runs[n - 1].range.end <= gap_read_through
           && runs[n].range.end - runs[0].range.start <= room)
        ++n;
    return n;
}

// How many of a window's reads are made together, at most: the reads of a batch cost one
// system call where the system allows it (read_each_at).
constexpr std::size_t reads_together = 64;

// The reads of a window being made, and the ranges each brings.
struct read_batch {
    positioned_read reads[reads_together];
    std::size_t first_run[reads_together];
    std::size_t runs[reads_together];
    std::size_t count = 0;
};

// Makes the batch's reads, then checks and places the ranges each brought, in text order.
copy_end read_and_place(read_batch& batch, std::span<const window_run> runs, const indexed_strings& strings,
                        string_output& output)
{
    read_each_at(output.text, std::span<positioned_read>(batch.reads, batch.count));
    for (std::size_t b = 0; b < batch.count; ++b) {
        const positioned_read& read = batch.reads[b];
        if (read.got < 0)
            return copy_end::read_failed;
        // Short: the text ends earlier than it did when it was checked.
        if (static_cast<std::size_t>(read.got) < read.count)
            return copy_end::text_changed;
        for (std::size_t r = batch.first_run[b]; r < batch.first_run[b] + batch.runs[b]; ++r) {
            const unsigned char* const bytes = read.bytes + (runs[r].range.start - read.position);
            const copy_end placed = place_range(runs[r], bytes, strings, output);
            if (placed != copy_end::complete)
                return placed;
        }
    }
    batch.count = 0;
    return copy_end::complete;
}

// The window's ranges in text order: a range alone read straight into its place, ranges
// near one another read together into the room and each copied to its place. A batch's
// reads into the room take it one after another.
copy_end read_window(std::span<const window_run> runs, gather_room& room, const indexed_strings& strings,
                     string_output& output)
{
    read_batch batch;
    std::size_t room_used = 0;
    for (std::size_t i = 0; i < runs.size();) {
        std::size_t n = near_ones(runs.subspan(i), room.bytes.size() - room_used);
        if (n == 1 && room_used > 0 && near_ones(runs.subspan(i), room.bytes.size()) > 1) {
            // Near ones that the room's rest cannot take: the batch is read, the room freed.
            const copy_end step = read_and_place(batch, runs, strings, output);
            if (step != copy_end::complete)
                return step;
            room_used = 0;
            n = near_ones(runs.subspan(i), room.bytes.size());
        }
        const std::uint64_t start = runs[i].range.start;
        const auto size = static_cast<std::size_t>(runs[i + n - 1].range.end - start);
        unsigned char* const into
            = n == 1 ? output.block.data() + runs[i].place : room.bytes.data() + room_used;
        room_used += n == 1 ? 0 : size;
        batch.reads[batch.count] = {into, size, start, 0};
        batch.first_run[batch.count] = i;
        batch.runs[batch.count++] = n;
        i += n;
        if (batch.count == reads_together) {
            const copy_end step = read_and_place(batch, runs, strings, output);
            if (step != copy_end::complete)
                return step;
            room_used = 0;
        }
    }
    return read_and_place(batch, runs, strings, output);
}

// The coming entries whose strings fit the room left in the block, gathered in text order
// and put in their places in table order, a separator after each but the table's last.
copy_end gather_window(const indexed_strings& strings, std::uint64_t& next, gather_room& room,
                       string_output& output)
{
    std::size_t run_count = 0;
    const std::uint64_t after = plan_window(strings, next, output, room.runs, run_count);
    const std::span<window_run> runs = room.runs.first(run_count);
    std::sort(runs.begin(), runs.end(), [](const window_run& one, const window_run& other) {
        return one.range.start < other.range.start;
    });
    const copy_end gathered = read_window(runs, room, strings, output);
    if (gathered != copy_end::complete)
        return gathered;
    const window_run& last
        = *std::max_element(runs.begin(), runs.end(), [](const window_run& one, const window_run& other) {
              return one.place < other.place;
          });
    output.filled = last.place + static_cast<std::size_t>(last.range.end - last.range.start)
        + (ends_the_text(strings, last.range.after - 1) ? 1 : 0);
    if (after == strings.index.count)
        --output.filled;  // no separator after the table's last string
    next = after;
    return copy_end::complete;
}

}  // namespace

copy_end write_every_string(const indexed_strings& strings, gather_room& room, string_output& output)
{
    if (room.holds_text) {
        const copy_end taken = take_every_string(strings, room, output);
        return taken != copy_end::complete ? taken : flush_output(output);
    }
    if (!strings.sorted.empty() && !room.places.empty()
        && passes_pay(strings.index.count, strings.text_size, room.bytes.size(), output.block.size()))
        return write_every_string_in_passes(strings, strings.sorted, room.places, room.bytes, output);
    for (std::uint64_t k = 0; k < strings.index.count;) {
        const std::uint64_t slot = slot_end(strings, k) - start_of(strings, k);
        copy_end step = copy_end::complete;
        if (slot <= output.block.size() - output.filled)
            step = gather_window(strings, k, room, output);
        else if (output.filled > 0)
            step = flush_output(output);
        else
            step = stream_range(next_range(strings, k, 0), strings, output, k);
        if (step != copy_end::complete)
            return step;
    }
    return flush_output(output);
}

copy_end write_entry_string(const indexed_strings& strings, std::uint64_t k, string_output& output)
{
    const std::uint64_t start = start_of(strings, k);
    const std::uint64_t separator = separator_after(strings, k);
    const std::uint64_t end = separator != no_separator ? separator + 1 : std::max(start, strings.text_size);
    separator_walk walk = walk_separators(strings, k, k + 1);
    const copy_end copied = copy_range({start, end, k, k + 1}, walk, output);
    // The separator read with the string proves where it ends; it does not go out.
    if (copied == copy_end::complete && separator != no_separator)
        --output.filled;
    return copied;
}
