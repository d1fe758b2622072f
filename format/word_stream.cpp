// SPDX-License-Identifier: MIT
#include "word_stream.h"

#include "platform.h"

namespace {

bool descriptor_seek(int /*fd*/, std::uint32_t /*position*/)
{
    // Any 32-bit position is a valid place for a descriptor: whether bytes can be moved
    // there is found out by the transfer that follows.
    return true;
}

long descriptor_read_at(int fd, unsigned char* bytes, std::size_t count, std::uint32_t position)
{
    return read_at(fd, bytes, count, position);
}

long descriptor_write_at(int fd, const unsigned char* bytes, std::size_t count, std::uint32_t position)
{
    return write_at(fd, bytes, count, position);
}

bool buffer_has_word_at_position(const word_stream& stream)
{
    // Testing the order first keeps the unsigned subtraction below from wrapping.
    if (stream.buffer_holds_writes || stream.position < stream.buffer_position)
        return false;
    // Both bytes must be present: with 5 bytes buffered from 100, position 104 gives 4 + 2 = 6, so
    // the buffer is refilled from 104.
    return std::size_t{stream.position - stream.buffer_position} + 2 <= stream.buffer_length;
}

bool fill_buffer(word_stream& stream)
{
    const long got
        = stream.ops->read_at(stream.fd, stream.buffer.data(), stream.buffer.size(), stream.position);
    stream.buffer_position = stream.position;
    stream.buffer_length = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (got < 0)
        stream.failed = true;
    // A lone last byte counts as the end of the file: false, with the indicator untouched.
    return stream.buffer_length >= 2;
}

bool write_continues_buffer(const word_stream& stream)
{
    // The word must land right after the buffered bytes and fit whole. With a 4-byte buffer
    // starting at 10, a word at 12 joins it, but one at 14 needs a flush first.
    return stream.buffer_holds_writes && stream.position == stream.buffer_position + stream.buffer_length
        && stream.buffer_length + 2 <= stream.buffer.size();
}

}  // namespace

const file_ops descriptor_ops = {descriptor_seek, descriptor_read_at, descriptor_write_at};

word_stream make_word_stream(int fd, std::span<unsigned char> buffer, const file_ops& ops)
{
    word_stream stream;
    stream.fd = fd;
    stream.ops = &ops;
    stream.buffer = buffer;
    return stream;
}

bool read_word(word_stream& stream, std::uint16_t& value)
{
    // Pending writes must go out before fill_buffer reuses their memory; the flush also empties
    // the buffer, which forces a fresh read.
    if (stream.buffer_holds_writes && !flush_stream(stream))
        return false;
    if (!buffer_has_word_at_position(stream) && !fill_buffer(stream))
        return false;
    const std::size_t at = stream.position - stream.buffer_position;
    value = static_cast<std::uint16_t>(stream.buffer[at] | stream.buffer[at + 1] << 8);
    stream.position += 2;
    return true;
}

bool write_word(word_stream& stream, std::uint16_t value)
{
    // Bytes read ahead also end up here: the flush has nothing to write, and the reset drops them.
    if (!write_continues_buffer(stream)) {
        flush_stream(stream);  // a failure sets the indicator, which is what is tested below
        stream.buffer_holds_writes = true;
        stream.buffer_position = stream.position;
        stream.buffer_length = 0;
    }
    stream.buffer[stream.buffer_length] = static_cast<unsigned char>(value & 0xFF);
    stream.buffer[stream.buffer_length + 1] = static_cast<unsigned char>(value >> 8);
    stream.buffer_length += 2;
    stream.position += 2;
    return !stream.failed;
}

bool flush_stream(word_stream& stream)
{
    // Bytes read ahead stay in place, so after a seek within them read_word still finds its word
    // without a transfer.
    if (!stream.buffer_holds_writes || stream.buffer_length == 0) {
        stream.buffer_holds_writes = false;
        return true;
    }
    const long put
        = stream.ops->write_at(stream.fd, stream.buffer.data(), stream.buffer_length, stream.buffer_position);
    // A short write counts as a failure, just as -1 does.
    const bool written = put == static_cast<long>(stream.buffer_length);
    stream.buffer_holds_writes = false;
    stream.buffer_length = 0;
    if (!written)
        stream.failed = true;
    return written;
}

bool seek_stream(word_stream& stream, std::uint32_t position)
{
    // On failure the position stays where it was, though the pending bytes are already gone.
    if (!flush_stream(stream) || !stream.ops->seek(stream.fd, position))
        return false;
    stream.position = position;
    return true;
}

void clear_stream_error(word_stream& stream)
{
    // Only the flag changes: bytes dropped by the failed flush are not restored, and the position
    // is kept.
    stream.failed = false;
}
