// SPDX-License-Identifier: MIT
// The built tpshow as a user meets it: standard output, standard error and exit status
// compared exactly, and both files as they were after every run. What it should print is
// worked out here by a plain reading of the text: split at every form feed. A mixed
// index is read back after tpmix, so the mix runs on the real clock.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

std::vector<std::string> strings_of(const std::string& text)
{
    // Starting from one empty string makes the result one longer than the number of form feeds: an
    // empty text gives one empty string, "a\f" gives "a" and "". It also means strings.back() has
    // an element from the first byte on.
    std::vector<std::string> strings(1);
    for (const char c : text) {
        if (c == '\f')
            strings.emplace_back();
        else
            strings.back().push_back(c);
    }
    return strings;
}

// Its strings go out as they are, on Windows too.
program_run run_show(const std::vector<std::string>& command, const std::string& input_path = "/dev/null")
{
    return run_program_with_raw_output(command, input_path);
}

// Follows the line with the cause when the command line itself is refused, with status 1. It is a
// plain pointer, so joining it to another literal needs a std::string on one side.
constexpr const char* usage_line = "Usage: tpshow <infile> <.tp file> [<entry>]\n";

// The argument is quoted as typed, so "010" against ten strings gives "no entry 010 in an index of
// 10 strings". The plural is fixed: right for a count of 0, but a count of 1 needs its message
// written out.
std::string no_entry(const std::string& argument, unsigned count)
{
    return "no entry " + argument + " in an index of " + std::to_string(count) + " strings\n";
}

// Runs tpshow on a text and a .tp file written for it, and checks that neither changed.
program_run show(const scratch_dir& dir, const std::string& text, const std::string& tp_file,
                 const std::vector<std::string>& entry = {})
{
    // Both files are written anew on each call, so one directory can serve a whole loop of cases.
    write_file(dir / "text", text);
    write_file(dir / "text.tp", tp_file);
    std::vector<std::string> command = {tpshow, dir / "text", dir / "text.tp"};
    // An empty list adds no argument and asks for every string. A list holding "" is another
    // matter: it passes an empty argument, which tpshow refuses as an invalid entry.
    command.insert(command.end(), entry.begin(), entry.end());
    program_run run = run_show(command);
    // These are EXPECTs, so a changed file is reported and the caller still gets the run to
    // compare.
    EXPECT_EQ(read_file(dir / "text"), text);
    EXPECT_EQ(read_file(dir / "text.tp"), tp_file);
    return run;
}

// The sizes are compared first and the bytes inside a plain bool, so a mismatch prints two numbers
// and a short message instead of both strings, which can be 48 MiB long here.
void expect_shown(const program_run& run, const std::string& out)
{
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.size(), out.size());
    EXPECT_TRUE(run.out == out) << "the bytes differ";
}

std::string every_byte_value()
{
    std::string text;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end. Value 12 is the form feed itself, so this text holds two strings: bytes 0 to 11 and
    // bytes 13 to 255.
    for (int value = 0; value < 256; ++value)
        text.push_back(static_cast<char>(value));
    return text;
}

