// SPDX-License-Identifier: MIT
// What only the Windows programs meet, run under Wine: an index that another program
// holds open or waits for, a build killed halfway, a file's hidden and system
// attributes, drive-relative names, names that are no Unicode, a new-file name that a
// killed run left, cmd's redirections, and what each program declares to Windows in its
// manifest. A helper program does from inside
// Windows what the host cannot (tests/file_helper_win32.cpp).
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "test_programs.h"
#include "test_support.h"

namespace {

const char* const tpbuild = TPBUILD_PATH;
const char* const tpmix = TPMIX_PATH;
const char* const file_helper = FILE_HELPER_PATH;

#define SKIP_UNLESS_WINDOWS_PROGRAMS()                                                                       \
    if (!programs_are_windows_programs())                                                                    \
    GTEST_SKIP() << "Windows programs only"

constexpr const char* three_strings = "one\ftwo\fthree";

std::string three_strings_index()
{
    return tp_file_bytes(3, {0, 4, 8});
}

std::string one_string_index()
{
    return tp_file_bytes(1, {0});
}

ino_t inode_of(const std::string& path)
{
    struct stat status { };
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

unsigned long attributes_of(const std::string& path)
{
    const program_run run = run_program({file_helper, "attributes", path});
    return run.status == 0 ? std::stoul(run.out, nullptr, 16) : 0;
}

// Another program's handle on the old index no longer fails a build: the new index takes
// the name where Windows lets it (the old file is then another file), and is written in
// place where the handle refuses that (no delete sharing).
TEST(windows_programs, build_an_index_that_another_program_holds_open)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS();
    struct holder {
        const char* how;
        bool renamed;
    };
    for (const holder& h : {holder{"share-all", true}, holder{"no-delete-share", false}}) {
        const scratch_dir dir;
        write_file(dir / "text", three_strings);
        write_file(dir / "text.tp", one_string_index());
        const ino_t before = inode_of(dir / "text.tp");
        running_program holding = start_program({file_helper, "hold", h.how, dir / "text.tp"}, {}, 1);
        ASSERT_TRUE(wait_for_text(holding, "held")) << h.how;
        const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
        EXPECT_EQ(finish(holding).status, 0) << h.how;
        EXPECT_EQ(run.status, 0) << h.how << ": " << run.err;
        EXPECT_EQ(run.out, "total strings: 3\n") << h.how;
        EXPECT_EQ(read_file(dir / "text.tp"), three_strings_index()) << h.how;
        EXPECT_EQ(inode_of(dir / "text.tp") != before, h.renamed) << h.how;
        EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"})) << h.how;
    }
}

std::string pipe_name(const scratch_dir& dir)
{
    return "\\\\.\\pipe\\" + dir.path.filename().string();
}

// The text and an old index in `dir`, and the helper ready to feed the text through the
// pipe to a build of that index (see file_helper's feed); no program when it cannot be.
running_program start_feeding(const scratch_dir& dir, const std::string& pipe)
{
    write_file(dir / "text", three_strings);
    write_file(dir / "text.tp", one_string_index());
    running_program feeding
        = start_program({file_helper, "feed", pipe, dir / "text", dir / "text.tp"}, {}, 1);
    if (!wait_for_text(feeding, "ready"))
        finish(feeding);
    return feeding;
}

// A mix that waits for the lock of the index being rebuilt works on the new index: the
// old one stays locked until the new one has its name, so the mix follows it, and its
// handle on the old file does not fail the build. The build holds its lock while it
// reads a text from a pipe that the helper feeds only once the mix waits.
TEST(windows_programs, a_mix_waiting_for_a_build_works_on_the_new_index)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS();
    const scratch_dir dir;
    const std::string pipe = pipe_name(dir);
    running_program feeding = start_feeding(dir, pipe);
    ASSERT_GE(feeding.pid, 0);
    program_run build;
    std::thread building([&] { build = run_program({tpbuild, pipe, dir / "text.tp"}); });
    ASSERT_TRUE(wait_for_text(feeding, "locked"));
    // Wine's trace of the lock call tells that the mix has begun to wait for the lock.
    running_program mixing = start_program({tpmix, dir / "text.tp"}, {"WINEDEBUG=+file"}, 2);
    const bool mix_waits = wait_for_text(mixing, "trace:file:LockFileEx");
    const program_run fed = finish(feeding);
    building.join();
    const program_run mix = finish(mixing);
    ASSERT_TRUE(mix_waits);
    EXPECT_EQ(fed.status, 0);
    EXPECT_EQ(build.status, 0) << build.err;
    EXPECT_EQ(build.out, "total strings: 3\n");
    EXPECT_EQ(mix.status, 0);
    EXPECT_TRUE(mix.out.starts_with("total strings: 3\r\n")) << mix.out;
    const std::string index = read_file(dir / "text.tp");
    std::vector<std::uint32_t> entries = tp_file_entries(index);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(tp_file_count(index), 3);
    EXPECT_EQ(entries, (std::vector<std::uint32_t>{0, 4, 8}));
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"}));
}

