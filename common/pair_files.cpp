// SPDX-License-Identifier: MIT
#include "pair_files.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "check_report.h"
#include "file_messages.h"
#include "files.h"
#include "index_change.h"
#include "open_file.h"
#include "pair_statuses.h"
#include "text_blocks.h"
#include "verdict_report.h"

namespace {

// A wide file's room holds its head in its first words, its entries after them.
constexpr std::size_t head_words = wide_header_size / sizeof(numbered_entry);

unsigned char* room_bytes(index_check_memory& memory)
{
    return reinterpret_cast<unsigned char*>(memory.wide_file.get());
}

// Wide entries read as bytes into 64-bit words, turned into their values in place: the
// 8 bytes of an entry become the 8 bytes of its value.
void values_from_entry_bytes(std::span<std::uint64_t> words)
{
    for (std::uint64_t& word : words)
        word = read_wide_value(reinterpret_cast<const unsigned char*>(&word));
}

// The entries of a wide file read whole into the room, as values.
std::span<numbered_entry> decode_in_place(index_check_memory& memory, std::uint64_t count)
{
    const std::span<numbered_entry> entries(memory.wide_file.get() + head_words,
                                            static_cast<std::size_t>(count));
    values_from_entry_bytes(entries);
    return entries;
}

// The room for a wide file of `count` entries, or the message that it cannot be had, after
// the pair's names in a run of several (the line names no file).
int take_room(index_check_memory& memory, std::uint64_t count, const pair_names* label, std::FILE* err)
{
    if (ask_for_table(memory, count))
        return 0;
    print_pair_label(label, err);
    std::fprintf(err, table_memory_message, static_cast<unsigned long long>(wide_file_size(count)));
    return pair_status::read_failed;
}

// A wide index of `count` entries, read whole into the room: its table held there.
void hold_wide_table(index_check_memory& memory, std::uint64_t count, pair_index& index)
{
    index.tp_file = std::span<const unsigned char>(room_bytes(memory), wide_header_size);
    index.count = count;
    index.layout = tp_layout::wide;
    memory.wide_table = held_table{decode_in_place(memory, count)};
    index.table = memory.wide_table.entries;
}

// A wide index that `memory.tp_file` holds whole (`bytes`): its table into the room, unless
// the run reads it by entry, from those bytes.
int take_small_wide(std::span<const unsigned char> bytes, std::uint64_t count, table_reading reading,
                    const pair_names* label, index_check_memory& memory, pair_index& index, std::FILE* err)
{
    index.tp_file = bytes;
    index.count = count;
    index.layout = tp_layout::wide;
    if (reading == table_reading::by_entry)
        return 0;
    const int status = take_room(memory, count, label, err);
    if (status != 0)
        return status;
    std::memcpy(room_bytes(memory), bytes.data(), bytes.size());
    hold_wide_table(memory, count, index);
    return 0;
}

// The shape of the bytes read whole into `memory.tp_file`: a classic file, judged as ever
// by its count, or a wide one; any other gets the size message.
int judge_read_file(std::span<const unsigned char> bytes, const char* tp_name, table_reading reading,
                    const pair_names* label, index_check_memory& memory, pair_index& index, std::FILE* err)
{
    std::uint16_t count = 0;
    if (size_matches_count(bytes, count)) {
        index.tp_file = bytes;
        index.count = count;
        return 0;
    }
    const tp_shape shape = shape_of_tp_file(bytes.size(), bytes.first(std::min(bytes.size(), shape_bytes)));
    if (shape.layout != tp_layout::wide)
        return report_size_mismatch(tp_name, err);
    return take_small_wide(bytes, shape.count, reading, label, memory, index, err);
}

// A wide file larger than memory.tp_file, as read so far into it (a pipe, or a file whose
// size the system does not tell): its head tells its size; the room is asked for, takes
// what was read, and the rest is read into it as it comes. Then the file must end.
int take_streamed_wide(int fd, std::size_t got, const char* tp_name, const pair_names* label,
                       index_check_memory& memory, pair_index& index, std::FILE* err)
{
    const std::span<const unsigned char> bytes = memory.tp_file.first(got);
    const tp_shape shape
        = shape_of_tp_file(wide_file_size(read_wide_value(&bytes[8])), bytes.first(shape_bytes));
    if (shape.layout != tp_layout::wide || wide_file_size(shape.count) < got)
        return report_size_mismatch(tp_name, err);
    const int status = take_room(memory, shape.count, label, err);
    if (status != 0)
        return status;
    const std::uint64_t size = wide_file_size(shape.count);
    std::memcpy(room_bytes(memory), bytes.data(), got);
    for (std::uint64_t filled = got; filled < size;) {
        const long read = read_next(
            fd,
            std::span<unsigned char>(room_bytes(memory) + filled, static_cast<std::size_t>(size - filled)));
        if (read < 0)
            return report_tp_read_error(tp_name, err);
        if (read == 0)
            return report_size_mismatch(tp_name, err);
        filled += static_cast<std::uint64_t>(read);
    }
    unsigned char more = 0;
    const long after = read_next(fd, std::span<unsigned char>(&more, 1));
    if (after < 0)
        return report_tp_read_error(tp_name, err);
    if (after > 0)
        return report_size_mismatch(tp_name, err);
    hold_wide_table(memory, shape.count, index);
    return 0;
}

// A regular file larger than any classic one: a wide one, or the size message. Only its
// head is read before the room is asked for; one whose index is read through a journal is
// read whole with its saved bytes (read_settled_index), for which the room is asked first.
int take_large_file(int fd, const settled_size& size, const char* tp_name, table_reading reading,
                    const pair_names* label, index_check_memory& memory, pair_index& index, std::FILE* err)
{
    if (size.size < wide_header_size || (size.size - wide_header_size) % wide_entry_size != 0)
        return report_size_mismatch(tp_name, err);
    const std::uint64_t count = (size.size - wide_header_size) / wide_entry_size;
    if (!size.journalled) {
        const long got = read_at(fd, memory.tp_file.data(), shape_bytes, 0);
        if (got < 0)
            return report_tp_read_error(tp_name, err);
        const std::span<const unsigned char> head = memory.tp_file.first(static_cast<std::size_t>(got));
        if (shape_of_tp_file(size.size, head).layout != tp_layout::wide)
            return report_size_mismatch(tp_name, err);
        if (reading == table_reading::by_entry) {
            index = pair_index{head, count, tp_layout::wide, {}};
            return 0;
        }
    }
    const int status = take_room(memory, count, label, err);
    if (status != 0)
        return status;
    std::size_t length = 0;
    const std::span<unsigned char> room(room_bytes(memory), static_cast<std::size_t>(size.size));
    if (read_settled_index(fd, room, length) != settled_read::read)
        return report_tp_read_error(tp_name, err);
    // A file that shrank meanwhile reads short: it is judged on what it gave.
    if (shape_of_tp_file(length, room.first(std::min(length, shape_bytes))).layout != tp_layout::wide
        || length != size.size)
        return report_size_mismatch(tp_name, err);
    hold_wide_table(memory, count, index);
    return 0;
}

int read_index_bytes(file_pair& files, const char* tp_name, index_check_memory& memory, pair_index& index,
                     std::FILE* err, table_reading reading, const pair_names* label)
{
    settled_size size;
    const settled_read sized = size_of_settled_index(files.tp, size);
    // A file that a build made and was killed in holds no index: as if it had not been made.
    if (sized == settled_read::no_index) {
        note_refusal(refusal::no_index);
        report_open_error(err, tp_open_message, tp_name);
        return pair_status::open_failed;
    }
    if (sized != settled_read::read)
        return report_tp_read_error(tp_name, err);
    if (size.known && size.size > max_tp_file_size)
        return take_large_file(files.tp, size, tp_name, reading, label, memory, index, err);
    const long got = read_tp_file(files.tp, memory);
    if (got == tp_file_missing) {
        note_refusal(refusal::no_index);
        report_open_error(err, tp_open_message, tp_name);
        return pair_status::open_failed;
    }
    if (got < 0)
        return report_tp_read_error(tp_name, err);
    const auto length = static_cast<std::size_t>(got);
    // More than any classic file: a wide one that has more to come.
    if (length > max_tp_file_size)
        return take_streamed_wide(files.tp, length, tp_name, label, memory, index, err);
    return judge_read_file(memory.tp_file.first(length), tp_name, reading, label, memory, index, err);
}

}  // namespace

