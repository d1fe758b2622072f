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
    return gather_room{std::span<unsigned char>(memory.gathered + skipped, gather_room_size), memory.runs};
}

int open_pair(text_pair& pair, show_memory& memory, std::FILE* err)
{
    // Strings are read by their position, which only a regular file gives.
    return ::open_pair({pair.text_name, pair.tp_name}, text_source::file, pair.files, memory.check,
                       pair.index, err);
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
    const std::span<std::uint32_t> lengths(memory.lengths, pair.index.count);
    string_lengths(memory.check, pair.index.count, lengths);
    return {pair.index, lengths, text_size};
}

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
    return finish_output(write_every_string(strings_of(pair, memory, text_size), room, output),
                         pair.text_name, out, err);
}
