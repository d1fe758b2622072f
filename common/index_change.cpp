// SPDX-License-Identifier: MIT
#include "index_change.h"

#include <algorithm>
#include <optional>

#include "wide_format.h"

namespace {

bool put_all(int fd, const unsigned char* bytes, std::uint64_t count, std::uint64_t position)
{
    return count == 0
        || write_at(fd, bytes, static_cast<std::size_t>(count), position) == static_cast<long>(count);
}

bool get_all(int fd, unsigned char* bytes, std::uint64_t count, std::uint64_t position)
{
    return count == 0
        || read_at(fd, bytes, static_cast<std::size_t>(count), position) == static_cast<long>(count);
}

// Whether the file's first bytes give it its size, as a whole index's do: then it is that
// index, and what its last 64 bytes hold are entries (a wide file of 16 + 8N bytes, N six
// more than a multiple of 8, has a journal's sizes).
bool is_shaped_as_whole_index(int fd, std::uint64_t size)
{
    unsigned char head[shape_bytes];
    const long got = read_at(fd, head, sizeof head, 0);
    return got > 0
        && shape_of_tp_file(size, std::span<const unsigned char>(head, static_cast<std::size_t>(got))).layout
        != tp_layout::neither;
}

// The plan a journalled file's last 64 bytes give; nothing for a file without a journal
// (any .tp file, any text) or whose end cannot be read. A classic .tp file is read as it
// was before there were journals: no read is made for a size no journal has.
std::optional<journal_plan> journal_of(int fd, const file_status& status)
{
    if (status.kind != file_kind::regular || !may_hold_journal(status.size))
        return std::nullopt;
    unsigned char trailer[journal_trailer_size];
    if (!get_all(fd, trailer, journal_trailer_size, status.size - journal_trailer_size))
        return std::nullopt;
    std::optional<journal_plan> plan = decode_trailer(trailer, status.size);
    if (plan && is_shaped_as_whole_index(fd, status.size))
        return std::nullopt;
    return plan;
}

// The checksum of `count` bytes from `position`, read a block of `room` at a time.
std::optional<std::uint64_t> checksum_in_file(int fd, std::uint64_t position, std::uint64_t count,
                                              std::span<unsigned char> room)
{
    journal_sum sum = start_journal_sum(count);
    for (std::uint64_t done = 0; done < count;) {
        const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, room.size()));
        if (!get_all(fd, room.data(), block, position + done))
            return std::nullopt;
        add_to_journal_sum(sum, room.first(block));
        done += block;
    }
    return journal_sum_value(sum);
}

// The set-ID bits that the killed run's writes took, and that the journal kept.
bool give_back_noted_permissions(int fd, const journal_plan& plan)
{
    write_privileges noted;
    noted.permissions = plan.permissions;
    return give_back_write_privileges(fd, noted);
}

// Where the saved bytes are while a journal is written and put back: all in memory
// (`held`), or in the file, passing through `room` a block at a time.
struct saved_bytes {
    std::span<const unsigned char> held;
    std::span<unsigned char> room;
    bool in_memory;
};

// The saved bytes of `plan` as `saved` and `room` give them: in memory when `saved` holds
// them all, or when they fit the room, which they are read into (one read, as the classic
// index always takes); else left in the file at `position`.
std::optional<saved_bytes> gather_saved(int fd, const journal_plan& plan,
                                        std::span<const unsigned char> saved, std::span<unsigned char> room,
                                        std::uint64_t position)
{
    const std::uint64_t length = plan.saved_length;
    if (saved.size() >= length)
        return saved_bytes{saved.first(static_cast<std::size_t>(length)), room, true};
    if (length > room.size())
        return room.empty() ? std::nullopt : std::optional{saved_bytes{{}, room, false}};
    if (!get_all(fd, room.data(), length, position))
        return std::nullopt;
    return saved_bytes{room.first(static_cast<std::size_t>(length)), room, true};
}

std::optional<std::uint64_t> checksum_of(int fd, const saved_bytes& saved, std::uint64_t position,
                                         std::uint64_t length)
{
    if (saved.in_memory)
        return journal_checksum(saved.held);
    return checksum_in_file(fd, position, length, saved.room);
}

// The saved bytes written at `to`, from memory or copied from `from` in the file.
bool put_saved(int fd, const saved_bytes& saved, std::uint64_t from, std::uint64_t to, std::uint64_t length)
{
    if (saved.in_memory)
        return put_all(fd, saved.held.data(), saved.held.size(), to);
    return copy_file_bytes(fd, from, fd, to, length, saved.room);
}

// The old index back in the file: the saved bytes where they were, then the file cut to
// its old size, which removes the journal; each step on the device before the next.
bool put_back(int fd, const journal_plan& plan, const saved_bytes* saved)
{
    if (saved != nullptr
        && !(put_saved(fd, *saved, plan.saved_position, 0, plan.saved_length) && flush_to_device(fd)))
        return false;
    return truncate_to(fd, plan.old_size) && flush_to_device(fd) && give_back_noted_permissions(fd, plan);
}

// The trailer first: from the moment the file grows, its end tells what it is. Then the
// saved bytes, and both on the device.
bool write_journal(index_change& change, const saved_bytes& saved)
{
    const std::optional<std::uint64_t> checksum = checksum_of(change.fd, saved, 0, change.plan.saved_length);
    if (!checksum)
        return false;
    change.plan.saved_checksum = *checksum;
    unsigned char trailer[journal_trailer_size];
    encode_trailer(change.plan, trailer);
    return put_all(change.fd, trailer, journal_trailer_size, change.plan.trailer_position)
        && put_saved(change.fd, saved, 0, change.plan.saved_position, change.plan.saved_length)
        && flush_to_device(change.fd);
}

}  // namespace

