// SPDX-License-Identifier: MIT
// What the built tools do with the files they are given: no tool writes into a file it
// reads; a rebuilt index keeps all its file was (owner, group, mode, ACL and other
// extended attributes, its links), or is written in place; nothing is left behind; and
// odd outputs (an empty name, a FIFO, a deleted file, a link the system protects) end
// with a status, never with a file nobody asked for.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_programs.h"
#include "test_support.h"

namespace {

const char* const tpbuild = TPBUILD_PATH;
const char* const tpmix = TPMIX_PATH;
const char* const tpcheck = TPCHECK_PATH;
const char* const tpshow = TPSHOW_PATH;

constexpr std::string_view text = "one\ftwo\fthree";

std::string new_index()
{
    return tp_file_bytes(3, {0, 4, 8});
}

std::string old_index()
{
    return tp_file_bytes(1, {0});
}

// The files a process has open, as the system names them.
std::vector<std::string> open_files_of(pid_t pid)
{
    std::vector<std::string> files;
    const std::filesystem::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
        std::error_code unreadable;
        files.push_back(std::filesystem::read_symlink(entry.path(), unreadable).string());
    }
    return files;
}

// Whether a process holds a file in `directory` besides `except`: a build that has made
// its new file there.
bool holds_another_file_in(pid_t pid, const std::string& directory, const std::string& except)
{
    const std::vector<std::string> files = open_files_of(pid);
    return std::ranges::any_of(
        files, [&](const std::string& file) { return file.starts_with(directory + "/") && file != except; });
}

struct stat status_of_path(const std::string& path)
{
    struct stat status { };
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

bool running_as_root()
{
    return geteuid() == 0;
}

std::string acl_of(const std::string& path)
{
    return run_program({"getfacl", "-c", "-n", path}).out;
}

bool acl_tools_available()
{
    return run_program({"setfacl", "--version"}).status == 0
        && run_program({"setfattr", "--version"}).status == 0;
}

#define SKIP_WITHOUT_ACL_TOOLS()                                                                             \
    SKIP_FOR_WINDOWS_PROGRAMS("ACLs and extended attributes");                                               \
    if (!acl_tools_available())                                                                              \
    GTEST_SKIP() << "setfacl and setfattr (packages acl and attr) are not installed"

// A file attribute set by chattr for the test's life, taken off again whatever happens.
struct file_flag {
    std::string path;
    bool set = false;
    file_flag(std::string file, const char* flag)
        : path(std::move(file))
    {
        set = run_program({"chattr", std::string("+") + flag, path}).status == 0;
        undo = std::string("-") + flag;
    }
    ~file_flag()
    {
        if (set)
            run_program({"chattr", undo, path});
    }
    file_flag(const file_flag&) = delete;
    file_flag& operator=(const file_flag&) = delete;
    std::string undo;
};

// --- No tool writes into its input -------------------------------------------------------

struct stream_case {
    const char* tool;
    const char* file;  // "text" or "index": where the redirection points
    int status;
    const char* message;  // before the file's path
};

const stream_case stream_cases[] = {
    {tpbuild, "text", 2, "input file is standard output or standard error: "},
    {tpbuild, "index", 3, "output file is standard output or standard error: "},
    {tpmix, "index", 6, ".tp file is standard output or standard error: "},
    {tpcheck, "text", 2, "input file is standard output or standard error: "},
    {tpcheck, "index", 2, ".tp file is standard output or standard error: "},
    {tpshow, "text", 2, "input file is standard output or standard error: "},
    {tpshow, "index", 2, ".tp file is standard output or standard error: "},
};

// Whatever a shell points a standard stream at, a tool refuses the file it names before
// it writes anything: each file is as the shell left it (`>` empties it first), byte for
// byte, and the message is on standard error, unless standard error is the file.
TEST(every_tool_streams, a_file_that_a_standard_stream_writes_is_refused_and_left_as_it_is)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a shell's redirections");
    for (const stream_case& c : stream_cases) {
        for (const std::string redirection : {">", ">>", "1<>", "2>>"}) {
            const scratch_dir dir;
            const std::string text_path = dir / "text";
            const std::string index_path = dir / "text.tp";
            write_file(text_path, std::string(text));
            write_file(index_path, new_index());
            const std::string target = std::string(c.file) == "text" ? text_path : index_path;
            std::vector<std::string> arguments = {c.tool, text_path, index_path};
            if (c.tool == std::string(tpmix))
                arguments = {c.tool, index_path};
            const program_run run
                = run_in_shell("\"$@\" " + redirection + " \"$TARGET\"", arguments, {"TARGET=" + target});
            const std::string where = std::string(c.tool) + " " + redirection + " " + c.file;
            const bool emptied = redirection == ">";
            EXPECT_EQ(run.status, c.status) << where;
            EXPECT_EQ(run.err, redirection == "2>>" ? "" : c.message + target + "\n") << where;
            EXPECT_EQ(run.out, "") << where;
            EXPECT_EQ(read_file(text_path), emptied && target == text_path ? "" : text) << where;
            EXPECT_EQ(read_file(index_path), emptied && target == index_path ? "" : new_index()) << where;
        }
    }
}

