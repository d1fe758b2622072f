// SPDX-License-Identifier: MIT
// The built tpbuild as a user meets it: standard output, standard error, exit status
// and the bytes of the files, compared exactly.
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

// Runs tpbuild as a separate process on small texts in a scratch directory, then compares its
// output, status and files with expected values. An index lists where the strings of a text begin:
// at 0 and after each form feed, so n form feeds make n + 1 strings. The statuses tell the
// failures apart: 1 for usage, 2 for the input, 3 for the output, 6 for the ending of the index, 8
// for a read error, 9 for standard output. Refusals are followed by a check that the files are as
// they were, since a lost text is the costliest mistake.
std::string total_line(unsigned count)
{
    return "total strings: " + std::to_string(count) + "\n";
}

// The text of what serves twice: test_name turns it into the name of the test, and failures print
// it. It therefore has to differ from case to case, as test names in a suite must be unique.
struct build_case {
    const char* what;
    std::string text;
    std::string tp_file;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// build_case. Without it the parameter would be printed as a dump of the object's raw bytes.
void PrintTo(const build_case& c, std::ostream* os)
{
    *os << c.what;
}

class tpbuild_builds : public testing::TestWithParam<build_case> { };

TEST_P(tpbuild_builds, the_tp_file_byte_for_byte)
{
    const build_case& c = GetParam();
    const scratch_dir dir;
    write_file(dir / "text", c.text);
    const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "");
    // The count is taken from the expected index, so a case cannot ask for a total that disagrees
    // with its own bytes.
    EXPECT_EQ(run.out, total_line(tp_file_count(c.tp_file)));
    EXPECT_EQ(read_file(dir / "text.tp"), c.tp_file) << c.what;
}

// A form feed at the very end still starts a string: "A\f" has its second start at 2, which is the
// size of the text. In the case with line ends the form feeds are bytes 3 and 7, which gives
// starts 4 and 8. The separator at byte 65,534 gives the start 65535, the largest with a high word
// of 0.
INSTANTIATE_TEST_SUITE_P(
    texts, tpbuild_builds,
    testing::Values(
        build_case{"empty text", "", bytes_of({1, 0, 0, 0, 0, 0})},
        build_case{"no separator", "abc", bytes_of({1, 0, 0, 0, 0, 0})},
        build_case{"two strings", "A\fB", bytes_of({2, 0, 0, 0, 0, 0, 2, 0, 0, 0})},
        build_case{"separator last", "A\f", bytes_of({2, 0, 0, 0, 0, 0, 2, 0, 0, 0})},
        build_case{"two separators", "\f\f", bytes_of({3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0})},
        build_case{"line ends and 1A are ordinary bytes", "\r\n\x1A\fx\r\n\f", tp_file_bytes(3, {0, 4, 8})},
        build_case{"separator at byte 65,534", std::string(65534, 'a') + "\f" + std::string(10, 'b'),
                   tp_file_bytes(2, {0, 65535})}),
    [](const testing::TestParamInfo<build_case>& param_info) { return test_name(param_info.param.what); });

TEST(tpbuild, shows_a_count_above_32767_unsigned)
{
    const scratch_dir dir;
    // 40,000 form feeds make 40,001 strings, a count that a signed 16-bit number would show as
    // -25535.
    write_file(dir / "text", std::string(40000, '\f'));
    const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, total_line(40001));
    const std::string tp_file = read_file(dir / "text.tp");
    ASSERT_EQ(tp_file.size(), 2U + 4U * 40001U);
    // 40001 is 0x9C41, stored low byte first.
    EXPECT_EQ(tp_file.substr(0, 2), bytes_of({0x41, 0x9C}));
    // The last form feed is byte 39,999, so the last string begins at 40,000, where the text ends.
    EXPECT_EQ(tp_file_entries(tp_file).back(), 40000U);
}

