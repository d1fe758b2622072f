// SPDX-License-Identifier: MIT
#include "index_change.h"

#include <algorithm>
#include <optional>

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

// The plan a journalled file's last 64 bytes give; nothing for a file without a journal
// (any .tp file, any text) or whose end cannot be read. A .tp file is read as it was
// before there were journals: no read is made for a size no journal has.
std::optional<journal_plan> journal_of(int fd, const file_status& status)
{
    if (status.kind != file_kind::regular || !may_hold_journal(status.size))
        return std::nullopt;
    unsigned char trailer[journal_trailer_size];
    if (!get_all(fd, trailer, journal_trailer_size, status.size - journal_trailer_size))
        return std::nullopt;
    return decode_trailer(trailer, status.size);
}

// The set-ID bits that the killed run's writes took, and that the journal kept.
bool give_back_noted_permissions(int fd, const journal_plan& plan)
{
    write_privileges noted;
    noted.permissions = plan.permissions;
    return give_back_write_privileges(fd, noted);
}

// The old index back in the file: the saved bytes where they were, then the file cut to
// its old size, which removes the journal; each step on the device before the next.
bool put_back(int fd, const journal_plan& plan, std::span<const unsigned char> saved, bool saved_is_whole)
{
    if (saved_is_whole && !(put_all(fd, saved.data(), plan.saved_length, 0) && flush_to_device(fd)))
        return false;
    return truncate_to(fd, plan.old_size) && flush_to_device(fd) && give_back_noted_permissions(fd, plan);
}

}  // namespace

bool begin_index_change(index_change& change, int fd, std::uint64_t old_size, std::uint64_t new_size,
                        std::span<const unsigned char> saved, bool made_by_run)
{
    change.fd = fd;
    change.plan = plan_journal(old_size, new_size, made_by_run);
    if (!note_write_privileges(fd, change.privileges))
        return false;
    change.plan.permissions = change.privileges.permissions;
    const std::span<const unsigned char> kept
        = saved.first(static_cast<std::size_t>(change.plan.saved_length));
    change.plan.saved_checksum = journal_checksum(kept);
    unsigned char trailer[journal_trailer_size];
    encode_trailer(change.plan, trailer);
    // The trailer first: from the moment the file grows, its end tells what it is.
    if (put_all(fd, trailer, journal_trailer_size, change.plan.trailer_position)
        && put_all(fd, kept.data(), kept.size(), change.plan.saved_position) && flush_to_device(fd))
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
    return put_back(change.fd, change.plan, saved.first(static_cast<std::size_t>(change.plan.saved_length)),
                    true);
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
    if (plan->saved_length > room.size()
        || !get_all(fd, room.data(), plan->saved_length, plan->saved_position))
        return settle_end::failed;
    const std::span<const unsigned char> saved = room.first(static_cast<std::size_t>(plan->saved_length));
    const bool whole = old_index_of(*plan, saved) == journalled_index::saved_then_file;
    return put_back(fd, *plan, saved, whole) ? settle_end::put_back : settle_end::failed;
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