void close_pair(file_pair& files)
{
    if (files.text >= 0)
        close_file(files.text);
    if (files.tp >= 0)
        close_file(files.tp);
    files = file_pair{};
}

long read_tp_file(int fd, index_check_memory& memory)
{
    std::size_t length = 0;
    const settled_read read = read_settled_index(fd, memory.tp_file, length);
    if (read == settled_read::no_index)
        return tp_file_missing;
    return read == settled_read::read ? static_cast<long>(length) : -1;
}

bool reads_by_entry(const pair_index& index)
{
    return index.layout == tp_layout::wide && index.table.empty();
}

bool read_entries_at(const file_pair& files, std::uint64_t first, std::span<std::uint64_t> values)
{
    auto* const bytes = reinterpret_cast<unsigned char*>(values.data());
    const std::size_t wanted = values.size() * sizeof(std::uint64_t);
    if (read_at(files.tp, bytes, wanted, wide_entry_position(first)) != static_cast<long>(wanted))
        return false;
    values_from_entry_bytes(values);
    return true;
}

bool read_entry(const file_pair& files, const pair_index& index, const index_check_memory& memory,
                std::uint64_t k, std::uint64_t& value)
{
    const std::uint64_t offset = entry_offset_in(index.layout, k);
    if (offset + entry_size_in(index.layout) <= index.tp_file.size()) {
        value = entry_value_in(index.layout, &index.tp_file[static_cast<std::size_t>(offset)]);
        return true;
    }
    if (reads_by_entry(index))
        return read_entries_at(files, k, std::span<std::uint64_t>(&value, 1));
    if (!memory.wide_table.numbered) {
        value = index.table[static_cast<std::size_t>(k)];
        return true;
    }
    // Sorted by a check: the entry that holds the number.
    const entry_numbering numbering = numbering_of(index.count);
    for (const numbered_entry entry : index.table)
        if (number_held(entry, numbering) == k)
            value = value_held(entry, numbering);
    return true;
}

