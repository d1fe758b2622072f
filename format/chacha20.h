// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// ChaCha20 as RFC 8439 lays it out: a block of 16 words of 32 bits, four constants, a key
// of eight words, a block counter and a nonce of three words, stirred by 20 rounds of
// additions, exclusive ors and rotations and then added to itself, gives 64 bytes of key
// stream. Without the key, no one can tell that stream from coin tosses or foresee any of
// it, which is what the draws of a shuffle need; and it is plain arithmetic on 32-bit
// words, the same on every host, its bytes taken and given low byte first.

using chacha20_block = std::array<std::uint32_t, 16>;

inline constexpr std::size_t chacha20_key_size = 32;
inline constexpr std::size_t chacha20_nonce_size = 12;

// The block a key stream starts from: the constants, `key`, `counter` and `nonce`.
chacha20_block chacha20_start(std::span<const unsigned char, chacha20_key_size> key, std::uint32_t counter,
                              std::span<const unsigned char, chacha20_nonce_size> nonce);

// The key stream's block for `input`: its 20 rounds, added to `input`.
chacha20_block chacha20_block_of(const chacha20_block& input);

// Words of 64 bits from a key stream, each two of its 32-bit words, the first the low
// half: the stream's bytes as little-endian words. The block counter carries into the
// nonce's first word, so the stream does not come round again within 2^64 blocks.
struct chacha20_words {
    chacha20_block input{};  // the next block's
    chacha20_block block{};
    std::size_t next = block.size();
};

// The next block into `words.block`, and the counter on by one.
void next_chacha20_block(chacha20_words& words);

// Inline, as a shuffle takes one for each of its exchanges.
inline std::uint64_t next_chacha20_word(chacha20_words& words)
{
    if (words.next == words.block.size())
        next_chacha20_block(words);
    const std::uint64_t word = words.block[words.next] | std::uint64_t{words.block[words.next + 1]} << 32U;
    words.next += 2;
    return word;
}
