// SPDX-License-Identifier: MIT
// What the built programs share on their command line: --help, --version, a
// process started without arguments, and a report that cannot reach standard output.
#include <gtest/gtest.h>

#include "program_fixtures.h"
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
    {"tpbuild", TPBUILD_PATH, "Usage: tpbuild <infile> <outfile>", 9,
     "Options, before the file names (a command line of two arguments is the two names):\n"
     "  --force, -f  index <infile> even when it is shaped as a .tp file, and rebuild an\n"
     "               <outfile> that holds no index\n"
     "  --quiet, -q  no total on standard output\n"
     "  --wide       the wide layout (64-bit count and entries), whatever the text\n"
     "  --           the end of the options: the file names may begin with -\n"
     "  --help       this text, as the only argument\n"
     "  --version    the version, as the only argument\n"},
    {"tpmix", TPMIX_PATH, "Usage: tpmix <.tp file>\n", 7,
     "Options, before the file name (a command line of one argument is the file name):\n"
     "  --full       a full shuffle, in which every order of the entries can come out\n"
     "  --seed S     draws made from S (0 to 18446744073709551615) instead of the clock or\n"
     "               the system's random source: the same S, the same mix, on every host\n"
     "  --quiet, -q  nothing on standard output\n"
     "  --           the end of the options: the file name may begin with -\n"
     "  --help       this text, as the only argument\n"
     "  --version    the version, as the only argument\n"},
    {"tpcheck", TPCHECK_PATH, "Usage: tpcheck <infile> <.tp file>\n", 5,
     "Options, before the file names (a command line of two arguments is the two names):\n"
     "  --           the end of the options: the file names may begin with -\n"
     "  --help       this text, as the only argument\n"
     "  --version    the version, as the only argument\n"},
    {"tpshow", TPSHOW_PATH, "Usage: tpshow <infile> <.tp file> [<entry>]\n", 5,
     "Options, before the file names (a command line of two or three arguments is names alone):\n"
     "  --shorter N  only the strings of at most N bytes, their line ends counted\n"
     "  --longer N   only the strings of at least N bytes, their line ends counted\n"
     "  --match W    only the strings that hold the bytes W\n"
     "  --ignore-case, -i\n"
     "               with --match, A to Z taken for a to z\n"
     "  --equal      random: each text equally likely, then each of its strings\n"
     "  --           the end of the options: the file names may begin with -\n"
     "  --help       this text, as the only argument\n"
     "  --version    the version, as the only argument\n"},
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
        std::string message;
    };
    const std::string missing = missing_file_line("./--help");
    const named_run runs[] = {
        {{TPBUILD_PATH, "./--help", "out.tp"}, "input file open error: ./--help\n" + missing},
        {{TPMIX_PATH, "./--help"}, ".tp file open error: ./--help\n" + missing},
        {{TPCHECK_PATH, "./--help", "in.tp"}, "input file open error: ./--help\n" + missing},
    };
    for (const named_run& r : runs) {
        const program_run run = run_program(r.command, {}, "/dev/null", dir.path.string());
        EXPECT_EQ(run.status, 2) << r.command[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, r.message);
    }
}

const char* const missing_names[]
    = {"missing file names: <infile> <outfile>\n", "missing file name: <.tp file>\n",
       "missing file names: <infile> <.tp file>\n", "missing file names: <infile> <.tp file>\n"};

TEST(every_tool, started_without_arguments_names_the_missing_files_before_its_usage)
{
    SKIP_FOR_WINDOWS_PROGRAMS("execve");
    SKIP_FOR_EMULATED_PROGRAMS("QEMU hands every program at least its name");
    for (std::size_t k = 0; k < std::size(tools); ++k) {
        const program_run run = run_program_without_arguments(tools[k].path);
        EXPECT_EQ(run.status, 1) << tools[k].name;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string(missing_names[k]) + tools[k].usage);
    }
}

TEST(every_tool, started_with_its_name_alone_names_the_missing_files_before_its_usage)
{
    for (std::size_t k = 0; k < std::size(tools); ++k) {
        const program_run run = run_program({tools[k].path});
        EXPECT_EQ(run.status, 1) << tools[k].name;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string(missing_names[k]) + tools[k].usage);
    }
}

// A mistake on the command line: the line that names it, then the usage line, status 1,
// and no file written or changed. `%t` stands for the text, `%i` for its index, `%n` for
// a name that nothing has.
struct mistake_case {
    std::vector<std::string> arguments;
    std::string cause;
};

std::string with_files(std::string argument, const scratch_dir& dir)
{
    const std::pair<const char*, std::string> files[]
        = {{"%t", dir / "text"}, {"%i", dir / "text.tp"}, {"%n", dir / "new.tp"}};
    for (const auto& [mark, path] : files) {
        for (std::size_t at = argument.find(mark); at != std::string::npos; at = argument.find(mark))
            argument.replace(at, 2, path);
    }
    return argument;
}

void expect_refused_command_lines(const tool& t, const std::vector<mistake_case>& cases)
{
    const scratch_dir dir;
    const std::string text = "first\fsecond\fthird";
    const std::string index = tp_file_bytes(3, {0, 6, 13});
    write_file(dir / "text", text);
    write_file(dir / "text.tp", index);
    for (const mistake_case& c : cases) {
        std::vector<std::string> command = {t.path};
        for (const std::string& argument : c.arguments)
            command.push_back(with_files(argument, dir));
        const program_run run = run_program(command);
        const std::string what = std::string(t.name) + " " + testing::PrintToString(c.arguments);
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_EQ(run.out, "") << what;
        EXPECT_EQ(run.err, with_files(c.cause, dir) + "\n" + t.usage) << what;
        EXPECT_EQ(read_file(dir / "text"), text) << what;
        EXPECT_EQ(read_file(dir / "text.tp"), index) << what;
        EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"})) << what;
    }
}

