// SPDX-License-Identifier: MIT
// What only the Windows programs meet, run under Wine: an index that another program
// holds open or waits for, a build killed halfway, a file's hidden and system
// attributes, drive-relative names, names that are no Unicode, a new-file name that a
// killed run left, cmd's redirections, and what each program declares to Windows in its
// manifest; an index reached through a link, a verbatim (\\?\) name, a short or
// differently cased name, or one of two hard links; what a killed build left; the null
// device as an output; a time zone given by its name; Ctrl-C from a program's start. A
// helper program does from inside Windows what the host cannot
// (tests/file_helper_win32.cpp).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "mix_model.h"
#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

const char* const file_helper = FILE_HELPER_PATH;

#define SKIP_UNLESS_WINDOWS_PROGRAMS(why)                                                                    \
    if (!programs_are_windows_programs())                                                                    \
    GTEST_SKIP() << "Windows programs only: " << why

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
    SKIP_UNLESS_WINDOWS_PROGRAMS("file sharing modes of an open handle");
    struct holder {
        const char* how;
    };
    for (const holder& h : {holder{"share-all"}, holder{"no-delete-share"}}) {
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
        EXPECT_EQ(inode_of(dir / "text.tp"), before) << h.how << ": the same file, rewritten";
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
    SKIP_UNLESS_WINDOWS_PROGRAMS("the Windows file helper feeds the pipe");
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
    SKIP_UNLESS_WINDOWS_PROGRAMS("a new file deleted on close");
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
    SKIP_UNLESS_WINDOWS_PROGRAMS("hidden and system attributes");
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
        EXPECT_EQ(inode_of(dir / "text.tp"), old_file) << given.hexadecimal << ": the same file";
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
    SKIP_UNLESS_WINDOWS_PROGRAMS("drive-relative names");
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
    SKIP_UNLESS_WINDOWS_PROGRAMS("UTF-16 names, which a lone surrogate can be in");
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
        {dir / "text", dir / "a{lone}.tp", 3,
         "output file open error: " + dir / "a" + shown + ".tp\n" + dir / "a" + shown
             + ".tp: Invalid name.\n"},
        {dir / "t{lone}", dir / "b.tp", 2,
         "input file open error: " + dir / "t" + shown + "\n" + dir / "t" + shown + ": Invalid name.\n"},
    };
    for (const refusal& r : refusals) {
        const program_run run = run_program({file_helper, "run", "-", tpbuild, r.input, r.output});
        EXPECT_EQ(run.status, r.status) << r.output;
        EXPECT_EQ(run.out, "") << r.output;
        EXPECT_EQ(run.err, r.err) << r.output;
        EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"text"}) << r.output;
    }
}

