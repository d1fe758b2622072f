// SPDX-License-Identifier: MIT
// What the built programs share on their command line: --help, --version, a
// process started without arguments, and a report that cannot reach standard output.
#include <gtest/gtest.h>

#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

// Runs the built tools with chosen arguments and compares exit status, standard output and
// standard error with exact expected text. A table with one row per tool feeds the loops over the
// tools, and its rows are also picked by position, so the order of the rows matters. Tests of
// refused command lines hand a row and a list of cases to one shared helper, which sets up a
// matching text and index, runs each case and checks that neither file changed. The last tests
// cover accepted command lines, which must give the right output, and output that cannot be
// written.
struct tool {
    const char* name;
    const char* path;
    // The exact text that follows a mistake on standard error. The tpbuild text has no newline at
    // its end and the other three have one, so a comparison with it must keep that difference.
    const char* usage;
    // The exit status expected when standard output cannot be written. It differs between tools,
    // so it is kept per row.
    int standard_output_status;
    const char* options;  // what --help shows after the line on what the tool does
};

// The order is relied on elsewhere: the command line tests take tools[0] to tools[3] as tpbuild,
// tpmix, tpcheck and tpshow, and missing_names runs parallel to it. A new row in the middle would
// pair tools with the wrong expectations.
const tool tools[] = {
    {"tpbuild", TPBUILD_PATH, "Usage: tpbuild <infile> <outfile>", 9,
     "Options, before the file names:\n"
     "  --force, -f  index <infile> even when it is shaped as a .tp file, and rebuild an\n"
     "               <outfile> that holds no index\n"
     "  --quiet, -q  no total on standard output\n"
     "  --wide       the wide layout (64-bit count and entries), whatever the text\n"
     "  --           the end of the options: the file names may begin with -\n"
     "  --help       this text, as the only argument\n"
     "  --version    the version, as the only argument\n"},
    {"tpmix", TPMIX_PATH, "Usage: tpmix <.tp file>\n", 7,
     "Options, before the file name (--seed=S is --seed S):\n"
     "  --full       a full shuffle, in which every order of the entries can come out\n"
     "  --seed S     draws made from S (0 to 18446744073709551615) instead of the clock or\n"
     "               the system's random source: the same S, the same mix, on every host\n"
     "  --quiet, -q  nothing on standard output\n"
     "  --           the end of the options: the file name may begin with -\n"
     "  --help       this text, as the only argument\n"
     "  --version    the version, as the only argument\n"},
    {"tpcheck", TPCHECK_PATH, "Usage: tpcheck <infile> <.tp file>\n", 5,
     "Options, before the file names:\n"
     "  --           the end of the options: the file names may begin with -\n"
     "  --help       this text, as the only argument\n"
     "  --version    the version, as the only argument\n"},
    {"tpshow", TPSHOW_PATH, "Usage: tpshow <infile> <.tp file> [<entry>]\n", 5,
     "Options, before the file names (--shorter=N is --shorter N, and so on):\n"
     "  --shorter N  only the strings of at most N bytes, their line ends counted\n"
     "  --longer N   only the strings of at least N bytes, their line ends counted\n"
     "  --match W    only the strings that hold the bytes W\n"
     "  --ignore-case, -i\n"
     "               with --match, A to Z taken for a to z\n"
     "  --equal      with random, each text equally likely, then each of its strings\n"
     "  --           the end of the options: the file names may begin with -\n"
     "  --help       this text, as the only argument\n"
     "  --version    the version, as the only argument\n"},
};

// The help text is checked from both ends: the usage line in front, the options at the back, and
// what is left between them must be the one line on what the tool does.
TEST(every_tool, prints_its_usage_and_purpose_on_help)
{
    for (const tool& t : tools) {
        const program_run run = run_program({t.path, "--help"});
        EXPECT_EQ(run.status, 0) << t.name;
        EXPECT_EQ(run.err, "");
        // On --help the usage line ends with a newline for every tool, so one is added for the row
        // whose text lacks it.
        const std::string usage
            = std::string(t.usage).ends_with("\n") ? t.usage : std::string(t.usage) + "\n";
        // An assertion that stops the test, as is the next one, because the lengths subtracted
        // below only cut out the purpose when both ends are really there.
        ASSERT_TRUE(run.out.starts_with(usage)) << run.out;
        ASSERT_TRUE(run.out.ends_with(t.options)) << run.out;
        const std::string purpose
            = run.out.substr(usage.size(), run.out.size() - usage.size() - std::string(t.options).size());
        // One line ending in a full stop: the first newline must also be the last character. For
        // "Mixes it.\n", 10 characters long, find gives 9, which is 10 - 1; a second line would
        // put the first newline earlier and fail.
        EXPECT_TRUE(purpose.ends_with(".\n") && purpose.find('\n') == purpose.size() - 1) << purpose;
    }
}