// `what` becomes the name of the test through test_name, and GoogleTest wants names that differ
// within a suite, so a new case needs wording of its own.
struct edge_text {
    const char* what;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failure would print the raw bytes of the struct in place of the case's name.
void PrintTo(const edge_text& c, std::ostream* os)
{
    *os << c.what;
}

class tpshow_edge_texts : public testing::TestWithParam<edge_text> { };

// Every string, and the first, middle and last entry, through the index tpbuild writes
// and through that index after tpmix.
TEST_P(tpshow_edge_texts, show_every_string_and_single_entries_of_fresh_and_mixed_indexes)
{
    const std::string& text = GetParam().text;
    const scratch_dir dir;
    write_file(dir / "text", text);
    ASSERT_EQ(run_program({tpbuild, dir / "text", dir / "text.tp"}).status, 0);
    // The fresh index has to come first: tpmix rewrites text.tp in place, and the second round
    // reads that same file.
    for (const bool mixed : {false, true}) {
        if (mixed) {
            ASSERT_EQ(run_program({tpmix, dir / "text.tp"}).status, 0);
        }
        // The order after a mix cannot be foretold, so the table is read back from the file and
        // the expected output is worked out from the text through it.
        const std::vector<std::uint32_t> entries = tp_file_entries(read_file(dir / "text.tp"));
        // Stops the test before the indexing below: with no entries, entries.size() - 1 would wrap
        // round, and entries[k] would read past the end.
        ASSERT_EQ(entries.size(), strings_of(text).size());
        SCOPED_TRACE(mixed ? "mixed" : "fresh");
        expect_shown(run_show({tpshow, dir / "text", dir / "text.tp"}), strings_through(text, entries));
        // For the four strings of "\f\f\f" these are entries 0, 2 and 3. With a single string all
        // three are entry 0, which is merely shown three times.
        for (const std::size_t k : {std::size_t{0}, entries.size() / 2, entries.size() - 1}) {
            const program_run one = run_show({tpshow, dir / "text", dir / "text.tp", std::to_string(k)});
            expect_shown(one, string_at(text, entries[k]));
        }
    }
    EXPECT_EQ(read_file(dir / "text"), text);
}

// 65,535 is the largest count that fits the 16 bits tests give it. The text of byte values holds a
// form feed inside each half and one between them, so it makes four strings, not two.
INSTANTIATE_TEST_SUITE_P(
    texts, tpshow_edge_texts,
    testing::Values(edge_text{"an empty text", ""}, edge_text{"one string", "one string alone"},
                    edge_text{"separators only", "\f\f\f"}, edge_text{"a final separator", "one\ftwo\f"},
                    edge_text{"CR LF and 0x1A kept", "x\r\n\x1A\fy\r\n\fz\r"},
                    edge_text{"every byte value", every_byte_value() + "\f" + every_byte_value()},
                    edge_text{"65,535 strings", numbered_text(65535)}),
    [](const testing::TestParamInfo<edge_text>& param_info) { return test_name(param_info.param.what); });

TEST(tpshow, a_mix_of_many_strings_is_shown_in_the_mixed_order)
{
    const scratch_dir dir;
    const std::string text = numbered_text(65535);
    write_file(dir / "text", text);
    ASSERT_EQ(run_program({tpbuild, dir / "text", dir / "text.tp"}).status, 0);
    ASSERT_EQ(run_program({tpmix, dir / "text.tp"}).status, 0);
    const program_run run = run_show({tpshow, dir / "text", dir / "text.tp"});
    ASSERT_EQ(run.status, 0);
    // Had the mix left the order alone, the output would be the text again, byte for byte, and the
    // sorted comparison below would pass without showing anything about mixing.
    EXPECT_NE(run.out, text);
    std::vector<std::string> shown = strings_of(run.out);
    std::vector<std::string> written = strings_of(text);
    // Sorting drops the order but keeps repeats, so equal lists mean that no string was lost,
    // shown twice or run together with its neighbour.
    std::sort(shown.begin(), shown.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(shown, written);
}

TEST(tpshow, its_output_is_a_text_that_indexes_to_the_same_strings)
{
    const scratch_dir dir;
    // The final form feed adds an empty string after the 999 numbered ones. Once mixed it can land
    // anywhere, leaving two separators side by side or one at either end, and the second tpbuild
    // has to count it there too.
    write_file(dir / "t", numbered_text(999) + "\f");
    ASSERT_EQ(run_program({tpbuild, dir / "t", dir / "t.tp"}).status, 0);
    ASSERT_EQ(run_program({tpmix, dir / "t.tp"}).status, 0);
    const program_run mixed = run_show({tpshow, dir / "t", dir / "t.tp"});
    ASSERT_EQ(mixed.status, 0);
    write_file(dir / "m.txt", mixed.out);
    ASSERT_EQ(run_program({tpbuild, dir / "m.txt", dir / "m.tp"}).status, 0);
    const program_run again = run_show({tpshow, dir / "m.txt", dir / "m.tp"});
    EXPECT_EQ(again.status, 0);
    // The second index is not mixed, so showing through it must give back the mixed output
    // exactly. The comparison after it makes sure that this order was not simply the first text's.
    EXPECT_EQ(again.out, read_file(dir / "m.txt"));
    EXPECT_NE(again.out, read_file(dir / "t"));
}

TEST(tpshow, takes_an_entry_as_decimal_digits_below_the_count)
{
    const scratch_dir dir;
    const std::string text = numbered_text(10);
    // "string 0" to "string 9" take 8 bytes and a separator apiece, so string k begins at 9k, and
    // string 7 at 63. The ASSERT below confirms that layout before the table is relied on.
    const std::string tp_file = tp_file_bytes(10, {0, 9, 18, 27, 36, 45, 54, 63, 72, 81});
    ASSERT_EQ(string_at(text, 63), "string 7");
    expect_shown(show(dir, text, tp_file, {"007"}), "string 7");
    expect_shown(show(dir, text, tp_file, {"0000000000000000000000000000009"}), "string 9");
    expect_shown(show(dir, text, tp_file, {"0"}), "string 0");
    // 10 is the count itself, one past the last entry, 9. 65537 is 2^16 + 1 and 4294967297 is 2^32
    // + 1: cut to 16 or 32 bits both would become 1 and show "string 1". Twenty-five nines do not
    // fit 64 bits either.
    const std::string past[] = {"10", "010", "65537", "4294967297", std::string(25, '9')};
    for (const std::string& argument : past) {
        const program_run run = show(dir, text, tp_file, {argument});
        EXPECT_EQ(run.status, 6) << argument;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, no_entry(argument, 10));
    }
    // Not decimal digits: a mistake of the command line, whatever the count.
    const std::string refused[] = {"+1", " 1", "1 ", "0x1", "", "1e1"};
    // The argument is quoted untouched, so the empty one leaves two spaces in a row in the
    // expected message.
    for (const std::string& argument : refused) {
        const program_run run = show(dir, text, tp_file, {argument});
        EXPECT_EQ(run.status, 1) << argument;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "invalid entry: " + argument + " (a number, random or today)\n" + usage_line);
    }
    // A leading hyphen makes the word an option before it is looked at as an entry, hence a
    // message unlike those of the loop above.
    const program_run dash = show(dir, text, tp_file, {"-1"});
    EXPECT_EQ(dash.status, 1);
    EXPECT_EQ(dash.out, "");
    EXPECT_EQ(dash.err, "unknown option: -1\n" + std::string(usage_line));
}