// Files named as earlier releases named their new files (.tpbuild-<process>-<n>), made
// for the very process number the build will have: no build makes, removes or writes a
// file of that name, so every one stays as it was.
TEST(windows_programs, files_named_as_earlier_new_files_stay)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS("the new files of earlier Windows builds");
    const scratch_dir dir;
    write_file(dir / "text", three_strings);
    std::size_t made = 0;
    for (const bool replacing : {false, true}) {
        if (replacing)
            write_file(dir / "text.tp", one_string_index());
        const program_run run
            = run_program({file_helper, "run", dir.path.string(), tpbuild, dir / "text", dir / "text.tp"});
        made += 2;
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
        EXPECT_EQ(left, made) << "no build removes a file for its name";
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
    SKIP_UNLESS_WINDOWS_PROGRAMS("cmd's redirections");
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
    SKIP_UNLESS_WINDOWS_PROGRAMS("the programs' manifest");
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

// A rebuild through a symbolic link replaces the file at the link's end, under its own
// name, and leaves the link as it was: the target is never set aside and deleted in the
// link's place. A link to a link and a linked directory lead there too.
TEST(windows_programs, a_rebuild_through_a_link_replaces_its_target)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS("Windows symbolic links");
    struct link_case {
        const char* output;  // under the test's directory
        std::vector<std::pair<std::string, std::string>> links;  // each link's name and where it leads
    };
    const link_case cases[] = {
        {"relative.tp", {{"relative.tp", "indexes/real.tp"}}},
        {"chained.tp", {{"relative.tp", "indexes/real.tp"}, {"chained.tp", "relative.tp"}}},
        {"linked/real.tp", {{"linked", "indexes"}}},
    };
    for (const link_case& c : cases) {
        const scratch_dir dir;
        write_file(dir / "text", three_strings);
        std::filesystem::create_directory(dir.path / "indexes");
        write_file(dir / "indexes/real.tp", one_string_index());
        std::vector<std::string> names{"indexes", "text"};
        for (const auto& [name, target] : c.links) {
            std::filesystem::create_symlink(target, dir.path / name);
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());

        const program_run run = run_program({tpbuild, dir / "text", dir / c.output});
        EXPECT_EQ(run.status, 0) << c.output << ": " << run.err;
        EXPECT_EQ(run.out, "total strings: 3\n") << c.output;
        EXPECT_EQ(read_file(dir / "indexes/real.tp"), three_strings_index()) << c.output;
        EXPECT_EQ(directory_entries(dir.path / "indexes"), std::vector<std::string>{"real.tp"}) << c.output;
        EXPECT_EQ(directory_entries(dir.path), names) << c.output;
        for (const auto& [name, target] : c.links)
            EXPECT_EQ(std::filesystem::read_symlink(dir.path / name), target) << c.output << ": " << name;
    }
}

// The Windows name of a file of the host under the \\?\ prefix, which Windows takes as it
// is: no final dot or space is dropped.
std::string verbatim_name_of(const std::string& path)
{
    return "\\\\?\\" + windows_name_of(path);
}

// A verbatim name that ends in a dot or a space names a file of its own, beside the one
// without them: a rebuild writes the file it opened and leaves the other alone, and a
// missing one is made under the name as given.
TEST(windows_programs, a_verbatim_name_ending_in_a_dot_or_a_space_is_the_file_it_names)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS("verbatim (\\\\?\\) names");
    for (const std::string ending : {".", " "}) {
        for (const bool other_file : {true, false}) {
            const std::string where = "'" + ending + "' " + (other_file ? "beside idx.tp" : "alone");
            const scratch_dir dir;
            write_file(dir / "text", three_strings);
            write_file(dir / ("idx.tp" + ending), one_string_index());
            std::vector<std::string> names{"idx.tp" + ending, "new.tp" + ending, "text"};
            if (other_file) {
                write_file(dir / "idx.tp", "another file");
                names.push_back("idx.tp");
            }
            std::sort(names.begin(), names.end());
            for (const std::string output : {"idx.tp", "new.tp"}) {
                const program_run run
                    = run_program({tpbuild, dir / "text", verbatim_name_of(dir / (output + ending))});
                EXPECT_EQ(run.status, 0) << where << ", " << output << ": " << run.err;
                EXPECT_EQ(run.out, "total strings: 3\n") << where << ", " << output;
                EXPECT_EQ(read_file(dir / (output + ending)), three_strings_index())
                    << where << ", " << output;
            }
            if (other_file) {
                EXPECT_EQ(read_file(dir / "idx.tp"), "another file") << where;
            }
            EXPECT_EQ(directory_entries(dir.path), names) << where;
        }
    }
}

// The short (8.3) name Windows gives the file, as the helper reads it.
std::string short_name_of(const std::string& path)
{
    const program_run run = run_program({file_helper, "short", windows_name_of(path)});
    return run.status == 0 && run.out.ends_with("\n") ? run.out.substr(0, run.out.size() - 1) : "";
}

