// SPDX-License-Identifier: MIT
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "test_support.h"
#include "tool_support.h"

namespace {

// Calls the helpers behind --help, --version and the check of standard output directly, handing
// them scratch streams where a program would pass its standard streams. A test lets the helper
// write, reads the stream's whole text with stream_text and closes it last, since a closed stream
// can no longer be read. Texts are compared whole, so a change of wording or spacing in a helper
// has to be made here too.
TEST(requested_info, only_as_the_only_argument)
{
    struct info_case {
        std::vector<const char*> arguments;
        info_request request;
    };
    // The one argument has to match exactly: "./--help" is left to be a file name, and the empty
    // list must give none rather than be read past its end.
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

TEST(standard_output_status, fails_with_its_message_when_a_write_to_the_stream_failed)
{
    // A stream open for reading only takes no writes: the error indicator is set.
    const scratch_dir dir;
    write_file(dir / "report", "");
    std::FILE* read_only = std::fopen((dir / "report").c_str(), "r");
    ASSERT_NE(read_only, nullptr);
    std::FILE* err = scratch_stream();
    std::fputs("total strings: 3\n", read_only);
    EXPECT_EQ(standard_output_status(read_only, err, 9), 9);
    EXPECT_EQ(stream_text(err), "write error on standard output\n");
    std::fclose(read_only);

    std::FILE* file = scratch_stream();
    std::fputs("total strings: 3\n", file);
    // The same err and the same 9 go in as before, so the 0 can come only from the state of the
    // stream.
    EXPECT_EQ(standard_output_status(file, err, 9), 0);
    std::fclose(file);
    std::fclose(err);
}

TEST(print_info, gives_the_usage_line_with_one_line_end_or_the_version)
{
    std::FILE* out = scratch_stream();
    std::FILE* err = scratch_stream();
    const tool_info x{"tool", "Usage: tool <x>", "Does x.\n", {}, "the end", 1, 9};
    const tool_info y{"tool", "Usage: tool <y>\n", "Does y.\n", {}, "the end", 1, 9};
    EXPECT_EQ(print_info(info_request::help, x, out, err), 0);
    EXPECT_EQ(print_info(info_request::help, y, out, err), 0);
    EXPECT_EQ(print_info(info_request::version, x, out, err), 0);
    const std::string tail = "  --           the end\n"
                             "  --help       this text, as the only argument\n"
                             "  --version    the version, as the only argument\n";
    // The three calls share one stream, so their texts stand in call order. The usage of x has no
    // line end and that of y has one, yet both come out with exactly one.
    EXPECT_EQ(stream_text(out),
              "Usage: tool <x>\nDoes x.\n" + tail + "Usage: tool <y>\nDoes y.\n" + tail + "tool (tptools) "
                  + TPTOOLS_VERSION + "\n");
    EXPECT_EQ(stream_text(err), "");
    std::fclose(out);
}

// An option's line: its names and value in a column of 13, a longer one on a line of its
// own; what it does from the 15th column, its further lines indented there too.
TEST(print_help, lays_out_each_option_from_its_form)
{
    // "--quiet, -q" is 11 characters and is padded to 13; "--ignore-case, -i" is 17, so its text
    // moves to the next line. The line feed in the text of --seed exercises the indent of further
    // lines.
    constexpr option_form options[] = {
        {"--seed", nullptr, "seed", nullptr, "S", "draws from S\nthe same S, the same mix"},
        {"--quiet", "-q", nullptr, nullptr, nullptr, "nothing"},
        {"--ignore-case", "-i", nullptr, nullptr, nullptr, "A for a"},
    };
    const tool_info info{"tool", "Usage: tool <x>\n", "Options:\n", options, "the end", 1, 9};
    std::FILE* out = scratch_stream();
    print_help(info, out);
    EXPECT_EQ(stream_text(out),
              "Usage: tool <x>\nOptions:\n"
              "  --seed S     draws from S\n"
              "               the same S, the same mix\n"
              "  --quiet, -q  nothing\n"
              "  --ignore-case, -i\n"
              "               A for a\n"
              "  --           the end\n"
              "  --help       this text, as the only argument\n"
              "  --version    the version, as the only argument\n");
    std::fclose(out);
}

}  // namespace
