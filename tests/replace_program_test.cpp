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
#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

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
bool holds_file_in(pid_t pid, const std::string& directory, const std::string& file)
{
    const std::vector<std::string> files = open_files_of(pid);
    return std::ranges::any_of(
        files, [&](const std::string& open) { return open == file && open.starts_with(directory + "/"); });
}

struct stat link_status_of(const std::string& path)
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
    const char* message;  // before the file's name
    const char* entry = "";  // tpshow's one entry, or every string
    const char* named = "";  // the name the file is given, where not its path
};

const stream_case stream_cases[] = {
    {tpbuild, "text", 2, "input file is standard output or standard error: "},
    {tpbuild, "index", 3, "output file is standard output or standard error: "},
    {tpbuild, "index", 3, "output file is standard output or standard error: ", "", "/dev/stdout"},
    {tpmix, "index", 6, ".tp file is standard output or standard error: "},
    {tpcheck, "text", 2, "input file is standard output or standard error: "},
    {tpcheck, "index", 2, ".tp file is standard output or standard error: "},
    {tpshow, "text", 2, "input file is standard output or standard error: "},
    {tpshow, "index", 2, ".tp file is standard output or standard error: "},
    {tpshow, "text", 2, "input file is standard output or standard error: ", "1"},
    {tpshow, "index", 2, ".tp file is standard output or standard error: ", "1"},
};

// Whatever a shell points a standard stream at, a tool refuses the file it names before
// it writes anything: each file is as the shell left it (`>` empties it first), byte for
// byte, and the message is on standard error, unless standard error is the file. A file
// named /dev/stdout is the file standard output is, whatever it is called.
TEST(every_tool_streams, a_file_that_a_standard_stream_writes_is_refused_and_left_as_it_is)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a shell's redirections");
    for (const stream_case& c : stream_cases) {
        for (const std::string redirection : {">", ">>", "1<>", "2>>"}) {
            const bool named = *c.named != '\0';
            if (named && redirection == "2>>")
                continue;  // standard output is then the test's pipe
            const scratch_dir dir;
            const std::string text_path = dir / "text";
            const std::string index_path = dir / "text.tp";
            write_file(text_path, std::string(three_strings));
            write_file(index_path, new_index());
            const std::string target = std::string(c.file) == "text" ? text_path : index_path;
            const std::string text_name = named && target == text_path ? c.named : text_path;
            const std::string index_name = named && target == index_path ? c.named : index_path;
            std::vector<std::string> arguments = {c.tool, text_name, index_name};
            if (c.tool == std::string(tpmix))
                arguments = {c.tool, index_name};
            if (*c.entry != '\0')
                arguments.emplace_back(c.entry);
            const program_run run
                = run_in_shell("\"$@\" " + redirection + " \"$TARGET\"", arguments, {"TARGET=" + target});
            const std::string where = std::string(c.tool) + " " + c.entry + " " + redirection + " " + c.file
                + " named " + c.named;
            const bool emptied = redirection == ">";
            EXPECT_EQ(run.status, c.status) << where;
            EXPECT_EQ(run.err, redirection == "2>>" ? "" : c.message + (named ? c.named : target) + "\n")
                << where;
            EXPECT_EQ(run.out, "") << where;
            EXPECT_EQ(read_file(text_path),
                      emptied && target == text_path ? std::string() : std::string(three_strings))
                << where;
            EXPECT_EQ(read_file(index_path), emptied && target == index_path ? "" : new_index()) << where;
        }
    }
}

struct later_pair_case {
    const char* tool;
    std::size_t file;  // of the names t0 t0.tp t1 t1.tp t2 t2.tp, the one standard output writes
    const char* message;  // before the file's name
    const char* entry = "";  // tpshow's one entry, or every string
};

const later_pair_case later_pair_cases[] = {
    {tpcheck, 2, "input file is standard output or standard error: "},
    {tpcheck, 3, ".tp file is standard output or standard error: "},
    {tpcheck, 4, "input file is standard output or standard error: "},
    {tpcheck, 5, ".tp file is standard output or standard error: "},
    {tpshow, 3, ".tp file is standard output or standard error: "},
    {tpshow, 4, "input file is standard output or standard error: "},
    {tpshow, 5, ".tp file is standard output or standard error: ", "random"},
    {tpshow, 2, "input file is standard output or standard error: ", "today"},
};

