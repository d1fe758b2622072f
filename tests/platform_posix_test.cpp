// SPDX-License-Identifier: MIT
#include <array>
#include <gtest/gtest.h>

#include "program_arguments.h"

namespace {

TEST(program_arguments, leaves_out_the_name_and_takes_a_process_started_without_one)
{
    std::array<char, 8> name{"tpmix"};
    std::array<char, 8> file{"x.tp"};
    std::array<char*, 3> argv = {name.data(), file.data(), nullptr};
    const auto arguments = program_arguments(2, argv.data());
    ASSERT_EQ(arguments.size(), 1U);
    EXPECT_STREQ(arguments[0], "x.tp");

    std::array<char*, 1> empty = {nullptr};
    EXPECT_TRUE(program_arguments(0, empty.data()).empty());
    EXPECT_TRUE(program_arguments(0, nullptr).empty());
}

}  // namespace
