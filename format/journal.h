// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <span>

// How a change of an index is journalled inside the index file itself, so that a run
// killed at any moment leaves the old index or the new one, under its own name and with
// all its identity, and no other file anywhere.
//
// Before the first byte of the index changes, the file grows by its journal: beyond both
// the old and the new content, the old bytes that the change will overwrite (the first
// min(old, new) bytes) and, at the very end, a trailer of 64 bytes that describes them:
//
//   offset 0   8 bytes  the signature, the ASCII bytes TPJRNL01
//   offset 8   8        the file's size before the change (the old index)
//   offset 16  8        the size it will have after it (the new index)
//   offset 24  8        where the saved old bytes are
//   offset 32  8        how many there are: min(old size, new size), none in a file
//                       that the run made
//   offset 40  8        the checksum of the saved bytes
//   offset 48  4        flags: bit 0, the file was made by a run that has not finished it
//   offset 52  4        the file's permission bits before the change (POSIX: a write
//                       takes the set-ID bits, which putting the old index back returns)
//   offset 56  8        the checksum of bytes 0 to 55
//
// all little-endian. The trailer is written first, alone (one aligned write of 64 bytes,
// which a signal cannot cut in two), then the saved bytes, then both are flushed; only then
// is the index written, flushed, and the file cut back to the new size, which ends the
// change. So a file whose last 64 bytes are a trailer that names its own size is in the
// middle of a change:
// - saved bytes that match their checksum: the index may be half written, and the old one
//   is the saved bytes followed by the file's own bytes up to the old size;
// - saved bytes that do not: the journal was still being written, nothing of the index
//   had changed, and the old index is the file's first (old size) bytes.
// A file the run made (flag 0) had no index before: its old state is no file at all.
// Nothing but a run of the tools writes such a trailer, and no index is taken for a file
// that has one. A journalled file's size is a multiple of 64, which a classic .tp file's
// (2 + 4N) never is. A wide one's (16 + 8N) is for every N that is 6 more than a multiple
// of 8, and its last 64 bytes are eight entries that a text can make anything; but a file
// shaped as a whole index (its first bytes give its size) is never in the middle of a
// change, since a journalled file is longer than both its old and its new index: such a
// file is read as the index it is, whatever its last bytes hold (index_change.h).

inline constexpr std::size_t journal_trailer_size = 64;

struct journal_plan {
    std::uint64_t old_size = 0;
    std::uint64_t new_size = 0;
    std::uint64_t saved_position = 0;
    std::uint64_t saved_length = 0;
    std::uint64_t saved_checksum = 0;
    bool made_by_run = false;
    std::uint32_t permissions = 0;
    std::uint64_t trailer_position = 0;  // where the trailer goes: the file is 64 bytes longer

    constexpr std::uint64_t journalled_size() const
    {
        return trailer_position + journal_trailer_size;
    }
};

// Whether a file of `size` bytes can end in a trailer: the only sizes worth a read.
constexpr bool may_hold_journal(std::uint64_t size)
{
    return size >= journal_trailer_size && size % journal_trailer_size == 0;
}

// Where the journal of a change from `old_size` to `new_size` bytes goes; the checksum of
// the saved bytes is the caller's to fill in (journal_checksum).
journal_plan plan_journal(std::uint64_t old_size, std::uint64_t new_size, bool made_by_run);

// A checksum that any torn or stale write of the saved bytes fails (not a defence against
// a forger: only the tools' own runs write these bytes, into a file that their user names).
std::uint64_t journal_checksum(std::span<const unsigned char> bytes);

// The same checksum of bytes that come in blocks, as the saved bytes of a wide index do:
// begun with the length of all of them, then given each block in order, of any sizes.
struct journal_sum {
    std::uint64_t sum = 0;
    std::uint64_t at = 0;  // bytes summed so far, but those of an unfinished word
    std::uint64_t word = 0;  // the unfinished word's bytes, lowest first
    unsigned word_bytes = 0;
};
journal_sum start_journal_sum(std::uint64_t length);
void add_to_journal_sum(journal_sum& sum, std::span<const unsigned char> bytes);
// Once every byte of the length it was begun with has been given.
std::uint64_t journal_sum_value(const journal_sum& sum);

void encode_trailer(const journal_plan& plan, std::span<unsigned char, journal_trailer_size> trailer);

// The plan that the last 64 bytes of a file of `file_size` bytes describe, when they are a
// trailer written for a file of exactly that size; nothing otherwise.
std::optional<journal_plan> decode_trailer(std::span<const unsigned char, journal_trailer_size> trailer,
                                           std::uint64_t file_size);

// What the old index is, once a trailer has been found and its saved bytes read.
enum class journalled_index {
    saved_then_file,  // the saved bytes, then the file's bytes up to the old size
    file_as_it_was,  // the file's first (old size) bytes
    none,  // no index: the run that made the file never finished it
};

journalled_index old_index_of(const journal_plan& plan, std::span<const unsigned char> saved);