// A build ended at once (as TerminateProcess ends it; here the process is killed from the
// host, which Wine treats alike) while its new file is being written leaves no file:
// until complete, the new file is to be deleted when closed.
TEST(windows_programs, a_build_killed_before_its_index_is_complete_leaves_nothing)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS();
    const scratch_dir dir;
    const std::string pipe = pipe_name(dir);
    running_program feeding = start_feeding(dir, pipe);
    ASSERT_GE(feeding.pid, 0);
    running_program building = start_program({tpbuild, pipe, dir / "text.tp"}, {}, 1);
    ASSERT_TRUE(wait_for_text(feeding, "reading"));
    kill(building.pid, SIGKILL);
    EXPECT_EQ(finish(building).signal, SIGKILL);
    finish(feeding);
    EXPECT_EQ(read_file(dir / "text.tp"), one_string_index());
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"}));
}

// The attributes a user gave the old index are the new one's: hidden and system kept,
// and none added (the new file's name begins with a dot, which Wine shows as hidden).
TEST(windows_programs, a_rebuilt_index_keeps_its_hidden_and_system_attributes)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS();
    constexpr unsigned long hidden_and_system = 0x2 | 0x4;
    struct attributes {
        const char* hexadecimal;  // as the helper takes them
        unsigned long bits;
    };
    for (const attributes& given : {attributes{"6", hidden_and_system}, attributes{"80", 0x80}}) {
        const scratch_dir dir;
        write_file(dir / "text", three_strings);
        write_file(dir / "text.tp", one_string_index());
        ASSERT_EQ(run_program({file_helper, "attributes", dir / "text.tp", given.hexadecimal}).status, 0);
        const unsigned long before = attributes_of(dir / "text.tp") & hidden_and_system;
        ASSERT_EQ(before, given.bits & hidden_and_system);
        const ino_t old_file = inode_of(dir / "text.tp");
        const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
        EXPECT_EQ(run.status, 0) << given.hexadecimal << ": " << run.err;
        EXPECT_EQ(read_file(dir / "text.tp"), three_strings_index()) << given.hexadecimal;
        EXPECT_NE(inode_of(dir / "text.tp"), old_file) << given.hexadecimal;
        EXPECT_EQ(attributes_of(dir / "text.tp") & hidden_and_system, before) << given.hexadecimal;
    }
}

// A drive letter of Wine's prefix that leads to a directory, for the test's length.
struct mapped_drive {
    std::filesystem::path link;
    mapped_drive(const std::filesystem::path& prefix, const std::string& letter,
                 const std::filesystem::path& directory)
        : link(prefix / "dosdevices" / (letter + ":"))
    {
        std::filesystem::remove(link);  // left by a test run that was killed
        std::filesystem::create_directory_symlink(directory, link);
    }
    ~mapped_drive()
    {
        std::filesystem::remove(link);
    }
    mapped_drive(const mapped_drive&) = delete;
    mapped_drive& operator=(const mapped_drive&) = delete;
};

// Another file system than the current directory's, where there is one, so that a new
// file made in the wrong directory could not be renamed into the right one.
std::filesystem::path directory_for_the_drive()
{
    const std::filesystem::path shared_memory = "/dev/shm";
    return std::filesystem::is_directory(shared_memory) ? shared_memory
                                                        : std::filesystem::temp_directory_path();
}

// D:x.tp names x.tp in drive D's current directory, whatever the current drive: the new
// index is made there, both when it is new and when it replaces an old one.
TEST(windows_programs, a_drive_relative_output_is_built_in_its_own_directory)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS();
    const char* const prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr)
        GTEST_SKIP() << "WINEPREFIX is not set: the test maps a drive in the prefix it names";
    const scratch_dir work;
    const std::filesystem::path drive_directory = directory_for_the_drive() / work.path.filename();
    std::filesystem::create_directory(drive_directory);
    const mapped_drive drive(prefix, "t", drive_directory);
    write_file(work / "text", three_strings);
    write_file(work / "one", "one");
    for (const bool replacing : {false, true}) {
        const program_run run
            = run_program({tpbuild, replacing ? "text" : "one", "T:x.tp"}, {}, "/dev/null", work.path);
        EXPECT_EQ(run.status, 0) << replacing << ": " << run.err;
        EXPECT_EQ(read_file(drive_directory / "x.tp"),
                  replacing ? three_strings_index() : one_string_index());
        EXPECT_EQ(directory_entries(drive_directory), std::vector<std::string>{"x.tp"});
        EXPECT_EQ(directory_entries(work.path), (std::vector<std::string>{"one", "text"}));
    }
    std::filesystem::remove_all(drive_directory);
}