// The classic layout as far as it goes; one string more and the index is wide, read in
// the same one pass.
TEST(tpbuild, takes_65535_strings_classic_and_one_more_wide)
{
    const scratch_dir dir;
    // 65,534 form feeds make 65,535 strings, the largest count two bytes can hold.
    write_file(dir / "most", std::string(65534, '\f'));
    const program_run most = run_program({tpbuild, dir / "most", dir / "most.tp"});
    EXPECT_EQ(most.status, 0);
    EXPECT_EQ(most.out, total_line(65535));
    EXPECT_EQ(read_file(dir / "most.tp").substr(0, 2), bytes_of({0xFF, 0xFF}));

    write_file(dir / "over", std::string(65535, '\f') + "tail");
    const program_run over = run_program({tpbuild, dir / "over", dir / "over.tp"});
    EXPECT_EQ(over.status, 0);
    EXPECT_EQ(over.out, total_line(65536));
    EXPECT_EQ(over.err, "");
    std::vector<std::uint64_t> starts(65536);
    // The text begins with form feeds alone, one byte each, so string k begins at byte k; the last
    // one, 65535, is where "tail" stands.
    for (std::uint64_t k = 0; k < starts.size(); ++k)
        starts[k] = k;
    // Compared inside EXPECT_TRUE so that a failure prints one line and not two files of 16 + 8 ×
    // 65536 = 524304 bytes.
    EXPECT_TRUE(read_file(dir / "over.tp") == wide_tp_file_bytes(starts))
        << "not the wide index of 65,536 strings";
}

TEST(tpbuild, reads_a_pipe_as_it_reads_a_file)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a pipe through /dev/stdin");
    const scratch_dir dir;
    write_file(dir / "text", "one\ftwo\f\fthree");
    // The word after the script becomes $0 of the shell, so the text, the program and the output
    // are $1, $2 and $3. Passing them as arguments in quotes keeps the shell from splitting or
    // expanding the paths.
    const program_run piped = run_program(
        {"sh", "-c", "cat \"$1\" | \"$2\" /dev/stdin \"$3\"", "sh", dir / "text", tpbuild, dir / "piped.tp"});
    const program_run direct = run_program({tpbuild, dir / "text", dir / "direct.tp"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, direct.out);
    EXPECT_EQ(read_file(dir / "piped.tp"), read_file(dir / "direct.tp"));
    // Equality of the two outputs would also hold if both were wrong, so one is checked against
    // known starts. The form feeds are bytes 3, 7 and 8; the two in a row make an empty string at
    // 8.
    EXPECT_EQ(read_file(dir / "direct.tp"), tp_file_bytes(4, {0, 4, 8, 9}));
}

// An existing output is rebuilt only where it holds an index, nothing, or what a stopped
// build of an earlier release left (its count still 0); anything else is what swapped or
// mistyped names would destroy, and is refused unless --force says it is meant.
TEST(tpbuild, replaces_an_existing_output_only_where_it_holds_an_index)
{
    const std::string built = bytes_of({2, 0, 0, 0, 0, 0, 2, 0, 0, 0});
    struct output_case {
        const char* what;
        std::string old_content;
        bool forced;
        bool replaced;
    };
    // The stopped build has a count of 0 but four entries behind it, which sets it apart from a
    // finished index. Seven zero bytes also read as a count of 0, but 7 is not 2 more than a
    // multiple of 4, so that file is kept.
    const output_case cases[] = {
        {"an index of more strings", tp_file_bytes(3, {0, 5, 9}), false, true},
        {"an index of fewer strings", tp_file_bytes(1, {0}), false, true},
        {"an empty file", "", false, true},
        {"a stopped build of an earlier release", tp_file_bytes(0, {0, 4, 7, 9}), false, true},
        {"a text of sayings", "Rain on the roof\nis a free concert.\n\fSlow roads\nshow more.\n", false,
         false},
        {"a text of 100 bytes", std::string(100, 'x'), false, false},
        {"a file of six zero bytes and more", std::string(7, '\0'), false, false},
        {"a text, with --force", "Rain on the roof\n", true, true},
        {"a text longer than the index, with --force", std::string(5000, 'y'), true, true},
    };
    for (const output_case& c : cases) {
        // A new directory for each case, so that the list of entries checked at the end holds
        // nothing from the case before.
        const scratch_dir dir;
        write_file(dir / "text", "A\fB");
        write_file(dir / "out", c.old_content);
        std::vector<std::string> command{tpbuild};
        if (c.forced)
            command.emplace_back("--force");
        command.insert(command.end(), {dir / "text", dir / "out"});
        const program_run run = run_program(command);
        EXPECT_EQ(run.status, c.replaced ? 0 : 3) << c.what;
        EXPECT_EQ(run.out, c.replaced ? "total strings: 2\n" : "") << c.what;
        EXPECT_EQ(run.err, c.replaced ? "" : "output file is not a .tp file: " + (dir / "out") + "\n")
            << c.what;
        // The index is 10 bytes long. Where the old content was longer, as with the 5,000 bytes,
        // an exact match also proves that no old tail is left behind it.
        EXPECT_EQ(read_file(dir / "out"), c.replaced ? built : c.old_content) << c.what;
        EXPECT_EQ(read_file(dir / "text"), "A\fB") << c.what;
        // Also shows that no helper file stays in the directory, neither after a build nor after a
        // refusal.
        EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"out", "text"})) << c.what;
    }
}

