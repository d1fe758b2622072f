// SPDX-License-Identifier: MIT
// One entry's string, shown after the checks that cost a string or two.
#include "one_entry.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "files.h"
#include "text_scan.h"
#include "tp_format.h"
#include "verdict_report.h"

namespace {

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

enum class entry_check { holds, stale, read_failed };

// What one look at every entry tells: the largest, the start of the text's last string when
// the text is the one indexed, and whether one is `after` (the start after a string's
// separator: a string cut short or run together with the next by an edit ends elsewhere).
// One look, so that a wide table read by entry is read once. Every pair of several takes it
// at every call, so the largest is kept in 16 lanes side by side: one running largest makes
// each entry wait for the one before, and took four times as long over 65,535 entries.
struct entries_seen {
    std::uint64_t largest = 0;
    bool one_after = false;
};

entry_check look_at_entries(const text_pair& pair, show_memory& memory, std::uint64_t after,
                            entries_seen& seen)
{
    constexpr std::size_t lanes = 16;
    std::array<std::uint64_t, lanes> largest{};
    bool found = false;
    const bool read = visit_entry_blocks(
        pair.files, pair.index, memory.check, [&](std::span<const std::uint64_t> values) {
            std::size_t k = 0;
            for (; k + lanes <= values.size(); k += lanes) {
                for (std::size_t lane = 0; lane < lanes; ++lane) {
                    largest[lane] = std::max(largest[lane], values[k + lane]);
                    found = found || values[k + lane] == after;
                }
            }
            for (; k < values.size(); ++k) {
                largest[0] = std::max(largest[0], values[k]);
                found = found || values[k] == after;
            }
        });
    seen = {*std::max_element(largest.begin(), largest.end()), found};
    return read ? entry_check::holds : entry_check::read_failed;
}

// Whether the string at `last`, the largest start, begins there and runs to the text's
// end, past which an appended string would lie. A string inserted, cut or lengthened
// before it moves its start.
entry_check check_last_string(int text, std::uint64_t last, std::span<unsigned char> block)
{
    const string_read last_string = read_string(text, last, block);
    if (last_string.found == start_check::read_failed)
        return entry_check::read_failed;
    return last_string.found == start_check::begins && last_string.separator == no_separator
        ? entry_check::holds
        : entry_check::stale;
}

// Whether the entry's string and the text's last string are where the table says: each
// begins at its entry, the entry's ends where another begins (or at the text's end), and
// the last runs to the text's end (check_last_string). The entry's string is read first,
// into the output's block, which keeps it; the last one is read through `spare`.
entry_check check_entry_string(text_pair& pair, show_memory& memory, std::uint64_t start,
                               const string_output& output, std::span<unsigned char> spare,
                               string_read& string)
{
    string = read_string(output.text, start, output.block);
    if (string.found == start_check::read_failed)
        return entry_check::read_failed;
    if (string.found != start_check::begins)
        return entry_check::stale;
    entries_seen seen;
    const std::uint64_t after = string.separator == no_separator ? no_separator : string.separator + 1;
    const entry_check looked = look_at_entries(pair, memory, after, seen);
    if (looked != entry_check::holds)
        return looked;
    // The largest start's string can end only at the text's end: no entry starts after it.
    if (string.separator != no_separator && !seen.one_after)
        return entry_check::stale;
    return seen.largest == start ? entry_check::holds : check_last_string(output.text, seen.largest, spare);
}

// A table that fails the cheap checks gets the whole verdict, so that tpshow names what
// is stale as tpcheck does. Should the verdict find the table matching, the text changed
// between the two reads.
int report_stale_index(text_pair& pair, show_memory& memory, std::FILE* err)
{
    if (!rewind_file(pair.files.text))
        return report_text_read_error(pair.text_name, err);
    const pair_names names{pair.text_name, pair.tp_name};
    const int read = read_whole_table(pair.files, pair.tp_name, memory.check, pair.index, err,
                                      pair.named ? &names : nullptr);
    if (read != 0)
        return read;
    const std::optional<index_verdict> verdict = check_index(pair.files.text, pair.index, memory.check);
    if (!verdict)
        return report_text_read_error(pair.text_name, err);
    if (verdict->kind == verdict_kind::matches)
        return report_text_changed(pair.text_name, err);
    return report_pair_mismatch(pair, *verdict, err);
}

// The string found is as long as the table said when it was chosen by its length.
bool has_length(const string_read& string, std::uint64_t start, std::uint64_t text_size,
                std::optional<std::uint64_t> length)
{
    if (!length)
        return true;
    const std::uint64_t end = string.separator != no_separator ? string.separator : text_size;
    return end >= start && end - start == *length;
}

}  // namespace

string_read read_string(int text, std::uint64_t start, std::span<unsigned char> block)
{
    const std::size_t before = start > 0 ? 1 : 0;
    const std::uint64_t position = start - before;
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

copy_end write_one_string(std::uint64_t start, string_output& output)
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

// Only checks that cost a string or two: one string of a large text costs what one of a
// small text does. A stale index fails them, and then gets tpcheck's whole verdict.
int show_entry_string(text_pair& pair, std::uint64_t entry, std::optional<std::uint64_t> length,
                      show_memory& memory, std::FILE* out, std::FILE* err)
{
    std::uint64_t start = 0;
    if (!read_entry(pair.files, pair.index, memory.check, entry, start))
        return report_tp_read_error(pair.tp_name, err);
    string_output output;
    if (!start_output(pair.files.text, memory.check.block, out, output))
        return report_text_read_error(pair.text_name, err);
    string_read string;
    // The room gathers nothing for one string: its first block reads the text's last string.
    const std::span<unsigned char> spare = room_of(memory).bytes.first(text_block_size);
    const entry_check checked = check_entry_string(pair, memory, start, output, spare, string);
    if (checked == entry_check::read_failed)
        return report_text_read_error(pair.text_name, err);
    if (checked == entry_check::stale || !has_length(string, start, output.text_as_checked.size, length))
        return report_stale_index(pair, memory, err);
    if (!string.whole_in_block)
        return finish_output(write_one_string(start, output), pair.text_name, out, err);
    output.filled = string.held;
    return finish_output(flush_output(output), pair.text_name, out, err);
}

int check_text_end(text_pair& pair, show_memory& memory, std::FILE* err)
{
    // A table of no strings indexes no text: every text holds a string.
    if (pair.index.count == 0)
        return report_stale_index(pair, memory, err);
    entries_seen seen;
    entry_check checked = look_at_entries(pair, memory, no_separator, seen);
    if (checked == entry_check::holds)
        checked = check_last_string(pair.files.text, seen.largest, memory.check.block);
    if (checked == entry_check::read_failed)
        return report_text_read_error(pair.text_name, err);
    return checked == entry_check::stale ? report_stale_index(pair, memory, err) : 0;
}