TEST(tpshow, an_index_of_no_strings_has_no_entry)
{
    const scratch_dir dir;
    // By the split used here an empty text holds one string, while the index counts none. The
    // entry number is still what gets refused, with status 6, and not the counts, with status 4.
    const program_run run = show(dir, "", tp_file_bytes(0, {}), {"0"});
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, no_entry("0", 0));
}

TEST(tpshow, an_index_of_one_string_says_so_in_the_singular)
{
    const scratch_dir dir;
    // The number is judged by its value but quoted as typed, so "01" is past the end just as "1"
    // is and keeps its zero in the message.
    for (const std::string argument : {"1", "01", "65535"}) {
        const program_run run = show(dir, "only", tp_file_bytes(1, {0}), {argument});
        EXPECT_EQ(run.status, 6) << argument;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "no entry " + argument + " in an index of 1 string\n");
    }
    const program_run two = show(dir, "a\fb", tp_file_bytes(2, {0, 2}), {"2"});
    EXPECT_EQ(two.status, 6);
    EXPECT_EQ(two.err, "no entry 2 in an index of 2 strings\n");
}

struct pair_case {
    const char* what;
    std::string text;
    std::string tp_file;
    std::vector<std::string> entry;  // none: every string
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const pair_case& c, std::ostream* os)
{
    *os << c.what;
}

class tpshow_pairs : public testing::TestWithParam<pair_case> { };

