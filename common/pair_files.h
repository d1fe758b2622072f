// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "index_check.h"
#include "open_file.h"
#include "wide_format.h"

// How tpcheck and tpshow reach a text and its .tp file, of either layout: opened in the
// same order, refused for the same reasons, with one wording and one set of statuses for
// both (pair_statuses.h).

// Both files as a run reads them; -1 where not open.
struct file_pair {
    int text = -1;
    int tp = -1;
};

// The names of a pair as the command line gives them.
struct pair_names {
    const char* text;
    const char* tp;
};

void close_pair(file_pair& files);

// Reads the .tp file from its start, up to the size of `memory.tp_file`, as a killed
// build or mix left it settled (read_settled_index): the number of bytes read, -1 when a
// read failed, or tp_file_missing for a file that holds no index yet.
inline constexpr long tp_file_missing = -2;
long read_tp_file(int fd, index_check_memory& memory);

// How much of a wide table a run reads as it opens a pair: the whole table, into the
// run's room (tpcheck, and tpshow but for one entry), or its count alone, the .tp file
// staying open for the few entries the run then reads by their position (tpshow's one
// entry, whose memory so stays flat). A classic file is read whole either way, and so is
// a wide one from a pipe, or one that is read through a journal.
enum class table_reading { whole, by_entry };

// The .tp file of a pair as a run holds it: a classic file read whole into the run's
// memory; a wide one's first bytes there, and, when they were read whole, its entries in
// the run's room (memory.wide_table, which `table` shows: in table order until a check
// sorts them).
struct pair_index {
    std::span<const unsigned char> tp_file;
    std::uint64_t count = 0;
    tp_layout layout = tp_layout::classic;
    std::span<const numbered_entry> table = {};
};

// Whether the pair's entries are to be read from the open .tp file one by one.
bool reads_by_entry(const pair_index& index);

// The value of the pair's entry k (below its count): from the bytes read, from the room,
// whatever order a check left it in, or from the .tp file, open as `files.tp`. False when
// a read failed or came short (the file changed after its size was judged).
bool read_entry(const file_pair& files, const pair_index& index, const index_check_memory& memory,
                std::uint64_t k, std::uint64_t& value);

// Entries `first` onwards of a table read by entry, as many as `values` holds, from the
// open .tp file: false when a read failed or came short.
bool read_entries_at(const file_pair& files, std::uint64_t first, std::span<std::uint64_t> values);

// Calls visit(values) with the values of every entry of the pair, a block at a time, in
// table order or, for a table that a check sorted, in the order it left: for what needs each
// value once and in no order (the largest, whether one is there). The blocks are decoded
// into `memory.entries`: from the bytes read when they hold the table (a classic file, a
// small wide one, either as a journal had it), else from the room, else from the open file.
// False when a read failed.
template <typename block_visitor>
bool visit_entry_blocks(const file_pair& files, const pair_index& index, index_check_memory& memory,
                        block_visitor&& visit)
{
    const bool in_bytes = entry_offset_in(index.layout, index.count) <= index.tp_file.size();
    const entry_numbering numbering = numbering_of(index.count);
    const std::span<std::uint64_t> block(memory.entries);
    for (std::uint64_t first = 0; first < index.count; first += block.size()) {
        const std::span<std::uint64_t> values = block.first(
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), index.count - first)));
        if (in_bytes) {
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = entry_value_in(
                    index.layout,
                    &index.tp_file[static_cast<std::size_t>(entry_offset_in(index.layout, first + i))]);
        } else if (!reads_by_entry(index)) {
            const std::span<const numbered_entry> held
                = index.table.subspan(static_cast<std::size_t>(first), values.size());
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = memory.wide_table.numbered ? value_held(held[i], numbering) : held[i];
        } else if (!read_entries_at(files, first, values)) {
            return false;
        }
        visit(std::span<const std::uint64_t>(values));
    }
    return true;
}

// The run's room for a wide table of `count` entries, the file whole (its head, then 8
// bytes an entry): kept from a pair before when large enough, else asked for afresh. False
// when the system cannot give it.
bool ask_for_table(index_check_memory& memory, std::uint64_t count);

// Compares the `count` entries after the count of the classic `tp_file` with the text read
// from `text` to its end, in one pass. Nothing when the text could not be read to its end:
// a fault of the system, not a verdict on the bytes.
std::optional<index_verdict> check_index(int text, std::span<const unsigned char> tp_file,
                                         std::uint64_t count, index_check_memory& memory);

// The walk that a check of the pair's table, read whole, begins with (index_check.h), its
// sort lent `scratch` (none given: sort_scratch).
index_walk start_pair_walk(const pair_index& index, index_check_memory& memory,
                           std::span<numbered_entry> scratch = {});

// The same for a pair's .tp file of either layout, its table read whole, the sort lent
// `scratch` (none given: sort_scratch). A wide table is left numbered and sorted in its
// room, as later walks of it take it.
std::optional<index_verdict> check_index(int text, const pair_index& index, index_check_memory& memory,
                                         std::span<numbered_entry> scratch = {});

// Reads the .tp file and, unless it is a wide one read by entry, closes it at once, so
// that a mix waits no longer than that. 0, or pair_status::open_failed, read_failed or
// mismatch (pair_statuses.h) with its message; a size that does not match the count is
// judged before anything else, and a wide table that the run cannot hold is refused
// before any of its entries is read.
// `label`: the pair's names in a run of several, before a line that names no file.
int read_pair_index(file_pair& files, const char* tp_name, index_check_memory& memory, pair_index& index,
                    std::FILE* err, table_reading reading = table_reading::whole,
                    const pair_names* label = nullptr);

// The table of a wide pair read by entry, now read whole into the run's room (a stale
// index's whole verdict needs it), and the .tp file closed: 0, or the status with its
// message.
int read_whole_table(file_pair& files, const char* tp_name, index_check_memory& memory, pair_index& index,
                     std::FILE* err, const pair_names* label = nullptr);

// The one way tpcheck and tpshow open a pair: the text (by open_text, as `source` lets it
// be), then the .tp file, locked for reading (a build or a mix of it under way is waited
// for rather than read half-written), read into `memory` as `reading` says
// (read_pair_index). 0, or the status with its message; `files` holds what is open.
int open_pair(const pair_names& names, text_source source, file_pair& files, index_check_memory& memory,
              pair_index& index, std::FILE* err, table_reading reading = table_reading::whole,
              const pair_names* label = nullptr);