// Of several pairs, a file of a later pair that standard output writes is refused before
// the verdict or the strings of the pairs before it go out: they would land in that text
// or index. Every file stays as it was, byte for byte.
TEST(every_tool_streams, a_later_pair_that_standard_output_writes_is_refused_before_any_line)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a shell's redirections");
    for (const later_pair_case& c : later_pair_cases) {
        for (const std::string redirection : {">>", "1<>"}) {
            const scratch_dir dir;
            std::vector<std::string> names;
            for (const char* const text : {"t0", "t1", "t2"}) {
                names.push_back(dir / text);
                names.push_back(dir / (std::string(text) + ".tp"));
                write_file(names[names.size() - 2], std::string(three_strings));
                write_file(names.back(), new_index());
            }
            std::vector<std::string> arguments = {c.tool};
            arguments.insert(arguments.end(), names.begin(), names.end());
            if (*c.entry != '\0')
                arguments.emplace_back(c.entry);
            const std::string target = names[c.file];
            const program_run run
                = run_in_shell("\"$@\" " + redirection + " \"$TARGET\"", arguments, {"TARGET=" + target});
            std::string where = std::string(c.tool) + " " + c.entry + " " + redirection;
            where += " " + target;
            EXPECT_EQ(run.status, 2) << where;
            EXPECT_EQ(run.err, c.message + target + "\n") << where;
            for (std::size_t k = 0; k < names.size(); ++k)
                EXPECT_EQ(read_file(names[k]), k % 2 == 0 ? std::string(three_strings) : new_index())
                    << where << ": " << names[k];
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
    EXPECT_EQ(run.err, "input file open error: /dev/stdin\n/dev/stdin: No such file or directory\n");
    EXPECT_EQ(read_file(dir / "x.tp"), old_index());
}

// --- What a rebuilt index keeps ---------------------------------------------------------

// A rebuilt index is the same file, rewritten: the owner, the group, the mode (whose group
// bits are the ACL's mask), the ACL and another attribute stay as they were.
TEST(tpbuild_identity, a_replaced_index_keeps_owner_group_mode_acl_and_attributes)
{
    SKIP_WITHOUT_ACL_TOOLS();
    if (!running_as_root())
        GTEST_SKIP() << "needs root to give the index to another user";
    const scratch_dir dir;
    write_file(dir / "text", std::string(three_strings));
    const std::string index = dir / "text.tp";
    write_file(index, old_index());
    ASSERT_EQ(chown(index.c_str(), 4242, 4343), 0);
    ASSERT_EQ(run_program({"setfacl", "-m", "u:4244:r,g::r,m::r", index}).status, 0);
    ASSERT_EQ(run_program({"setfattr", "-n", "user.origin", "-v", "sayings", index}).status, 0);
    const struct stat before = link_status_of(index);
    const std::string acl = acl_of(index);

    const program_run run = run_program({tpbuild, dir / "text", index});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(index), new_index());
    const struct stat after = link_status_of(index);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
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
    write_file(dir / "text", std::string(three_strings));
    const std::string index = dir / "text.tp";
    write_file(index, old_index());
    ASSERT_EQ(chown(index.c_str(), 4242, 4343), 0);
    ASSERT_EQ(chmod(index.c_str(), 0664), 0);
    const struct stat before = link_status_of(index);

    const program_run run = run_program(as_member({tool, dir / "text", index}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(index), new_index());
    const struct stat after = link_status_of(index);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(after.st_uid, 4242U);
    EXPECT_EQ(after.st_gid, 4343U);
    EXPECT_EQ(after.st_mode & 07777, 0664U);
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"}));
}

// No attribute is copied anywhere: an attribute call that does nothing (skipped by strace,
// as a file system that drops it would) changes nothing of the index's ACL.
TEST(tpbuild_identity, an_attribute_copy_that_did_not_take_is_caught)
{
    SKIP_WITHOUT_ACL_TOOLS();
    SKIP_WITHOUT_STRACE();
    const scratch_dir dir;
    write_file(dir / "text", std::string(three_strings));
    const std::string index = dir / "text.tp";
    write_file(index, old_index());
    ASSERT_EQ(run_program({"setfacl", "-m", "u:4244:rw", index}).status, 0);
    const std::string acl = acl_of(index);
    const struct stat before = link_status_of(index);
    const program_run run = run_program(
        {"strace", "-f", "-o", "/dev/null", "-e", "inject=fsetxattr:retval=0", tpbuild, dir / "text", index},
        for_strace({}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(index), new_index());
    EXPECT_EQ(link_status_of(index).st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(acl_of(index), acl);
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"}));
}

// A new index gets what any new file gets in its directory: the default ACL, not a mode
// worked out by the tool.
TEST(tpbuild_identity, a_new_index_gets_the_directory_default_acl)
{
    SKIP_WITHOUT_ACL_TOOLS();
    const scratch_dir dir;
    write_file(dir / "text", std::string(three_strings));
    std::filesystem::create_directory(dir.path / "shared");
    ASSERT_EQ(run_program({"setfacl", "-d", "-m", "u:4244:rw,g::r", dir / "shared"}).status, 0);
    write_file(dir / "shared/any", "");
    const program_run run = run_program({tpbuild, dir / "text", dir / "shared/text.tp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(acl_of(dir / "shared/text.tp"), acl_of(dir / "shared/any"));
    EXPECT_EQ(link_status_of(dir / "shared/text.tp").st_mode, link_status_of(dir / "shared/any").st_mode);
}

// --- What a write takes -------------------------------------------------------------------

// The system takes a file's capabilities at any write, and its set-ID bits at a write by
// another than root: a replacing build gives the new file both after its last write, an
// index written in place gets them back, and where neither can be, the index is written
// in place.

constexpr unsigned set_id_mode = 06754;  // set-group-ID with the group's execute bit: a write takes it

// The text, and an index in a folder of its own ("own/text.tp") with `mode`, owned by
// `owner` (and group 4343) or by root, and with a second hard link when asked.
std::string index_to_rebuild(const scratch_dir& dir, unsigned owner, unsigned mode, bool linked,
                             const std::string& old = old_index())
{
    write_file(dir / "text", std::string(three_strings));
    std::filesystem::create_directory(dir.path / "own");
    std::string index = dir / "own/text.tp";
    write_file(index, old);
    if (linked) {
        EXPECT_EQ(link(index.c_str(), (dir / "own/other.tp").c_str()), 0);
    }
    if (owner != 0) {
        EXPECT_EQ(chown((dir / "own").c_str(), owner, 4343), 0);
        EXPECT_EQ(chown(index.c_str(), owner, 4343), 0);
    }
    EXPECT_EQ(chmod(index.c_str(), mode), 0);
    return index;
}

std::string capabilities_of(const std::string& path)
{
    return run_program({"getcap", path}).out;
}

// False where setcap is missing or the file system keeps no capabilities.
bool give_capability(const std::string& path)
{
    return run_program({"setcap", "cap_net_raw+ep", path}).status == 0 && !capabilities_of(path).empty();
}

#define SKIP_WITHOUT_CAPABILITIES(path)                                                                      \
    if (!give_capability(path))                                                                              \
    GTEST_SKIP() << "setcap (package libcap2-bin) is not installed, or this file system keeps no "           \
                    "capabilities"

// The tpbuild that user `uid` can start: the built one, or, where a folder above it lets
// no other user through, a copy in the scratch folder. Empty when neither starts.
std::string tpbuild_for_user(const scratch_dir& dir, unsigned uid)
{
    const auto starts = [&](const std::string& tool) {
        const std::string user = std::to_string(uid);
        return run_program(
                   {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", tool, "--version"})
                   .status
            == 0;
    };
    if (starts(tpbuild))
        return tpbuild;
    std::filesystem::create_directory(dir.path / "tool");
    const std::string copy = dir / "tool/tpbuild";
    std::error_code error;
    std::filesystem::copy_file(tpbuild, copy, error);
    return !error && chmod(copy.c_str(), 0755) == 0 && starts(copy) ? copy : "";
}

#define SKIP_UNLESS_ANOTHER_USER_CAN_BUILD(build)                                                            \
    if ((build).empty())                                                                                     \
    GTEST_SKIP() << "user 4242 can start neither the built tpbuild nor a copy of it"

// The command that rebuilds `index` as its owner 4242, a member of its group 4343.
std::vector<std::string> as_owner(const std::string& build, const scratch_dir& dir, const std::string& index)
{
    return {"setpriv", "--reuid=4242", "--regid=4343", "--clear-groups", build, dir / "text", index};
}

TEST(tpbuild_write_takes, root_keeps_the_file_capabilities)
{
    SKIP_FOR_WINDOWS_PROGRAMS("file capabilities");
    if (!running_as_root())
        GTEST_SKIP() << "needs root to give a file capabilities";
    for (const bool linked : {false, true}) {
        const std::string where = linked ? "written in place" : "replaced";
        const scratch_dir dir;
        const std::string index = index_to_rebuild(dir, 0, 0644, linked);
        SKIP_WITHOUT_CAPABILITIES(index);
        const std::string capabilities = capabilities_of(index);
        const ino_t before = link_status_of(index).st_ino;
        const program_run run = run_program({tpbuild, dir / "text", index});
        EXPECT_EQ(run.status, 0) << where << ": " << run.err;
        EXPECT_EQ(read_file(index), new_index()) << where;
        EXPECT_EQ(link_status_of(index).st_ino, before) << where << ": the same file";
        EXPECT_EQ(capabilities_of(index), capabilities) << where;
    }
}

TEST(tpbuild_write_takes, the_owner_keeps_the_set_id_bits)
{
    SKIP_FOR_WINDOWS_PROGRAMS("owners and set-ID bits");
    if (!running_as_root())
        GTEST_SKIP() << "needs root to act as another user";
    for (const bool linked : {false, true}) {
        const std::string where = linked ? "written in place" : "replaced";
        const scratch_dir dir;
        const std::string build = tpbuild_for_user(dir, 4242);
        SKIP_UNLESS_ANOTHER_USER_CAN_BUILD(build);
        const std::string index = index_to_rebuild(dir, 4242, set_id_mode, linked);
        const ino_t before = link_status_of(index).st_ino;
        const program_run run = run_program(as_owner(build, dir, index));
        EXPECT_EQ(run.status, 0) << where << ": " << run.err;
        EXPECT_EQ(read_file(index), new_index()) << where;
        const struct stat after = link_status_of(index);
        EXPECT_EQ(after.st_ino, before) << where << ": the same file";
        EXPECT_EQ(after.st_mode & 07777, set_id_mode) << where;
        EXPECT_EQ(after.st_uid, 4242U) << where;
        EXPECT_EQ(after.st_gid, 4343U) << where;
    }
}

// The flags chattr shows.
std::string file_flags_of(const std::string& path)
{
    const std::string shown = run_program({"lsattr", "-d", path}).out;
    return shown.substr(0, shown.find(' '));
}

// An index in its own folder with file flags (no dump, no access times, synchronous
// writes) and what chattr shows of them; empty where the file system takes none.
std::string flagged_index(const scratch_dir& dir, std::optional<file_flag>& flags)
{
    const std::string index = index_to_rebuild(dir, 0, 0644, false);
    return flags.emplace(index, "dAS").set ? index : "";
}

#define SKIP_WITHOUT_FILE_FLAGS(index)                                                                       \
    if ((index).empty())                                                                                     \
    GTEST_SKIP() << "chattr +dAS is not supported on this file system (overlay, tmpfs) or not allowed"

// File flags stay: the index is the same file, rewritten.
TEST(tpbuild_write_takes, file_flags_stay)
{
    SKIP_FOR_WINDOWS_PROGRAMS("chattr");
    const scratch_dir dir;
    std::optional<file_flag> flags;
    const std::string index = flagged_index(dir, flags);
    SKIP_WITHOUT_FILE_FLAGS(index);
    const std::string shown = file_flags_of(index);
    const ino_t before = link_status_of(index).st_ino;
    const program_run run = run_program({tpbuild, dir / "text", index});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(index), new_index());
    EXPECT_EQ(link_status_of(index).st_ino, before) << "the same file";
    EXPECT_EQ(file_flags_of(index), shown);
    EXPECT_EQ(directory_entries(dir.path / "own"), std::vector<std::string>{"text.tp"});
}

// --- No failure of an in-place write is reported as success ----------------------------------

// An old index longer than the new one: a write that skipped the truncation would leave
// its tail, with a count that no longer matches the size.
std::string long_old_index()
{
    return tp_file_bytes(20, std::vector<std::uint32_t>(20, 0));
}

// A call of a run, as strace names it, and its number among the calls of that name: what
// an injection's `when` counts.
struct numbered_call {
    std::string name;
    int number = 0;
};

// The descriptor an openat of `path` returned, from its trace line.
std::string descriptor_opened(const std::string& line, const std::string& path)
{
    if (!line.starts_with("openat(") || line.find("\"" + path + "\"") == std::string::npos)
        return "";
    return line.substr(line.rfind("= ") + 2);
}

// The calls of a traced build from the end of its scan (the read of the text that finds
// nothing more) to the closing of its output, which it writes in place.
std::vector<numbered_call> in_place_calls(const std::string& trace_path, const std::string& text_path,
                                          const std::string& output_path)
{
    std::ifstream trace(trace_path);
    std::map<std::string, int> seen;
    std::vector<numbered_call> calls;
    std::string text_fd = "none";
    std::string output_fd = "none";
    for (std::string line; std::getline(trace, line);) {
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos || line.starts_with("---") || line.starts_with("+++"))
            continue;
        const numbered_call call{line.substr(0, paren), ++seen[line.substr(0, paren)]};
        if (const std::string fd = descriptor_opened(line, text_path); !fd.empty())
            text_fd = fd;
        if (const std::string fd = descriptor_opened(line, output_path); !fd.empty())
            output_fd = fd;
        if (line.starts_with("read(" + text_fd + ", \"\""))
            calls.clear();  // the scan's end: what came before is not the write
        else
            calls.push_back(call);
        if (line.starts_with("close(" + output_fd + ")"))
            return calls;
    }
    return {};
}

// Each call of an in-place write fails in turn (EIO injected by strace): the run either
// succeeds, with the new index whole and the index's mode and capabilities as they were,
// or ends with status 6 and its message. Never status 0 with a file of the wrong size.
TEST(tpbuild_in_place, a_failing_call_anywhere_in_an_in_place_write_is_a_write_error)
{
    SKIP_WITHOUT_STRACE();
    SKIP_FOR_EMULATED_PROGRAMS("the emulator's own calls come between");
    struct in_place_case {
        const char* what;
        unsigned owner;  // 0: root rebuilds the index; else its owner
        unsigned mode;
        bool capability;
    };
    const in_place_case cases[] = {
        {"an index with another link", 0, 0644, false},
        {"with set-ID bits, rebuilt by its owner", 4242, set_id_mode, false},
        {"with file capabilities, rebuilt by root", 0, 0644, true},
    };
    for (const in_place_case& c : cases) {
        if ((c.owner != 0 || c.capability) && !running_as_root())
            continue;  // needs root to act as another user, or to give capabilities
        const scratch_dir traces;
        const std::string build = c.owner != 0 ? tpbuild_for_user(traces, c.owner) : tpbuild;
        if (build.empty())
            continue;
        const auto set_up = [&](const scratch_dir& dir) {
            const std::string index = index_to_rebuild(dir, c.owner, c.mode, true, long_old_index());
            if (c.capability) {
                EXPECT_TRUE(give_capability(index)) << "setcap (package libcap2-bin) is needed";
            }
            std::vector<std::string> command = {build, dir / "text", index};
            if (c.owner != 0)
                command = as_owner(build, dir, index);
            return command;
        };
        const scratch_dir counted;
        std::vector<std::string> traced = {"strace", "-o", traces / "calls"};
        const std::vector<std::string> counted_command = set_up(counted);
        traced.insert(traced.end(), counted_command.begin(), counted_command.end());
        ASSERT_EQ(run_program(traced, for_strace({})).status, 0) << c.what;
        const std::vector<numbered_call> calls
            = in_place_calls(traces / "calls", counted / "text", counted / "own/text.tp");
        ASSERT_GE(calls.size(), 5U) << c.what << ": a status, a truncation, two writes, a flush, a close";
        for (const numbered_call& call : calls) {
            const std::string where
                = std::string(c.what) + ", " + call.name + " " + std::to_string(call.number);
            const scratch_dir dir;
            std::vector<std::string> command
                = {"strace",
                   "-o",
                   "/dev/null",
                   "-e",
                   "trace=" + call.name,
                   "-e",
                   "inject=" + call.name + ":error=EIO:when=" + std::to_string(call.number)};
            const std::vector<std::string> build_command = set_up(dir);
            command.insert(command.end(), build_command.begin(), build_command.end());
            const std::string capabilities = capabilities_of(dir / "own/text.tp");
            const program_run run = run_program(command, for_strace({}));
            if (run.status == 6) {
                EXPECT_EQ(run.err, "write error on ending\n") << where;
                EXPECT_EQ(run.out, "") << where;
                // As every tool reads it, and as the next build finds it: the old index, or
                // the new one where only the closing failed.
                const std::string left = index_as_read(read_file(dir / "own/text.tp"));
                EXPECT_TRUE(left == long_old_index() || (left == new_index() && call.name == "close"))
                    << where;
                continue;
            }
            EXPECT_EQ(run.status, 0) << where << ": " << run.err;
            EXPECT_EQ(run.out, "total strings: 3\n") << where;
            EXPECT_EQ(read_file(dir / "own/text.tp"), new_index()) << where;
            EXPECT_EQ(link_status_of(dir / "own/text.tp").st_mode & 07777, c.mode) << where;
            EXPECT_EQ(capabilities_of(dir / "own/text.tp"), capabilities) << where;
        }
    }
}

// --- Nothing is left behind ---------------------------------------------------------------

// SIGKILL, alone or after SIGSTOP, at random moments: the index as every tool reads it is
// the old or the new one, and nothing else is ever in the directory.
TEST(tpbuild_leftovers, a_killed_build_leaves_nothing_but_the_old_or_the_new_index)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals");
    const scratch_dir dir;
    std::string big_text;
    for (int k = 0; k < 60000; ++k)
        big_text += std::string(300, 'x') + '\f';
    write_file(dir / "text", big_text);
    const std::chrono::microseconds whole_run = time_of_run({tpbuild, dir / "text", dir / "text.tp"});
    const std::string built = read_file(dir / "text.tp");

    signal_storm(
        whole_run, 20,
        [&](int) {
            write_file(dir / "text.tp", old_index());
            return start_quietly({tpbuild, dir / "text", dir / "text.tp"});
        },
        [](pid_t run, int round) {
            if (round % 2 == 1)
                kill(run, SIGSTOP);
            kill(run, SIGKILL);
        },
        [&](int, const storm_round& round) {
            const std::string after = index_as_read(read_file(dir / "text.tp"));
            EXPECT_TRUE(after == old_index() || after == built) << round.where;
            EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"}))
                << round.where;
        });
    ASSERT_EQ(run_program({tpbuild, dir / "text", dir / "text.tp"}).status, 0);
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "text.tp"}));
}

// No file is removed for its name: what earlier releases named their temporary files, a
// user's files of that shape, held or not, all stay with their contents.
TEST(tpbuild_leftovers, files_named_as_temporary_files_stay)
{
    const scratch_dir dir;
    write_file(dir / "text", std::string(three_strings));
    write_file(dir / "text.tp", old_index());
    const std::vector<std::string> names{"other.tp.tpbuild-Abc123", "text.tp.tpbuild-Abc123",
                                         "text.tp.tpbuild-abc", "text.tp.tpbuild-backup",
                                         "text.tp.tpbuild-notes1"};
    for (const std::string& name : names)
        write_file(dir / name, "my notes on " + name);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{tpbuild, dir / "text", dir / "text.tp"},
          std::vector<std::string>{tpmix, "--full", "-q", dir / "text.tp"}}) {
        const program_run run = run_program(command);
        EXPECT_EQ(run.status, 0) << command[0] << ": " << run.err;
    }
    for (const std::string& name : names)
        EXPECT_EQ(read_file(dir / name), "my notes on " + name) << name;
    std::vector<std::string> expected = names;
    expected.insert(expected.end(), {"text", "text.tp"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directory_entries(dir.path), expected);
}

