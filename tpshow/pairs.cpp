// SPDX-License-Identifier: MIT
// A pair of a run of tpshow: opened, checked whole and its every string shown.
#include "pairs.h"

#include <optional>
#include <span>

#include "reading.h"
#include "text_scan.h"
#include "verdict_report.h"
#include "whole_text.h"

gather_room room_of(show_memory& memory)
{
    const auto address = reinterpret_cast<std::uintptr_t>(memory.gathered);
    const std::size_t skipped = (large_page_size - address % large_page_size) % large_page_size;
    // The runs' memory holds runs or places, as a run uses one or the other.
    return gather_room{std::span<unsigned char>(memory.gathered + skipped, gather_room_size),
                       std::span<window_run>(reinterpret_cast<window_run*>(memory.runs), max_strings), 0,
                       false,
                       std::span<std::uint32_t>(reinterpret_cast<std::uint32_t*>(memory.runs),
                                                sizeof memory.runs / sizeof(std::uint32_t))};
}

int open_pair(text_pair& pair, show_memory& memory, std::FILE* err, table_reading reading)
{
    // Strings are read by their position, which only a regular file gives.
    const pair_names names{pair.text_name, pair.tp_name};
    return ::open_pair(names, text_source::file, pair.files, memory.check, pair.index, err, reading,
                       pair.named ? &names : nullptr);
}

int check_pair(const text_pair& pair, show_memory& memory, std::uint64_t text_size, gather_room& room,
               std::FILE* err)
{
    const std::optional<index_verdict> verdict
        = check_keeping_text(pair.files.text, pair.index, memory.check, text_size, room);
    if (!verdict)
        return report_text_read_error(pair.text_name, err);
    return report_pair_mismatch(pair, *verdict, err);
}

int report_pair_mismatch(const text_pair& pair, const index_verdict& verdict, std::FILE* err)
{
    const pair_names names{pair.text_name, pair.tp_name};
    return report_mismatch(verdict, pair.index.count, pair.named ? &names : nullptr, err);
}

indexed_strings strings_of(const text_pair& pair, show_memory& memory, std::uint64_t text_size)
{
    if (pair.index.layout == tp_layout::wide) {
        memory.window
            = string_window{memory.check.wide_table.entries, memory.window_starts, memory.window_lengths};
        return {pair.index, {}, text_size, &memory.window, memory.check.wide_table.entries};
    }
    const auto count = static_cast<std::size_t>(pair.index.count);
    const std::span<std::uint32_t> lengths(memory.lengths, count);
    string_lengths(memory.check, pair.index.count, lengths);
    return {pair.index, lengths, text_size, nullptr,
            std::span<const numbered_entry>(memory.check.entries, count)};
}

namespace {

// The strings of a text the room holds whole, which end at the first separator after their
// start: only where each begins, in table order, which a wide table gives once put back in
// that order (measured: finding each end costs less than the lengths did).
indexed_strings strings_held(const text_pair& pair, show_memory& memory, std::uint64_t text_size)
{
    if (pair.index.layout == tp_layout::wide)
        back_in_table_order(memory.check.wide_table);
    return {pair.index, {}, text_size};
}

}  // namespace

// No string is written before the whole verdict holds: an index that does not belong to
// its text would show pieces of strings.
int show_every_string(const text_pair& pair, bool first, show_memory& memory, string_output& output,
                      std::FILE* out, std::FILE* err)
{
    advise_sequential(pair.files.text);
    const bool started = first ? start_output(pair.files.text, memory.check.block, out, output)
                               : follow_text(pair.files.text, output);
    if (!started)
        return report_text_read_error(pair.text_name, err);
    gather_room room = room_of(memory);
    const std::uint64_t text_size = output.text_as_checked.size;
    // Large pages pay for a text of more than a block: 384 small pages of a text of 1.5 MiB
    // cost tpshow a third of its time on a virtual machine, one large page almost nothing.
    if (text_size > text_block_size)
        advise_large_pages(room.bytes);
    const int status = check_pair(pair, memory, text_size, room, err);
    if (status != 0)
        return status;
    // The separator that parts this text's strings from the last text's.
    if (!first)
        output.block[output.filled++] = string_separator;
    const indexed_strings strings
        = room.holds_text ? strings_held(pair, memory, text_size) : strings_of(pair, memory, text_size);
    return finish_output(write_every_string(strings, room, output), pair.text_name, out, err);
}