// A closed standard input stays closed: /dev/stdin then names nothing.
TEST(tpbuild_streams, a_closed_standard_input_is_not_read_as_an_empty_text)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a shell's redirections");
    const scratch_dir dir;
    write_file(dir / "x.tp", old_index());
    const program_run run = run_in_shell("\"$1\" /dev/stdin \"$2\" <&-", {tpbuild, dir / "x.tp"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "input file open error: /dev/stdin\n");
    EXPECT_EQ(read_file(dir / "x.tp"), old_index());
}

// --- What a rebuilt index keeps ---------------------------------------------------------

// Root can give the new file all the old one had: it replaces it, with the owner, the
// group, the mode (whose group bits are the ACL's mask), the ACL and another attribute.
TEST(tpbuild_identity, a_replaced_index_keeps_owner_group_mode_acl_and_attributes)
{
    SKIP_WITHOUT_ACL_TOOLS();
    if (!running_as_root())
        GTEST_SKIP() << "needs root to give the index to another user";
    const scratch_dir dir;
    write_file(dir / "text", std::string(text));
    const std::string index = dir / "text.tp";
    write_file(index, old_index());
    ASSERT_EQ(chown(index.c_str(), 4242, 4343), 0);
    ASSERT_EQ(run_program({"setfacl", "-m", "u:4244:r,g::r,m::r", index}).status, 0);
    ASSERT_EQ(run_program({"setfattr", "-n", "user.origin", "-v", "sayings", index}).status, 0);
    const struct stat before = status_of_path(index);
    const std::string acl = acl_of(index);

    const program_run run = run_program({tpbuild, dir / "text", index});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(index), new_index());
    const struct stat after = status_of_path(index);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file";
    EXPECT_EQ(after.st_uid, 4242U);
    EXPECT_EQ(after.st_gid, 4343U);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(acl_of(index), acl);
    EXPECT_EQ(run_program({"getfattr", "--only-values", "-n", "user.origin", index}).out, "sayings");
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"}));
}

// A copy of `program` in `folder`, which any user can start: the build may lie in a folder
// that only its owner enters (a clone in a folder that mktemp -d made). An emulator's
// launcher still leads back into the build.
std::string copy_for_any_user(const std::string& program, const scratch_dir& folder)
{
    std::string copy = folder / std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy);
    std::filesystem::permissions(copy,
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                     | std::filesystem::perms::group_exec
                                     | std::filesystem::perms::others_read
                                     | std::filesystem::perms::others_exec);
    return copy;
}