// An output whose name is as long as a name can be still gets its temporary name.
TEST(tpbuild_leftovers, an_output_with_the_longest_name_is_replaced)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a name of 255 bytes");
    const scratch_dir dir;
    write_file(dir / "text", std::string(three_strings));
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

// Where the file system makes no unnamed file, a new output is made by its own name and
// written through a journal that says it holds no index until it is whole: the run ends
// with the index, and nothing else is ever in the directory.
TEST(tpbuild_leftovers, without_unnamed_files_a_new_output_is_made_by_its_name)
{
    SKIP_WITHOUT_STRACE();
    SKIP_FOR_EMULATED_PROGRAMS("the emulator's own calls come between");
    const scratch_dir dir;
    write_file(dir / "text", std::string(three_strings));
    const std::vector<std::string> command = {tpbuild, dir / "text", dir / "x.tp"};
    const int call = unnamed_file_call(dir, command);
    ASSERT_GT(call, 0) << "no unnamed file made";
    std::filesystem::remove(dir.path / "trace");
    std::filesystem::remove(dir.path / "x.tp");
    const program_run run = run_program({"strace", "-o", dir / "calls", "-e", "trace=openat,renameat,linkat",
                                         "-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(call),
                                         tpbuild, dir / "text", dir / "x.tp"},
                                        for_strace({}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "x.tp"), new_index());
    const std::string calls = read_file(dir / "calls");
    EXPECT_NE(calls.find("O_CREAT|O_EXCL"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("renameat("), std::string::npos) << calls;
    std::filesystem::remove(dir.path / "calls");
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "x.tp"}));

    // Stopped while it writes the journal of the file it made: the file goes with the run.
    std::filesystem::remove(dir.path / "x.tp");
    const program_run stopped = run_program(
        {"strace", "-o", "/dev/null", "-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(call),
         "-e", "inject=pwrite64:signal=TERM:when=1", tpbuild, dir / "text", dir / "x.tp"},
        for_strace({}));
    EXPECT_TRUE(stopped.signal == SIGTERM || stopped.status == 128 + SIGTERM) << stopped.status;
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"text"});
}

