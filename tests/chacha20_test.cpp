// SPDX-License-Identifier: MIT
// ChaCha20's block and its key stream as words, against the test vectors of RFC 8439.
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <string_view>
#include <vector>

#include "chacha20.h"

namespace {

// The key of the RFC's examples: the bytes 0 to 31.
std::array<unsigned char, chacha20_key_size> counting_key()
{
    std::array<unsigned char, chacha20_key_size> key{};
    for (std::size_t k = 0; k < key.size(); ++k)
        key[k] = static_cast<unsigned char>(k);
    return key;
}

// The words' bytes, low byte first, as the stream gives them.
std::vector<unsigned char> bytes_of(chacha20_words& words, std::size_t count)
{
    std::vector<unsigned char> bytes;
    while (bytes.size() < count) {
        const std::uint64_t word = next_chacha20_word(words);
        for (unsigned k = 0; k < 8 && bytes.size() < count; ++k)
            bytes.push_back(static_cast<unsigned char>(word >> (8 * k)));
    }
    return bytes;
}

// Section 2.3.2: the block function with the counter at 1.
TEST(chacha20, the_block_of_the_rfc_example)
{
    const std::array<unsigned char, chacha20_nonce_size> nonce = {0, 0, 0, 0x09, 0, 0, 0, 0x4A, 0, 0, 0, 0};
    const chacha20_block input = chacha20_start(counting_key(), 1, nonce);
    const chacha20_block expected_input = {
        0x61707865, 0x3320646E, 0x79622D32, 0x6B206574, 0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C,
        0x13121110, 0x17161514, 0x1B1A1918, 0x1F1E1D1C, 0x00000001, 0x09000000, 0x4A000000, 0x00000000,
    };
    EXPECT_EQ(input, expected_input);
    const chacha20_block expected = {
        0xE4E7F110, 0x15593BD1, 0x1FDD0F50, 0xC47120A3, 0xC7F4D1C7, 0x0368C033, 0x9AAA2204, 0x4E6CD4C3,
        0x466482D2, 0x09AA9F07, 0x05D7C214, 0xA2028BD9, 0xD19C12B5, 0xB94E16DE, 0xE883D0CB, 0x4E3C50A2,
    };
    EXPECT_EQ(chacha20_block_of(input), expected);
}

// Section 2.4.2: the sunscreen text, two blocks of key stream from counter 1, exclusive-ored
// with it; the words give the stream's bytes in its order.
TEST(chacha20_words, give_the_key_stream_of_the_rfc_encryption_example)
{
    const std::array<unsigned char, chacha20_nonce_size> nonce = {0, 0, 0, 0, 0, 0, 0, 0x4A, 0, 0, 0, 0};
    chacha20_words words{chacha20_start(counting_key(), 1, nonce)};
    const std::string_view plaintext
        = "Ladies and Gentlemen of the class of '99: If I could offer you only one "
          "tip for the future, sunscreen would be it.";
    const std::vector<unsigned char> expected = {
        0x6E, 0x2E, 0x35, 0x9A, 0x25, 0x68, 0xF9, 0x80, 0x41, 0xBA, 0x07, 0x28, 0xDD, 0x0D, 0x69, 0x81, 0xE9,
        0x7E, 0x7A, 0xEC, 0x1D, 0x43, 0x60, 0xC2, 0x0A, 0x27, 0xAF, 0xCC, 0xFD, 0x9F, 0xAE, 0x0B, 0xF9, 0x1B,
        0x65, 0xC5, 0x52, 0x47, 0x33, 0xAB, 0x8F, 0x59, 0x3D, 0xAB, 0xCD, 0x62, 0xB3, 0x57, 0x16, 0x39, 0xD6,
        0x24, 0xE6, 0x51, 0x52, 0xAB, 0x8F, 0x53, 0x0C, 0x35, 0x9F, 0x08, 0x61, 0xD8, 0x07, 0xCA, 0x0D, 0xBF,
        0x50, 0x0D, 0x6A, 0x61, 0x56, 0xA3, 0x8E, 0x08, 0x8A, 0x22, 0xB6, 0x5E, 0x52, 0xBC, 0x51, 0x4D, 0x16,
        0xCC, 0xF8, 0x06, 0x81, 0x8C, 0xE9, 0x1A, 0xB7, 0x79, 0x37, 0x36, 0x5A, 0xF9, 0x0B, 0xBF, 0x74, 0xA3,
        0x5B, 0xE6, 0xB4, 0x0B, 0x8E, 0xED, 0xF2, 0x78, 0x5E, 0x42, 0x87, 0x4D,
    };
    ASSERT_EQ(plaintext.size(), expected.size());
    const std::vector<unsigned char> stream = bytes_of(words, plaintext.size());
    std::vector<unsigned char> ciphertext;
    for (std::size_t k = 0; k < plaintext.size(); ++k)
        ciphertext.push_back(
            static_cast<unsigned char>(static_cast<unsigned char>(plaintext[k]) ^ stream[k]));
    EXPECT_EQ(ciphertext, expected);
}

// Appendix A.1, test vector 1: an all-zero key, nonce and counter, the start of every
// stream of system_draws but for its key.
TEST(chacha20_words, give_the_key_stream_of_the_all_zero_key)
{
    const std::array<unsigned char, chacha20_key_size> key{};
    const std::array<unsigned char, chacha20_nonce_size> nonce{};
    chacha20_words words{chacha20_start(key, 0, nonce)};
    const std::vector<unsigned char> expected = {
        0x76, 0xB8, 0xE0, 0xAD, 0xA0, 0xF1, 0x3D, 0x90, 0x40, 0x5D, 0x6A, 0xE5, 0x53, 0x86, 0xBD, 0x28,
        0xBD, 0xD2, 0x19, 0xB8, 0xA0, 0x8D, 0xED, 0x1A, 0xA8, 0x36, 0xEF, 0xCC, 0x8B, 0x77, 0x0D, 0xC7,
        0xDA, 0x41, 0x59, 0x7C, 0x51, 0x57, 0x48, 0x8D, 0x77, 0x24, 0xE0, 0x3F, 0xB8, 0xD8, 0x4A, 0x37,
        0x6A, 0x43, 0xB8, 0xF4, 0x15, 0x18, 0xA1, 0x1C, 0xC3, 0x87, 0xB6, 0x69, 0xB2, 0xEE, 0x65, 0x86,
    };
    EXPECT_EQ(bytes_of(words, expected.size()), expected);
    EXPECT_EQ(next_chacha20_word(words) & 0xFFFFFFFFU, chacha20_block_of(chacha20_start(key, 1, nonce))[0]);
}

// The last value of the block counter: the next block's counter is 0 and the nonce's first
// word goes up by one, so no block comes again.
TEST(chacha20_words, the_counter_carries_into_the_nonce)
{
    const std::array<unsigned char, chacha20_nonce_size> nonce = {7, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
    chacha20_words words{chacha20_start(counting_key(), 0xFFFFFFFFU, nonce)};
    next_chacha20_word(words);
    EXPECT_EQ(words.input[12], 0U);
    EXPECT_EQ(words.input[13], 8U);
    EXPECT_EQ(words.input[14], 9U);
    EXPECT_EQ(words.input[15], 0U);
    const std::array<unsigned char, chacha20_nonce_size> carried = {8, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
    for (int k = 1; k < 8; ++k)
        next_chacha20_word(words);
    const chacha20_block second = chacha20_block_of(chacha20_start(counting_key(), 0, carried));
    EXPECT_EQ(next_chacha20_word(words), second[0] | std::uint64_t{second[1]} << 32U);
}

}  // namespace