// Another member of the index's group cannot give the owner to a new file: the index is
// written in place and stays its owner's.
TEST(tpbuild_identity, another_member_of_the_group_writes_the_index_in_place)
{
    SKIP_FOR_WINDOWS_PROGRAMS("owners and groups");
    if (!running_as_root())
        GTEST_SKIP() << "needs root to act as two users";
    const auto as_member = [](std::vector<std::string> command) {
        command.insert(command.begin(), {"setpriv", "--reuid=4244", "--regid=4343", "--clear-groups"});
        return command;
    };
    const scratch_dir reachable;
    ASSERT_EQ(chmod(reachable.path.c_str(), 0755), 0);
    const std::string tool = copy_for_any_user(tpbuild, reachable);
    const program_run started = run_program(as_member({tool, "--version"}));
    if (started.status != 0)
        GTEST_SKIP() << "user 4244 cannot start tpbuild even copied to " << tool << ": " << started.err;
    const scratch_dir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    write_file(dir / "text", std::string(text));
    const std::string index = dir / "text.tp";
    write_file(index, old_index());
    ASSERT_EQ(chown(index.c_str(), 4242, 4343), 0);
    ASSERT_EQ(chmod(index.c_str(), 0664), 0);
    const struct stat before = status_of_path(index);

    const program_run run = run_program(as_member({tool, dir / "text", index}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(index), new_index());
    const struct stat after = status_of_path(index);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(after.st_uid, 4242U);
    EXPECT_EQ(after.st_gid, 4343U);
    EXPECT_EQ(after.st_mode & 07777, 0664U);
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"}));
}

// The copy of the attributes is read back: a copy that did not take (the system call
// skipped by strace, as a file system that drops it would) is caught, and the index is
// written in place with its ACL.
TEST(tpbuild_identity, an_attribute_copy_that_did_not_take_is_caught)
{
    SKIP_WITHOUT_ACL_TOOLS();
    SKIP_WITHOUT_STRACE();
    const scratch_dir dir;
    write_file(dir / "text", std::string(text));
    const std::string index = dir / "text.tp";
    write_file(index, old_index());
    ASSERT_EQ(run_program({"setfacl", "-m", "u:4244:rw", index}).status, 0);
    const std::string acl = acl_of(index);
    const struct stat before = status_of_path(index);
    const program_run run = run_program(
        {"strace", "-f", "-o", "/dev/null", "-e", "inject=fsetxattr:retval=0", tpbuild, dir / "text", index},
        for_strace({}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(index), new_index());
    EXPECT_EQ(status_of_path(index).st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(acl_of(index), acl);
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"}));
}

// A new index gets what any new file gets in its directory: the default ACL, not a mode
// worked out by the tool.
TEST(tpbuild_identity, a_new_index_gets_the_directory_default_acl)
{
    SKIP_WITHOUT_ACL_TOOLS();
    const scratch_dir dir;
    write_file(dir / "text", std::string(text));
    std::filesystem::create_directory(dir.path / "shared");
    ASSERT_EQ(run_program({"setfacl", "-d", "-m", "u:4244:rw,g::r", dir / "shared"}).status, 0);
    write_file(dir / "shared/any", "");
    const program_run run = run_program({tpbuild, dir / "text", dir / "shared/text.tp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(acl_of(dir / "shared/text.tp"), acl_of(dir / "shared/any"));
    EXPECT_EQ(status_of_path(dir / "shared/text.tp").st_mode, status_of_path(dir / "shared/any").st_mode);
}

// --- Nothing is left behind ---------------------------------------------------------------

bool is_leftover_of(const std::string& name, const std::string& output)
{
    return name.size() == output.size() + 15 && name.starts_with(output + ".tpbuild-");
}

// SIGKILL, alone or after SIGSTOP, at random moments: the index is the old or the new
// one, and at most the temporary name of the one moment between naming the new file and
// renaming it is left, which the next build removes.
TEST(tpbuild_leftovers, a_killed_build_leaves_nothing_the_next_build_keeps)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals");
    const scratch_dir dir;
    std::string big_text;
    for (int k = 0; k < 60000; ++k)
        big_text += std::string(300, 'x') + '\f';
    write_file(dir / "text", big_text);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(start_quietly({tpbuild, dir / "text", dir / "text.tp"})), 0);
    const auto full_run
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const std::string built = read_file(dir / "text.tp");

    std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<long> moment(0, full_run.count() * 6 / 5);
    for (int round = 0; round < 20; ++round) {
        write_file(dir / "text.tp", old_index());
        const pid_t run = start_quietly({tpbuild, dir / "text", dir / "text.tp"});
        std::this_thread::sleep_for(std::chrono::microseconds(moment(generator)));
        if (round % 2 == 1)
            kill(run, SIGSTOP);
        kill(run, SIGKILL);
        wait_for(run);
        const std::string where = "round " + std::to_string(round);
        const std::string after = read_file(dir / "text.tp");
        EXPECT_TRUE(after == old_index() || after == built) << where;
        std::vector<std::string> entries = directory_entries(dir.path);
        std::erase_if(entries, [](const std::string& name) { return is_leftover_of(name, "text.tp"); });
        EXPECT_EQ(entries, (std::vector<std::string>{"text", "text.tp"})) << where;
        EXPECT_LE(directory_entries(dir.path).size(), 3U) << where;
    }
    ASSERT_EQ(run_program({tpbuild, dir / "text", dir / "text.tp"}).status, 0);
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"}));
}

// A leftover of the same output that no run holds is removed; one a live run holds stays,
// and so do names of another shape.
TEST(tpbuild_leftovers, a_build_removes_the_leftovers_no_run_holds)
{
    SKIP_FOR_WINDOWS_PROGRAMS("flock from the test");
    const scratch_dir dir;
    write_file(dir / "text", std::string(text));
    write_file(dir / "text.tp", old_index());
    for (const char* name : {"text.tp.tpbuild-Abc123", "text.tp.tpbuild-Held99", "text.tp.tpbuild-abc",
                             "other.tp.tpbuild-Abc123"})
        write_file(dir / name, "left");
    const int held = open((dir / "text.tp.tpbuild-Held99").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const program_run run = run_program({tpbuild, dir / "text", dir / "text.tp"});
    close(held);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "text.tp"), new_index());
    EXPECT_EQ(directory_entries(dir.path),
              (std::vector<std::string>{"other.tp.tpbuild-Abc123", "text", "text.tp",
                                        "text.tp.tpbuild-Held99", "text.tp.tpbuild-abc"}));
}

// An output whose name is as long as a name can be still gets its temporary name.
TEST(tpbuild_leftovers, an_output_with_the_longest_name_is_replaced)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a name of 255 bytes");
    const scratch_dir dir;
    write_file(dir / "text", std::string(text));
    const std::string name(255, 'n');
    write_file(dir / name, old_index());
    const program_run run = run_program({tpbuild, dir / "text", dir / name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir / name), new_index());
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{name, "text"}));
}