// A short name or a name cased otherwise leads to the index, which keeps its own long
// name when rebuilt.
TEST(windows_programs, a_short_or_differently_cased_name_leaves_the_index_its_own_name)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS("short names and names in any case");
    const scratch_dir dir;
    write_file(dir / "text", three_strings);
    write_file(dir / "a_long_index_name.tp", one_string_index());
    const std::string short_path = short_name_of(dir / "a_long_index_name.tp");
    ASSERT_TRUE(short_path.ends_with(".TP") && short_path.find('~') != std::string::npos) << short_path;
    for (const std::string& output : {short_path, windows_name_of(dir / "A_Long_Index_NAME.TP")}) {
        write_file(dir / "a_long_index_name.tp", one_string_index());
        const program_run run = run_program({tpbuild, dir / "text", output});
        EXPECT_EQ(run.status, 0) << output << ": " << run.err;
        EXPECT_EQ(run.out, "total strings: 3\n") << output;
        EXPECT_EQ(read_file(dir / "a_long_index_name.tp"), three_strings_index()) << output;
        EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"a_long_index_name.tp", "text"}))
            << output;
    }
}

// A new file in the place of one of two hard links would leave the old index under the
// other: the index is written in place, and both names show the new one.
TEST(windows_programs, an_index_with_two_links_is_written_in_place)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS("hard links on a Windows file system");
    const scratch_dir dir;
    write_file(dir / "text", three_strings);
    write_file(dir / "text.tp", one_string_index());
    std::filesystem::create_hard_link(dir.path / "text.tp", dir.path / "other.tp");
    const ino_t before = inode_of(dir / "text.tp");
    const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "total strings: 3\n");
    EXPECT_EQ(read_file(dir / "text.tp"), three_strings_index());
    EXPECT_EQ(read_file(dir / "other.tp"), three_strings_index());
    EXPECT_EQ(inode_of(dir / "text.tp"), before);
    EXPECT_EQ(inode_of(dir / "other.tp"), before);
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"other.tp", "text", "text.tp"}));
}

// What a build killed in the middle of ReplaceFileW leaves, for a process that has ended
// (see file_helper's killed): its process number.
std::string leave_a_killed_build(const scratch_dir& dir)
{
    const program_run run = run_program({file_helper, "killed", windows_name_of(dir.path), tpbuild});
    EXPECT_EQ(run.status, 0);
    return run.out.ends_with("\n") ? run.out.substr(0, run.out.size() - 1) : "";
}

// What killed builds of earlier releases left beside an output, held open or not, and
// names of other forms: a build removes none of them, nor changes a byte of them.
TEST(windows_programs, a_build_leaves_every_file_of_earlier_builds_alone)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS("the new files of earlier Windows builds");
    for (const bool replacing : {false, true}) {
        const scratch_dir dir;
        write_file(dir / "text", three_strings);
        if (replacing)
            write_file(dir / "text.tp", one_string_index());
        const std::string earlier = leave_a_killed_build(dir);
        const std::string held = leave_a_killed_build(dir);
        ASSERT_NE(earlier, "");
        ASSERT_NE(held, "");
        const std::vector<std::string> not_ours{".tpbuild-", ".tpbuild-1-2-older", ".tpbuild--0",
                                                ".tpbuild-x-0"};
        for (const std::string& name : not_ours)
            write_file(dir / name, "not a build's");
        ASSERT_EQ(read_file(dir / (".tpbuild-" + earlier + "-0")), "new");
        ASSERT_EQ(read_file(dir / (".tpbuild-" + earlier + "-0-old")), "old");
        const std::string held_file = ".tpbuild-" + held + "-0";
        running_program holding = start_program({file_helper, "hold", "share-all", dir / held_file}, {}, 1);
        ASSERT_TRUE(wait_for_text(holding, "held"));

        const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
        EXPECT_EQ(finish(holding).status, 0);
        EXPECT_EQ(run.status, 0) << replacing << ": " << run.err;
        EXPECT_EQ(run.out, "total strings: 3\n") << replacing;
        EXPECT_EQ(read_file(dir / "text.tp"), three_strings_index()) << replacing;
        std::vector<std::string> left = not_ours;
        left.insert(left.end(),
                    {".tpbuild-" + earlier + "-0", ".tpbuild-" + earlier + "-0-old", held_file,
                     held_file + "-old", "text", "text.tp"});
        std::sort(left.begin(), left.end());
        EXPECT_EQ(directory_entries(dir.path), left) << replacing;
        EXPECT_EQ(read_file(dir / held_file), "new") << replacing;
        EXPECT_EQ(read_file(dir / (".tpbuild-" + earlier + "-0")), "new") << replacing;
        EXPECT_EQ(read_file(dir / (".tpbuild-" + earlier + "-0-old")), "old") << replacing;
        for (const std::string& name : not_ours)
            EXPECT_EQ(read_file(dir / name), "not a build's") << name;
    }
}