bool ask_for_table(index_check_memory& memory, std::uint64_t count)
{
    if (count > max_wide_strings)
        return false;
    const std::uint64_t words = count + head_words;
    if (words <= memory.wide_room)
        return true;
    memory.wide_file.reset();
    memory.wide_room = 0;
    if (words > static_cast<std::uint64_t>(PTRDIFF_MAX) / sizeof(numbered_entry))
        return false;
    memory.wide_file.reset(new (std::nothrow) numbered_entry[static_cast<std::size_t>(words)]);
    if (!memory.wide_file)
        return false;
    memory.wide_room = words;
    return true;
}

namespace {

std::optional<index_verdict> walk_text(int text, index_walk& walk, std::uint64_t count,
                                       index_check_memory& memory)
{
    const scan_end end = read_text_blocks(
        text, memory.block, [&walk](std::span<const unsigned char> bytes, std::uint64_t position) {
            walk_text_block(walk, bytes, position);
            return true;
        });
    if (end != scan_end::finished)
        return std::nullopt;
    return finish_index_walk(walk, count);
}

}  // namespace

std::optional<index_verdict> check_index(int text, std::span<const unsigned char> tp_file,
                                         std::uint64_t count, index_check_memory& memory)
{
    index_walk walk = start_index_walk(tp_file, count, memory);
    return walk_text(text, walk, count, memory);
}

index_walk start_pair_walk(const pair_index& index, index_check_memory& memory,
                           std::span<numbered_entry> scratch)
{
    // A wide table read by entry is read whole first (read_whole_table).
    if (index.layout == tp_layout::classic)
        return start_index_walk(index.tp_file, index.count, memory, scratch);
    return start_table_walk(memory.wide_table, scratch.empty() ? sort_scratch(memory) : scratch);
}

std::optional<index_verdict> check_index(int text, const pair_index& index, index_check_memory& memory,
                                         std::span<numbered_entry> scratch)
{
    index_walk walk = start_pair_walk(index, memory, scratch);
    return walk_text(text, walk, index.count, memory);
}

int read_pair_index(file_pair& files, const char* tp_name, index_check_memory& memory, pair_index& index,
                    std::FILE* err, table_reading reading, const pair_names* label)
{
    index = pair_index{};
    const int status = read_index_bytes(files, tp_name, memory, index, err, reading, label);
    if (status != 0 || !reads_by_entry(index)) {
        close_file(files.tp);
        files.tp = -1;
    }
    return status;
}

int read_whole_table(file_pair& files, const char* tp_name, index_check_memory& memory, pair_index& index,
                     std::FILE* err, const pair_names* label)
{
    if (!reads_by_entry(index))
        return 0;
    const std::uint64_t count = index.count;
    int status = take_room(memory, count, label, err);
    const auto wanted = static_cast<std::size_t>(wide_file_size(count));
    if (status == 0 && index.tp_file.size() == wanted) {
        // Read whole already, as its journal had it, if it had one.
        std::memcpy(room_bytes(memory), index.tp_file.data(), wanted);
        hold_wide_table(memory, count, index);
    } else if (status == 0) {
        const long got = read_at(files.tp, room_bytes(memory), wanted, 0);
        if (got < 0)
            status = report_tp_read_error(tp_name, err);
        else if (static_cast<std::size_t>(got) != wanted)
            status = report_size_mismatch(tp_name, err);
        else
            hold_wide_table(memory, count, index);
    }
    close_file(files.tp);
    files.tp = -1;
    return status;
}

int open_pair(const pair_names& names, text_source source, file_pair& files, index_check_memory& memory,
              pair_index& index, std::FILE* err, table_reading reading, const pair_names* label)
{
    int status = open_text(names.text, source, files.text, err) ? 0 : pair_status::open_failed;
    if (status == 0)
        status = open_tp_file(names.tp, file_use::read, {pair_status::open_failed, pair_status::open_failed},
                              files.tp, err);
    if (status == 0)
        status = read_pair_index(files, names.tp, memory, index, err, reading, label);
    return status;
}