// The slip the refusal is for: the two texts of a collection named as input and output.
TEST(tpbuild, a_text_named_as_the_output_is_refused_and_kept)
{
    const scratch_dir dir;
    const std::string mine = "Measure twice,\ncut once.\n\fA kettle watched\nboils all the same.\n";
    const std::string friends = "Rain on the roof\nis a free concert.\n\fSlow roads\nshow more.\n";
    write_file(dir / "mine.txt", mine);
    write_file(dir / "friend.txt", friends);
    const program_run run = run_program({tpbuild, dir / "mine.txt", dir / "friend.txt"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "output file is not a .tp file: " + (dir / "friend.txt") + "\n");
    EXPECT_EQ(read_file(dir / "mine.txt"), mine);
    EXPECT_EQ(read_file(dir / "friend.txt"), friends);
    // An output that exists but holds nothing to lose, as /dev/null, is not caught by the refusal.
    const program_run to_null = run_program({tpbuild, dir / "mine.txt", "/dev/null"});
    EXPECT_EQ(to_null.status, 0);
    EXPECT_EQ(to_null.out, "total strings: 2\n");
}

TEST(tpbuild, opens_and_names_files_as_typed_outside_ascii)
{
    const scratch_dir dir;
    // A hex escape runs on as long as hex digits follow. The t ends it here; a letter from a to f
    // in that place would become part of the escape.
    const std::string text = dir / "sayings \xC3\xA9t\xC3\xA9";  // "sayings été" in UTF-8
    write_file(text, "A\fB");
    const program_run run = run_program({tpbuild, text, text + ".tp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(text + ".tp"), tp_file_bytes(2, {0, 2}));

    // The name is absent from the directory, so the open fails; the input is opened before the
    // output, which therefore must not appear.
    const program_run missing = run_program({tpbuild, dir / "\xC3\xA9", dir / "out.tp"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_FALSE(file_exists(dir / "out.tp"));
}

TEST(tpbuild, usage_without_exactly_two_names)
{
    const scratch_dir dir;
    write_file(dir / "text", "A\fB");
    // The usage follows a line with the cause. With three names it is the surplus one that is
    // named, not the first two.
    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{tpbuild}, "missing file names: <infile> <outfile>\n"},
        {{tpbuild, dir / "text"}, "missing file name: <outfile>\n"},
        {{tpbuild, dir / "text", dir / "a.tp", dir / "b.tp"}, "too many arguments: " + dir / "b.tp" + "\n"},
    };
    for (const auto& [command, cause] : commands) {
        const program_run run = run_program(command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // The expected usage line ends without a line end, and the comparison is exact, so adding
        // one in the program breaks this test.
        EXPECT_EQ(run.err, cause + "Usage: tpbuild <infile> <outfile>");
    }
    EXPECT_FALSE(file_exists(dir / "a.tp"));
    EXPECT_FALSE(file_exists(dir / "b.tp"));
}

TEST(tpbuild, an_input_that_cannot_be_read_creates_no_output)
{
    const scratch_dir dir;
    const std::string missing = dir / "missing";
    const std::string directory = dir.path.string();
    // On Linux a directory can be opened for reading and only the read then fails. The expected
    // text asks for the same open error, with a reason, as for a missing file.
    for (const auto& [input, reason] :
         {std::pair{missing, missing_file_line(missing)}, std::pair{directory, directory_line(directory)}}) {
        const program_run run = run_program({tpbuild, input, dir / "out.tp"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        std::string expected = "input file open error: " + input + "\n";
        expected += reason;
        EXPECT_EQ(run.err, expected);
        EXPECT_FALSE(file_exists(dir / "out.tp"));
    }
}

TEST(tpbuild, an_output_that_cannot_be_created)
{
    const scratch_dir dir;
    write_file(dir / "text", "A");
    // Two directories on this path do not exist; the program is expected to report that and not to
    // create them.
    const std::string in_no_directory = dir / "no/such/dir.tp";
    const std::string directory = dir.path.string();
    for (const auto& [output, reason] :
         {std::pair{in_no_directory,
                    reason_line(in_no_directory, "No such file or directory", "Path not found.")},
          std::pair{directory, directory_line(directory)}}) {
        const program_run run = run_program({tpbuild, dir / "text", output});
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, "");
        std::string expected = "output file open error: " + output + "\n";
        expected += reason;
        EXPECT_EQ(run.err, expected);
    }
}

TEST(tpbuild, refuses_to_write_over_its_input)
{
    const scratch_dir dir;
    const std::string text = "keep\fme";
    write_file(dir / "text", text);
    // The two links give the input other names, so a comparison of names would let them through;
    // only the identity of the file tells that they are the same.
    ASSERT_EQ(link((dir / "text").c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(symlink((dir / "text").c_str(), (dir / "soft").c_str()), 0);
    for (const std::string& output : {dir / "text", dir / "hard", dir / "soft"}) {
        const program_run run = run_program({tpbuild, dir / "text", output});
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "output file is the input file: " + output + "\n");
        // Checked after each run, since opening the output for writing with truncation would
        // already have emptied the text.
        EXPECT_EQ(read_file(dir / "text"), text);
    }
}

TEST(tpbuild, a_total_that_cannot_be_written_is_a_failure_after_a_complete_index)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/dev/full");
    const scratch_dir dir;
    write_file(dir / "text", "A\fB");
    // The shell sends standard output to /dev/full, where a write fails for lack of space. The
    // index is complete by then and stays, so status 9 means a lost message and not a lost index.
    const program_run run = run_program(
        {"sh", "-c", "\"$1\" \"$2\" \"$3\" > /dev/full", "sh", tpbuild, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 9);
    EXPECT_EQ(run.err, "write error on standard output\n");
    EXPECT_EQ(read_file(dir / "text.tp"), tp_file_bytes(2, {0, 2}));
}

TEST(tpbuild, reports_a_read_error_instead_of_a_short_index)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/proc/self/mem");
    // Reading a process's own memory from address 0 fails with an I/O error.
    const scratch_dir dir;
    const program_run run = run_program({tpbuild, "/proc/self/mem", dir / "out.tp"});
    EXPECT_EQ(run.status, 8);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "input file read error: /proc/self/mem\n");
    // The output was named but must not be there, not even empty: an index of the part read before
    // the error would look like a whole one.
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{});
}

TEST(tpbuild, an_output_that_cannot_take_the_table_fails_at_the_ending)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/dev/full and /dev/stdout");
    const scratch_dir dir;
    write_file(dir / "text", "A\fB");
    // /dev/full opens without complaint and refuses only the data, so the failure is status 6 and
    // not the 3 of an output that cannot be opened.
    const program_run full = run_program({tpbuild, dir / "text", "/dev/full"});
    EXPECT_EQ(full.status, 6);
    EXPECT_EQ(full.out, "");
    EXPECT_EQ(full.err, "write error on ending\n");

    // Standard output is a pipe here, which cannot seek back to the count.
    const program_run pipe = run_program({tpbuild, dir / "text", "/dev/stdout"});
    EXPECT_EQ(pipe.status, 6);
    EXPECT_EQ(pipe.err, "write error on ending\n");
    // Looks for the total alone and does not ask for empty output, because standard output is also
    // the index file here and may have taken bytes of it before the failure.
    EXPECT_EQ(pipe.out.find("total strings"), std::string::npos);
}

TEST(tpbuild, waits_for_the_lock_on_its_output_before_truncating_it)
{
    SKIP_FOR_WINDOWS_PROGRAMS("flock from the test");
    const scratch_dir dir;
    write_file(dir / "text", "A\fB");
    const std::string old_index = tp_file_bytes(3, {0, 5, 9});
    write_file(dir / "text.tp", old_index);
    // A flock lock belongs to the open file and lasts until its last descriptor is closed.
    // O_CLOEXEC keeps the started program from inheriting this one; with a copy of it the program
    // would share the lock and not have to wait.
    const int held = open((dir / "text.tp").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    // The program cannot end while the lock is held, and run_program returns its exit status, so
    // the call needs a thread of its own to let the test go on.
    std::thread build([&] {
        const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
        EXPECT_EQ(run.status, 0);
    });
    // Waits until a process is seen waiting for the lock. Reading the file earlier would prove
    // nothing, as the program might not have reached it yet.
    ASSERT_TRUE(wait_for_lock_waiter(dir / "text.tp"));
    EXPECT_EQ(read_file(dir / "text.tp"), old_index);
    // Closing the only descriptor releases the lock. The join has to come before the next read, or
    // the file could be seen half built.
    close(held);
    build.join();
    EXPECT_EQ(read_file(dir / "text.tp"), bytes_of({2, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
}

// The slip that would cost the text: the index named first, the text second.
TEST(tpbuild, refuses_an_input_shaped_as_a_tp_file_and_leaves_both_files)
{
    const scratch_dir dir;
    // The form feeds are bytes 10 and 18, so the strings begin at 0, 11 and 19. Three entries make
    // an index of 2 + 4 × 3 = 14 bytes, which is the shape the refusal looks for.
    const std::string text = "first\nline\fsecond\n\fthird\n";
    write_file(dir / "q.txt", text);
    ASSERT_EQ(run_program({tpbuild, dir / "q.txt", dir / "q.tp"}).status, 0);
    const std::string index = read_file(dir / "q.tp");
    ASSERT_EQ(index, tp_file_bytes(3, {0, 11, 19}));
    // No option, a quiet one and the end of options: none of them means force, and being quiet
    // must neither lift the refusal nor hide its message.
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{}, {"-q"}, {"--quiet", "--"}}) {
        std::vector<std::string> command = {tpbuild};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {dir / "q.tp", dir / "q.txt"});
        const program_run swapped = run_program(command);
        EXPECT_EQ(swapped.status, 2) << options.size();
        EXPECT_EQ(swapped.out, "");
        EXPECT_EQ(swapped.err, "input file is a .tp file: " + dir / "q.tp" + "\n");
        EXPECT_EQ(read_file(dir / "q.txt"), text);
        EXPECT_EQ(read_file(dir / "q.tp"), index);
    }
    // Nor is a missing output created, and an index given as its own output is refused
    // as an index before the output is looked at.
    const program_run fresh = run_program({tpbuild, dir / "q.tp", dir / "fresh.tp"});
    EXPECT_EQ(fresh.status, 2);
    EXPECT_EQ(fresh.err, "input file is a .tp file: " + dir / "q.tp" + "\n");
    const program_run itself = run_program({tpbuild, dir / "q.tp", dir / "q.tp"});
    EXPECT_EQ(itself.status, 2);
    EXPECT_EQ(itself.err, "input file is a .tp file: " + dir / "q.tp" + "\n");
    // Covers both runs above: fresh.tp was not created, and nothing else was left in the
    // directory.
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"q.tp", "q.txt"}));
    EXPECT_EQ(read_file(dir / "q.tp"), index);
}