TEST(every_tool, prints_its_version)
{
    for (const tool& t : tools) {
        const program_run run = run_program({t.path, "--version"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // TPTOOLS_VERSION has to be a string literal, since it is joined to the literals around it
        // at compile time.
        EXPECT_EQ(run.out, std::string(t.name) + " (tptools) " TPTOOLS_VERSION "\n");
    }
}

// With as many arguments as the tool takes, so that the name is what the run reaches.
TEST(every_tool, takes_a_file_named_like_an_option_by_its_path)
{
    // Stays empty, so that opening ./--help in it must fail. The failure to open is the proof that
    // the word was taken as a file name and not as the option.
    const scratch_dir dir;
    struct named_run {
        std::vector<std::string> command;
        std::string message;
    };
    // The second line of each message, which gives the reason for the failed open; it is the same
    // for the three tools because they are given the same missing name.
    const std::string missing = missing_file_line("./--help");
    const named_run runs[] = {
        {{TPBUILD_PATH, "./--help", "out.tp"}, "input file open error: ./--help\n" + missing},
        {{TPMIX_PATH, "./--help"}, ".tp file open error: ./--help\n" + missing},
        {{TPCHECK_PATH, "./--help", "in.tp"}, "input file open error: ./--help\n" + missing},
    };
    for (const named_run& r : runs) {
        // The last argument is the directory the tool runs in, which the relative names need.
        // Status 2 sets a file that cannot be opened apart from a command line mistake, which
        // gives 1.
        const program_run run = run_program(r.command, {}, "/dev/null", dir.path.string());
        EXPECT_EQ(run.status, 2) << r.command[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, r.message);
    }
}

// Parallel to tools, one line per row in the same order. Each ends in a newline because the usage
// text is appended to it directly. A tool that takes a single file says "name", the others
// "names".
const char* const missing_names[]
    = {"missing file names: <infile> <outfile>\n", "missing file name: <.tp file>\n",
       "missing file names: <infile> <.tp file>\n", "missing file names: <infile> <.tp file>\n"};

// The argument list is empty here, without even the program's own name, so a tool that counts on a
// first argument being there would fail.
TEST(every_tool, started_without_arguments_names_the_missing_files_before_its_usage)
{
    SKIP_FOR_WINDOWS_PROGRAMS("execve");
    SKIP_FOR_EMULATED_PROGRAMS("QEMU hands every program at least its name");
    // Walks by index because two arrays are read in step, tools and missing_names.
    for (std::size_t k = 0; k < std::size(tools); ++k) {
        const program_run run = run_program_without_arguments(tools[k].path);
        EXPECT_EQ(run.status, 1) << tools[k].name;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string(missing_names[k]) + tools[k].usage);
    }
}

// The ordinary way to start a tool with nothing to work on. The expected status and text are the
// same as for the empty argument list, so the two tests together hold the tools to one behaviour.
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
    // What follows the tool's path, which the helper puts in front.
    std::vector<std::string> arguments;
    // The first line on standard error, without its newline. It may hold marks too, as a message
    // repeats the argument it was given: "invalid seed: %i" expects the full path of the index.
    std::string cause;
};

// Works on its own copy of the argument, so the case keeps its marks and can still be printed in
// short form when a check fails.
std::string with_files(std::string argument, const scratch_dir& dir)
{
    const std::pair<const char*, std::string> files[]
        = {{"%t", dir / "text"}, {"%i", dir / "text.tp"}, {"%n", dir / "new.tp"}};
    for (const auto& [mark, path] : files) {
        // Replaces each occurrence of a mark, two characters long, and then searches again from
        // the front. This ends only because the inserted path does not hold the mark itself, a
        // rule that the scratch directory's name has to keep.
        for (std::size_t at = argument.find(mark); at != std::string::npos; at = argument.find(mark))
            argument.replace(at, 2, path);
    }
    return argument;
}

