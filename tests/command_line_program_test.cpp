// SPDX-License-Identifier: MIT
// What the built programs share on their command line: --help, --version, a
// process started without arguments, and a report that cannot reach standard output.
#include <gtest/gtest.h>

#include "test_programs.h"
#include "test_support.h"

namespace {

struct tool {
    const char* name;
    const char* path;
    const char* usage;
    int standard_output_status;
    const char* options;  // what --help shows after the line on what the tool does
};

const tool tools[] = {
    {"tpbuild", TPBUILD_PATH, "Usage: tpbuild <infile> <outfile>", 9, ""},
    {"tpmix", TPMIX_PATH, "Usage: tpmix <.tp file>\n", 7,
     "Options, before the file name:\n"
     "  --full     a full shuffle, in which every order of the entries can come out\n"
     "  --seed S   draws made from S (0 to 18446744073709551615) instead of the clock or\n"
     "             the system's random source: the same S, the same mix, on every host\n"
     "  --quiet, -q  nothing on standard output\n"},
    {"tpcheck", TPCHECK_PATH, "Usage: tpcheck <infile> <.tp file>\n", 5, ""},
    {"tpshow", TPSHOW_PATH, "Usage: tpshow <infile> <.tp file> [<entry>]\n", 5, ""},
};

TEST(every_tool, prints_its_usage_and_purpose_on_help)
{
    for (const tool& t : tools) {
        const program_run run = run_program({t.path, "--help"});
        EXPECT_EQ(run.status, 0) << t.name;
        EXPECT_EQ(run.err, "");
        const std::string usage
            = std::string(t.usage).ends_with("\n") ? t.usage : std::string(t.usage) + "\n";
        ASSERT_TRUE(run.out.starts_with(usage)) << run.out;
        ASSERT_TRUE(run.out.ends_with(t.options)) << run.out;
        const std::string purpose
            = run.out.substr(usage.size(), run.out.size() - usage.size() - std::string(t.options).size());
        EXPECT_TRUE(purpose.ends_with(".\n") && purpose.find('\n') == purpose.size() - 1) << purpose;
    }
}

TEST(every_tool, prints_its_version)
{
    for (const tool& t : tools) {
        const program_run run = run_program({t.path, "--version"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, std::string(t.name) + " (tptools) " TPTOOLS_VERSION "\n");
    }
}

// With as many arguments as the tool takes, so that the name is what the run reaches.
TEST(every_tool, takes_a_file_named_like_an_option_by_its_path)
{
    const scratch_dir dir;
    struct named_run {
        std::vector<std::string> command;
        const char* message;
    };
    const named_run runs[] = {
        {{TPBUILD_PATH, "./--help", "out.tp"}, "input file open error: ./--help\n"},
        {{TPMIX_PATH, "./--help"}, ".tp file open error: ./--help\n"},
        {{TPCHECK_PATH, "./--help", "in.tp"}, "input file open error: ./--help\n"},
    };
    for (const named_run& r : runs) {
        const program_run run = run_program(r.command, {}, "/dev/null", dir.path.string());
        EXPECT_EQ(run.status, 2) << r.command[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, r.message);
    }
}

TEST(every_tool, started_without_arguments_prints_its_usage)
{
    SKIP_FOR_WINDOWS_PROGRAMS("execve");
    SKIP_FOR_EMULATED_PROGRAMS("QEMU hands every program at least its name");
    for (const tool& t : tools) {
        const program_run run = run_program_without_arguments(t.path);
        EXPECT_EQ(run.status, 1) << t.name;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, t.usage);
    }
}

TEST(every_tool, a_version_that_cannot_be_written_is_a_failure)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/dev/full");
    for (const tool& t : tools) {
        const program_run run = run_program({"sh", "-c", "\"$1\" --version > /dev/full", "sh", t.path});
        EXPECT_EQ(run.status, t.standard_output_status) << t.name;
        EXPECT_EQ(run.err, "write error on standard output\n");
    }
}

}  // namespace