TEST(tpbuild, indexes_an_input_shaped_as_a_tp_file_when_forced)
{
    const scratch_dir dir;
    // Count 3, entries 0, 12 and 20: byte 6, the 12, is a form feed.
    const std::string index = tp_file_bytes(3, {0, 12, 20});
    write_file(dir / "q.tp", index);
    for (const std::string option : {"--force", "-f"}) {
        // Written anew in each round because the round before left an index there. This text is no
        // index either, so one --force has to lift both the check of the input and that of the
        // output.
        write_file(dir / "out", "an old output");
        const program_run run = run_program({tpbuild, option, dir / "q.tp", dir / "out"});
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, total_line(2));
        // The form feed is byte 6 of the 14, so the second string begins at 7.
        EXPECT_EQ(read_file(dir / "out"), tp_file_bytes(2, {0, 7})) << option;
        EXPECT_EQ(read_file(dir / "q.tp"), index);
    }
    const program_run quiet = run_program({tpbuild, "-q", "-f", dir / "q.tp", dir / "quiet"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(read_file(dir / "quiet"), tp_file_bytes(2, {0, 7}));
}

// What is not an index by its shape is indexed as ever: too small, a size off by a byte,
// and an index of no strings, which holds two bytes.
TEST(tpbuild, indexes_what_is_not_shaped_as_a_tp_file)
{
    const scratch_dir dir;
    // Each text misses the shape by a little: 2 bytes, 7 bytes, 9 of 10 bytes, and 5 bytes. The
    // entry 13 is chosen with care, as a 12 there would be a form feed and make a second string.
    // The last text holds zero bytes, so its length is given; without it the string would end at
    // the first of them.
    const struct {
        std::string text;
        std::string tp_file;
    } cases[] = {
        {tp_file_bytes(0, {}), tp_file_bytes(1, {0})},
        {tp_file_bytes(1, {13}) + "\n", tp_file_bytes(1, {0})},
        {tp_file_bytes(2, {0, 6}).substr(0, 9), tp_file_bytes(1, {0})},
        {std::string("\x01\x00\f\x00\x00", 5), tp_file_bytes(2, {0, 3})},
    };
    for (const auto& c : cases) {
        // The output of one case is still there in the next. It holds an index, so it is replaced
        // without --force.
        write_file(dir / "text", c.text);
        const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
        EXPECT_EQ(run.status, 0) << testing::PrintToString(c.text);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(dir / "text.tp"), c.tp_file) << testing::PrintToString(c.text);
    }
}

