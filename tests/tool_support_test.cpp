// SPDX-License-Identifier: MIT
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "test_support.h"
#include "tool_support.h"

namespace {

TEST(requested_info, only_as_the_only_argument)
{
    struct info_case {
        std::vector<const char*> arguments;
        info_request request;
    };
    const info_case cases[] = {
        {{"--help"}, info_request::help},
        {{"--version"}, info_request::version},
        {{"./--help"}, info_request::none},
        {{"--help", "x"}, info_request::none},
        {{"x", "--version"}, info_request::none},
        {{"-h"}, info_request::none},
        {{}, info_request::none},
    };
    for (const info_case& c : cases)
        EXPECT_EQ(requested_info(c.arguments), c.request) << c.arguments.size() << " arguments";
}

TEST(output_complete, fails_when_a_write_to_the_stream_failed)
{
    // A stream open for reading only takes no writes: the error indicator is set.
    const scratch_dir dir;
    write_file(dir / "report", "");
    std::FILE* read_only = std::fopen((dir / "report").c_str(), "r");
    ASSERT_NE(read_only, nullptr);
    std::fputs("total strings: 3\n", read_only);
    EXPECT_FALSE(output_complete(read_only));
    std::fclose(read_only);

    std::FILE* file = std::tmpfile();
    std::fputs("total strings: 3\n", file);
    EXPECT_TRUE(output_complete(file));
    std::fclose(file);
}

}  // namespace