// Used for all four tools. Each case must be refused on account of its command line alone, so the
// files are sound and the whole of standard error is compared, not just a part.
void expect_refused_command_lines(const tool& t, const std::vector<mistake_case>& cases)
{
    // One directory serves all the cases. That works because each case checks that the files are
    // as they were, so a case that changes something is reported under its own label.
    const scratch_dir dir;
    const std::string text = "first\fsecond\fthird";
    // Three strings parted by form feeds, given by where each starts: "first" takes bytes 0 to 4
    // and its separator byte 5, so "second" starts at 6; it ends at 11, its separator is at 12,
    // and "third" starts at 13.
    const std::string index = tp_file_bytes(3, {0, 6, 13});
    write_file(dir / "text", text);
    write_file(dir / "text.tp", index);
    for (const mistake_case& c : cases) {
        std::vector<std::string> command = {t.path};
        for (const std::string& argument : c.arguments)
            command.push_back(with_files(argument, dir));
        const program_run run = run_program(command);
        // The label shows the arguments with their marks, which is shorter than the paths and the
        // same on every run.
        const std::string what = std::string(t.name) + " " + testing::PrintToString(c.arguments);
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_EQ(run.out, "") << what;
        EXPECT_EQ(run.err, with_files(c.cause, dir) + "\n" + t.usage) << what;
        EXPECT_EQ(read_file(dir / "text"), text) << what;
        EXPECT_EQ(read_file(dir / "text.tp"), index) << what;
        // The two files written above and nothing else: a tool that created new.tp before it
        // noticed the mistake would fail here, even if it then reported the mistake correctly.
        EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"})) << what;
    }
}

// Options are case-sensitive and short ones cannot be joined, so --Quiet and -qf are unknown. A
// known option after a file name is called misplaced instead, unless -- came first: then -q is
// just one more name, and one too many.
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
                                     // Two arguments hold options as any other command line.
                                     {{"-q", "%t"}, "missing file name: <outfile>"},
                                     {{"--force", "%t"}, "missing file name: <outfile>"},
                                     {{"--", "%t"}, "missing file name: <outfile>"},
                                     {{"--fast", "%t"}, "unknown option: --fast"},
                                     {{"%t", "-q"}, "options go before the file names: -q"},
                                     {{"%t", "--"}, "options go before the file names: --"},
                                     {{"--help", "%t"}, "option stands alone: --help"},
                                     {{"--quiet=yes", "%t", "%n"}, "option takes no value: --quiet=yes"},
                                     {{"-f=1", "%t", "%n"}, "unknown option: -f=1"},
                                 });
}

// The word after --seed is taken as its value whatever it looks like, so with the number forgotten
// the file's path is named as an invalid seed. Only when nothing follows is the seed called
// missing. A seed is plain decimal: a sign, a 0x prefix or a trailing letter is refused.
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
            {{"--seed=", "%i"}, "invalid seed: "},
            {{"--seed=5x", "%i"}, "invalid seed: 5x"},
            {{"%i", "--seed=5"}, "options go before the file names: --seed=5"},
            {{"--full=yes", "%i"}, "option takes no value: --full=yes"},
            {{"--full"}, "missing file name: <.tp file>"},
            {{"-q"}, "missing file name: <.tp file>"},
            {{"--"}, "missing file name: <.tp file>"},
            {{"--fast"}, "unknown option: --fast"},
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

// tpcheck has no options of its own beyond the shared ones, so -q and --full are unknown even
// behind the file names, where another tool would call them misplaced. The shared -- is known, and
// is therefore called misplaced there.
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
                                     // Two arguments hold options as any other command line.
                                     {{"-q", "%t"}, "unknown option: -q"},
                                     {{"--", "%t"}, "missing file name: <.tp file>"},
                                     {{"%t", "-x"}, "unknown option: -x"},
                                     {{"%t", "--"}, "options go before the file names: --"},
                                     {{"--version", "%t"}, "option stands alone: --version"},
                                 });
}

// tpshow takes one or more pairs of files and then perhaps an entry, so the cases vary the number
// of names as well. A word such as -1 in the entry's place is read as an option first, and named
// as an unknown one. Options that select strings are refused beside an entry number.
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
            // Two or three arguments hold options as any other command line.
            {{"--equal", "%t"}, "missing file name: <.tp file>"},
            {{"-i", "%t", "%i"}, "-i goes with --match"},
            {{"--fast", "%t", "%i"}, "unknown option: --fast"},
            {{"--", "%t"}, "missing file name: <.tp file>"},
            {{"%t", "%i", "-1"}, "unknown option: -1"},
            {{"%t", "%i", "--equal"}, "options go before the file names: --equal"},
            {{"%t", "%i", "--"}, "options go before the file names: --"},
            // --name=value for an option with a value, and for no other.
            {{"--shorter=x", "%t", "%i"}, "invalid length: x"},
            {{"--longer=", "%t", "%i"}, "invalid length: "},
            {{"--shorter=5", "%t", "%i", "1"}, "--shorter does not go with an entry number: 1"},
            {{"--match=a", "%t", "%i", "1"}, "--match does not go with an entry number: 1"},
            {{"--equal=1", "%t", "%i", "random"}, "option takes no value: --equal=1"},
            {{"--ignore-case=yes", "--match", "a", "%t", "%i"}, "option takes no value: --ignore-case=yes"},
        });
}