// A text whose first two bytes, read as a count, happen to give its size: "Th" is 26,708,
// so a text of 2 + 4 × 26,708 bytes that begins with it.
TEST(tpbuild, a_text_whose_first_bytes_fit_its_size_needs_force)
{
    const scratch_dir dir;
    std::string text;
    // The first saying gets no form feed before it, so the text begins with "Th" as the size
    // requires. The loop overshoots and the resize cuts the text to 2 + 4 × 26,708 = 106,834
    // bytes.
    for (int k = 0; text.size() < 106834; ++k)
        text += (k > 0 ? "\f" : "") + std::string("The saying number ") + std::to_string(k) + ".\n";
    text.resize(106834);
    write_file(dir / "sayings.txt", text);
    const program_run refused = run_program({tpbuild, dir / "sayings.txt", dir / "sayings.tp"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "input file is a .tp file: " + dir / "sayings.txt" + "\n");
    EXPECT_FALSE(file_exists(dir / "sayings.tp"));

    const program_run forced = run_program({tpbuild, "--force", dir / "sayings.txt", dir / "sayings.tp"});
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.err, "");
    std::vector<std::uint32_t> starts = {0};
    // The cut can fall anywhere in the last saying, so the expected starts are searched for in the
    // final text and not worked out in the loop. A saying takes at least 21 bytes, which keeps the
    // count near 5,000 and within the 16 bits it is cast to below.
    for (std::size_t at = text.find('\f'); at != std::string::npos; at = text.find('\f', at + 1))
        starts.push_back(static_cast<std::uint32_t>(at + 1));
    EXPECT_EQ(forced.out, total_line(static_cast<unsigned>(starts.size())));
    EXPECT_EQ(read_file(dir / "sayings.tp"),
              tp_file_bytes(static_cast<std::uint16_t>(starts.size()), starts));
    EXPECT_EQ(read_file(dir / "sayings.txt"), text);
}