// A name that holds a lone UTF-16 surrogate has no exact UTF-8 form: it is refused as a
// name that cannot be opened, and no file of another name is made in its place.
TEST(windows_programs, a_name_with_a_lone_surrogate_is_refused)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS();
    const scratch_dir dir;
    write_file(dir / "text", three_strings);
    struct refusal {
        std::string input;
        std::string output;
        int status;
        std::string err;
    };
    // The surrogate shows as the three bytes its number would take in UTF-8.
    const std::string shown = "\xED\xA0\x80";
    const refusal refusals[] = {
        {dir / "text", dir / "a{lone}.tp", 3, "output file open error: " + dir / "a" + shown + ".tp\n"},
        {dir / "t{lone}", dir / "b.tp", 2, "input file open error: " + dir / "t" + shown + "\n"},
    };
    for (const refusal& r : refusals) {
        const program_run run = run_program({file_helper, "run", "-", tpbuild, r.input, r.output});
        EXPECT_EQ(run.status, r.status) << r.output;
        EXPECT_EQ(run.out, "") << r.output;
        EXPECT_EQ(run.err, r.err) << r.output;
        EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"text"}) << r.output;
    }
}

// A run ended by TerminateProcess may leave its new file's name behind, and a later run
// can get the same process number: a taken name is passed over for another.
TEST(windows_programs, new_file_names_left_by_a_killed_run_are_passed_over)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS();
    const scratch_dir dir;
    write_file(dir / "text", three_strings);
    for (const bool replacing : {false, true}) {
        if (replacing)
            write_file(dir / "text.tp", one_string_index());
        const program_run run
            = run_program({file_helper, "run", dir.path.string(), tpbuild, dir / "text", dir / "text.tp"});
        EXPECT_EQ(run.status, 0) << replacing << ": " << run.err;
        EXPECT_EQ(run.out, "total strings: 3\n") << replacing;
        EXPECT_EQ(read_file(dir / "text.tp"), three_strings_index()) << replacing;
        // Only the names made beforehand are left, as they were.
        std::size_t left = 0;
        for (const std::string& name : directory_entries(dir.path)) {
            if (!name.starts_with(".tpbuild-"))
                continue;
            ++left;
            EXPECT_EQ(read_file(dir / name), "") << name;
        }
        EXPECT_EQ(left, replacing ? 4U : 2U);
    }
}

// The Windows name of a program that cmd starts: drive Z is the host's root under Wine.
std::string windows_name_of(const std::string& program)
{
    std::string name = "Z:" + program;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// cmd's redirections give the program handles to files: they are known for the files
// they are, so a file that is also standard output or error is refused, and is left as
// it was. The message ends with CR LF: started through cmd, the run's line ends are not
// converted. (A tool that writes the file cannot open it at all under Wine's cmd, which
// shares it for reading only.)
TEST(windows_programs, a_file_that_cmd_redirects_a_standard_stream_to_is_refused)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS();
    struct redirection {
        std::string command;  // run in the test's directory, which holds text and text.tp
        const char* redirected;
        const char* file;
        std::string err;
    };
    const std::string check_command = windows_name_of(TPCHECK_PATH) + " text text.tp";
    // tpbuild's text is never written: a build into another index leaves it alone too.
    const std::string build_command = windows_name_of(TPBUILD_PATH) + " text other.tp";
    const redirection redirections[] = {
        {check_command, ">>", "text", "input file is standard output or standard error: text\r\n"},
        {check_command, ">>", "text.tp", ".tp file is standard output or standard error: text.tp\r\n"},
        {check_command, "2>>", "text", ""},
        {check_command, "2>>", "text.tp", ""},
        {build_command, ">>", "text", "input file is standard output or standard error: text\r\n"},
        {build_command, "2>>", "text", ""},
    };
    for (const redirection& r : redirections) {
        const scratch_dir dir;
        write_file(dir / "text", three_strings);
        write_file(dir / "text.tp", three_strings_index());
        const std::string where = r.command + " " + r.redirected + " " + r.file;
        const program_run run = run_program(
            {"wine", "cmd", "/c", r.command + " " + r.redirected + " " + r.file}, {}, "/dev/null", dir.path);
        EXPECT_EQ(run.status, 2) << where;
        EXPECT_EQ(run.err, r.err) << where;
        EXPECT_EQ(read_file(dir / "text"), three_strings) << where;
        EXPECT_EQ(read_file(dir / "text.tp"), three_strings_index()) << where;
        EXPECT_FALSE(file_exists(dir / "other.tp")) << where;
    }
}

// Paths past 260 characters need the program to declare itself aware of long paths, and
// the versions of Windows it was made for keep the system from treating it as older.
TEST(windows_programs, each_declares_long_paths_and_the_windows_versions_it_supports)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS();
    const char* const declarations[] = {
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
    };
    for (const char* program : {TPBUILD_PATH, TPMIX_PATH, TPCHECK_PATH, TPSHOW_PATH}) {
        const std::string bytes = read_file(program);
        for (const char* declaration : declarations)
            EXPECT_NE(bytes.find(declaration), std::string::npos) << program << ": " << declaration;
    }
}

}  // namespace
