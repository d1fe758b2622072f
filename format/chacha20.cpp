// SPDX-License-Identifier: MIT
#include "chacha20.h"

#include <algorithm>

namespace {

// "expand 32-byte k", low byte first.
constexpr std::array<std::uint32_t, 4> constants = {0x61707865U, 0x3320646EU, 0x79622D32U, 0x6B206574U};

// Words 0 to 3 hold the constants, 4 to 11 the key, 12 the counter and 13 to 15 the nonce.
constexpr std::uint32_t counter_word = 12;

// Built by shifts, so the host's byte order does not matter: bytes 01 02 03 04 give 0x04030201.
std::uint32_t little_endian_word(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8U | std::uint32_t{bytes[2]} << 16U
        | std::uint32_t{bytes[3]} << 24U;
}

// `bits` must be from 1 to 31: at 0 the right shift would be by 32, which is undefined for a
// 32-bit word.
constexpr std::uint32_t rotate_left(std::uint32_t word, unsigned bits)
{
    return word << bits | word >> (32U - bits);
}

// Works in place, each line using the word the line before it changed, so their order is part of
// the result.
void quarter_round(chacha20_block& x, std::size_t a, std::size_t b, std::size_t c, std::size_t d)
{
    x[a] += x[b];
    x[d] = rotate_left(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotate_left(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotate_left(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotate_left(x[b] ^ x[c], 7);
}

}  // namespace

chacha20_block chacha20_start(std::span<const unsigned char, chacha20_key_size> key, std::uint32_t counter,
                              std::span<const unsigned char, chacha20_nonce_size> nonce)
{
    chacha20_block input{};
    std::copy(constants.begin(), constants.end(), input.begin());
    for (std::size_t k = 0; k < 8; ++k)
        input[4 + k] = little_endian_word(&key[4 * k]);
    input[counter_word] = counter;
    for (std::size_t k = 0; k < 3; ++k)
        input[counter_word + 1 + k] = little_endian_word(&nonce[4 * k]);
    return input;
}

chacha20_block chacha20_block_of(const chacha20_block& input)
{
    chacha20_block x = input;
    // Ten double rounds: the four columns, then the four diagonals.
    for (int round = 0; round < 10; ++round) {
        quarter_round(x, 0, 4, 8, 12);
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15);
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    // Without this sum the rounds could be run backwards from the output to the key.
    for (std::size_t k = 0; k < x.size(); ++k)
        x[k] += input[k];
    return x;
}

void next_chacha20_block(chacha20_words& words)
{
    // Made before the counter moves, so the first block uses the starting counter itself.
    words.block = chacha20_block_of(words.input);
    // A counter of 0xFFFFFFFF wraps to 0 and adds one to word 13.
    if (++words.input[counter_word] == 0)
        ++words.input[counter_word + 1];
    // Back to the first word: the 16 words serve eight draws before next_chacha20_word calls here
    // again.
    words.next = 0;
}