// The openat calls of a build, up to its unnamed file: the one to make fail.
int unnamed_file_call(const scratch_dir& dir, const std::vector<std::string>& command)
{
    run_program({"strace", "-o", dir / "trace", "-e", "trace=openat", command[0], command[1], command[2]},
                for_strace({}));
    std::ifstream trace(dir / "trace");
    int calls = 0;
    for (std::string line; std::getline(trace, line);) {
        calls += line.starts_with("openat(") ? 1 : 0;
        if (line.find("O_TMPFILE") != std::string::npos)
            return calls;
    }
    return 0;
}

// Where the file system makes no unnamed file, the new file has a temporary name for the
// whole build, and is renamed over the output: nothing is left.
TEST(tpbuild_leftovers, without_unnamed_files_the_temporary_name_is_renamed_over_the_output)
{
    SKIP_WITHOUT_STRACE();
    SKIP_FOR_EMULATED_PROGRAMS("the emulator's own calls come between");
    const scratch_dir dir;
    write_file(dir / "text", std::string(text));
    write_file(dir / "x.tp", old_index());
    const std::vector<std::string> command = {tpbuild, dir / "text", dir / "x.tp"};
    const int call = unnamed_file_call(dir, command);
    ASSERT_GT(call, 0) << "no unnamed file made";
    std::filesystem::remove(dir.path / "trace");
    write_file(dir / "x.tp", old_index());
    const program_run run = run_program({"strace", "-o", dir / "calls", "-e", "trace=openat,renameat", "-e",
                                         "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(call),
                                         tpbuild, dir / "text", dir / "x.tp"},
                                        for_strace({}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "x.tp"), new_index());
    EXPECT_NE(read_file(dir / "calls").find("renameat("), std::string::npos);
    EXPECT_NE(read_file(dir / "calls").find("\"x.tp.tpbuild-"), std::string::npos)
        << read_file(dir / "calls");
    std::filesystem::remove(dir.path / "calls");
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "x.tp"}));
}