// A single entry can be shown from a pair that has a fault elsewhere. With "a\fb\f\fccc" and
// entries 0, 2 and 5, entry 1 is refused, because "b" ends at byte 3 and no entry holds 4, where
// the next string begins. Entry 2 still shows "ccc".
TEST_P(tpshow_pairs, show_only_what_the_checks_let_through)
{
    const pair_case& c = GetParam();
    const scratch_dir dir;
    const program_run run = show(dir, c.text, c.tp_file, c.entry);
    EXPECT_EQ(run.status, c.status);
    // Refused cases expect empty output, so not a byte of a string may be written before its
    // checks are over.
    EXPECT_EQ(run.out, c.out);
    // The size message names the .tp file, which only the run knows.
    EXPECT_EQ(run.err, c.err.ends_with(": ") ? c.err + (dir / "text.tp") + "\n" : c.err);
}

// The ": " at the end is what the tests look for: an expected message that ends so gets the path
// of the .tp file and a newline appended. A message that is complete as it stands must not end
// that way.
constexpr const char* size_message = ".tp file size does not match its string count: ";

// Every string: what tpcheck says of the pair decides, and the strings come in the table's
// order only where it finds a match.
class tpshow_verdicts : public testing::TestWithParam<pair_verdict> { };

TEST_P(tpshow_verdicts, shows_every_string_only_where_tpcheck_finds_a_match)
{
    const pair_verdict& c = GetParam();
    const scratch_dir dir;
    const program_run run = show(dir, c.text, c.tp_file);
    EXPECT_EQ(run.status, c.status);
    // The expected strings are worked out for status 0 alone, so a damaged table is not used here
    // to cut up the text.
    EXPECT_EQ(run.out, c.status == 0 ? strings_through(c.text, tp_file_entries(c.tp_file)) : "");
    EXPECT_EQ(run.err, c.err.ends_with(": ") ? c.err + (dir / "text.tp") + "\n" : c.err);
}

INSTANTIATE_TEST_SUITE_P(pairs, tpshow_verdicts, testing::ValuesIn(pair_verdicts()),
                         [](const testing::TestParamInfo<pair_verdict>& param_info) {
                             return test_name(param_info.param.what);
                         });

