// SPDX-License-Identifier: MIT
#include "show_strings.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "files.h"
#include "index_check.h"
#include "reading.h"
#include "standard_streams.h"
#include "tool_support.h"
#include "tp_format.h"
#include "verdict_report.h"

namespace {

std::uint32_t start_of(const pair_index& index, std::uint32_t k)
{
    return entry_value(&index.tp_file[entry_position(k)]);
}

bool ends_the_text(std::span<const std::uint32_t> lengths, std::uint32_t k)
{
    return lengths[k] == runs_to_text_end;
}

// Where the separator that ends entry k's string lies; the last string of the text has
// none.
std::uint64_t separator_after(const pair_index& index, std::span<const std::uint32_t> lengths,
                              std::uint32_t k)
{
    return ends_the_text(lengths, k) ? no_separator : std::uint64_t{start_of(index, k)} + lengths[k];
}

// Where the room entry k's string takes in the output ends, counted in the text: past its
// separator, or past the text's end and one byte for the separator the output puts after it.
std::uint64_t slot_end(const pair_index& index, std::span<const std::uint32_t> lengths, std::uint32_t k,
                       std::uint64_t text_size)
{
    const std::uint64_t separator = separator_after(index, lengths, k);
    return separator != no_separator ? separator + 1
                                     : std::max<std::uint64_t>(start_of(index, k), text_size) + 1;
}

// Entry `first` and as many of those that follow it in the text as in the table as take
// at most `room` bytes of output together, a separator after each.
text_range next_range(const pair_index& index, std::span<const std::uint32_t> lengths, std::uint32_t first,
                      std::uint64_t text_size, std::uint64_t room)
{
    const std::uint64_t start = start_of(index, first);
    std::uint32_t k = first;
    std::uint64_t separator = separator_after(index, lengths, k);
    while (separator != no_separator && k + 1 < index.count && start_of(index, k + 1) == separator + 1
           && slot_end(index, lengths, k + 1, text_size) - start <= room)
        separator = separator_after(index, lengths, ++k);
    // A text that is now shorter than a string's start gives an empty range, and fails
    // on its size before anything goes out.
    const std::uint64_t end = separator == no_separator ? std::max(start, text_size) : separator + 1;
    return {start, end, first, k + 1};
}

// The separators met in the bytes read so far of a range, against those its entries say.
struct separator_walk {
    const pair_index& index;
    std::span<const std::uint32_t> lengths;
    std::uint32_t k;  // the entry whose separator comes next
    std::uint32_t after;
    std::uint64_t expected;  // where it lies
};

void expect_next(separator_walk& walk)
{
    walk.expected = walk.k < walk.after ? separator_after(walk.index, walk.lengths, walk.k) : no_separator;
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

copy_end make_room(string_output& output)
{
    return output.filled == output.block.size() ? flush_output(output) : copy_end::complete;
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

}  // namespace

copy_end put_separator(string_output& output)
{
    const copy_end room_made = make_room(output);
    if (room_made == copy_end::complete)
        output.block[output.filled++] = string_separator;
    return room_made;
}

namespace {

// A range too long for the block, read straight into it piece by piece, then the
// separator that parts it from the next string.
copy_end stream_range(const text_range& range, const pair_index& index,
                      std::span<const std::uint32_t> lengths, string_output& output, std::uint32_t& next)
{
    separator_walk walk{index, lengths, range.first, range.after, 0};
    expect_next(walk);
    const copy_end copied = copy_range(range, walk, output);
    if (copied != copy_end::complete)
        return copied;
    next = range.after;
    // A range's own last separator parts it from the next; the last range's is not
    // shown, and a range that ends the text has none of its own.
    const bool ends_with_separator = !ends_the_text(lengths, range.after - 1);
    if (range.after == index.count && ends_with_separator)
        --output.filled;
    return range.after < index.count && !ends_with_separator ? put_separator(output) : copy_end::complete;
}

// Strings no further apart in the text than this are read together, the bytes between
// them dropped. Measured on a 2-core virtual machine: with the reads of a batch made in one
// system call, copying 16 KiB more cost twice what a read of its own did, and a page
// about as much; one by one, a read cost about what copying 12 KiB does.
constexpr std::uint64_t gap_read_through = 4096;

// The ranges of a window, in table order, each given its place in the block; the last may
// end short of the range it begins, for the room. The entry after the window's last.
std::uint32_t plan_window(const pair_index& index, std::span<const std::uint32_t> lengths,
                          std::uint32_t first, const string_output& output, std::span<window_run> runs,
                          std::size_t& run_count)
{
    const std::uint64_t text_size = output.text_as_checked.size;
    std::size_t place = output.filled;
    std::uint32_t k = first;
    run_count = 0;
    while (k < index.count
           && slot_end(index, lengths, k, text_size) - start_of(index, k) <= output.block.size() - place) {
        const text_range range = next_range(index, lengths, k, text_size, output.block.size() - place);
        runs[run_count++] = {range, place};
        place += static_cast<std::size_t>(range.end - range.start)
            + (ends_the_text(lengths, range.after - 1) ? 1 : 0);
        k = range.after;
    }
    return k;
}

// A range's bytes, read from the text at its start, checked and put in its place in the
// block: where they are, when they were read there.
copy_end place_range(const window_run& run, const unsigned char* bytes, const pair_index& index,
                     std::span<const std::uint32_t> lengths, string_output& output)
{
    const auto size = static_cast<std::size_t>(run.range.end - run.range.start);
    separator_walk walk{index, lengths, run.range.first, run.range.after, 0};
    expect_next(walk);
    if (size > 0
        && !separators_as_indexed(walk, std::span<const unsigned char>(bytes, size), run.range.start))
        return copy_end::text_changed;
    unsigned char* const place = output.block.data() + run.place;
    if (bytes != place && size > 0)
        std::memcpy(place, bytes, size);
    if (ends_the_text(lengths, run.range.after - 1))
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
copy_end read_and_place(read_batch& batch, std::span<const window_run> runs, const pair_index& index,
                        std::span<const std::uint32_t> lengths, string_output& output)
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
            const copy_end placed = place_range(runs[r], bytes, index, lengths, output);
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
copy_end read_window(std::span<const window_run> runs, gather_room& room, const pair_index& index,
                     std::span<const std::uint32_t> lengths, string_output& output)
{
    read_batch batch;
    std::size_t room_used = 0;
    for (std::size_t i = 0; i < runs.size();) {
        std::size_t n = near_ones(runs.subspan(i), room.bytes.size() - room_used);
        if (n == 1 && room_used > 0 && near_ones(runs.subspan(i), room.bytes.size()) > 1) {
            // Near ones that the room's rest cannot take: the batch is read, the room freed.
            const copy_end step = read_and_place(batch, runs, index, lengths, output);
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
            const copy_end step = read_and_place(batch, runs, index, lengths, output);
            if (step != copy_end::complete)
                return step;
            room_used = 0;
        }
    }
    return read_and_place(batch, runs, index, lengths, output);
}

copy_end put_bytes(const unsigned char* bytes, std::size_t size, string_output& output)
{
    while (size > 0) {
        const copy_end room_made = make_room(output);
        if (room_made != copy_end::complete)
            return room_made;
        const std::size_t piece = std::min(size, output.block.size() - output.filled);
        std::memcpy(output.block.data() + output.filled, bytes, piece);
        output.filled += piece;
        bytes += piece;
        size -= piece;
    }
    return copy_end::complete;
}

// A string of the text the room holds: a separator where it ends, unless it ends the
// text, and none inside.
bool ends_as_indexed(std::span<const unsigned char> string, bool ends_the_text)
{
    if (string.empty())
        return ends_the_text;
    const void* const separator = std::memchr(string.data(), string_separator, string.size());
    return ends_the_text ? separator == nullptr : separator == string.data() + string.size() - 1;
}

// The strings of a text that the room holds whole, in table order: no read at all. The
// verdict was given on these very bytes; each string is still held to its separators
// before it can go out.
copy_end take_every_string(const pair_index& index, std::span<const std::uint32_t> lengths,
                           const gather_room& room, string_output& output)
{
    for (std::uint32_t k = 0; k < index.count; ++k) {
        const std::uint64_t start = start_of(index, k);
        const bool last_of_text = ends_the_text(lengths, k);
        const std::uint64_t end
            = last_of_text ? std::max<std::uint64_t>(start, room.held) : start + lengths[k] + 1;
        if (end > room.held)
            return copy_end::text_changed;
        // Within the room, so within what a size counts.
        const std::span<const unsigned char> string
            = room.bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        if (!ends_as_indexed(string, last_of_text))
            return copy_end::text_changed;
        // A string and the separator after it, when that separator parts it from the next.
        const bool separator_follows = k + 1 < index.count;
        const std::size_t copied = string.size() - (last_of_text || separator_follows ? 0 : 1);
        copy_end step = put_bytes(string.data(), copied, output);
        if (step == copy_end::complete && last_of_text && separator_follows)
            step = put_separator(output);
        if (step != copy_end::complete)
            return step;
    }
    return copy_end::complete;
}

// The coming entries whose strings fit the room left in the block, gathered in text order
// and put in their places in table order, a separator after each but the table's last.
copy_end gather_window(const pair_index& index, std::span<const std::uint32_t> lengths, std::uint32_t& next,
                       gather_room& room, string_output& output)
{
    std::size_t run_count = 0;
    const std::uint32_t after = plan_window(index, lengths, next, output, room.runs, run_count);
    const std::span<window_run> runs = room.runs.first(run_count);
    std::sort(runs.begin(), runs.end(), [](const window_run& one, const window_run& other) {
        return one.range.start < other.range.start;
    });
    const copy_end gathered = read_window(runs, room, index, lengths, output);
    if (gathered != copy_end::complete)
        return gathered;
    const window_run& last
        = *std::max_element(runs.begin(), runs.end(), [](const window_run& one, const window_run& other) {
              return one.place < other.place;
          });
    output.filled = last.place + static_cast<std::size_t>(last.range.end - last.range.start)
        + (ends_the_text(lengths, last.range.after - 1) ? 1 : 0);
    if (after == index.count)
        --output.filled;  // no separator after the table's last string
    next = after;
    return copy_end::complete;
}

// Where the first separator in `bytes` lies, or their size when none does.
std::size_t separator_offset(std::span<const unsigned char> bytes)
{
    const void* const separator = std::memchr(bytes.data(), string_separator, bytes.size());
    return separator != nullptr
        ? static_cast<std::size_t>(static_cast<const unsigned char*>(separator) - bytes.data())
        : bytes.size();
}

// A string longer than the block: its end is looked for from `position` on, and its
// bytes are read again as they go out.
string_read end_of_long_string(int text, std::uint64_t position, std::span<unsigned char> block)
{
    for (;;) {
        const long got = read_at(text, block.data(), block.size(), position);
        if (got < 0)
            return {};
        const auto length = static_cast<std::size_t>(got);
        const std::size_t end = separator_offset(block.first(length));
        if (end < length)
            return {start_check::begins, position + end};
        if (length < block.size())
            return {start_check::begins, no_separator};
        position += length;
    }
}

// The start of the text's last string, when the text is the one indexed.
std::uint32_t largest_start(const pair_index& index)
{
    std::uint32_t largest = 0;
    for (std::uint32_t k = 0; k < index.count; ++k)
        largest = std::max(largest, start_of(index, k));
    return largest;
}

// At a separator that an entry starts right after, or at the text's end: a string cut
// short or run together with the next by an edit ends elsewhere.
bool ends_where_indexed(const pair_index& index, const string_read& string)
{
    if (string.separator == no_separator)
        return true;
    for (std::uint32_t k = 0; k < index.count; ++k)
        if (start_of(index, k) == string.separator + 1)
            return true;
    return false;
}

enum class entry_check { holds, stale, read_failed };

// Whether the entry's string and the text's last string are where the table says: each
// begins at its entry, the entry's ends where another begins (or at the text's end), and
// the last runs to the text's end, past which an appended string would lie. A string
// inserted, cut or lengthened before the last one moves the last one's start. The
// entry's string is read last, so that the block holds it.
entry_check check_entry_string(const pair_index& index, std::uint32_t start, const string_output& output,
                               string_read& string)
{
    const std::uint32_t last = largest_start(index);
    if (last != start) {
        const string_read last_string = read_string(output.text, last, output.block);
        if (last_string.found == start_check::read_failed)
            return entry_check::read_failed;
        if (last_string.found == start_check::no_string || last_string.separator != no_separator)
            return entry_check::stale;
    }
    // The largest start's string can end only at the text's end: no entry starts after it.
    string = read_string(output.text, start, output.block);
    if (string.found == start_check::read_failed)
        return entry_check::read_failed;
    return string.found == start_check::begins && ends_where_indexed(index, string) ? entry_check::holds
                                                                                    : entry_check::stale;
}

// A table that fails the cheap checks gets the whole verdict, so that tpshow names what
// is stale as tpcheck does. Should the verdict find the table matching, the text changed
// between the two reads.
int report_stale_index(const collection& pair, show_memory& memory, std::FILE* err)
{
    if (!rewind_file(pair.files.text))
        return report_text_read_error(pair.text_name, err);
    const std::optional<index_verdict> verdict
        = check_index(pair.files.text, pair.index.tp_file, pair.index.count, memory.check);
    if (!verdict)
        return report_text_read_error(pair.text_name, err);
    if (verdict->kind == verdict_kind::matches)
        return report_text_changed(pair.text_name, err);
    return report_mismatch(*verdict, pair.index.count, err);
}

// The string found is as long as the table said when it was chosen by its length.
bool has_length(const string_read& string, std::uint32_t start, std::uint64_t text_size,
                std::optional<std::uint64_t> length)
{
    if (!length)
        return true;
    const std::uint64_t end = string.separator != no_separator ? string.separator : text_size;
    return end >= start && end - start == *length;
}

}  // namespace

string_read read_string(int text, std::uint32_t start, std::span<unsigned char> block)
{
    const std::size_t before = start > 0 ? 1 : 0;
    const std::uint64_t position = std::uint64_t{start} - before;
    const long got = read_at(text, block.data(), block.size(), position);
    if (got < 0)
        return {};
    const auto length = static_cast<std::size_t>(got);
    if (length < before || (before == 1 && block[0] != string_separator))
        return {start_check::no_string};
    const std::size_t end = separator_offset(block.subspan(before, length - before)) + before;
    if (end == length && length == block.size())
        return end_of_long_string(text, position + length, block);
    std::memmove(block.data(), block.data() + before, end - before);
    return {start_check::begins, end < length ? position + end : no_separator, true, end - before};
}

bool start_output(int text, std::span<unsigned char> block, std::FILE* out, string_output& output)
{
    std::setvbuf(out, nullptr, _IONBF, 0);
    write_bytes_unchanged(out);
    output = string_output{block, out, 0, text, {}};
    return status_of(text, output.text_as_checked);
}

bool follow_text(int text, string_output& output)
{
    output.text = text;
    return status_of(text, output.text_as_checked);
}

copy_end flush_output(string_output& output)
{
    file_status now;
    const file_status& checked = output.text_as_checked;
    if (!status_of(output.text, now) || now.size != checked.size || now.modified != checked.modified
        || now.changed != checked.changed)
        return copy_end::text_changed;
    const std::size_t filled = output.filled;
    output.filled = 0;
    const bool written = filled == 0 || std::fwrite(output.block.data(), 1, filled, output.out) == filled;
    return written ? copy_end::complete : copy_end::write_failed;
}

copy_end write_one_string(std::uint32_t start, string_output& output)
{
    for (std::uint64_t position = start;;) {
        const copy_end room_made = make_room(output);
        if (room_made != copy_end::complete)
            return room_made;
        const std::span<unsigned char> room = output.block.subspan(output.filled);
        const long got = read_at(output.text, room.data(), room.size(), position);
        if (got < 0)
            return copy_end::read_failed;
        const auto length = static_cast<std::size_t>(got);
        const void* const separator = std::memchr(room.data(), string_separator, length);
        if (separator != nullptr) {
            output.filled
                += static_cast<std::size_t>(static_cast<const unsigned char*>(separator) - room.data());
            break;
        }
        output.filled += length;
        position += length;
        if (length < room.size())
            break;  // the end of the text
    }
    return flush_output(output);
}

copy_end write_every_string(const pair_index& index, std::span<const std::uint32_t> lengths,
                            gather_room& room, string_output& output)
{
    if (room.holds_text) {
        const copy_end taken = take_every_string(index, lengths, room, output);
        return taken != copy_end::complete ? taken : flush_output(output);
    }
    const std::uint64_t text_size = output.text_as_checked.size;
    for (std::uint32_t k = 0; k < index.count;) {
        const std::uint64_t slot = slot_end(index, lengths, k, text_size) - start_of(index, k);
        copy_end step = copy_end::complete;
        if (slot <= output.block.size() - output.filled)
            step = gather_window(index, lengths, k, room, output);
        else if (output.filled > 0)
            step = flush_output(output);
        else
            step = stream_range(next_range(index, lengths, k, text_size, 0), index, lengths, output, k);
        if (step != copy_end::complete)
            return step;
    }
    return flush_output(output);
}

std::optional<index_verdict> check_keeping_text(int text, const pair_index& index, index_check_memory& memory,
                                                std::uint64_t text_size, gather_room& room)
{
    room.held = 0;
    room.holds_text = false;
    if (text_size > room.bytes.size())
        return check_index(text, index.tp_file, index.count, memory);
    index_walk walk = start_index_walk(index.tp_file, index.count, memory);
    std::uint64_t position = 0;
    bool kept_whole = true;
    for (;;) {
        // A block at a time, so that each is still in the cache when the scan runs over it;
        // what the room cannot take (a text that grew) goes through the check's block.
        const std::span<unsigned char> block = room.held < room.bytes.size() && kept_whole
            ? room.bytes.subspan(room.held, std::min(text_block_size, room.bytes.size() - room.held))
            : std::span<unsigned char>(memory.block);
        const long got = read_next(text, block);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        const auto length = static_cast<std::size_t>(got);
        walk_text_block(walk, block.first(length), position);
        position += length;
        if (block.data() == memory.block)
            kept_whole = false;
        else
            room.held += length;
    }
    room.holds_text = kept_whole;
    return finish_index_walk(walk, index.count);
}

copy_end write_entry_string(const pair_index& index, std::span<const std::uint32_t> lengths, std::uint32_t k,
                            string_output& output)
{
    const std::uint64_t start = start_of(index, k);
    const std::uint64_t separator = separator_after(index, lengths, k);
    const std::uint64_t end
        = separator != no_separator ? separator + 1 : std::max(start, output.text_as_checked.size);
    separator_walk walk{index, lengths, k, k + 1, 0};
    expect_next(walk);
    const copy_end copied = copy_range({start, end, k, k + 1}, walk, output);
    // The separator read with the string proves where it ends; it does not go out.
    if (copied == copy_end::complete && separator != no_separator)
        --output.filled;
    return copied;
}

std::span<unsigned char> room_of(show_memory& memory)
{
    const auto address = reinterpret_cast<std::uintptr_t>(memory.gathered);
    const std::size_t skipped = (large_page_size - address % large_page_size) % large_page_size;
    return std::span<unsigned char>(memory.gathered + skipped, gather_room_size);
}

int open_collection(collection& pair, show_memory& memory, std::FILE* err)
{
    // Strings are read by their position, which only a regular file gives.
    int status = open_text(pair.text_name, text_source::file, pair.files.text, err) ? 0 : status_pair_open;
    if (status == 0)
        status = open_tp_file(pair.tp_name, file_use::read, status_pair_open, pair.files.tp, err);
    if (status == 0)
        status = read_pair_index(pair.files, pair.tp_name, memory.check, pair.index, err);
    return status;
}

std::span<const std::uint32_t> lengths_of(const collection& pair, show_memory& memory)
{
    const std::span<std::uint32_t> lengths(memory.lengths, pair.index.count);
    string_lengths(memory.check, pair.index.count, lengths);
    return lengths;
}

std::uint64_t stored_length(std::span<const std::uint32_t> lengths, const pair_index& index, std::uint32_t k,
                            std::uint64_t text_size)
{
    if (!ends_the_text(lengths, k))
        return lengths[k];
    const std::uint64_t start = start_of(index, k);
    return text_size > start ? text_size - start : 0;
}

int finish_output(copy_end end, const char* text_name, std::FILE* out, std::FILE* err)
{
    if (end == copy_end::read_failed)
        return report_text_read_error(text_name, err);
    if (end == copy_end::text_changed)
        return report_text_changed(text_name, err);
    return standard_output_status(out, err, status_standard_output);
}

// Only checks that cost a string or two: one string of a large text costs what one of a
// small text does. A stale index fails them, and then gets tpcheck's whole verdict.
int show_entry_string(const collection& pair, std::uint16_t entry, std::optional<std::uint64_t> length,
                      show_memory& memory, std::FILE* out, std::FILE* err)
{
    const std::uint32_t start = start_of(pair.index, entry);
    string_output output;
    if (!start_output(pair.files.text, memory.check.block, out, output))
        return report_text_read_error(pair.text_name, err);
    string_read string;
    const entry_check checked = check_entry_string(pair.index, start, output, string);
    if (checked == entry_check::read_failed)
        return report_text_read_error(pair.text_name, err);
    if (checked == entry_check::stale || !has_length(string, start, output.text_as_checked.size, length))
        return report_stale_index(pair, memory, err);
    if (!string.whole_in_block)
        return finish_output(write_one_string(start, output), pair.text_name, out, err);
    output.filled = string.held;
    return finish_output(flush_output(output), pair.text_name, out, err);
}

int check_collection(const collection& pair, show_memory& memory, std::uint64_t text_size, gather_room& room,
                     std::FILE* err)
{
    const std::optional<index_verdict> verdict
        = check_keeping_text(pair.files.text, pair.index, memory.check, text_size, room);
    if (!verdict)
        return report_text_read_error(pair.text_name, err);
    return report_mismatch(*verdict, pair.index.count, err);
}

// No string is written before the whole verdict holds: an index that does not belong to
// its text would show pieces of strings.
int show_every_string(const collection& pair, bool first, show_memory& memory, string_output& output,
                      std::FILE* out, std::FILE* err)
{
    advise_sequential(pair.files.text);
    const bool started = first ? start_output(pair.files.text, memory.check.block, out, output)
                               : follow_text(pair.files.text, output);
    if (!started)
        return report_text_read_error(pair.text_name, err);
    gather_room room{room_of(memory), memory.runs};
    // Large pages pay for a text of more than a block: 384 small pages of a text of 1.5 MiB
    // cost tpshow a third of its time on a virtual machine, one large page almost nothing.
    if (output.text_as_checked.size > text_block_size)
        advise_large_pages(room.bytes);
    const int status = check_collection(pair, memory, output.text_as_checked.size, room, err);
    if (status != 0)
        return status;
    // The separator that parts this text's strings from the last text's.
    if (!first)
        output.block[output.filled++] = string_separator;
    return finish_output(write_every_string(pair.index, lengths_of(pair, memory), room, output),
                         pair.text_name, out, err);
}