// A build held in its scan by a FIFO that gives the text only when told: what the test
// does meanwhile (`meddle`) happens while the build has its new file.
program_run build_through_fifo(const scratch_dir& dir, const std::string& output, const std::string& watched,
                               const std::function<void()>& meddle)
{
    const std::string fifo = dir / "fifo";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t run = start_quietly({tpbuild, fifo, output});
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string real_output = std::filesystem::weakly_canonical(output).string();
    EXPECT_TRUE(wait_until([&] { return holds_another_file_in(run, watched, real_output); }))
        << "the build never made its new file in " << watched;
    meddle();
    EXPECT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(writer);
    const int status = wait_for(run);
    program_run result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// The index goes where the output was when the build began: a directory moved meanwhile
// gets the index under its new name, and nothing else.
TEST(tpbuild_leftovers, a_directory_moved_during_the_build_gets_the_index_and_nothing_else)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a FIFO and /proc");
    const scratch_dir dir;
    std::filesystem::create_directory(dir.path / "d");
    write_file(dir / "d/x.tp", old_index());
    const program_run run = build_through_fifo(
        dir, dir / "d/x.tp", dir / "d", [&] { std::filesystem::rename(dir.path / "d", dir.path / "moved"); });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "moved/x.tp"), new_index());
    EXPECT_EQ(directory_entries(dir.path / "moved"), std::vector<std::string>{"x.tp"});
    EXPECT_FALSE(file_exists(dir / "d"));
}

// A symbolic link switched to another directory during the build: the index goes into
// the directory the link led to, which holds the file the build locked.
TEST(tpbuild_leftovers, a_link_switched_during_the_build_leaves_the_new_directory_alone)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a FIFO and /proc");
    const scratch_dir dir;
    std::filesystem::create_directory(dir.path / "v1");
    std::filesystem::create_directory(dir.path / "v2");
    write_file(dir / "v1/x.tp", old_index());
    std::filesystem::create_directory_symlink("v1", dir.path / "current");
    const program_run run = build_through_fifo(dir, dir / "current/x.tp", dir / "v1", [&] {
        std::filesystem::create_directory_symlink("v2", dir.path / "next");
        std::filesystem::rename(dir.path / "next", dir.path / "current");
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "v1/x.tp"), new_index());
    EXPECT_EQ(directory_entries(dir.path / "v1"), std::vector<std::string>{"x.tp"});
    EXPECT_EQ(directory_entries(dir.path / "v2"), std::vector<std::string>{});
}

