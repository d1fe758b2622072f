// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A buffered stream of 16-bit words over a file descriptor: what both programs need of
// a stdio stream in binary mode, and no more.
//
// Why not stdio itself: the mixer must put every exchange on disk before the next one
// starts, and stdio spends about eleven system calls on that where two positioned reads
// and two positioned writes do. This stream moves its bytes with positioned reads and
// writes only, when a word is missing from its buffer or when it is flushed; a seek is
// bookkeeping.
//
// What it keeps of stdio: the error indicator. Any failed transfer (a read, a write, a
// flush) sets it and nothing clears it, so a flush whose result nobody tested still
// shows at the next write_word. The end of the file is not an error.

// The file operations under a stream. For a descriptor, seek always succeeds and the
// transfers are positioned reads and writes; a test passes its own to make one fail.
struct file_ops {
    bool (*seek)(int fd, std::uint32_t position);
    // Both return the number of bytes moved (fewer only at the end of the file for a
    // read), or -1 on failure.
    long (*read_at)(int fd, unsigned char* bytes, std::size_t count, std::uint32_t position);
    long (*write_at)(int fd, const unsigned char* bytes, std::size_t count, std::uint32_t position);
};

extern const file_ops descriptor_ops;

struct word_stream {
    int fd = -1;
    const file_ops* ops = &descriptor_ops;
    // Holds bytes read ahead, or bytes waiting to be written, never both; at least one word.
    std::span<unsigned char> buffer;
    std::uint32_t buffer_position = 0;  // file position of buffer[0]
    std::size_t buffer_length = 0;
    bool buffer_holds_writes = false;
    std::uint32_t position = 0;  // where the next word is read or written
    bool failed = false;  // the error indicator
};

word_stream make_word_stream(int fd, std::span<unsigned char> buffer, const file_ops& ops = descriptor_ops);

// Low byte first. Fails when two bytes cannot be had: the end of the file, or a read
// error (which also sets the indicator).
bool read_word(word_stream& stream, std::uint16_t& value);

// Low byte first, at the current position. Has failed when the error indicator is set
// after the write, whatever failed to set it.
bool write_word(word_stream& stream, std::uint16_t value);

// Writes what the buffer holds. Fails, and sets the indicator, when that write fails;
// the bytes are dropped either way, as there is no retry.
bool flush_stream(word_stream& stream);

// Flushes, then moves to an absolute position. Fails when the flush or the move fails.
// Does not clear the error indicator.
bool seek_stream(word_stream& stream, std::uint32_t position);

// Clears the error indicator, for a caller that has dealt with the failure and writes on.
void clear_stream_error(word_stream& stream);