bool copy_file_bytes(int source, std::uint64_t from, int target, std::uint64_t to, std::uint64_t count,
                     std::span<unsigned char> room)
{
    for (std::uint64_t done = 0; done < count;) {
        const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, room.size()));
        if (block == 0 || !get_all(source, room.data(), block, from + done)
            || !put_all(target, room.data(), block, to + done))
            return false;
        done += block;
    }
    return true;
}

bool begin_index_change(index_change& change, int fd, std::uint64_t old_size, std::uint64_t new_size,
                        std::span<const unsigned char> saved, bool made_by_run, std::span<unsigned char> room)
{
    change.fd = fd;
    change.plan = plan_journal(old_size, new_size, made_by_run);
    change.room = room;
    if (!note_write_privileges(fd, change.privileges))
        return false;
    change.plan.permissions = change.privileges.permissions;
    const std::optional<saved_bytes> kept = gather_saved(fd, change.plan, saved, room, 0);
    if (kept && write_journal(change, *kept))
        return true;
    // Nothing of the index has changed: cutting the journal off leaves it as it was.
    truncate_to(fd, old_size);
    give_back_write_privileges(fd, change.privileges);
    return false;
}

// What the writes took is given back right after the cut, which takes it again: once the
// journal is gone, nothing of the file remembers it, so a run killed between the two calls
// leaves the new index without its set-ID bits (see docs/safeguards.md).
bool finish_index_change(index_change& change)
{
    return flush_to_device(change.fd) && truncate_to(change.fd, change.plan.new_size)
        && give_back_write_privileges(change.fd, change.privileges) && flush_to_device(change.fd);
}

bool undo_index_change(index_change& change, std::span<const unsigned char> saved)
{
    if (change.plan.made_by_run)
        return true;  // its journal says it holds no index, which is what it held
    // The saved bytes the caller does not hold are in the journal, which the room may no
    // longer show: they are copied back from there.
    const std::uint64_t length = change.plan.saved_length;
    const bool held = saved.size() >= length;
    const saved_bytes from{held ? saved.first(static_cast<std::size_t>(length)) : saved, change.room, held};
    return put_back(change.fd, change.plan, &from);
}

settle_end settle_index(int fd, std::span<unsigned char> room)
{
    file_status status;
    if (!status_of(fd, status))
        return settle_end::failed;
    const std::optional<journal_plan> plan = journal_of(fd, status);
    if (!plan)
        return settle_end::nothing_left;
    if (plan->made_by_run)
        return settle_end::no_index;
    const std::optional<saved_bytes> saved = gather_saved(fd, *plan, {}, room, plan->saved_position);
    if (!saved)
        return settle_end::failed;
    const std::optional<std::uint64_t> checksum
        = checksum_of(fd, *saved, plan->saved_position, plan->saved_length);
    if (!checksum)
        return settle_end::failed;
    // Saved bytes that do not match their checksum were still being written: the index had
    // not changed.
    const bool whole = *checksum == plan->saved_checksum;
    return put_back(fd, *plan, whole ? &*saved : nullptr) ? settle_end::put_back : settle_end::failed;
}

namespace {

// Front to back from where the descriptor stands, as far as the file goes.
settled_read read_as_it_comes(int fd, std::span<unsigned char> bytes, std::size_t& length)
{
    for (;;) {
        const long got = read_next(fd, bytes.subspan(length));
        if (got < 0)
            return settled_read::failed;
        length += static_cast<std::size_t>(got);
        if (got == 0 || length == bytes.size())
            return settled_read::read;
    }
}

}  // namespace

settled_read size_of_settled_index(int fd, settled_size& size)
{
    size = settled_size{};
    file_status status;
    if (!status_of(fd, status))
        return settled_read::failed;
    const std::optional<journal_plan> plan = journal_of(fd, status);
    if (!plan) {
        size.known = status.kind == file_kind::regular;
        size.size = status.size;
        return settled_read::read;
    }
    if (plan->made_by_run)
        return settled_read::no_index;
    size.size = plan->old_size;
    size.journalled = true;
    return settled_read::read;
}

settled_read read_settled_index(int fd, std::span<unsigned char> bytes, std::size_t& length)
{
    length = 0;
    file_status status;
    if (!status_of(fd, status))
        return settled_read::failed;
    const std::optional<journal_plan> plan = journal_of(fd, status);
    // From the start, wherever a read left the descriptor's position, as far as the file
    // goes: a file whose size the system does not tell (/proc) is read as it comes.
    if (!plan && status.kind != file_kind::regular)
        return read_as_it_comes(fd, bytes, length);
    if (!plan)
        return rewind_file(fd) ? read_as_it_comes(fd, bytes, length) : settled_read::failed;
    if (plan->made_by_run)
        return settled_read::no_index;
    if (plan->saved_length > bytes.size())
        return settled_read::failed;  // larger than any index
    length = static_cast<std::size_t>(std::min<std::uint64_t>(plan->old_size, bytes.size()));
    const auto saved_length = static_cast<std::size_t>(plan->saved_length);
    if (!get_all(fd, bytes.data(), saved_length, plan->saved_position))
        return settled_read::failed;
    std::size_t from_file = 0;
    if (old_index_of(*plan, bytes.first(saved_length)) == journalled_index::saved_then_file)
        from_file = std::min(saved_length, length);
    // A file that shrank meanwhile reads short: it is judged on what it gave.
    const long got = read_at(fd, bytes.data() + from_file, length - from_file, from_file);
    if (got < 0)
        return settled_read::failed;
    length = from_file + static_cast<std::size_t>(got);
    return settled_read::read;
}