// An append-only directory would keep every name made in it: the index is written in
// place, and a new one is made by its own name.
TEST(tpbuild_leftovers, an_append_only_directory_gets_no_temporary_name)
{
    SKIP_FOR_WINDOWS_PROGRAMS("chattr");
    const scratch_dir dir;
    write_file(dir / "text", std::string(text));
    std::filesystem::create_directory(dir.path / "log");
    write_file(dir / "log/x.tp", old_index());
    const file_flag append_only(dir / "log", "a");
    if (!append_only.set)
        GTEST_SKIP() << "chattr +a is not supported on this file system (overlay, tmpfs) or not allowed";
    const ino_t before = status_of_path(dir / "log/x.tp").st_ino;
    const program_run existing = run_program({tpbuild, dir / "text", dir / "log/x.tp"});
    EXPECT_EQ(existing.status, 0) << existing.err;
    EXPECT_EQ(read_file(dir / "log/x.tp"), new_index());
    EXPECT_EQ(status_of_path(dir / "log/x.tp").st_ino, before);
    const program_run fresh = run_program({tpbuild, dir / "text", dir / "log/y.tp"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(read_file(dir / "log/y.tp"), new_index());
    EXPECT_EQ(directory_entries(dir.path / "log"), (std::vector<std::string>{"x.tp", "y.tp"}));
}

TEST(tpbuild_leftovers, an_immutable_output_is_refused)
{
    SKIP_FOR_WINDOWS_PROGRAMS("chattr");
    const scratch_dir dir;
    write_file(dir / "text", std::string(text));
    write_file(dir / "x.tp", old_index());
    const file_flag immutable(dir / "x.tp", "i");
    if (!immutable.set)
        GTEST_SKIP() << "chattr +i is not supported on this file system (overlay, tmpfs) or not allowed";
    const program_run run = run_program({tpbuild, dir / "text", dir / "x.tp"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "output file open error: " + dir / "x.tp" + "\n");
    EXPECT_EQ(read_file(dir / "x.tp"), old_index());
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "x.tp"}));
}

// --- Odd outputs -----------------------------------------------------------------------------

struct odd_output {
    const char* what;
    std::string script;  // $1 tpbuild, $2 the text, $3 the scratch directory
    int status;
    std::string err;  // $3 stands for the directory
    std::string out;
};

std::string with_directory(std::string text_with_marker, const std::string& directory)
{
    const std::size_t at = text_with_marker.find("$3");
    if (at != std::string::npos)
        text_with_marker.replace(at, 2, directory);
    return text_with_marker;
}

TEST(tpbuild_outputs, odd_outputs_end_with_a_status_and_no_stray_file)
{
    SKIP_FOR_WINDOWS_PROGRAMS("FIFOs, /dev/fd and a shell's redirections");
    const odd_output cases[] = {
        {"an empty name", "\"$1\" \"$2\" ''", 3, "output file open error: \n", ""},
        {"a FIFO nobody reads", "mkfifo \"$3/f\"; \"$1\" \"$2\" \"$3/f\"", 3,
         "output file open error: $3/f\n", ""},
        {"a FIFO with a reader", "mkfifo \"$3/f\"; exec 4<> \"$3/f\"; \"$1\" \"$2\" \"$3/f\"", 6,
         "write error on ending\n", ""},
        // Written in place on the open file, never a new file named "del.tp (deleted)".
        {"a deleted file through /dev/fd",
         "exec 4<> \"$3/del.tp\"; rm \"$3/del.tp\"; \"$1\" \"$2\" /dev/fd/4 && od -An -tx1 /dev/fd/4 | tr -d "
         "' \\n'",
         0, "",
         "total strings: 3\n03000000000004000000080000"
         "00"},
    };
    for (const odd_output& c : cases) {
        const scratch_dir dir;
        write_file(dir / "text", std::string(text));
        const program_run run = run_in_shell(c.script, {tpbuild, dir / "text", dir.path.string()});
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.err, with_directory(c.err, dir.path.string())) << c.what;
        EXPECT_EQ(run.out, c.out) << c.what;
        std::vector<std::string> entries = directory_entries(dir.path);
        std::erase(entries, "f");
        EXPECT_EQ(entries, std::vector<std::string>{"text"}) << c.what;
    }
}