// A pipe has no size to judge: its bytes are indexed as they come. A file redirected to
// /dev/stdin is a file, and judged.
TEST(tpbuild, judges_no_pipe_by_its_shape)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a pipe through /dev/stdin");
    const scratch_dir dir;
    const std::string index = tp_file_bytes(3, {0, 12, 20});
    write_file(dir / "q.tp", index);
    // The same bytes that are refused as a file: through the pipe they make two strings, split at
    // byte 6.
    const program_run piped = run_program(
        {"sh", "-c", "cat \"$1\" | \"$2\" /dev/stdin \"$3\"", "sh", dir / "q.tp", tpbuild, dir / "piped.tp"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, total_line(2));
    EXPECT_EQ(read_file(dir / "piped.tp"), tp_file_bytes(2, {0, 7}));

    // The third argument of run_program is the file to use as standard input. No pipe is involved,
    // so the size can be seen and the refusal applies under the name /dev/stdin.
    const program_run redirected
        = run_program({tpbuild, "/dev/stdin", dir / "redirected.tp"}, {}, dir / "q.tp");
    EXPECT_EQ(redirected.status, 2);
    EXPECT_EQ(redirected.err, "input file is a .tp file: /dev/stdin\n");
    EXPECT_FALSE(file_exists(dir / "redirected.tp"));
}

