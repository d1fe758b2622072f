// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "files.h"
#include "journal.h"

// The one way an index file is rewritten, by tpbuild and by both of tpmix's mixes: in
// place, through a journal kept in the file itself (journal.h), so that the file keeps its
// identity (owner, group, mode, ACL and other attributes, flags, every link) and a run
// killed at any moment leaves the old index or the new one. A run that may write settles
// what a killed run left before anything else (settle_index); a run that only reads sees
// the index as settling would leave it (read_settled_index). Every call works on a regular
// file, open for reading and writing and locked by the caller.

struct index_change {
    int fd = -1;
    journal_plan plan;
    write_privileges privileges;  // what a write takes, noted before the first one
    std::span<unsigned char> room;  // what saved bytes the caller does not hold pass through
};

// Begins the change of the file open as `fd`, `old_size` bytes now and without a journal,
// to one of `new_size` bytes: its journal, with the file's first min(old_size, new_size)
// bytes as they are now, is written and on the storage device when this returns true; the
// file's own bytes are then the caller's to write. Those bytes come from `saved` when it
// holds them all (a classic index, which a fixed room holds); otherwise (an empty `saved`)
// they are copied within the file, block by block through `room`, so that no index is too
// large for the journal: the same journal, whatever its size. A file that `made_by_run`
// had no index before (nothing is saved of it). False, with the file as it was as far as
// the system lets it be, when the journal could not be written (a full disk, a file-size
// limit).
bool begin_index_change(index_change& change, int fd, std::uint64_t old_size, std::uint64_t new_size,
                        std::span<const unsigned char> saved, bool made_by_run,
                        std::span<unsigned char> room = {});

// The new index has been written in full: it is flushed, the journal is cut off (which
// ends the change), that is flushed too, and what the writes took is given back where this
// user may. False when any of it failed: whatever the file holds then, the next run that
// opens it reads the old index or the new one.
bool finish_index_change(index_change& change);

// The change failed midway: the saved bytes go back (from `saved`, as given to
// begin_index_change, or else from the journal through its room), the file is cut to its
// old size and flushed, and what the writes took is given back. A file the run made stays
// without an index, as it was. False when that failed too; the journal then stays for the
// next run.
bool undo_index_change(index_change& change, std::span<const unsigned char> saved);

// Copies `count` bytes from `from` in file `source` to `to` in file `target` (which may be
// the same file, the two ranges apart), a block of `room` at a time: a wide index, whose
// size nothing bounds, moved in fixed memory. False when a read or a write fails or falls
// short.
bool copy_file_bytes(int source, std::uint64_t from, int target, std::uint64_t to, std::uint64_t count,
                     std::span<unsigned char> room);

// What a run that may write finds in an index file, open for reading and writing and
// locked: no journal (nothing_left); the journal of a run that was killed, whose old
// index is now back in the file and flushed (put_back); the journal of a file that a run
// made and never finished, left as it is, which holds no index (no_index); or a journal
// that could not be settled (failed: a read or a write failed). The saved bytes pass
// through `room` while they are put back: read once when they fit it (any classic index
// does), else block by block, once to check them and once to put them back.
//
// A file shaped as a whole index, classic or wide, has no journal, whatever its last 64
// bytes hold: a journalled file is longer than both of its indexes (journal.h).
enum class settle_end { nothing_left, put_back, no_index, failed };
settle_end settle_index(int fd, std::span<unsigned char> room);

// What a run that only reads finds: the index as settling would leave it, its first
// bytes read into `bytes` (`length` of them: all, or as many as `bytes` holds), without
// writing. A file that is not regular is read front to back, as far as it goes. The saved
// bytes of a journal are read into `bytes` themselves, before the file's own, and
// checked there: `bytes` must hold them (as many as the index has, at most), so an index
// read whole takes no memory but its own, a wide one's table included.
enum class settled_read { read, no_index, failed };
settled_read read_settled_index(int fd, std::span<unsigned char> bytes, std::size_t& length);

// The size of the index that read_settled_index reads, before any of its bytes are read:
// so a run knows what room a table needs before it asks for it. `known` is false for a
// file that is not regular, whose size only its reading tells; `journalled` tells a file
// whose index is read through its journal, whose saved bytes must be read with it.
struct settled_size {
    std::uint64_t size = 0;
    bool known = true;
    bool journalled = false;
};
settled_read size_of_settled_index(int fd, settled_size& size);
