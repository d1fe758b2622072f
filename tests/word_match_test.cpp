// SPDX-License-Identifier: MIT
// What tpshow --match finds in a string, in-process: the words as bytes, ASCII letters
// alone folded when asked.
#include <gtest/gtest.h>
#include <span>
#include <string>

#include "word_match.h"

namespace {

bool holds(const std::string& text, const char* words, bool ignore_case)
{
    return holds_words(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
        words, ignore_case);
}

TEST(holds_words, finds_the_bytes_anywhere_and_folds_only_ascii_letters_when_asked)
{
    EXPECT_TRUE(holds("A kettle\nboils", "kettle", false));
    EXPECT_TRUE(holds("A kettle\nboils", "e\nb", false));
    EXPECT_FALSE(holds("A kettle\nboils", "Kettle", false));
    EXPECT_TRUE(holds("A kettle\nboils", "KETTLE", true));
    EXPECT_TRUE(holds("A KETTLE", "a kettle", true));
    EXPECT_FALSE(holds("kettl", "kettle", true));
    EXPECT_FALSE(holds("", "a", true));
    EXPECT_TRUE(holds("", "", false));
    EXPECT_TRUE(holds("any", "", false));
    // Bytes past ASCII are compared as they are: \xC3\x89 (É) is not \xC3\xA9 (é).
    EXPECT_FALSE(holds("caf\xC3\xA9", "CAF\xC3\x89", true));
    EXPECT_TRUE(holds("caf\xC3\xA9", "CAF\xC3\xA9", true));
    // '@' and '[' border the capitals, '`' and '{' the small letters: none is folded.
    EXPECT_FALSE(holds("`", "@", true));
    EXPECT_FALSE(holds("{", "[", true));
}

TEST(ascii_lower, folds_the_26_capitals_and_keeps_every_other_byte)
{
    for (unsigned byte = 0; byte <= 0xFF; ++byte) {
        const auto folded = ascii_lower(static_cast<unsigned char>(byte));
        if (byte >= 'A' && byte <= 'Z')
            EXPECT_EQ(static_cast<unsigned>(folded), byte - 'A' + 'a') << byte;
        else
            EXPECT_EQ(static_cast<unsigned>(folded), byte) << byte;
    }
}

}  // namespace