// A word where the entry goes is a number, random or today; any other is named with the
// forms an entry takes, whatever the options and the number of pairs.
TEST(tpshow_command_line, names_a_word_that_is_no_entry_and_the_forms_an_entry_takes)
{
    // Filled in a loop, since the same words must be refused in several surroundings: 14 words in
    // 4 command lines each, and 2 cases more, make 58.
    std::vector<mistake_case> cases;
    // The words are near misses of the accepted forms: other case, spaces around, a part or an
    // extension of the word, a sign, hexadecimal, an exponent. The loop variable is a std::string
    // because the list holds plain literals, which + could not join.
    for (const std::string word : {"Random", "TODAY", "random ", " today", "today1", "rand", "tomorrow", "+1",
                                   " 1", "1 ", "0x1", "1e1", "", "one"}) {
        const std::string cause = "invalid entry: " + word + " (a number, random or today)";
        cases.push_back({{"%t", "%i", word}, cause});
        cases.push_back({{"%t", "%i", "%t", "%i", word}, cause});
        // The word itself is named, not --equal, although --equal would be refused with today or
        // with a number: a bad entry is reported before what the options go with.
        cases.push_back({{"--equal", "%t", "%i", word}, cause});
        cases.push_back({{"--shorter", "5", "--", "%t", "%i", word}, cause});
    }
    // After --, a word that begins with - is no option, and no entry either.
    cases.push_back({{"--", "%t", "%i", "-1"}, "invalid entry: -1 (a number, random or today)"});
    // A name left over after the pairs is where the entry goes.
    cases.push_back({{"%t", "%i", "%t"}, "invalid entry: %t (a number, random or today)"});
    // The cases added last hold a mark in their cause as well, which the helper fills in the same
    // way as in the arguments.
    expect_refused_command_lines(tools[3], cases);
}

// An option that would change nothing is named with what it goes with: --equal steers
// random alone, -i the words of --match. An entry number is named as before.
TEST(tpshow_command_line, names_an_option_that_would_change_nothing_and_what_it_goes_with)
{
    // The option is named in the spelling it was given, -i or --ignore-case. With -i and --equal
    // both out of place, the line names -i. Other selecting options such as --shorter do not make
    // up for the missing partner.
    expect_refused_command_lines(
        tools[3],
        {
            {{"--equal", "%t", "%i"}, "--equal goes with random"},
            {{"--equal", "%t", "%i", "today"}, "--equal goes with random"},
            {{"--equal", "%t", "%i", "%t", "%i"}, "--equal goes with random"},
            {{"--equal", "%t", "%i", "%t", "%i", "today"}, "--equal goes with random"},
            {{"--equal", "--shorter", "9", "%t", "%i", "today"}, "--equal goes with random"},
            {{"--equal", "%t", "%i", "0"}, "--equal does not go with an entry number: 0"},
            {{"-i", "%t", "%i"}, "-i goes with --match"},
            {{"-i", "%t", "%i", "random"}, "-i goes with --match"},
            {{"--ignore-case", "%t", "%i", "today"}, "--ignore-case goes with --match"},
            {{"-i", "--shorter", "9", "%t", "%i", "%t", "%i"}, "-i goes with --match"},
            {{"-i", "--equal", "%t", "%i", "today"}, "-i goes with --match"},
            {{"-i", "%t", "%i", "2"}, "-i does not go with an entry number: 2"},
        });
}