// The seed of the storms below: TP_STORM_SEED gives one back, to replay a storm.
std::uint64_t windows_storm_seed()
{
    const char* const given = std::getenv("TP_STORM_SEED");
    return given != nullptr ? std::stoull(given) : std::random_device{}();
}

// The model's full shuffle from `seed` of `count` wide entries: its exchanges worked out on
// their numbers, and the wide file before and after.
std::pair<std::string, std::string> wide_table_and_full_mix(std::uint32_t count, std::uint64_t seed)
{
    std::vector<std::uint32_t> numbers(count);
    std::vector<std::uint64_t> entries(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        numbers[k] = k;
        entries[k] = 0x1'0000'0000U + 0x0101'0101U * std::uint64_t{k};
    }
    std::vector<std::uint64_t> mixed;
    for (const std::uint32_t number : model_full_mix(numbers, seed).entries)
        mixed.push_back(entries[number]);
    return {wide_tp_file_bytes(entries), wide_tp_file_bytes(mixed)};
}

// TerminateProcess at random moments on every write path (file_helper's storm): what is
// left is, as every tool reads it, the old index or the new one, under its name, and no
// other name is ever left in its directory.
TEST(windows_programs, a_run_terminated_at_any_moment_leaves_the_old_index_or_the_new_one)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS("TerminateProcess");
    const std::uint64_t seed = windows_storm_seed();
    std::cout << "storm seed " << seed << " (TP_STORM_SEED gives it back)\n";
    const std::vector<std::uint32_t> entries = distinct_entries(20000);
    const std::string table = tp_file_bytes(20000, entries);
    const std::pair<std::string, std::string> wide = wide_table_and_full_mix(70000, 9);
    struct write_path {
        const char* what;
        std::string old_index;  // "-": none
        std::string new_index;
        std::vector<std::string> arguments;  // the index follows
        bool second_link;
        bool mostly_midway = false;  // most of a run is spent midway through its change
    };
    const write_path paths[] = {
        {"tpbuild over an index", one_string_index(), three_strings_index(), {tpbuild, "TEXT"}, false},
        {"tpbuild of a new index", "-", three_strings_index(), {tpbuild, "TEXT"}, false},
        {"tpmix --full",
         table,
         tp_file_bytes(20000, model_full_mix(entries, 9).entries),
         {tpmix, "--full", "--seed", "9", "-q"},
         false},
        {"tpmix --full, a second link",
         table,
         tp_file_bytes(20000, model_full_mix(entries, 9).entries),
         {tpmix, "--full", "--seed", "9", "-q"},
         true},
        {"the classic mix",
         table,
         tp_file_bytes(20000, model_mix(entries, 1700000042).entries),
         {tpmix, "--seed", "1700000042", "-q"},
         false,
         true},
        // The wide layout: its scratch file in the temporary directory, its header, its
        // journal copied in blocks.
        {"tpbuild --wide over an index",
         one_string_index(),
         wide_tp_file_bytes({0, 4, 8}),
         {tpbuild, "--wide", "TEXT"},
         false},
        {"tpbuild --wide of a new index",
         "-",
         wide_tp_file_bytes({0, 4, 8}),
         {tpbuild, "--wide", "TEXT"},
         false},
        {"tpmix of a wide table", wide.first, wide.second, {tpmix, "--seed", "9", "-q"}, false},
    };
    for (const write_path& path : paths) {
        const scratch_dir dir;
        write_file(dir / "text", three_strings);
        write_file(dir / "new", path.new_index);
        std::string old_name = "-";
        if (path.old_index != "-") {
            old_name = dir / "old";
            write_file(old_name, path.old_index);
            write_file(dir / "x.tp", path.old_index);
        }
        if (path.second_link) {
            ASSERT_EQ(link((dir / "x.tp").c_str(), (dir / "other.tp").c_str()), 0);
        }
        std::vector<std::string> command
            = {file_helper, "storm", std::to_string(seed), "100", dir / "x.tp", old_name, dir / "new"};
        for (const std::string& argument : path.arguments)
            command.push_back(argument == "TEXT" ? dir / "text" : argument);
        command.push_back(dir / "x.tp");
        const program_run run = run_program(command);
        std::cout << path.what << ": " << run.out;
        EXPECT_EQ(run.status, 0) << path.what << ": " << run.out << run.err;
        // A run that spends most of its time midway through its change must have been
        // ended there by some rounds, or the storm tested nothing of the journal.
        if (path.mostly_midway) {
            EXPECT_EQ(run.out.find("journal left 0\n"), std::string::npos) << path.what << ": " << run.out;
        }
        if (path.second_link) {
            EXPECT_EQ(read_file(dir / "other.tp"), read_file(dir / "x.tp")) << path.what;
        }
    }
}