// One entry: the checks of its own string.
// "a\fbb\fccc" has its strings at 0, 2 and 5.
INSTANTIATE_TEST_SUITE_P(
    stale_and_damaged, tpshow_pairs,
    testing::Values(pair_case{"one entry, a string added",
                              "a\fbb\fccc\fd",
                              tp_file_bytes(3, {0, 2, 5}),
                              {"0"},
                              4,
                              "",
                              "string count does not match the text: 3 in the index, 4 in the text\n"},
                    pair_case{"one entry, a string added, the last entry",
                              "a\fbb\fccc\fd",
                              tp_file_bytes(3, {0, 2, 5}),
                              {"2"},
                              4,
                              "",
                              "string count does not match the text: 3 in the index, 4 in the text\n"},
                    pair_case{"one entry, the last string lengthened",
                              "a\fbb\fcccc",
                              tp_file_bytes(3, {5, 0, 2}),
                              {"1"},
                              0,
                              "a",
                              ""},
                    pair_case{"one entry, a string after a final separator",
                              "a\fbb\fd",
                              tp_file_bytes(3, {0, 2, 5}),
                              {"2"},
                              0,
                              "d",
                              ""},
                    pair_case{"one entry, a separator put into its string",
                              "a\fb\f\fccc",
                              tp_file_bytes(3, {0, 2, 5}),
                              {"1"},
                              4,
                              "",
                              "string count does not match the text: 3 in the index, 4 in the text\n"},
                    pair_case{"one entry, a separator put into another string",
                              "a\fb\f\fccc",
                              tp_file_bytes(3, {0, 2, 5}),
                              {"2"},
                              0,
                              "ccc",
                              ""},
                    pair_case{"one entry, a separator taken out",
                              "a\fbbXccc",
                              tp_file_bytes(3, {0, 2, 5}),
                              {"0"},
                              4,
                              "",
                              "string count does not match the text: 3 in the index, 2 in the text\n"},
                    pair_case{"one entry, a byte inserted, its own start",
                              "a\fbXb\fccc",
                              tp_file_bytes(3, {0, 2, 5}),
                              {"1"},
                              4,
                              "",
                              "entry 2 points at byte 5, where no string begins\n"},
                    pair_case{"one entry, a byte inserted after it",
                              "a\fbXb\fccc",
                              tp_file_bytes(3, {0, 2, 5}),
                              {"0"},
                              4,
                              "",
                              "entry 2 points at byte 5, where no string begins\n"},
                    pair_case{"one entry, a byte inserted, a start moved",
                              "a\fbXb\fccc",
                              tp_file_bytes(3, {0, 2, 5}),
                              {"2"},
                              4,
                              "",
                              "entry 2 points at byte 5, where no string begins\n"},
                    pair_case{"one entry, a duplicated entry",
                              "a\fbb\fccc",
                              tp_file_bytes(3, {2, 0, 2}),
                              {"2"},
                              4,
                              "",
                              "entries 0 and 2 both point at byte 2\n"},
                    pair_case{"one entry, a duplicated entry that the checks let through",
                              "a\fbb\fccc",
                              tp_file_bytes(3, {5, 0, 5}),
                              {"0"},
                              0,
                              "ccc",
                              ""},
                    pair_case{"one entry past the text's end",
                              "a\fbb\fccc",
                              tp_file_bytes(3, {0, 2, 9}),
                              {"2"},
                              4,
                              "",
                              "entry 2 points at byte 9, where no string begins\n"},
                    pair_case{"one entry past 2^31",
                              "a\fbb\fccc",
                              tp_file_bytes(3, {0, 0x80000001, 5}),
                              {"1"},
                              4,
                              "",
                              "entry 1 points at byte 2147483649, where no string begins\n"},
                    pair_case{"one entry at the end after a separator",
                              "a\fbb\f",
                              tp_file_bytes(3, {0, 2, 5}),
                              {"2"},
                              0,
                              "",
                              ""},
                    pair_case{"one entry at the end after a string",
                              "a\fbb",
                              tp_file_bytes(2, {0, 4}),
                              {"1"},
                              4,
                              "",
                              "entry 1 points at byte 4, where no string begins\n"},
                    pair_case{"one entry, an empty .tp file", "a", "", {"0"}, 4, "", size_message},
                    pair_case{
                        "one entry, a .tp file of one byte", "a", bytes_of({1}), {"0"}, 4, "", size_message},
                    pair_case{"one entry, a truncated .tp file",
                              "a\fbb\fccc",
                              tp_file_bytes(3, {0, 2}),
                              {"0"},
                              4,
                              "",
                              size_message},
                    pair_case{"one entry, the size judged before the entry",
                              "a\fbb\fccc",
                              tp_file_bytes(3, {0, 2}),
                              {"9"},
                              4,
                              "",
                              size_message}),
    [](const testing::TestParamInfo<pair_case>& param_info) { return test_name(param_info.param.what); });

// A string far larger than the block it is copied through, in both modes.
TEST(tpshow, copies_a_48_mib_string)
{
    const scratch_dir dir;
    std::string large(std::size_t{48} << 20, ' ');
    // The bytes run from 32 to 121, so no form feed can split the string. Multiples of 7 repeat
    // after 90 bytes; the at / 4093 term shifts that pattern as it goes, which helps a block
    // copied twice or from the wrong place to show.
    for (std::size_t at = 0; at < large.size(); ++at)
        large[at] = static_cast<char>(32 + (at * 7 + at / 4093) % 90);
    const std::string text = "head\f" + large + "\ftail";
    const auto large_start = std::uint32_t{5};
    // "head\f" fills bytes 0 to 4, so the large string begins at 5, and the tail begins after its
    // 50331648 bytes and one separator, at 50331654. The table lists the head last, so output in
    // the text's own order would fail.
    const auto tail_start = static_cast<std::uint32_t>(5 + large.size() + 1);
    const std::string tp_file = tp_file_bytes(3, {large_start, tail_start, 0});
    expect_shown(show(dir, text, tp_file), large + "\ftail\fhead");
    expect_shown(show(dir, text, tp_file, {"0"}), large);
}