// An option is an option on two arguments too: a text named -q comes after -- or as ./-q.
TEST(tpbuild, a_text_named_like_an_option_follows_two_dashes_or_is_given_by_its_path)
{
    const scratch_dir dir;
    write_file(dir / "-q", "A\fB");
    // Run inside the scratch directory, where a file named -q does exist. It is still taken as the
    // option, which leaves x as the only name, and so the output is the one reported missing.
    const program_run option = run_program({tpbuild, "-q", "x"}, {}, "/dev/null", dir.path.string());
    EXPECT_EQ(option.status, 1);
    EXPECT_EQ(option.out, "");
    EXPECT_EQ(option.err, "missing file name: <outfile>\nUsage: tpbuild <infile> <outfile>");
    EXPECT_FALSE(file_exists(dir / "x"));
    const program_run named = run_program({tpbuild, "./-q", "x"}, {}, "/dev/null", dir.path.string());
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.out, total_line(2));
    EXPECT_EQ(read_file(dir / "x"), tp_file_bytes(2, {0, 2}));
    // The first -q is the option and silences the total. After the two dashes -q is the input and
    // -f the output, so -f must not act as force here but appear as a file.
    const program_run after_dashes
        = run_program({tpbuild, "-q", "--", "-q", "-f"}, {}, "/dev/null", dir.path.string());
    EXPECT_EQ(after_dashes.status, 0);
    EXPECT_EQ(after_dashes.out, "");
    EXPECT_EQ(read_file(dir / "-f"), tp_file_bytes(2, {0, 2}));
}

TEST(tpbuild, quiet_prints_no_total_and_still_reports_failures)
{
    const scratch_dir dir;
    write_file(dir / "text", "A\fB\fC");
    for (const std::string option : {"--quiet", "-q"}) {
        const program_run run = run_program({tpbuild, option, dir / "text", dir / "text.tp"});
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(dir / "text.tp"), tp_file_bytes(3, {0, 2, 4}));

        // Only the total is silenced: the status, the message and its reason are the same as
        // without the option.
        const program_run missing = run_program({tpbuild, option, dir / "missing", dir / "out.tp"});
        EXPECT_EQ(missing.status, 2);
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.err,
                  "input file open error: " + dir / "missing" + "\n" + missing_file_line(dir / "missing"));
        EXPECT_FALSE(file_exists(dir / "out.tp"));
    }
}

TEST(tpbuild, quiet_writes_nothing_that_a_full_standard_output_could_refuse)
{
    SKIP_FOR_WINDOWS_PROGRAMS("/dev/full");
    const scratch_dir dir;
    write_file(dir / "text", "A\fB");
    // The same redirection that gives status 9 when the total is printed. With -q there is nothing
    // to write, so the run has to succeed.
    const program_run run = run_program(
        {"sh", "-c", "\"$1\" -q \"$2\" \"$3\" > /dev/full", "sh", tpbuild, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir / "text.tp"), tp_file_bytes(2, {0, 2}));
}