// Readers beside a loop of full shuffles find the index every time: the index is written
// in place, so its name never leads nowhere, and a reader waits for the lock of a mix
// under way.
TEST(windows_programs, readers_beside_full_shuffles_always_find_the_index)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS("Windows' locks beside a shuffle");
    const scratch_dir dir;
    std::string text;
    for (int k = 0; k < 20000; ++k)
        text += "saying " + std::to_string(k) + "\n" + (k + 1 < 20000 ? "\f" : "");
    write_file(dir / "big.txt", text);
    ASSERT_EQ(run_program({tpbuild, "-q", dir / "big.txt", dir / "s.tp"}).status, 0);
    std::atomic<bool> reading{true};
    int shuffles = 0;
    std::thread mixing([&] {
        while (reading) {
            EXPECT_EQ(run_program({tpmix, "--full", "-q", dir / "s.tp"}).status, 0);
            ++shuffles;
        }
    });
    const program_run readers
        = run_program({file_helper, "readers", "300", tpshow, dir / "big.txt", dir / "s.tp", "random"});
    reading = false;
    mixing.join();
    EXPECT_EQ(readers.status, 0) << readers.err;
    // After the sayings the readers printed, the helper's own line.
    const std::string summary = "0 of 300 failed, the first with 0\n";
    EXPECT_TRUE(readers.out.ends_with("\n" + summary))
        << readers.out.substr(readers.out.rfind('\n', readers.out.size() - 2));
    std::cout << summary << shuffles << " full shuffles beside them\n";
    EXPECT_GT(shuffles, 0);
    EXPECT_EQ(run_program({tpcheck, dir / "big.txt", dir / "s.tp"}).status, 0);
}

// The null device takes an index as /dev/null does on Linux: the build runs, and writes
// no file.
TEST(windows_programs, the_null_device_is_an_output)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS("NUL");
    const scratch_dir dir;
    write_file(dir / "text", three_strings);
    for (const std::string name : {"NUL", "nul", "\\\\.\\NUL"}) {
        const program_run run = run_program({tpbuild, "text", name}, {}, "/dev/null", dir.path);
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(run.out, "total strings: 3\n") << name;
        EXPECT_EQ(run.err, "") << name;
        EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"text"}) << name;
    }
}

// A name that the system takes for a device (a reserved name in any directory, with any
// extension) is no output: the build would print its total and leave no file. Refused
// before anything is opened, and nothing is made.
TEST(windows_programs, a_reserved_device_name_is_no_output)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS("reserved device names (aux, con, com1...)");
    const scratch_dir dir;
    write_file(dir / "text", three_strings);
    for (const std::string& name :
         std::vector<std::string>{"nul.tp", "NUL.TP", "aux.tp", "con.txt", "prn", "com1.tp", "COM9", "lpt1",
                                  "lpt9.x.tp", "CONIN$", "sub\\nul.tp", dir / "aux.tp"}) {
        const program_run run = run_program({tpbuild, "text", name}, {}, "/dev/null", dir.path);
        EXPECT_EQ(run.status, 3) << name;
        EXPECT_EQ(run.out, "") << name;
        EXPECT_EQ(run.err, "output file is a device: " + name + "\n") << name;
        EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"text"}) << name;
    }
}