// A link that the system would not let open follow (another user's, in a sticky
// world-writable directory) is not followed by reading it either.
TEST(tpbuild_outputs, a_protected_symbolic_link_is_refused)
{
    SKIP_FOR_WINDOWS_PROGRAMS("symbolic links");
    if (!running_as_root())
        GTEST_SKIP() << "needs root to make a link of another user";
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int protected_links = 0;
    if (!(setting >> protected_links) || protected_links == 0)
        GTEST_SKIP() << "fs.protected_symlinks is off on this system";
    const scratch_dir dir;
    write_file(dir / "text", std::string(text));
    std::filesystem::create_directory(dir.path / "tmp");
    ASSERT_EQ(chmod((dir / "tmp").c_str(), 01777), 0);
    write_file(dir / "tmp/target.tp", old_index());
    for (const char* link : {"tmp/to-target.tp", "tmp/to-nothing.tp"}) {
        const std::string leads_to = std::string(link) == "tmp/to-target.tp" ? "target.tp" : "nothing.tp";
        ASSERT_EQ(symlink(leads_to.c_str(), (dir / link).c_str()), 0);
        ASSERT_EQ(lchown((dir / link).c_str(), 4242, 4242), 0);
        const program_run run = run_program({tpbuild, dir / "text", dir / link});
        EXPECT_EQ(run.status, 3) << link;
        EXPECT_EQ(run.err, "output file open error: " + dir / link + "\n") << link;
    }
    EXPECT_EQ(read_file(dir / "tmp/target.tp"), old_index());
    EXPECT_EQ(directory_entries(dir.path / "tmp"),
              (std::vector<std::string>{"target.tp", "to-nothing.tp", "to-target.tp"}));
}

// A file mounted over the output's name cannot be renamed over: it is written in place.
TEST(tpbuild_outputs, a_mount_point_is_written_in_place)
{
    SKIP_FOR_WINDOWS_PROGRAMS("mounts");
    SKIP_FOR_EMULATED_PROGRAMS("a mount namespace around the emulator");
    const scratch_dir dir;
    write_file(dir / "text", std::string(text));
    write_file(dir / "source.tp", old_index());
    write_file(dir / "x.tp", old_index());
    const std::string mount = "mount --bind \"$3\" \"$4\"";
    if (run_program({"unshare", "-m", "sh", "-c", mount, "sh", "-", "-", dir / "source.tp", dir / "x.tp"})
            .status
        != 0)
        GTEST_SKIP() << "no bind mount here (needs root and a mount namespace)";
    const program_run run = run_program({"unshare", "-m", "sh", "-c", mount + " && \"$1\" \"$2\" \"$4\"",
                                         "sh", tpbuild, dir / "text", dir / "source.tp", dir / "x.tp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "source.tp"), new_index());
    EXPECT_EQ(read_file(dir / "x.tp"), old_index());
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"source.tp", "text", "x.tp"}));
}

// A run started by fork and exec, quietly: posix_spawn (start_quietly) starts a program
// with the C library's own two signals ignored, and they stay ignored.
pid_t start_forked(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_device = open("/dev/null", O_WRONLY);
        if (null_device < 0 || dup2(null_device, 1) < 0 || dup2(null_device, 2) < 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The signals the C library keeps for itself are held blocked, and looked for at every
// block of the scan: a text without end does not keep a signalled build going.
TEST(tpbuild_outputs, a_held_signal_ends_a_scan_of_a_text_without_end)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and /dev/zero");
    SKIP_FOR_EMULATED_PROGRAMS("the emulator keeps these two signals for itself");
    for (const int signal : {32, 33}) {
        const scratch_dir dir;
        write_file(dir / "z.tp", old_index());
        const pid_t run = start_forked({tpbuild, "/dev/zero", dir / "z.tp"});
        // Well into the scan: far more read than the program and its libraries.
        const std::string io = "/proc/" + std::to_string(run) + "/io";
        ASSERT_TRUE(wait_until([&] {
            std::ifstream counts(io);
            std::string field;
            long long read_bytes = 0;
            while (counts >> field >> read_bytes)
                if (field == "rchar:")
                    return read_bytes > 64LL * 1024 * 1024;
            return false;
        }));
        kill(run, signal);
        int status = 0;
        const bool ended = wait_until([&] { return waitpid(run, &status, WNOHANG) == run; });
        if (!ended) {
            kill(run, SIGKILL);
            wait_for(run);
        }
        ASSERT_TRUE(ended) << "signal " << signal << " did not end the build";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
        EXPECT_EQ(read_file(dir / "z.tp"), old_index());
        EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"z.tp"});
    }
}

}  // namespace