TEST(tpshow, usage_without_two_or_three_names)
{
    const scratch_dir dir;
    // None of the named files is created, so a command line that was not refused before the files
    // were opened would end in an open error instead of status 1. In the last command the trailing
    // "1" counts as an entry number, not as another name.
    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{tpshow}, "missing file names: <infile> <.tp file>\n"},
        {{tpshow, dir / "text"}, "missing file name: <.tp file>\n"},
        {{tpshow, "--shorter", "9", dir / "a", dir / "b", "1"},
         "--shorter does not go with an entry number: 1\n"},
    };
    for (const auto& [command, cause] : commands) {
        const program_run run = run_show(command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, cause + "Usage: tpshow <infile> <.tp file> [<entry>]\n");
    }
}

// Each pair refused alike for every string and for one.
TEST(tpshow, files_that_cannot_be_opened_or_read)
{
    const scratch_dir dir;
    for (const refused_pair& c : refused_pairs(dir)) {
        for (const bool one : {false, true}) {
            std::vector<std::string> command = {tpshow, c.text, c.tp_file};
            if (one)
                command.emplace_back("0");
            const std::string where = std::string(c.what) + (one ? ", string 0" : ", every string");
            const program_run run = run_show(command);
            EXPECT_EQ(run.status, c.status) << where;
            EXPECT_EQ(run.out, "") << where;
            EXPECT_EQ(run.err, c.err) << where;
        }
    }
    // Opening a .tp file that is not there must not create it.
    EXPECT_FALSE(file_exists(dir / "missing.tp"));
}

TEST(tpshow, reads_the_tp_file_from_a_pipe_and_the_text_from_a_redirected_file)
{
    SKIP_FOR_WINDOWS_PROGRAMS("pipes through /dev/stdin");
    const scratch_dir dir;
    write_file(dir / "text", "a\fbb\fccc");
    write_file(dir / "text.tp", tp_file_bytes(3, {2, 5, 0}));
    // The <( ) form is bash's own, hence bash and not sh. $4 is left unquoted so that an empty
    // value vanishes and asks for every string; in quotes it would reach tpshow as an empty entry
    // and be refused. The second "bash" in the commands below fills $0.
    const std::string pipe_command = "\"$1\" \"$2\" <(cat \"$3\") $4";
    const program_run every
        = run_program({"bash", "-c", pipe_command, "bash", tpshow, dir / "text", dir / "text.tp", ""});
    // Entries 2, 5 and 0 give "bb", "ccc" and "a" in that order, with separators between the
    // strings and none after the last.
    expect_shown(every, "bb\fccc\fa");
    const program_run one
        = run_program({"bash", "-c", pipe_command, "bash", tpshow, dir / "text", dir / "text.tp", "1"});
    expect_shown(one, "ccc");
    // Here /dev/stdin is a regular file, so the text can be read at any position. The same name
    // with a pipe behind it is refused as a text.
    const program_run redirected = run_show({tpshow, "/dev/stdin", dir / "text.tp"}, dir / "text");
    expect_shown(redirected, "bb\fccc\fa");
}

struct read_twice_case {
    const char* what;
    std::vector<std::string> words;  // after tpshow; "PIPE" stands for the .tp file piped in
};