// Two dashes end the options of every tool, also of those that take none.
TEST(every_tool, takes_two_dashes_before_the_file_names)
{
    // The files really have names that begin with a dash, and the tools run inside this directory,
    // so that the bare name -text reaches them with nothing in front.
    const scratch_dir dir;
    write_file(dir / "-text", "first\fsecond");
    const program_run build
        = run_program({TPBUILD_PATH, "-q", "--", "-text", "-text.tp"}, {}, "/dev/null", dir.path.string());
    EXPECT_EQ(build.status, 0);
    EXPECT_EQ(build.out, "");
    // "first" and its separator take bytes 0 to 5, so the second string starts at 6. Reading the
    // file back shows that the name after -- was used as the output name.
    EXPECT_EQ(read_file(dir / "-text.tp"), tp_file_bytes(2, {0, 6}));
    const program_run check
        = run_program({TPCHECK_PATH, "--", "-text", "-text.tp"}, {}, "/dev/null", dir.path.string());
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "index matches its text: total strings 2, out of text order 0\n");
    // Entries count from 0, so entry 1 is the second string. The output is compared without a
    // newline at its end.
    const program_run one
        = run_program_with_raw_output({TPSHOW_PATH, "--", dir / "-text", dir / "-text.tp", "1"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "second");
    // Three arguments end their options as any other command line.
    const program_run three
        = run_program_with_raw_output({TPSHOW_PATH, "--", dir / "-text", dir / "-text.tp"});
    EXPECT_EQ(three.status, 0);
    EXPECT_EQ(three.err, "");
    EXPECT_EQ(three.out, "first\fsecond");
    // The other way to pass such a name: with ./ in front it no longer begins with a dash, so no
    // -- is needed.
    const program_run check_by_path
        = run_program({TPCHECK_PATH, "./-text", "./-text.tp"}, {}, "/dev/null", dir.path.string());
    EXPECT_EQ(check_by_path.status, 0);
    EXPECT_EQ(check_by_path.out, "index matches its text: total strings 2, out of text order 0\n");
}

// A known option is an option however short the command line, and a value may follow its
// option after `=`: each command line as its words say.
TEST(every_tool, reads_an_option_on_a_short_command_line_and_a_value_after_an_equals_sign)
{
    // A text of three strings with lengths 5, 6 and 5, so that a limit of 5 or 6 bytes parts the
    // middle one from the other two.
    const scratch_dir dir;
    write_file(dir / "t", "first\fsecond\fthird");
    const program_run built = run_program({TPBUILD_PATH, "-q", "--", dir / "t", dir / "t.tp"});
    EXPECT_EQ(built.status, 0);
    EXPECT_EQ(built.out, "");
    struct show_case {
        std::vector<std::string> words;  // `t` and `t.tp` stand for the pair's paths
        // Left empty where the result is drawn at random and cannot be given in advance.
        std::string out;
    };
    // Both limits include their own value: --shorter=5 keeps the strings of 5 bytes and --longer=6
    // the one of 6. "ir" occurs in "first" and "third" but not in "second", and IR finds the same
    // two only with -i. Strings that are kept come out with a form feed between them.
    const show_case cases[] = {
        {{"--", "t", "t.tp"}, "first\fsecond\fthird"},  {{"--", "t", "t.tp", "2"}, "third"},
        {{"--shorter=5", "t", "t.tp"}, "first\fthird"}, {{"--longer=6", "t", "t.tp"}, "second"},
        {{"--match=ir", "t", "t.tp"}, "first\fthird"},  {{"--match=IR", "-i", "t", "t.tp"}, "first\fthird"},
        {{"--equal", "t", "t.tp", "random"}, ""},  // any of the three, judged below
    };
    for (const show_case& c : cases) {
        std::vector<std::string> command = {TPSHOW_PATH};
        // Only a word that is exactly t or t.tp becomes a path; options and entries pass through
        // as they are.
        for (const std::string& word : c.words)
            command.push_back(word == "t" || word == "t.tp" ? dir / word : word);
        const program_run run = run_program_with_raw_output(command);
        const std::string what = testing::PrintToString(c.words);
        EXPECT_EQ(run.status, 0) << what;
        EXPECT_EQ(run.err, "") << what;
        if (!c.out.empty()) {
            EXPECT_EQ(run.out, c.out) << what;
        } else {
            // A random draw may give any of the three, so the check is that exactly one whole
            // string came out, with no separator.
            EXPECT_TRUE(run.out == "first" || run.out == "second" || run.out == "third")
                << what << ": " << run.out;
        }
    }
}

// Output may be buffered, so a failed write can show up only when it is flushed. A tool that
// ignored that would end with status 0 although nothing was written.
TEST(every_tool, a_version_that_cannot_be_written_is_a_failure)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/dev/full");
    for (const tool& t : tools) {
        // A shell is needed for the redirection. After the script, the second "sh" becomes $0 and
        // the tool's path $1, quoted so that spaces in it do no harm. The shell ends with the
        // status of the tool, its last command, and standard error is not redirected, so the
        // message can still be read.
        const program_run run = run_program({"sh", "-c", "\"$1\" --version > /dev/full", "sh", t.path});
        EXPECT_EQ(run.status, t.standard_output_status) << t.name;
        EXPECT_EQ(run.err, "write error on standard output\n");
    }
}

}  // namespace