// Where the file system makes no unnamed file, a build killed while it reads the text
// leaves the file it made by its name holding no index for any tool, not an empty file
// that reads as an index of the wrong size; the next build makes it whole.
TEST(tpbuild_leftovers, without_unnamed_files_a_build_killed_in_its_scan_leaves_no_index)
{
    SKIP_WITHOUT_STRACE();
    SKIP_FOR_EMULATED_PROGRAMS("the emulator's own calls come between");
    const scratch_dir dir;
    write_file(dir / "text", std::string(three_strings));
    const std::vector<std::string> command = {tpbuild, dir / "text", dir / "x.tp"};
    const int call = unnamed_file_call(dir, command);
    ASSERT_GT(call, 0) << "no unnamed file made";
    std::filesystem::remove(dir.path / "trace");
    std::filesystem::remove(dir.path / "x.tp");
    const std::string no_unnamed = "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(call);
    run_program({"strace", "-o", dir / "trace", "-e", "trace=openat,read", "-e", no_unnamed, tpbuild,
                 dir / "text", dir / "x.tp"},
                for_strace({}));
    std::ifstream trace(dir / "trace");
    int reads = 0;
    int scan_read = 0;
    bool made = false;
    for (std::string line; scan_read == 0 && std::getline(trace, line);) {
        const bool read = line.starts_with("read(");
        reads += read ? 1 : 0;
        made = made || line.find("O_CREAT|O_EXCL") != std::string::npos;
        scan_read = made && read ? reads : 0;
    }
    trace.close();
    ASSERT_GT(scan_read, 0) << "no read of the text after the output was made";
    std::filesystem::remove(dir.path / "trace");
    std::filesystem::remove(dir.path / "x.tp");
    const program_run killed = run_program({"strace", "-o", "/dev/null", "-e", no_unnamed, "-e",
                                            "inject=read:signal=KILL:when=" + std::to_string(scan_read),
                                            tpbuild, dir / "text", dir / "x.tp"},
                                           for_strace({}));
    EXPECT_TRUE(killed.signal == SIGKILL || killed.status == 128 + SIGKILL) << killed.status;
    ASSERT_TRUE(file_exists(dir / "x.tp"));
    const program_run check = run_program({tpcheck, dir / "text", dir / "x.tp"});
    EXPECT_EQ(check.status, 2) << check.err;
    EXPECT_NE(check.err.find(".tp file open error: "), std::string::npos) << check.err;
    const program_run rebuilt = run_program({tpbuild, dir / "text", dir / "x.tp"});
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_EQ(read_file(dir / "x.tp"), new_index());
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
    EXPECT_TRUE(wait_until([&] { return holds_file_in(run, watched, real_output); }))
        << "the build never opened its output in " << watched;
    meddle();
    const std::string bytes = three_strings;
    EXPECT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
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

// An append-only directory takes new names and keeps them: the index is rewritten in
// place, and a new one gets its name once whole.
TEST(tpbuild_leftovers, an_append_only_directory_takes_a_rebuilt_and_a_new_index)
{
    SKIP_FOR_WINDOWS_PROGRAMS("chattr");
    const scratch_dir dir;
    write_file(dir / "text", std::string(three_strings));
    std::filesystem::create_directory(dir.path / "log");
    write_file(dir / "log/x.tp", old_index());
    const file_flag append_only(dir / "log", "a");
    if (!append_only.set)
        GTEST_SKIP() << "chattr +a is not supported on this file system (overlay, tmpfs) or not allowed";
    const ino_t before = link_status_of(dir / "log/x.tp").st_ino;
    const program_run existing = run_program({tpbuild, dir / "text", dir / "log/x.tp"});
    EXPECT_EQ(existing.status, 0) << existing.err;
    EXPECT_EQ(read_file(dir / "log/x.tp"), new_index());
    EXPECT_EQ(link_status_of(dir / "log/x.tp").st_ino, before);
    const program_run fresh = run_program({tpbuild, dir / "text", dir / "log/y.tp"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(read_file(dir / "log/y.tp"), new_index());
    EXPECT_EQ(directory_entries(dir.path / "log"), (std::vector<std::string>{"x.tp", "y.tp"}));
}

TEST(tpbuild_leftovers, an_immutable_output_is_refused)
{
    SKIP_FOR_WINDOWS_PROGRAMS("chattr");
    const scratch_dir dir;
    write_file(dir / "text", std::string(three_strings));
    write_file(dir / "x.tp", old_index());
    const file_flag immutable(dir / "x.tp", "i");
    if (!immutable.set)
        GTEST_SKIP() << "chattr +i is not supported on this file system (overlay, tmpfs) or not allowed";
    const program_run run = run_program({tpbuild, dir / "text", dir / "x.tp"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err,
              "output file open error: " + dir / "x.tp" + "\n" + dir / "x.tp"
                  + ": Operation not permitted\n");
    EXPECT_EQ(read_file(dir / "x.tp"), old_index());
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"text", "x.tp"}));
}

// --- Odd outputs -----------------------------------------------------------------------------

struct odd_output {
    const char* what;
    std::string script;  // $1 tpbuild, $2 the text, $3 the scratch directory
    int status;
    std::string err;  // each $3 stands for the directory
    std::string out;
};

std::string with_directory(std::string text_with_marker, const std::string& directory)
{
    for (std::size_t at = text_with_marker.find("$3"); at != std::string::npos;
         at = text_with_marker.find("$3", at + directory.size()))
        text_with_marker.replace(at, 2, directory);
    return text_with_marker;
}

TEST(tpbuild_outputs, odd_outputs_end_with_a_status_and_no_stray_file)
{
    SKIP_FOR_WINDOWS_PROGRAMS("FIFOs, /dev/fd and a shell's redirections");
    const odd_output cases[] = {
        // The system's reason for an empty name, as open(2) gives it.
        {"an empty name", "\"$1\" \"$2\" ''", 3, "output file open error: \n: No such file or directory\n",
         ""},
        {"a FIFO nobody reads", "mkfifo \"$3/f\"; \"$1\" \"$2\" \"$3/f\"", 3,
         "output file open error: $3/f\n$3/f: No such device or address\n", ""},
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
        write_file(dir / "text", std::string(three_strings));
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
    write_file(dir / "text", std::string(three_strings));
    std::filesystem::create_directory(dir.path / "tmp");
    ASSERT_EQ(chmod((dir / "tmp").c_str(), 01777), 0);
    write_file(dir / "tmp/target.tp", old_index());
    for (const char* link : {"tmp/to-target.tp", "tmp/to-nothing.tp"}) {
        const std::string leads_to = std::string(link) == "tmp/to-target.tp" ? "target.tp" : "nothing.tp";
        ASSERT_EQ(symlink(leads_to.c_str(), (dir / link).c_str()), 0);
        ASSERT_EQ(lchown((dir / link).c_str(), 4242, 4242), 0);
        const program_run run = run_program({tpbuild, dir / "text", dir / link});
        EXPECT_EQ(run.status, 3) << link;
        EXPECT_EQ(run.err,
                  "output file open error: " + dir / link + "\n" + dir / link + ": Permission denied\n")
            << link;
    }
    EXPECT_EQ(read_file(dir / "tmp/target.tp"), old_index());
    EXPECT_EQ(directory_entries(dir.path / "tmp"),
              (std::vector<std::string>{"target.tp", "to-nothing.tp", "to-target.tp"}));
}

// The numbers of the openat calls of a run that name `path` and find nothing there, among
// all its openat calls.
std::vector<int> openings_finding_nothing(const scratch_dir& dir, const std::vector<std::string>& command,
                                          const std::string& path)
{
    std::vector<std::string> traced = {"strace", "-o", dir / "openings", "-e", "trace=openat"};
    traced.insert(traced.end(), command.begin(), command.end());
    run_program(traced, for_strace({}));
    std::ifstream trace(dir / "openings");
    std::vector<int> openings;
    int calls = 0;
    for (std::string line; std::getline(trace, line);) {
        calls += line.starts_with("openat(") ? 1 : 0;
        if (line.find("\"" + path + "\"") != std::string::npos && line.find(" ENOENT ") != std::string::npos)
            openings.push_back(calls);
    }
    return openings;
}

// Runs `command` under strace, stopped by SIGSTOP just after its `opening`-th openat call;
// `meddle` runs while it is stopped, however slowly it got there, and the run then goes on.
program_run run_stopped_after_opening(const std::string& trace, int opening,
                                      const std::vector<std::string>& command,
                                      const std::function<void()>& meddle)
{
    bool held = false;
    program_run run = run_stopped_after_call(trace, "openat", opening, command, meddle, held);
    EXPECT_TRUE(held) << "the run never stopped after opening " << opening;
    return run;
}

// A missing output whose name another makes a symbolic link to the text while the build
// goes on: stopped after each of its opens of that name that found nothing, the build
// never writes through the link. The file the name now leads to is checked as any output
// is: it is the input, and refused.
void expect_link_to_the_text_refused(bool append_only)
{
    const scratch_dir traces;
    const auto build_into = [&](const std::string& folder) {
        return std::vector<std::string>{tpbuild, traces / "text", folder + "/x.tp"};
    };
    write_file(traces / "text", std::string(three_strings));
    std::filesystem::create_directory(traces.path / "counted");
    std::optional<file_flag> counted_flag;
    if (append_only && !counted_flag.emplace(traces / "counted", "a").set)
        GTEST_SKIP() << "chattr +a is not supported on this file system (overlay, tmpfs) or not allowed";
    const std::vector<int> openings
        = openings_finding_nothing(traces, build_into(traces / "counted"), traces / "counted/x.tp");
    ASSERT_FALSE(openings.empty()) << "the output was never looked for";
    for (const int opening : openings) {
        const scratch_dir dir;
        const std::string output = dir / "out/x.tp";
        write_file(dir / "text", std::string(three_strings));
        std::filesystem::create_directory(dir.path / "out");
        std::optional<file_flag> flag;
        if (append_only) {
            ASSERT_TRUE(flag.emplace(dir / "out", "a").set);
        }
        const program_run run = run_stopped_after_opening(
            traces / ("held-" + std::to_string(opening)), opening, {tpbuild, dir / "text", output},
            [&] { EXPECT_EQ(symlink((dir / "text").c_str(), output.c_str()), 0); });
        const std::string where = "stopped after opening " + std::to_string(opening);
        EXPECT_EQ(run.status, 3) << where;
        EXPECT_EQ(run.err, "output file is the input file: " + output + "\n") << where;
        EXPECT_EQ(run.out, "") << where;
        EXPECT_EQ(read_file(dir / "text"), three_strings) << where;
        EXPECT_TRUE(S_ISLNK(link_status_of(output).st_mode)) << where;
        EXPECT_EQ(directory_entries(dir.path / "out"), std::vector<std::string>{"x.tp"}) << where;
    }
}

TEST(tpbuild_outputs, a_missing_output_made_a_link_to_the_text_meanwhile_is_refused)
{
    SKIP_WITHOUT_STRACE();
    SKIP_FOR_EMULATED_PROGRAMS("the emulator's own calls come between");
    expect_link_to_the_text_refused(false);
}

// There the output is made in place, by its name: exclusively, never through a link.
TEST(tpbuild_outputs, in_an_append_only_directory_a_missing_output_made_a_link_meanwhile_is_refused)
{
    SKIP_WITHOUT_STRACE();
    SKIP_FOR_EMULATED_PROGRAMS("the emulator's own calls come between");
    expect_link_to_the_text_refused(true);
}

// As anywhere, a link that leads nowhere yet gets its target made, in an append-only
// directory too, and nothing else.
TEST(tpbuild_outputs, in_an_append_only_directory_a_link_that_leads_nowhere_gets_its_target_made)
{
    SKIP_FOR_WINDOWS_PROGRAMS("chattr and symbolic links");
    const scratch_dir dir;
    write_file(dir / "text", std::string(three_strings));
    std::filesystem::create_directory(dir.path / "log");
    ASSERT_EQ(symlink("nowhere.tp", (dir / "log/x.tp").c_str()), 0);
    const file_flag append_only(dir / "log", "a");
    if (!append_only.set)
        GTEST_SKIP() << "chattr +a is not supported on this file system (overlay, tmpfs) or not allowed";
    const program_run run = run_program({tpbuild, dir / "text", dir / "log/x.tp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "total strings: 3\n");
    EXPECT_EQ(read_file(dir / "log/nowhere.tp"), new_index());
    EXPECT_EQ(directory_entries(dir.path / "log"), (std::vector<std::string>{"nowhere.tp", "x.tp"}));
}

// A file mounted over the output's name cannot be renamed over: it is written in place.
TEST(tpbuild_outputs, a_mount_point_is_written_in_place)
{
    SKIP_FOR_WINDOWS_PROGRAMS("mounts");
    SKIP_FOR_EMULATED_PROGRAMS("a mount namespace around the emulator");
    const scratch_dir dir;
    write_file(dir / "text", std::string(three_strings));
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
    std::vector<char*> argv = argv_of(command);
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

// A build of a text without end, sent `signal` well into its scan: the signal ends it,
// the old index stays as it was, and nothing else is left beside it.
void expect_signal_ends_endless_scan(int signal)
{
    SCOPED_TRACE("signal " + std::to_string(signal));
    const scratch_dir dir;
    write_file(dir / "z.tp", old_index());
    const pid_t run = start_forked({tpbuild, "/dev/zero", dir / "z.tp"});
    // Well into the scan: far more read than the program and its libraries.
    ASSERT_TRUE(wait_for_bytes_read(run, std::uint64_t{64} << 20U));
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

// The signals the C library keeps for itself are held blocked, and looked for at every
// block of the scan: a text without end does not keep a signalled build going.
TEST(tpbuild_outputs, a_held_signal_ends_a_scan_of_a_text_without_end)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and /dev/zero");
    SKIP_FOR_EMULATED_PROGRAMS("the emulator keeps these two signals for itself");
    for (const int signal : {32, 33})
        expect_signal_ends_endless_scan(signal);
}

// Every other signal that would end the run and has no handler is held blocked as those
// two are, and looked for at every block of the scan.
TEST(tpbuild_outputs, any_signal_held_ends_a_scan_of_a_text_without_end)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and /dev/zero");
    for (const int signal : {SIGUSR1, SIGALRM, SIGTRAP, SIGRTMIN + 3})
        expect_signal_ends_endless_scan(signal);
}

// A held signal that the run was started with ignored stays ignored: the scan goes on past
// it, a further 256 MiB, and Ctrl-C then ends it.
TEST(tpbuild_outputs, a_held_signal_ignored_at_the_start_stays_ignored)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and /dev/zero");
    for (const auto& [name, signal] : {std::pair{"USR1", SIGUSR1}, std::pair{"ALRM", SIGALRM}}) {
        const scratch_dir dir;
        write_file(dir / "z.tp", old_index());
        const pid_t run = start_forked({"/bin/sh", "-c",
                                        std::string("trap '' ") + name + "; exec \"$1\" /dev/zero \"$2\"",
                                        "sh", tpbuild, dir / "z.tp"});
        ASSERT_TRUE(wait_for_bytes_read(run, std::uint64_t{64} << 20U));
        kill(run, signal);
        const std::uint64_t read_when_sent = bytes_read(run);
        const bool went_on = wait_for_bytes_read(run, read_when_sent + (std::uint64_t{256} << 20U));
        kill(run, SIGINT);
        const int status = wait_for(run);
        EXPECT_TRUE(went_on) << name << " ended the build";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << name << ": " << status;
        EXPECT_EQ(read_file(dir / "z.tp"), old_index());
        EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"z.tp"});
    }
}

}  // namespace