// A list kept one saying per line, or with blank lines between sayings, and no form feed
// is one string: indexed as ever, with a note that says why, and a second note line when
// its first line ends in CR LF, whose lines between paragraphs hold a CR and are not empty.
TEST(tpbuild, notes_a_text_of_several_lines_without_a_form_feed)
{
    const scratch_dir dir;
    struct note_case {
        const char* what;
        std::string text;
        bool noted;
        bool crlf_noted;
    };
    // The first note needs two things: no form feed, and text after the first line end. The second
    // depends on the first line feed alone: "\r\nsecond\n" has a CR before it and is noted,
    // "first\nsecond\r\n" has not. The literal with the byte-order mark is split because the f of
    // "first" is a hex digit and would be read into the escape before it.
    const note_case cases[] = {
        {"one saying per line", "first\nsecond\nthird\n", true, false},
        {"blank lines between", "A first one\nof two lines.\n\nA second one.\n", true, false},
        {"blank lines of spaces between", "A first one\nof two lines.\n \t\nA second one.\n", true, false},
        {"line ends of two bytes", "first\r\nsecond\r\n", true, true},
        {"paragraphs of CR LF lines", "A first one\r\nof two lines.\r\n\r\nA second one.\r\n", true, true},
        {"a byte-order mark and CR LF",
         "\xEF\xBB\xBF"
         "first\r\nsecond\r\n",
         true, true},
        {"CR LF after the first line only", "first\nsecond\r\n", true, false},
        {"a CR inside the first line", "fir\rst\nsecond\n", true, false},
        {"a CR alone before the first line feed", "\r\nsecond\n", true, true},
        {"no line end after the last line", "first\nsecond", true, false},
        {"one line", "a single saying\n", false, false},
        {"one line of CR LF", "a single saying\r\n", false, false},
        {"one line without its end", "a single saying", false, false},
        {"an empty text", "", false, false},
        {"a line end alone", "\n", false, false},
        {"form feeds", "first\nline\n\fsecond\n", false, false},
        {"form feeds between CR LF lines", "first\r\nline\r\n\fsecond\r\n", false, false},
        {"a form feed after the last line", "first\nsecond\n\f", false, false},
    };
    for (const note_case& c : cases) {
        write_file(dir / "text", c.text);
        // Both notes are expected with --quiet as well, since only the total on standard output is
        // dropped.
        for (const bool quiet : {false, true}) {
            std::vector<std::string> command = {tpbuild, dir / "text", dir / "text.tp"};
            // Inserted right after the program's name, so that the option stands before the two
            // file names.
            if (quiet)
                command.insert(command.begin() + 1, "--quiet");
            const program_run run = run_program(command);
            EXPECT_EQ(run.status, 0) << c.what;
            const std::string note = "note: no form feed in " + dir / "text"
                + ": all its lines make one string (see \"Making a text\" in the README)\n";
            const std::string crlf_note = "note: the lines of " + dir / "text"
                + " end in CR LF: a line that holds a CR alone is not an empty line\n";
            EXPECT_EQ(run.err, (c.noted ? note : "") + (c.crlf_noted ? crlf_note : "")) << c.what;
            // The texts in the table hold one form feed at most, so the total is 1 or 2. The one
            // that ends in a form feed counts 2, with an empty last string.
            const std::string total = total_line(c.text.find('\f') == std::string::npos ? 1 : 2);
            EXPECT_EQ(run.out, quiet ? "" : total) << c.what;
        }
    }
    // The notes are advice and must not change the result: with either kind of line end the index
    // has one string, at 0.
    write_file(dir / "text", "first\nsecond\n");
    ASSERT_EQ(run_program({tpbuild, dir / "text", dir / "text.tp"}).status, 0);
    EXPECT_EQ(read_file(dir / "text.tp"), tp_file_bytes(1, {0}));
    write_file(dir / "text", "first\r\nsecond\r\n");
    ASSERT_EQ(run_program({tpbuild, dir / "text", dir / "text.tp"}).status, 0);
    EXPECT_EQ(read_file(dir / "text.tp"), tp_file_bytes(1, {0}));
}

// Sparse texts just past 4 GiB: reading one costs a second or two, writing it nothing.
std::string sparse_text_with_separator_at(const scratch_dir& dir, off_t separator, off_t size)
{
    write_sparse_text(dir / "large", {static_cast<std::uint64_t>(separator)},
                      static_cast<std::uint64_t>(size));
    return dir / "large";
}

// The 1 is an off_t before the shift; a shift of a 32-bit int by 32 would be undefined.
constexpr off_t four_gib = off_t{1} << 32;

TEST(tpbuild, indexes_a_text_over_4_gib_whose_strings_begin_below_it)
{
    SKIP_HUGE_TEXT_UNDER_EMULATION;
    const scratch_dir dir;
    // The second string begins at 2^32 - 1, the largest start a classic entry holds. The text
    // itself is longer than 4 GiB, so the index stays classic only if the layout is chosen by
    // where strings begin and not by size.
    const std::string text = sparse_text_with_separator_at(dir, four_gib - 2, four_gib + 1);
    const program_run run = run_program({tpbuild, text, dir / "large.tp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, total_line(2));
    EXPECT_EQ(read_file(dir / "large.tp"), tp_file_bytes(2, {0, 0xFFFFFFFF}));
}

// A string that begins at 4 GiB is past what a classic entry holds: the index is wide.
TEST(tpbuild, a_string_that_begins_at_4_gib_makes_the_index_wide)
{
    SKIP_HUGE_TEXT_UNDER_EMULATION;
    const scratch_dir dir;
    // The form feed is one byte later than in the test before and the size is the same, so the
    // start of 2^32 alone is what makes the index wide, with no more than two strings in it.
    const std::string text = sparse_text_with_separator_at(dir, four_gib - 1, four_gib + 1);
    const program_run run = run_program({tpbuild, text, dir / "large.tp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, total_line(2));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir / "large.tp"), wide_tp_file_bytes({0, std::uint64_t{1} << 32}));
}

}  // namespace