// A pipe gives its bytes once. A run that reads a pair's table twice (several pairs, every
// string with a filter) refuses a .tp file that is a pipe before it reads anything,
// instead of finding it empty the second time and calling the index stale.
TEST(tpshow, refuses_a_tp_file_from_a_pipe_where_it_reads_the_table_twice)
{
    SKIP_FOR_WINDOWS_PROGRAMS("pipes through /dev/stdin");
    const scratch_dir dir;
    write_file(dir / "text", "a\fbb\fccc");
    write_file(dir / "text.tp", tp_file_bytes(3, {2, 5, 0}));
    write_file(dir / "more", "x\fyy");
    write_file(dir / "more.tp", tp_file_bytes(2, {0, 2}));
    const std::string text = dir / "text";
    const std::string more = dir / "more";
    const std::string more_tp = dir / "more.tp";
    const read_twice_case cases[] = {
        {"first of two pairs, entry 0", {text, "PIPE", more, more_tp, "0"}},
        {"first of two pairs, random", {text, "PIPE", more, more_tp, "random"}},
        {"first of two pairs, today", {text, "PIPE", more, more_tp, "today"}},
        {"second of two pairs, entry 0", {more, more_tp, text, "PIPE", "0"}},
        {"first of two pairs, every string", {text, "PIPE", more, more_tp}},
        {"second of two pairs, every string", {more, more_tp, text, "PIPE"}},
        {"one pair, every string of --shorter", {"--shorter", "5", text, "PIPE"}},
        {"one pair, every string of --match", {"--match", "b", text, "PIPE"}},
    };
    for (const read_twice_case& c : cases) {
        // $1 is the .tp file that cat pipes in; tpshow and its words follow it.
        std::vector<std::string> shell
            = {"sh", "-c", "tp=$1; shift; cat \"$tp\" | \"$@\"", "sh", dir / "text.tp", tpshow};
        for (const std::string& word : c.words)
            shell.push_back(word == "PIPE" ? "/dev/stdin" : word);
        const program_run refused = run_program(shell);
        // Status 2 is the one for files that cannot be opened or read, as against 4 for a pair
        // whose index does not fit its text.
        EXPECT_EQ(refused.status, 2) << c.what;
        // Where the piped table belongs to the second pair, the first pair is good, yet none of
        // its strings may go out before the refusal.
        EXPECT_EQ(refused.out, "") << c.what;
        EXPECT_EQ(refused.err, ".tp file open error: /dev/stdin\n" + not_regular_file_line("/dev/stdin"))
            << c.what;
    }
    // One pair, one string: the table is read once, from the pipe too.
    const program_run one
        = run_program({"sh", "-c", "tp=$1; shift; cat \"$tp\" | \"$@\"", "sh", dir / "text.tp", tpshow,
                       "--match", "b", text, "/dev/stdin", "random"});
    // "bb" is the one string of the three with a "b" in it, so the random choice has a single
    // outcome and can be compared exactly.
    expect_shown(one, "bb");
}

TEST(tpshow, refuses_a_text_it_cannot_read_by_position)
{
    SKIP_FOR_WINDOWS_PROGRAMS("pipes through /dev/stdin");
    const scratch_dir dir;
    write_file(dir / "text", "a\fbb\fccc");
    write_file(dir / "text.tp", tp_file_bytes(3, {2, 5, 0}));
    // The message is the same whether or not the .tp file exists, which shows that the text is
    // judged first.
    for (const std::string& tp_file : {dir / "text.tp", dir / "missing.tp"}) {
        const program_run run = run_program(
            {"sh", "-c", "cat \"$2\" | \"$1\" /dev/stdin \"$3\"", "sh", tpshow, dir / "text", tp_file});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "input file is not a regular file: /dev/stdin\n");
    }
}

TEST(tpshow, strings_that_cannot_be_written_are_a_failure)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/dev/full");
    const scratch_dir dir;
    write_file(dir / "text", "a\fb");
    write_file(dir / "text.tp", tp_file_bytes(2, {2, 0}));
    // /dev/full can be opened, but writes to it fail. The output is just "b\fa" or "a", so a
    // buffered stream meets the failure when it is flushed, and a program that did not check the
    // flush would end with 0.
    for (const char* entry : {"", "1"}) {
        const program_run run = run_program({"sh", "-c", "\"$1\" \"$2\" \"$3\" $4 > /dev/full", "sh", tpshow,
                                             dir / "text", dir / "text.tp", entry});
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.err, "write error on standard output\n");
    }
}