// A device or a named pipe as a text or an index of the tools that read one by name is
// refused as soon as it is open, as a file that cannot be opened (tpshow's text as one
// that is not a regular file): a console waits for its keys, and a pipe for a writer that
// may never write. The helper's pipe never writes to these runs. The reason given is the
// tools' own, but for tpmix's pipe, which the system will not open for reading and
// writing both.
TEST(windows_programs, a_device_or_a_named_pipe_for_a_text_or_an_index_is_refused)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS("NUL, CONIN$ and named pipes");
    struct refused_case {
        const char* tool;
        std::vector<std::string> arguments;  // "pipe": the helper's named pipe
        std::string err;  // each "pipe" stands for the pipe's name
    };
    const refused_case cases[] = {
        {tpcheck, {"NUL", "text.tp"}, "input file open error: NUL\nNUL: not a regular file\n"},
        {tpcheck, {"text", "nul.tp"}, ".tp file open error: nul.tp\nnul.tp: not a regular file\n"},
        // No console is the run's: the system cannot open one.
        {tpcheck, {"CONIN$", "text.tp"}, "input file open error: CONIN$\nCONIN$: Invalid handle.\n"},
        {tpcheck, {"pipe", "text.tp"}, "input file open error: pipe\npipe: not a regular file\n"},
        {tpcheck, {"text", "pipe"}, ".tp file open error: pipe\npipe: not a regular file\n"},
        {tpshow, {"NUL", "text.tp", "0"}, "input file is not a regular file: NUL\n"},
        {tpshow, {"text", "NUL"}, ".tp file open error: NUL\nNUL: not a regular file\n"},
        {tpshow, {"pipe", "text.tp", "0"}, "input file is not a regular file: pipe\n"},
        {tpshow, {"text", "pipe"}, ".tp file open error: pipe\npipe: not a regular file\n"},
        {tpmix, {"NUL"}, ".tp file open error: NUL\nNUL: not a regular file\n"},
        {tpmix, {"aux.tp"}, ".tp file open error: aux.tp\naux.tp: not a regular file\n"},
        {tpmix, {"pipe"}, ".tp file open error: pipe\npipe: Access denied.\n"},
    };
    for (const refused_case& c : cases) {
        const scratch_dir dir;
        const std::string pipe = pipe_name(dir);
        running_program feeding = start_feeding(dir, pipe);
        ASSERT_GE(feeding.pid, 0);
        std::vector<std::string> command = {c.tool};
        std::string what = c.tool;
        for (const std::string& argument : c.arguments) {
            command.push_back(argument == "pipe" ? pipe : argument);
            what += " " + argument;
        }
        const program_run run = run_program(command, {}, "/dev/null", dir.path);
        // The helper, connected or not, waits for a lock that no run takes.
        kill(feeding.pid, SIGKILL);
        finish(feeding);
        std::string err = c.err;
        for (std::size_t at = err.find("pipe"); at != std::string::npos;
             at = err.find("pipe", at + pipe.size()))
            err.replace(at, 4, pipe);
        EXPECT_EQ(run.status, 2) << what;
        EXPECT_EQ(run.out, "") << what;
        EXPECT_EQ(run.err, err) << what;
        EXPECT_EQ(read_file(dir / "text.tp"), one_string_index()) << what;
        EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"})) << what;
    }
}

