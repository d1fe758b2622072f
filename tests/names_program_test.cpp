// SPDX-License-Identifier: MIT
// File names in any script, as a user types them: each tool opens and creates the file so
// named, and a message shows the name byte for byte. On Windows the name travels as UTF-16
// from the command line to the file system, through a surrogate pair for a character past
// U+FFFF, and back to UTF-8 in a message written to a file or a pipe.
#include <gtest/gtest.h>

#include "mix_model.h"
#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

struct name_case {
    const char* script;
    std::string name;  // UTF-8
};

void PrintTo(const name_case& c, std::ostream* os)
{
    *os << c.script;
}

class names_in_any_script : public testing::TestWithParam<name_case> { };

// 100 strings of a few letters each.
std::string text_of_100_strings()
{
    std::string text;
    for (int k = 0; k < 100; ++k)
        text += (k == 0 ? "" : "\f") + std::string("string ") + std::to_string(k);
    return text;
}

TEST_P(names_in_any_script, build_mix_and_check_a_text_so_named)
{
    const std::int64_t clock = 1700000042;
    const scratch_dir dir;
    const std::string text = dir / (GetParam().name + ".txt");
    const std::string tp_file = dir / (GetParam().name + ".tp");
    write_file(text, text_of_100_strings());

    const program_run build = run_program({tpbuild, text, tp_file});
    EXPECT_EQ(build.status, 0);
    EXPECT_EQ(build.err, "");
    EXPECT_EQ(build.out, "total strings: 100\n");
    ASSERT_TRUE(file_exists(tp_file));
    const std::vector<std::uint32_t> in_order = tp_file_entries(read_file(tp_file));
    ASSERT_EQ(in_order.size(), 100U);

    const program_run mix = run_program({tpmix, tp_file}, clock_standing_at(clock));
    EXPECT_EQ(mix.status, 0);
    EXPECT_EQ(mix.err, "");
    const std::vector<std::uint32_t> mixed = model_mix(in_order, clock).entries;
    EXPECT_EQ(tp_file_entries(read_file(tp_file)), mixed);

    unsigned moved = 0;
    for (std::size_t k = 0; k < mixed.size(); ++k)
        moved += mixed[k] != in_order[k] ? 1U : 0U;
    const program_run check = run_program({tpcheck, text, tp_file});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.out,
              "index matches its text: total strings 100, out of text order " + std::to_string(moved) + "\n");
}

TEST_P(names_in_any_script, a_missing_file_is_named_as_typed)
{
    const scratch_dir dir;
    const std::string missing = dir / (GetParam().name + ".txt");
    write_file(dir / "text", "A\fB");
    write_file(dir / "text.tp", tp_file_bytes(2, {0, 2}));

    const program_run build = run_program({tpbuild, missing, dir / "out.tp"});
    EXPECT_EQ(build.status, 2);
    EXPECT_EQ(build.err, "input file open error: " + missing + "\n" + missing_file_line(missing));
    EXPECT_FALSE(file_exists(dir / "out.tp"));

    const program_run mix = run_program({tpmix, missing});
    EXPECT_EQ(mix.status, 2);
    EXPECT_EQ(mix.err, ".tp file open error: " + missing + "\n" + missing_file_line(missing));
    EXPECT_FALSE(file_exists(missing));

    const program_run check_text = run_program({tpcheck, missing, dir / "text.tp"});
    EXPECT_EQ(check_text.status, 2);
    EXPECT_EQ(check_text.err, "input file open error: " + missing + "\n" + missing_file_line(missing));

    const program_run check_tp = run_program({tpcheck, dir / "text", missing});
    EXPECT_EQ(check_tp.status, 2);
    EXPECT_EQ(check_tp.err, ".tp file open error: " + missing + "\n" + missing_file_line(missing));
}

// An output name in another script is refused by that name too: the output is the input.
TEST_P(names_in_any_script, an_output_that_is_the_input_is_named_as_typed)
{
    const scratch_dir dir;
    const std::string text = dir / GetParam().name;
    write_file(text, "A\fB");
    const program_run run = run_program({tpbuild, text, text});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "output file is the input file: " + text + "\n");
    EXPECT_EQ(read_file(text), "A\fB");
}

INSTANTIATE_TEST_SUITE_P(
    scripts, names_in_any_script,
    testing::Values(name_case{"Cyrillic", "Цитаты"}, name_case{"CJK", "引用"},
                    // U+1F4DC, past the Basic Multilingual Plane: a surrogate pair in UTF-16.
                    name_case{"emoji", "sayings \xF0\x9F\x93\x9C"},
                    name_case{"mixed", "Цитаты 引用 \xF0\x9F\x98\x80 été"}),
    [](const testing::TestParamInfo<name_case>& param_info) { return std::string(param_info.param.script); });

// On a terminal, a Windows program writes to a console, which shows a name outside its
// code page only through the wide call; bytes written to it would show in its code page
// instead. Wine 8's console passes each half of a surrogate pair to the terminal on its
// own, as U+FFFD, so a name past U+FFFF is checked there only in a file or a pipe.
TEST(names_on_a_terminal, a_missing_file_is_named_as_typed)
{
    const scratch_dir dir;
    std::vector<std::string> names = {"Цитаты", "引用", "Цитаты 引用 été"};
    if (!programs_are_windows_programs())
        names.emplace_back("sayings \xF0\x9F\x93\x9C");
    for (const std::string& name : names) {
        const std::string missing = dir / (name + ".txt");
        const program_run run = run_program_on_terminal({tpbuild, missing, dir / "out.tp"});
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_EQ(terminal_text(run.out),
                  "input file open error: " + missing + "\n" + missing_file_line(missing))
            << name;
        EXPECT_FALSE(file_exists(dir / "out.tp"));
    }
}

}  // namespace