TEST(tpshow, ends_quietly_when_its_reader_goes_away)
{
    SKIP_FOR_WINDOWS_PROGRAMS("SIGPIPE");
    const scratch_dir dir;
    // The text has to be far larger than a pipe holds, so that tpshow is still writing when head
    // has taken its 100 bytes and gone. The run of x's lengthens the last string by 4 MiB.
    const std::string text = numbered_text(60000) + std::string(std::size_t{4} << 20, 'x');
    write_file(dir / "text", text);
    ASSERT_EQ(run_program({tpbuild, dir / "text", dir / "text.tp"}).status, 0);
    // The run's own status and standard error, apart from what head prints.
    const program_run run = run_program(
        {"bash", "-c", "\"$1\" \"$2\" \"$3\" 2> \"$4\" | head -c 100; echo \" ${PIPESTATUS[0]}\"", "bash",
         tpshow, dir / "text", dir / "text.tp", dir / "err"});
    // A shell gives 128 plus the signal's number for a command that a signal ended, 141 where
    // SIGPIPE is 13. The index is fresh, so the first bytes shown are the first bytes of the text.
    EXPECT_EQ(run.out, text.substr(0, 100) + " " + std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(read_file(dir / "err"), "");
}

TEST(tpshow, waits_for_a_tp_file_being_written)
{
    SKIP_FOR_WINDOWS_PROGRAMS("flock from the test");
    const scratch_dir dir;
    write_file(dir / "text", "a\fb");
    // Not a table for this text: a run that read the file without waiting for the lock would find
    // these four bytes and could not show the strings.
    write_file(dir / "text.tp", "half");
    // O_CLOEXEC matters here: the lock belongs to the open file, so a tpshow that inherited this
    // descriptor would keep the lock alive after the close below and wait for itself.
    const int held = open((dir / "text.tp").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    // run_show returns when the program has ended, and the program waits for a lock that this test
    // lets go further down, so the run needs a thread of its own.
    std::thread reader([&] {
        const program_run every = run_show({tpshow, dir / "text", dir / "text.tp"});
        EXPECT_EQ(every.status, 0);
        EXPECT_EQ(every.out, "b\fa");
    });
    // Without this wait the table could be finished before tpshow had even started, and the test
    // would pass with nothing having waited.
    ASSERT_TRUE(wait_for_lock_waiter(dir / "text.tp"));
    write_file(dir / "text.tp", tp_file_bytes(2, {2, 0}));  // the writer finishes
    // Closing the descriptor releases the lock, so it has to come after the new table is in place;
    // the other way round tpshow could read the old bytes.
    close(held);
    reader.join();
}

// The last string begins below 4 GiB and runs past it; the rest of the text is a hole.
TEST(tpshow, copies_a_string_that_runs_past_4_gib)
{
    const scratch_dir dir;
    // Entries are 32 bits wide, so a string has to begin below 2^32 however far it runs. This one
    // begins 16 bytes short of that, and its 47 bytes end 31 bytes past it.
    const std::uint32_t last_start = 0xFFFF'FFF0U;
    const std::string last = "this string begins below 4 GiB and ends past it";
    write_file(dir / "text", "head");
    {
        const int fd = open((dir / "text").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string rest = "\f" + last;
        // The separator goes one byte before last_start, so that a string does begin there. The
        // gap after "head" is not written and reads as zero bytes, none of them a form feed, so
        // the text holds two strings.
        ASSERT_EQ(pwrite(fd, rest.data(), rest.size(), off_t{last_start} - 1),
                  static_cast<ssize_t>(rest.size()));
        close(fd);
    }
    write_file(dir / "text.tp", tp_file_bytes(2, {last_start, 0}));
    expect_shown(run_show({tpshow, dir / "text", dir / "text.tp", "0"}), last);

    // Placed after the run for one entry, so that this much is tested with Windows programs too.
    SKIP_FOR_WINDOWS_PROGRAMS("a shell's pipe");
    // Every string: the verdict reads the whole text first; head takes what it needs.
    const std::string expected = last + "\fhead";
    // In full the output would go on after "head" with almost 4 GiB of zero bytes, the rest of
    // that first string. Cutting it at 47 + 1 + 4 = 52 bytes keeps the comparison small and still
    // covers the long string, the separator and the start of the next.
    const program_run every
        = run_program({"bash", "-c", "\"$1\" \"$2\" \"$3\" | head -c " + std::to_string(expected.size()),
                       "bash", tpshow, dir / "text", dir / "text.tp"});
    EXPECT_EQ(every.out, expected);
}

}  // namespace
