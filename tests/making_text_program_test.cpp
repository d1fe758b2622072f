// SPDX-License-Identifier: MIT
// The README's "Making a text" as a user would follow it: each of its shell sessions is
// run command by command through sh, with the built tools first on PATH, and the
// session, each command after "$ " and what it printed, must stand in the README word
// for word. The bundled example is held to the layout that section recommends.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "test_programs.h"
#include "test_support.h"

namespace {

const char* const tpbuild = TPBUILD_PATH;
const char* const tpcheck = TPCHECK_PATH;
constexpr const char* readme_path = TP_SOURCE_DIR "/README.md";
constexpr const char* example_path = TP_SOURCE_DIR "/examples/sayings.txt";

struct session {
    const char* name;
    std::vector<std::string> before;  // run first, not shown in the README
    std::vector<std::string> commands;
    std::string text;  // text.txt at the end
};

std::vector<session> sessions()
{
    return {
        {"one string per line",
         {},
         {R"(printf 'first\nsecond\nthird\n' > lines.txt)",
          R"(awk 'NR > 1 { printf "\f" } { print }' lines.txt > text.txt)", "tpbuild text.txt text.tp",
          "tpcheck text.txt text.tp", "tpshow text.txt text.tp 2"},
         "first\n\fsecond\n\fthird\n"},
        {"paragraphs",
         {},
         {R"(printf 'A first paragraph\nof two lines.\n\n\nA second one.\n\nThe third\nand last.\n' > paragraphs.txt)",
          R"(awk 'BEGIN { RS = "" } NR > 1 { printf "\f" } { print }' paragraphs.txt > text.txt)",
          "tpbuild text.txt text.tp", "tpshow text.txt text.tp 0"},
         "A first paragraph\nof two lines.\n\fA second one.\n\fThe third\nand last.\n"},
        {"a form feed after the last string",
         {R"(printf 'first\nsecond\nthird\n' > lines.txt)"},
         {R"(tr '\n' '\f' < lines.txt > text.txt)", "tpbuild text.txt text.tp", "tpcheck text.txt text.tp",
          "tpshow text.txt text.tp 3", "echo $?"},
         "first\fsecond\fthird\f"},
        {"a form feed on a line of its own",
         {},
         {R"(printf 'first\n\f\nsecond\n\f\nthird\n' > own.txt)", "tpbuild own.txt own.tp",
          "tpcheck own.txt own.tp", "tpshow own.txt own.tp 1 | od -c",
          R"(awk '$0 == "\f" { separate = 1; next } separate { printf "\f"; separate = 0 } { print }' own.txt > text.txt)",
          "tpbuild text.txt text.tp", "tpshow text.txt text.tp 1"},
         "first\n\fsecond\n\fthird\n"},
    };
}

// A session by its name in the test's output.
void PrintTo(const session& s, std::ostream* out)
{
    *out << s.name;
}

// PATH with the directory of the tools under test first: the built programs, or the
// launchers that hand them to QEMU.
std::string path_to_tools()
{
    const char* path = std::getenv("PATH");
    return "PATH=" + std::filesystem::path(tpbuild).parent_path().string() + ":"
        + (path != nullptr ? path : "");
}

// A command as the README shows it and as sh runs it; what it printed is returned.
std::string run_in_shell(const scratch_dir& dir, const std::string& command)
{
    const program_run run
        = run_program({"sh", "-c", command}, {path_to_tools()}, "/dev/null", dir.path.string());
    EXPECT_EQ(run.status, 0) << command;
    EXPECT_EQ(run.err, "") << command;
    return run.out;
}

class readme_session : public testing::TestWithParam<session> { };

TEST_P(readme_session, prints_what_the_readme_shows)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a POSIX shell runs the README's commands");
    const session& s = GetParam();
    const scratch_dir dir;
    for (const std::string& command : s.before)
        run_in_shell(dir, command);
    std::string transcript;
    for (const std::string& command : s.commands)
        transcript += "$ " + command + "\n" + run_in_shell(dir, command);
    EXPECT_EQ(read_file(dir / "text.txt"), s.text);
    EXPECT_NE(read_file(readme_path).find("```\n" + transcript + "```\n"), std::string::npos)
        << "not in the README as it runs:\n"
        << transcript;
}

INSTANTIATE_TEST_SUITE_P(making_a_text, readme_session, testing::ValuesIn(sessions()),
                         [](const testing::TestParamInfo<session>& param_info) {
                             return test_name(param_info.param.name);
                         });

// The strings of a text, found by their form feeds.
std::vector<std::string> sayings_in(const std::string& text)
{
    std::vector<std::string> sayings;
    std::size_t start = 0;
    for (std::size_t end = text.find('\f'); end != std::string::npos; end = text.find('\f', start)) {
        sayings.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    sayings.push_back(text.substr(start));
    return sayings;
}

// Each saying ends with its own line end and has one inside; none begins with one, and
// no form feed follows the last.
TEST(bundled_example, is_laid_out_as_the_readme_recommends)
{
    const std::vector<std::string> sayings = sayings_in(read_file(example_path));
    EXPECT_EQ(sayings.size(), 37U);
    for (const std::string& saying : sayings) {
        EXPECT_TRUE(saying.ends_with("\n")) << saying;
        EXPECT_FALSE(saying.starts_with("\n")) << saying;
        EXPECT_NE(saying.find('\n'), saying.size() - 1) << "no line end inside: " << saying;
        EXPECT_EQ(saying.find('\r'), std::string::npos) << saying;
    }
}

// The README shows the example's first lines, each form feed as ^L, and one saying as
// tpshow prints it.
TEST(bundled_example, is_shown_in_the_readme_as_it_is)
{
    const std::string example = read_file(example_path);
    const std::string readme = read_file(readme_path);
    std::string opening;
    std::size_t line_start = 0;
    for (int line = 0; line < 5; ++line) {
        const std::size_t end = example.find('\n', line_start) + 1;
        opening += example.substr(line_start, end - line_start);
        line_start = end;
    }
    std::string shown;
    for (const char c : opening)
        shown += c == '\f' ? std::string("^L") : std::string(1, c);
    EXPECT_NE(readme.find("```\n" + shown + "```\n"), std::string::npos) << shown;
    bool a_saying_is_shown = false;
    for (const std::string& saying : sayings_in(example))
        a_saying_is_shown = a_saying_is_shown || readme.find("```\n" + saying + "```\n") != std::string::npos;
    EXPECT_TRUE(a_saying_is_shown);
}

TEST(bundled_example, is_indexed_and_checked_by_the_tools)
{
    const scratch_dir dir;
    const program_run build = run_program({tpbuild, example_path, dir / "sayings.tp"});
    EXPECT_EQ(build.status, 0);
    EXPECT_EQ(build.out, "total strings: 37\n");
    const program_run check = run_program({tpcheck, example_path, dir / "sayings.tp"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "index matches its text: total strings 37, out of text order 0\n");
}

}  // namespace