TEST(tpbuild_command_line, names_each_mistake_before_the_usage_line)
{
    expect_refused_command_lines(tools[0],
                                 {
                                     {{"--fast", "%t", "%n"}, "unknown option: --fast"},
                                     {{"--Quiet", "%t", "%n"}, "unknown option: --Quiet"},
                                     {{"-F", "%t", "%n"}, "unknown option: -F"},
                                     {{"-qf", "%t", "%n"}, "unknown option: -qf"},
                                     {{"%t", "%n", "-q"}, "options go before the file names: -q"},
                                     {{"%t", "%n", "--force"}, "options go before the file names: --force"},
                                     {{"%t", "-f", "%n"}, "options go before the file names: -f"},
                                     {{"-q", "%t", "%n", "extra"}, "too many arguments: extra"},
                                     {{"%t", "%n", "extra"}, "too many arguments: extra"},
                                     {{"--", "%t", "%n", "-q"}, "too many arguments: -q"},
                                     {{"%t"}, "missing file name: <outfile>"},
                                     {{"-q", "-f", "%t"}, "missing file name: <outfile>"},
                                     {{"--quiet", "--", "%t"}, "missing file name: <outfile>"},
                                     {{"-q"}, "missing file names: <infile> <outfile>"},
                                     {{"--help", "%t", "%n"}, "option stands alone: --help"},
                                     {{"%t", "%n", "--version"}, "option stands alone: --version"},
                                 });
}

TEST(tpmix_command_line, names_each_mistake_before_the_usage_line)
{
    expect_refused_command_lines(
        tools[1],
        {
            {{"%i", "--full"}, "options go before the file names: --full"},
            {{"%i", "-q"}, "options go before the file names: -q"},
            {{"--full", "%i", "--seed", "5"}, "options go before the file names: --seed"},
            {{"--seed", "abc", "%i"}, "invalid seed: abc"},
            {{"--seed", "-5", "%i"}, "invalid seed: -5"},
            {{"--seed", "0x10", "%i"}, "invalid seed: 0x10"},
            {{"--seed", "%i"}, "invalid seed: %i"},
            {{"--seed=5", "%i"}, "unknown option: --seed=5"},
            {{"-s", "5", "%i"}, "unknown option: -s"},
            {{"--Full", "%i"}, "unknown option: --Full"},
            {{"--fast", "%i"}, "unknown option: --fast"},
            {{"-f", "%i"}, "unknown option: -f"},
            {{"--full", "--seed"}, "missing seed after --seed"},
            {{"--full", "%i", "%i"}, "too many arguments: %i"},
            {{"--", "%i", "-q"}, "too many arguments: -q"},
            {{"-q", "--full"}, "missing file name: <.tp file>"},
            {{"--version", "%i"}, "option stands alone: --version"},
        });
}

TEST(tpcheck_command_line, names_each_mistake_before_the_usage_line)
{
    expect_refused_command_lines(tools[2],
                                 {
                                     {{"%t", "%i", "extra"}, "too many arguments: extra"},
                                     {{"--", "%t", "%i", "-q"}, "too many arguments: -q"},
                                     {{"--fast", "%t", "%i"}, "unknown option: --fast"},
                                     {{"-q", "%t", "%i"}, "unknown option: -q"},
                                     {{"%t", "%i", "--full"}, "unknown option: --full"},
                                     {{"%t", "--", "%i"}, "options go before the file names: --"},
                                     {{"%t"}, "missing file name: <.tp file>"},
                                     {{"--help", "%t", "%i"}, "option stands alone: --help"},
                                 });
}

TEST(tpshow_command_line, names_each_mistake_before_the_usage_line)
{
    expect_refused_command_lines(
        tools[3],
        {
            {{"--shorter", "x", "%t", "%i"}, "invalid length: x"},
            {{"--match", "w", "%t", "%i", "0"}, "--match does not go with an entry number: 0"},
            {{"%t", "%i", "%t", "%i", "-i"}, "options go before the file names: -i"},
            {{"--fast", "%t", "%i", "0"}, "unknown option: --fast"},
            {{"%t", "%i", "0", "--full"}, "unknown option: --full"},
            {{"%t"}, "missing file name: <.tp file>"},
            {{"--version", "%t", "%i", "0"}, "option stands alone: --version"},
        });
}

// Two dashes end the options of every tool, also of those that take none.
TEST(every_tool, takes_two_dashes_before_the_file_names)
{
    const scratch_dir dir;
    write_file(dir / "-text", "first\fsecond");
    const program_run build
        = run_program({TPBUILD_PATH, "-q", "--", "-text", "-text.tp"}, {}, "/dev/null", dir.path.string());
    EXPECT_EQ(build.status, 0);
    EXPECT_EQ(build.out, "");
    EXPECT_EQ(read_file(dir / "-text.tp"), tp_file_bytes(2, {0, 6}));
    const program_run check
        = run_program({TPCHECK_PATH, "--", "-text", "-text.tp"}, {}, "/dev/null", dir.path.string());
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "index matches its text: total strings 2, out of text order 0\n");
    const program_run one
        = run_program_with_raw_output({TPSHOW_PATH, "--", dir / "-text", dir / "-text.tp", "1"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "second");
    // Three arguments are names, as they were before: the text is named --.
    const program_run three
        = run_program_with_raw_output({TPSHOW_PATH, "--", dir / "-text", dir / "-text.tp"});
    EXPECT_EQ(three.status, 2);
    EXPECT_EQ(three.err, "input file open error: --\n" + missing_file_line("--"));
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