// Windows' C runtime reads TZ only in its own form (PST8PDT), and took any other value
// for UTC: a zone named as in the time zone database is the system's zone instead, which
// Wine takes from the same TZ (Windows from its settings). Each reading falls on another
// date in UTC.
TEST(windows_programs, today_takes_a_zone_the_c_runtime_cannot_read_from_the_system)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS("the C runtime's reading of TZ");
    struct zone_case {
        const char* zone;
        std::int64_t reading;
        std::int64_t days;  // since 1970-01-01 in that zone
    };
    const zone_case cases[] = {
        {"America/Los_Angeles", 1700008200, 19675},  // 2023-11-15 00:30 UTC, 16:30 the day before there
        {"America/Los_Angeles", 1688187600, 19538},  // 2023-07-01 05:00 UTC, 22:00 in summer time
        {"Asia/Tokyo", 1699992000, 19676},  // 2023-11-14 20:00 UTC, 05:00 the next day there
        {"Europe/Paris", 1700004600, 19676},  // 2023-11-14 23:30 UTC
        {"PST8PDT", 1700008200, 19675},  // the C runtime's own form, as before
    };
    const scratch_dir dir;
    std::string text;
    for (int k = 0; k < 7; ++k)
        text += (k > 0 ? "\f" : "") + std::to_string(k);
    write_file(dir / "text", text);
    ASSERT_EQ(run_program({tpbuild, dir / "text", dir / "text.tp"}).status, 0);
    for (const zone_case& c : cases) {
        if (!std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / c.zone))
            GTEST_SKIP() << "the host has no time zone database entry for " << c.zone;
        std::vector<std::string> environment = clock_standing_at(c.reading);
        environment.push_back(std::string("TZ=") + c.zone);
        const program_run run
            = run_program({TPSHOW_PATH, dir / "text", dir / "text.tp", "today"}, environment);
        EXPECT_EQ(run.status, 0) << c.zone << " at " << c.reading << ": " << run.err;
        EXPECT_EQ(run.out, std::to_string(c.days % 7)) << c.zone << " at " << c.reading;
    }
}

// Reads the watched stream a pipe's worth at a time until `text` has come: a trace runs
// long, and nothing after the text is waited for. False when the stream ended first.
bool wait_for_trace(running_program& program, const std::string& text)
{
    std::string seen;
    char block[4096];
    while (seen.find(text) == std::string::npos) {
        const ssize_t got = read(program.watched, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        seen.append(block, static_cast<std::size_t>(got));
    }
    return true;
}

// Ctrl-C ends every tool with Windows' status from its start, through the tool's own
// handler: here while the tool waits for the index that another program holds locked,
// which tpbuild and tpmix do before they hold requests off, and before which tpcheck and
// tpshow installed no handler at all (Wine's own ends a program with status 0). The tool
// has changed nothing.
TEST(windows_programs, ctrl_c_ends_every_tool_with_its_status_from_the_start)
{
    SKIP_UNLESS_WINDOWS_PROGRAMS("Ctrl+C on a console");
    const scratch_dir dir;
    write_file(dir / "text", three_strings);
    write_file(dir / "text.tp", three_strings_index());
    const std::vector<std::string> commands[] = {
        {tpbuild, dir / "text", dir / "text.tp"},
        {tpmix, dir / "text.tp"},
        {TPCHECK_PATH, dir / "text", dir / "text.tp"},
        {TPSHOW_PATH, dir / "text", dir / "text.tp", "1"},
    };
    for (const std::vector<std::string>& command : commands) {
        running_program holding = start_program({file_helper, "hold", "locked", dir / "text.tp"}, {}, 1);
        ASSERT_TRUE(wait_for_text(holding, "held"));
        std::vector<std::string> interrupted{file_helper, "interrupt"};
        interrupted.insert(interrupted.end(), command.begin(), command.end());
        // Wine's trace of the lock call tells that the tool has begun to wait for the lock.
        running_program interrupting = start_program(interrupted, {"WINEDEBUG=+file"}, 2);
        const bool waits = wait_for_trace(interrupting, "trace:file:LockFileEx");
        const program_run run = finish(interrupting);
        EXPECT_EQ(finish(holding).status, 0);
        EXPECT_TRUE(waits) << command[0];
        EXPECT_EQ(run.status, 0) << command[0];
        EXPECT_EQ(run.out, "c000013a\r\n") << command[0];
        EXPECT_EQ(read_file(dir / "text.tp"), three_strings_index()) << command[0];
        EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"})) << command[0];
    }
}

}  // namespace
