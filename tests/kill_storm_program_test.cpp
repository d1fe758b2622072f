// SPDX-License-Identifier: MIT
// The built tools killed (SIGKILL, which no program can catch) at random moments on every
// path that writes an index: tpbuild rebuilding an index and making a new one, tpmix --full
// on a file of one name, of two hard links and in a directory its user cannot write, and
// the classic mix with the clock held. After each kill, what the killed run left is judged
// as a user meets it: tpcheck and tpshow read the old index or the new one (through the
// journal the file may still hold), and the next run that writes finds exactly the old
// index or the new one, in the same file, with the same mode, and nothing else in its
// directory. The same judgement follows a kill at the entry of each call that writes, as
// strace can place one, so that every step of the write is met, not only those a random
// moment happens to hit.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mix_model.h"
#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

// --- States of an index, as the tools show them ------------------------------------

// Where each string of `text` begins: its index in text order.
std::vector<std::uint32_t> string_starts_of(const std::string& text)
{
    std::vector<std::uint32_t> starts = {0};
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text[at] == '\f')
            starts.push_back(static_cast<std::uint32_t>(at + 1));
    return starts;
}

std::string storm_table(const std::vector<std::uint32_t>& entries)
{
    return tp_file_bytes(static_cast<std::uint16_t>(entries.size()), entries);
}

// One index a reader may see: its bytes, the text it indexes, and what tpcheck and tpshow
// say of the two, read from a plain copy of it (no journal) in a directory of its own.
struct index_state {
    std::string name;  // "old", "new"
    std::string bytes;
    std::string text;  // the text's path
    std::string check_out;
    std::string show_out;
};

index_state state_of(const std::string& name, const std::string& bytes, const std::string& text)
{
    const scratch_dir reference;
    const std::string copy = reference / "copy.tp";
    write_file(copy, bytes);
    const program_run check = run_program({tpcheck, text, copy});
    EXPECT_EQ(check.status, 0) << name << ": " << check.err;
    EXPECT_TRUE(check.out.starts_with("index matches its text")) << name << ": " << check.out;
    const program_run show = run_program_with_raw_output({tpshow, text, copy});
    EXPECT_EQ(show.status, 0) << name << ": " << show.err;
    return {name, bytes, text, check.out, show.out};
}

// The identity of a file that must survive every run: the same inode, mode and links.
struct file_identity {
    ino_t inode = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    uid_t owner = 0;
};

file_identity identity_of(const std::string& path)
{
    struct stat status { };
    if (stat(path.c_str(), &status) != 0)
        return {};
    return {status.st_ino, status.st_mode, status.st_nlink, status.st_uid};
}

bool operator==(const file_identity& one, const file_identity& other)
{
    return one.inode == other.inode && one.mode == other.mode && one.links == other.links
        && one.owner == other.owner;
}

std::ostream& operator<<(std::ostream& os, const file_identity& identity)
{
    return os << "inode " << identity.inode << ", mode " << std::oct << identity.mode << std::dec << ", "
              << identity.links << " links, owner " << identity.owner;
}

// --- A user who cannot write the directory -------------------------------------------

constexpr const char* other_uid = "4242";
constexpr const char* other_gid = "4343";

std::vector<std::string> as_other_user(std::vector<std::string> command)
{
    command.insert(command.begin(),
                   {"setpriv", std::string("--reuid=") + other_uid, std::string("--regid=") + other_gid,
                    "--clear-groups"});
    return command;
}

// `tool` as the other user can start it: the built one, or a copy in `folder` where a
// folder above the build lets no other user through. Empty when neither starts.
std::string tool_for_other_user(const std::string& tool, const scratch_dir& folder)
{
    const auto starts = [](const std::string& path) {
        return run_program(as_other_user({path, "--version"})).status == 0;
    };
    if (starts(tool))
        return tool;
    const std::string copy = folder / std::filesystem::path(tool).filename().string();
    std::error_code error;
    std::filesystem::copy_file(tool, copy, std::filesystem::copy_options::overwrite_existing, error);
    return !error && chmod(copy.c_str(), 0755) == 0 && starts(copy) ? copy : "";
}

// tpmix and tpbuild as user 4242 starts them, from a folder any user enters where the build's
// own is closed to them: empty names where they cannot be started.
struct other_user_tools {
    scratch_dir folder;
    std::string mix;
    std::string build;
    other_user_tools()
    {
        chmod(folder.path.c_str(), 0755);
        mix = tool_for_other_user(tpmix, folder);
        build = tool_for_other_user(tpbuild, folder);
    }
    bool usable() const
    {
        return !mix.empty() && !build.empty();
    }
};

// --- One write path, killed over and over ---------------------------------------------

// Names like those of the temporary files of earlier releases, holding a user's own
// bytes: no run may remove, rename or write them.
struct user_file {
    const char* name;
    const char* bytes;
};
constexpr user_file user_files_like_old_names[] = {
    {"y.tp.tpbuild-backup", "my backup, not an index\n"},
    {"y.tp.tpbuild-notes1", "notes\n"},
    {"x.tp.tpbuild-Abc123", "kept\fby hand"},
};

void write_user_files(const scratch_dir& dir)
{
    for (const user_file& file : user_files_like_old_names)
        write_file(dir / file.name, file.bytes);
}

void expect_user_files_kept(const scratch_dir& dir, const std::string& where)
{
    for (const user_file& file : user_files_like_old_names) {
        ASSERT_TRUE(file_exists(dir / file.name)) << file.name << ", " << where;
        EXPECT_EQ(read_file(dir / file.name), file.bytes) << file.name << ", " << where;
    }
}

// The same state of a wide index, or of a path that has one, judged by its bytes alone:
// what the next run that writes finds.
index_state wide_state_of(const std::string& name, const std::string& bytes, const std::string& text)
{
    return {name, bytes, text, "", ""};
}

// Whether `bytes` are shaped as an index of either layout, as the test reads them.
bool is_shaped_as_an_index(const std::string& bytes)
{
    if (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] == 0 && bytes.size() >= 16)
        return (bytes.size() - 16) % 8 == 0 && wide_tp_file_count(bytes) == (bytes.size() - 16) / 8;
    return bytes.size() >= 2 && (bytes.size() - 2) % 4 == 0 && tp_file_count(bytes) == (bytes.size() - 2) / 4;
}

// A run that writes `index` in place, and what it must leave: `old_state` before it,
// `new_state` after, and `after_new` when it is run again on the new index.
struct write_path {
    std::string what;
    std::vector<std::string> writer;  // killed at random moments; `env` first for its environment
    std::string index;
    std::vector<std::string> other_names;  // hard links of the index
    index_state old_state;
    index_state new_state;
    std::string after_new;
    // The tpbuild that settles the file as the writer's user would (setpriv before it).
    std::vector<std::string> settler = {tpbuild};
    // The one moment where a kill costs the set-ID bits of a file that a user other than
    // root rewrites: after the journal is cut off (a write, which takes them) and before
    // they are given back, nothing of the file remembers them (see docs/safeguards.md).
    std::string set_id_bits_lost_where;
    // A path with a wide index in either state: judged by what the next run that writes
    // finds (the old index or the new one, byte for byte), not by tpcheck and tpshow.
    bool wide = false;
};

// Which state tpshow shows of the file as the killed run left it, or -1; tpcheck must
// then say the index matches, as it says of that state.
int state_seen_by_readers(const write_path& path, const std::string& where)
{
    const index_state* const states[] = {&path.old_state, &path.new_state};
    std::map<std::string, program_run> shown;  // by text: both states may index one text
    for (int k = 0; k < 2; ++k) {
        const index_state& state = *states[k];
        if (!shown.contains(state.text))
            shown[state.text] = run_program_with_raw_output({tpshow, state.text, path.index});
        const program_run& show = shown[state.text];
        if (show.status != 0 || show.out != state.show_out)
            continue;
        const program_run check = run_program({tpcheck, state.text, path.index});
        EXPECT_EQ(check.status, 0) << where << ": " << check.err;
        EXPECT_EQ(check.out, state.check_out) << where << ", tpshow showed the " << state.name << " index";
        EXPECT_EQ(check.err, "") << where;
        return k;
    }
    for (const auto& [text, show] : shown)
        ADD_FAILURE() << where << ": tpshow " << text << " shows neither index: status " << show.status
                      << ", " << show.err << show.out.substr(0, 80);
    return -1;
}

// The file as the next run that writes leaves it: tpbuild given a text it cannot read
// settles the output under its lock, then fails before it writes; or the writer itself,
// run to its end.
std::string next_writer_leaves(const write_path& path, bool settle_only, const std::string& where)
{
    if (settle_only) {
        std::vector<std::string> settle_command = path.settler;
        settle_command.insert(settle_command.end(), {"/proc/self/mem", path.index});
        const program_run settle = run_program(settle_command);
        EXPECT_EQ(settle.status, 8) << where << ": " << settle.err;
        EXPECT_EQ(settle.err, "input file read error: /proc/self/mem\n") << where;
    } else {
        const program_run run = run_program(path.writer);
        EXPECT_EQ(run.status, 0) << where << ": " << run.err;
    }
    return read_file(path.index);
}

// Which state the next run that writes found, from what it left: the old index (0) or
// the new one (1), settled as they were, or built on; -1 for neither.
int state_found_by_next_writer(const write_path& path, const std::string& after, bool settle_only)
{
    const std::string& from_old = settle_only ? path.old_state.bytes : path.new_state.bytes;
    const std::string& from_new = settle_only ? path.new_state.bytes : path.after_new;
    return after == from_old ? 0 : after == from_new ? 1 : -1;
}

struct storm_tally {
    int killed = 0;
    int old_seen = 0;
    int new_seen = 0;
    int journal_left = 0;  // the file as the kill left it was neither index: a change midway
};

// One round judged: the readers, then the next writer, then the file's identity and its
// directory; the old index is put back for the next round.
void judge_kill(const write_path& path, const scratch_dir& dir, const file_identity& identity,
                const std::vector<std::string>& listing, int status, const storm_round& round,
                storm_tally& tally)
{
    const std::string where = path.what + ", " + round.where + ", status " + std::to_string(status);
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << where;
    tally.killed += WIFSIGNALED(status) ? 1 : 0;
    const std::string left = read_file(path.index);
    tally.journal_left += left != path.old_state.bytes && left != path.new_state.bytes ? 1 : 0;
    for (const std::string& name : path.other_names)
        EXPECT_EQ(read_file(name), left) << where << ": " << name << " shows other bytes";

    int seen = path.wide ? -1 : state_seen_by_readers(path, where);
    // Even rounds settle only, so the bytes settled are the ones the readers saw; odd
    // rounds run the writer again, which builds on them.
    const bool settle_only = round.round % 2 == 0;
    const std::string after = next_writer_leaves(path, settle_only, where);
    if (path.wide) {
        seen = state_found_by_next_writer(path, after, settle_only);
        EXPECT_GE(seen, 0) << where << ": the next " << (settle_only ? "settling run" : "writer") << " left "
                           << after.size() << " bytes, from neither the old index nor the new one";
    }
    tally.old_seen += seen == 0 ? 1 : 0;
    tally.new_seen += seen == 1 ? 1 : 0;
    if (seen >= 0) {
        const std::string& expected = settle_only ? (seen == 0 ? path.old_state : path.new_state).bytes
                                                  : (seen == 0 ? path.new_state.bytes : path.after_new);
        EXPECT_TRUE(after == expected)
            << where << ": after the " << (seen == 0 ? "old" : "new") << " index was read, the next "
            << (settle_only ? "settling run" : "writer") << " left " << after.size() << " bytes, not the "
            << expected.size() << " expected";
    }
    if (path.wide)
        EXPECT_TRUE(is_shaped_as_an_index(after)) << where << ": " << after.size() << " bytes";
    else
        EXPECT_EQ((after.size() - 2) % 4, 0U) << where << ": " << after.size() << " bytes";
    for (const std::string& name : path.other_names)
        EXPECT_EQ(read_file(name), after) << where << ": " << name << " shows other bytes";
    file_identity kept = identity;
    if (round.where == path.set_id_bits_lost_where)
        kept.mode &= ~static_cast<mode_t>(06000);
    EXPECT_EQ(identity_of(path.index), kept) << where;
    EXPECT_EQ(directory_entries(dir.path), listing) << where;
    if (after != path.old_state.bytes)
        write_file(path.index, path.old_state.bytes);
    // Each round from the file as it was, so that one round's fault is not every later one's.
    if (identity_of(path.index).mode != identity.mode)
        chmod(path.index.c_str(), identity.mode & 07777);
}

// SIGKILL, every other pair of rounds after SIGSTOP: the run frozen where it stood, as a
// machine that stops it does, or killed as it runs.
void kill_frozen_or_running(pid_t run, int round)
{
    if (round % 4 >= 2)
        kill(run, SIGSTOP);
    kill(run, SIGKILL);
}

// A storm of SIGKILLs on `path`'s writer, every other one after SIGSTOP (the run frozen
// where it stood, as a machine that stops it does), judged round by round.
void kill_storm(const write_path& path, const scratch_dir& dir, int rounds)
{
    write_file(path.index, path.old_state.bytes);
    const file_identity identity = identity_of(path.index);
    const std::vector<std::string> listing = directory_entries(dir.path);
    const std::chrono::microseconds whole_run = time_of_run(path.writer);
    write_file(path.index, path.old_state.bytes);
    storm_tally tally;
    // What libfaketime leaves of a killed run goes as the storm waits for it (wait_for).
    signal_storm(
        whole_run, rounds, [&](int) { return start_quietly(path.writer); }, kill_frozen_or_running,
        [&](int status, const storm_round& round) {
            judge_kill(path, dir, identity, listing, status, round, tally);
        });
    std::cout << path.what << ": " << tally.killed << " of " << rounds << " runs killed; "
              << (path.wide ? "the next writer found" : "the readers saw") << " the old index "
              << tally.old_seen << " times, the new " << tally.new_seen << " times; " << tally.journal_left
              << " kills left the file midway through a change\n";
    EXPECT_GT(tally.killed, 0) << path.what;
    expect_user_files_kept(dir, path.what);
}

// --- The paths, storm by storm ---------------------------------------------------------

constexpr int storm_rounds = 300;

// A text whose strings all differ, so that tpshow shows every order apart.
std::string storm_text(int count)
{
    return numbered_text(count);
}

struct rebuild_case {
    const char* what;
    int old_count;
    int new_count;
};

class tpbuild_kill_storm : public testing::TestWithParam<rebuild_case> { };

// The index of text A rebuilt as that of text B, growing and shrinking.
TEST_P(tpbuild_kill_storm, a_rebuild_killed_at_any_moment_leaves_the_old_index_or_the_new_one)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals");
    const rebuild_case& c = GetParam();
    const scratch_dir dir;
    write_user_files(dir);
    const std::string text_a = storm_text(c.old_count);
    const std::string text_b = storm_text(c.new_count);
    write_file(dir / "a", text_a);
    write_file(dir / "b", text_b);
    write_path path;
    path.what = std::string("tpbuild ") + c.what;
    path.index = dir / "y.tp";
    path.writer = {tpbuild, dir / "b", path.index};
    path.old_state = state_of("old", storm_table(string_starts_of(text_a)), dir / "a");
    path.new_state = state_of("new", storm_table(string_starts_of(text_b)), dir / "b");
    path.after_new = path.new_state.bytes;
    kill_storm(path, dir, storm_rounds);
}

INSTANTIATE_TEST_SUITE_P(rebuilds, tpbuild_kill_storm,
                         testing::Values(rebuild_case{"growing the index", 20000, 65535},
                                         rebuild_case{"shrinking the index", 65535, 20000}),
                         [](const testing::TestParamInfo<rebuild_case>& param_info) {
                             return test_name(param_info.param.what);
                         });

// The judgement of a new index killed while made: the name leads to nothing, and the
// directory is as it was; or to the whole index, and the directory holds it besides.
void judge_new_output(const scratch_dir& dir, const std::string& text, const std::string& output,
                      const index_state& made, const std::vector<std::string>& listing, int status,
                      const std::string& where, int& named)
{
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << where << ", status " << status;
    std::vector<std::string> with_output = listing;
    with_output.push_back(std::filesystem::path(output).filename().string());
    std::sort(with_output.begin(), with_output.end());
    if (!file_exists(output)) {
        EXPECT_EQ(directory_entries(dir.path), listing) << where;
        const program_run check = run_program({tpcheck, text, output});
        EXPECT_EQ(check.status, 2) << where;
        EXPECT_EQ(check.err, ".tp file open error: " + output + "\n" + missing_file_line(output)) << where;
    } else {
        ++named;
        EXPECT_EQ(read_file(output), made.bytes) << where;
        EXPECT_EQ(directory_entries(dir.path), with_output) << where;
        const program_run check = run_program({tpcheck, text, output});
        EXPECT_EQ(check.status, 0) << where << ": " << check.err;
        EXPECT_EQ(check.out, made.check_out) << where;
    }
    // The next build makes it whole, whatever the killed one left.
    const program_run next = run_program({tpbuild, "-q", text, output});
    EXPECT_EQ(next.status, 0) << where << ": " << next.err;
    EXPECT_EQ(read_file(output), made.bytes) << where;
    EXPECT_EQ(directory_entries(dir.path), with_output) << where;
    std::filesystem::remove(output);
}

TEST(tpbuild_new_index_kill_storm, a_new_index_killed_at_any_moment_is_either_not_there_or_whole)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals");
    const scratch_dir dir;
    write_user_files(dir);
    const std::string text = storm_text(65535);
    write_file(dir / "b", text);
    const std::string output = dir / "y.tp";
    const index_state made = state_of("new", storm_table(string_starts_of(text)), dir / "b");
    const std::vector<std::string> command = {tpbuild, dir / "b", output};
    const std::vector<std::string> listing = directory_entries(dir.path);
    const std::chrono::microseconds whole_run = time_of_run(command);
    std::filesystem::remove(output);
    int named = 0;
    signal_storm(
        whole_run, storm_rounds, [&](int) { return start_quietly(command); }, kill_frozen_or_running,
        [&](int status, const storm_round& round) {
            judge_new_output(dir, dir / "b", output, made, listing, status, "new index, " + round.where,
                             named);
        });
    std::cout << "the new index was there after " << named << " of " << storm_rounds << " kills\n";
    expect_user_files_kept(dir, "new index");
}

// A full shuffle's table and text in `dir`: "text" and "t.tp".
write_path full_mix_path(const scratch_dir& dir, int count, std::uint64_t seed)
{
    const std::string text = storm_text(count);
    write_file(dir / "text", text);
    const std::vector<std::uint32_t> starts = string_starts_of(text);
    const std::vector<std::uint32_t> mixed = model_full_mix(starts, seed).entries;
    write_path path;
    path.index = dir / "t.tp";
    path.writer = {tpmix, "--full", "--seed", std::to_string(seed), path.index};
    path.old_state = state_of("old", storm_table(starts), dir / "text");
    path.new_state = state_of("new", storm_table(mixed), dir / "text");
    path.after_new = storm_table(model_full_mix(mixed, seed).entries);
    return path;
}

TEST(tpmix_kill_storm, a_full_shuffle_killed_at_any_moment_leaves_the_old_table_or_the_new_one)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals");
    const scratch_dir dir;
    write_user_files(dir);
    write_path path = full_mix_path(dir, 65535, 9);
    path.what = "tpmix --full";
    kill_storm(path, dir, storm_rounds);
}

// Both names lead to the one file: each shows the old table or the new one, the same.
TEST(tpmix_kill_storm, a_full_shuffle_of_a_file_with_two_links_shows_one_table_under_both)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and hard links");
    const scratch_dir dir;
    write_user_files(dir);
    write_path path = full_mix_path(dir, 65535, 10);
    path.what = "tpmix --full, two links";
    write_file(path.index, path.old_state.bytes);
    ASSERT_EQ(link(path.index.c_str(), (dir / "u.tp").c_str()), 0);
    path.other_names = {dir / "u.tp"};
    kill_storm(path, dir, storm_rounds);
    EXPECT_EQ(identity_of(dir / "u.tp").inode, identity_of(path.index).inode);
}

// Where no new file could take the table's place with all it is: its owner runs the
// shuffle in a directory only root may write, and another member of its group shuffles a
// table that is not theirs. Nothing of the run needs the directory or the owner's rights.
TEST(tpmix_kill_storm, a_full_shuffle_in_a_directory_its_user_cannot_write_or_of_another_users_file)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and permissions");
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the shuffle as another user, whom a directory's mode holds back";
    const other_user_tools as_other;
    if (!as_other.usable())
        GTEST_SKIP() << "user " << other_uid << " can start neither the built tools nor copies of them";
    const std::string& mix = as_other.mix;
    const std::string& build = as_other.build;
    struct owned_case {
        const char* what;
        uid_t owner;  // of the table; the run is user 4242 of group 4343
        mode_t table_mode;
        mode_t directory_mode;
    };
    const owned_case cases[] = {
        {"its own table, in a directory of mode 555", 4242, 0644, 0555},
        // The directory takes new files from the run, but no new file could have the owner.
        {"the table of user 4245, writable by the group", 4245, 0664, 0777},
    };
    for (const owned_case& c : cases) {
        const scratch_dir dir;
        write_user_files(dir);
        write_path path = full_mix_path(dir, 65535, 11);
        path.what = std::string("tpmix --full as user ") + other_uid + ", " + c.what;
        path.writer = as_other_user({mix, "--full", "--seed", "11", path.index});
        path.settler = as_other_user({build});
        write_file(path.index, path.old_state.bytes);
        ASSERT_EQ(chown(path.index.c_str(), c.owner, 4343), 0);
        ASSERT_EQ(chmod(path.index.c_str(), c.table_mode), 0);
        ASSERT_EQ(chmod(dir.path.c_str(), c.directory_mode), 0);
        // The directory holds its user back where it should, or the case proves nothing.
        const program_run probe
            = run_program(as_other_user({"sh", "-c", "echo > \"$1\"/probe", "sh", dir.path.string()}));
        EXPECT_EQ(probe.status != 0, c.directory_mode == 0555) << c.what;
        std::filesystem::remove(dir.path / "probe");
        kill_storm(path, dir, storm_rounds);
        EXPECT_EQ(identity_of(path.index).mode & 07777, c.table_mode) << c.what;
        chmod(dir.path.c_str(), 0755);
    }
}

// The classic mix writes its journal, then its exchanges in place, two writes each: a kill
// among them leaves the old table, once settled.
TEST(tpmix_kill_storm, a_classic_mix_killed_at_any_moment_leaves_the_old_table_or_the_new_one)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and libfaketime");
    SKIP_FOR_EMULATED_PROGRAMS("libfaketime preloaded into the emulator");
    const scratch_dir dir;
    write_user_files(dir);
    const std::int64_t clock = 1700000321;
    const std::string text = storm_text(65535);
    write_file(dir / "text", text);
    const std::vector<std::uint32_t> starts = string_starts_of(text);
    const std::vector<std::uint32_t> mixed = model_mix(starts, clock).entries;
    write_path path;
    path.what = "classic tpmix, the clock at " + std::to_string(clock);
    path.index = dir / "t.tp";
    path.writer = {"env"};
    for (const std::string& setting : clock_standing_at(clock))
        path.writer.push_back(setting);
    path.writer.insert(path.writer.end(), {tpmix, path.index});
    path.old_state = state_of("old", storm_table(starts), dir / "text");
    path.new_state = state_of("new", storm_table(mixed), dir / "text");
    path.after_new = storm_table(model_mix(mixed, clock).entries);
    kill_storm(path, dir, storm_rounds);
}

// --- Names like the temporary files of earlier releases --------------------------------

// The user's files of those names keep their names and bytes through every run that
// writes an index beside them.
TEST(tpbuild_user_files, files_named_like_old_temporary_files_are_left_alone)
{
    const scratch_dir dir;
    write_user_files(dir);
    write_file(dir / "text", storm_text(50));
    struct step {
        const char* what;
        std::vector<std::string> command;
    };
    const std::vector<step> steps = {
        {"a new y.tp", {tpbuild, dir / "text", dir / "y.tp"}},
        {"y.tp rebuilt", {tpbuild, dir / "text", dir / "y.tp"}},
        {"a new x.tp", {tpbuild, dir / "text", dir / "x.tp"}},
        {"x.tp shuffled", {tpmix, "--full", "x.tp"}},
        {"y.tp shuffled from a seed", {tpmix, "--full", "--seed", "5", "y.tp"}},
        {"x.tp rebuilt", {tpbuild, "text", "x.tp"}},
    };
    std::vector<std::string> listing = {"text", "x.tp", "y.tp"};
    for (const user_file& file : user_files_like_old_names)
        listing.emplace_back(file.name);
    std::sort(listing.begin(), listing.end());
    for (const step& s : steps) {
        const program_run run = run_program(s.command, {}, "/dev/null", dir.path.string());
        EXPECT_EQ(run.status, 0) << s.what << ": " << run.err;
        expect_user_files_kept(dir, s.what);
        std::vector<std::string> expected = listing;
        if (!file_exists(dir / "x.tp"))
            std::erase(expected, "x.tp");
        EXPECT_EQ(directory_entries(dir.path), expected) << s.what;
        for (const char* index : {"x.tp", "y.tp"})
            if (file_exists(dir / index)) {
                const program_run check = run_program({tpcheck, dir / "text", dir / index});
                EXPECT_EQ(check.status, 0) << s.what << ", " << index << ": " << check.err;
            }
    }
}

// --- A kill at each call that writes -----------------------------------------------

// The calls a write of an index makes, each of which a kill may come just before.
const char* const writing_calls[] = {"pwrite64", "fdatasync", "fsync", "ftruncate", "linkat", "fchmod"};

bool storm_strace_available()
{
    return run_program({"strace", "-V"}).status == 0;
}

// How many calls of each of `writing_calls` a whole run of `command` makes.
std::map<std::string, int> writing_calls_of(const std::vector<std::string>& command)
{
    const scratch_dir trace_dir;
    std::vector<std::string> traced = {"strace", "-o", trace_dir / "trace", "-e",
                                       "trace=pwrite64,fdatasync,fsync,ftruncate,linkat,fchmod"};
    traced.insert(traced.end(), command.begin(), command.end());
    const program_run run = run_program(traced, {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string trace = read_file(trace_dir / "trace");
    std::map<std::string, int> counts;
    for (const char* call : writing_calls)
        counts[call] = calls_of(trace, call);
    return counts;
}

// `command` killed by strace as it enters call `n` of `call`.
std::vector<std::string> killed_at_call(const std::string& call, int n,
                                        const std::vector<std::string>& command)
{
    std::vector<std::string> traced = {"strace",
                                       "-o",
                                       "/dev/null",
                                       "-e",
                                       "trace=" + call,
                                       "-e",
                                       "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(n)};
    traced.insert(traced.end(), command.begin(), command.end());
    return traced;
}

// Every kill point of `path`'s writer, each judged as a round of a storm is.
void kill_at_every_call(const write_path& path, const scratch_dir& dir)
{
    write_file(path.index, path.old_state.bytes);
    const std::map<std::string, int> counts = writing_calls_of(path.writer);
    write_file(path.index, path.old_state.bytes);
    const file_identity identity = identity_of(path.index);
    const std::vector<std::string> listing = directory_entries(dir.path);
    storm_tally tally;
    int round = 0;
    for (const auto& [call, count] : counts)
        for (int n = 1; n <= count; ++n, ++round) {
            const int status = wait_for(start_quietly(killed_at_call(call, n, path.writer)));
            const std::string where = "SIGKILL as it enters " + call + " call " + std::to_string(n) + " of "
                + std::to_string(count);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << path.what << ", " << where;
            judge_kill(path, dir, identity, listing, status, {round, 0, where}, tally);
        }
    std::cout << path.what << ": killed at " << round << " calls";
    for (const auto& [call, count] : counts)
        std::cout << ", " << count << " " << call;
    std::cout << "; " << tally.journal_left << " left the file midway through a change\n";
    // The journal is written with at least one call, and the kill before the one that ends
    // the change finds it.
    EXPECT_GT(tally.journal_left, 0) << path.what;
    expect_user_files_kept(dir, path.what);
}

write_path small_rebuild(const scratch_dir& dir, int old_count, int new_count)
{
    write_file(dir / "a", storm_text(old_count));
    write_file(dir / "b", storm_text(new_count));
    write_path path;
    path.what = "tpbuild " + std::to_string(old_count) + " strings to " + std::to_string(new_count);
    path.index = dir / "y.tp";
    path.writer = {tpbuild, dir / "b", path.index};
    path.old_state = state_of("old", storm_table(string_starts_of(storm_text(old_count))), dir / "a");
    path.new_state = state_of("new", storm_table(string_starts_of(storm_text(new_count))), dir / "b");
    path.after_new = path.new_state.bytes;
    return path;
}

TEST(kill_at_each_call, a_rebuild_leaves_the_old_index_or_the_new_one)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and strace");
    if (!storm_strace_available())
        GTEST_SKIP() << "strace is not installed";
    for (const auto& [old_count, new_count] : {std::pair{5, 9}, std::pair{9, 5}, std::pair{7, 7}}) {
        const scratch_dir dir;
        write_user_files(dir);
        kill_at_every_call(small_rebuild(dir, old_count, new_count), dir);
    }
}

TEST(kill_at_each_call, a_mix_leaves_the_old_table_or_the_new_one)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and strace");
    if (!storm_strace_available())
        GTEST_SKIP() << "strace is not installed";
    for (const bool full : {true, false})
        for (const bool linked : {false, true}) {
            const scratch_dir dir;
            write_user_files(dir);
            write_path path = full_mix_path(dir, 12, 21);
            if (!full) {
                // The classic mix from a seed: the clock's path without libfaketime, whose
                // files a run that strace kills would leave under a pid the test does not see.
                const std::vector<std::uint32_t> starts = tp_file_entries(path.old_state.bytes);
                const std::vector<std::uint32_t> mixed = model_seeded_mix(starts, 21).entries;
                path.writer = {tpmix, "--seed", "21", path.index};
                path.new_state = state_of("new", storm_table(mixed), dir / "text");
                path.after_new = storm_table(model_seeded_mix(mixed, 21).entries);
            }
            path.what = std::string(full ? "tpmix --full" : "classic tpmix") + (linked ? ", two links" : "");
            if (linked) {
                write_file(path.index, path.old_state.bytes);
                ASSERT_EQ(link(path.index.c_str(), (dir / "u.tp").c_str()), 0);
                path.other_names = {dir / "u.tp"};
            }
            kill_at_every_call(path, dir);
        }
}

TEST(kill_at_each_call, a_new_index_is_either_not_there_or_whole)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and strace");
    if (!storm_strace_available())
        GTEST_SKIP() << "strace is not installed";
    const scratch_dir dir;
    write_user_files(dir);
    write_file(dir / "b", storm_text(9));
    const std::string output = dir / "y.tp";
    const index_state made = state_of("new", storm_table(string_starts_of(storm_text(9))), dir / "b");
    const std::vector<std::string> command = {tpbuild, dir / "b", output};
    const std::vector<std::string> listing = directory_entries(dir.path);
    const std::map<std::string, int> counts = writing_calls_of(command);
    std::filesystem::remove(output);
    int named = 0;
    int points = 0;
    for (const auto& [call, count] : counts)
        for (int n = 1; n <= count; ++n, ++points) {
            const int status = wait_for(start_quietly(killed_at_call(call, n, command)));
            const std::string where
                = "new index, SIGKILL as it enters " + call + " call " + std::to_string(n);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << where;
            judge_new_output(dir, dir / "b", output, made, listing, status, where, named);
        }
    std::cout << "killed at " << points << " calls; the new index was there after " << named << "\n";
    // Named only after its last flush: the kill at the directory's flush finds it there.
    EXPECT_GT(points, 0);
    expect_user_files_kept(dir, "new index");
}

// A write by a user other than root takes the set-ID bits of the file it writes; the run
// gives them back once the table is whole, and a killed run's journal keeps them for the
// run that settles it. Whatever call the kill comes before, the settled index keeps its
// mode, but for the one moment between the journal cut off and the bits given back (the
// call that gives them), which leaves the new table whole without them.
TEST(kill_at_each_call, a_mix_by_the_owner_keeps_the_set_id_bits)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals, strace and permissions");
    if (!storm_strace_available())
        GTEST_SKIP() << "strace is not installed";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the index's owner, another user";
    const other_user_tools as_other;
    if (!as_other.usable())
        GTEST_SKIP() << "user " << other_uid << " can start neither the built tools nor copies of them";
    const std::string& mix = as_other.mix;
    const std::string& build = as_other.build;
    const scratch_dir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    write_user_files(dir);
    write_path path = full_mix_path(dir, 12, 23);
    path.what = "tpmix --full by the owner of a file of mode 6775";
    path.writer = as_other_user({mix, "--full", "--seed", "23", path.index});
    path.settler = as_other_user({build});
    write_file(path.index, path.old_state.bytes);
    ASSERT_EQ(chown(path.index.c_str(), 4242, 4343), 0);
    ASSERT_EQ(chmod(path.index.c_str(), 06775), 0);
    path.set_id_bits_lost_where = "SIGKILL as it enters fchmod call 1 of 1";
    kill_at_every_call(path, dir);
}

// --- Wide indexes: the same write path, blocks of entries at a time ---------------------

// More strings than the classic layout holds, and its index.
constexpr int wide_storm_count = 70000;

std::vector<std::uint64_t> wide_starts_of(const std::string& text)
{
    const std::vector<std::uint32_t> starts = string_starts_of(text);
    return {starts.begin(), starts.end()};
}

// The index tpbuild makes of `text`: classic where that layout holds it, else wide.
std::string index_built_of(const std::string& text, bool wide)
{
    const std::vector<std::uint32_t> starts = string_starts_of(text);
    return wide || starts.size() > 65535 ? wide_tp_file_bytes(wide_starts_of(text)) : storm_table(starts);
}

// The model's full shuffle from `seed` applied to wide entries: its exchanges, worked out
// on their numbers.
std::vector<std::uint64_t> wide_full_mix(const std::vector<std::uint64_t>& entries, std::uint64_t seed)
{
    std::vector<std::uint32_t> numbers(entries.size());
    for (std::uint32_t k = 0; k < numbers.size(); ++k)
        numbers[k] = k;
    std::vector<std::uint64_t> mixed;
    for (const std::uint32_t number : model_full_mix(numbers, seed).entries)
        mixed.push_back(entries[number]);
    return mixed;
}

// tpbuild rebuilding the index of text A as that of text B, either or both wide.
write_path wide_rebuild(const scratch_dir& dir, int old_count, int new_count, bool forced_wide)
{
    write_file(dir / "a", storm_text(old_count));
    write_file(dir / "b", storm_text(new_count));
    write_path path;
    path.what = "tpbuild " + std::to_string(old_count) + " strings to " + std::to_string(new_count)
        + (forced_wide ? ", --wide" : "");
    path.index = dir / "y.tp";
    path.writer = {tpbuild};
    if (forced_wide)
        path.writer.emplace_back("--wide");
    path.writer.insert(path.writer.end(), {dir / "b", path.index});
    path.old_state = wide_state_of("old", index_built_of(storm_text(old_count), false), dir / "a");
    path.new_state = wide_state_of("new", index_built_of(storm_text(new_count), forced_wide), dir / "b");
    path.after_new = path.new_state.bytes;
    path.wide = true;
    return path;
}

class tpbuild_wide_kill_storm : public testing::TestWithParam<rebuild_case> { };

TEST_P(tpbuild_wide_kill_storm, a_wide_rebuild_killed_at_any_moment_leaves_the_old_index_or_the_new_one)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals");
    const rebuild_case& c = GetParam();
    const scratch_dir dir;
    write_user_files(dir);
    write_path path = wide_rebuild(dir, c.old_count, c.new_count, false);
    path.what = std::string("tpbuild ") + c.what;
    kill_storm(path, dir, storm_rounds);
}

INSTANTIATE_TEST_SUITE_P(
    rebuilds, tpbuild_wide_kill_storm,
    testing::Values(rebuild_case{"a classic index rebuilt wide", 20000, wide_storm_count},
                    rebuild_case{"a wide index rebuilt wider", wide_storm_count, 90000},
                    rebuild_case{"a wide index rebuilt classic", wide_storm_count, 20000}),
    [](const testing::TestParamInfo<rebuild_case>& param_info) { return test_name(param_info.param.what); });

// A new wide index killed while made: the name leads to nothing and the directory is as it
// was, or to the whole index; the next build makes it whole either way.
void judge_new_wide_output(const scratch_dir& dir, const std::vector<std::string>& command,
                           const std::string& output, const std::string& made,
                           const std::vector<std::string>& listing, int status, const std::string& where,
                           int& named)
{
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << where << ", status " << status;
    std::vector<std::string> with_output = listing;
    with_output.push_back(std::filesystem::path(output).filename().string());
    std::sort(with_output.begin(), with_output.end());
    if (!file_exists(output)) {
        EXPECT_EQ(directory_entries(dir.path), listing) << where;
    } else {
        ++named;
        EXPECT_TRUE(read_file(output) == made)
            << where << ": a named index of " << read_file(output).size() << " bytes, not the whole one";
        EXPECT_EQ(directory_entries(dir.path), with_output) << where;
    }
    const program_run next = run_program(command);
    EXPECT_EQ(next.status, 0) << where << ": " << next.err;
    EXPECT_TRUE(read_file(output) == made) << where << ": the next build left another index";
    EXPECT_EQ(directory_entries(dir.path), with_output) << where;
    std::filesystem::remove(output);
}

TEST(tpbuild_new_index_kill_storm, a_new_wide_index_killed_at_any_moment_is_either_not_there_or_whole)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals");
    const scratch_dir dir;
    write_user_files(dir);
    const std::string text = storm_text(wide_storm_count);
    write_file(dir / "b", text);
    const std::string output = dir / "y.tp";
    const std::string made = index_built_of(text, false);
    const std::vector<std::string> command = {tpbuild, "-q", dir / "b", output};
    const std::vector<std::string> listing = directory_entries(dir.path);
    const std::chrono::microseconds whole_run = time_of_run(command);
    std::filesystem::remove(output);
    int named = 0;
    signal_storm(
        whole_run, storm_rounds, [&](int) { return start_quietly(command); }, kill_frozen_or_running,
        [&](int status, const storm_round& round) {
            judge_new_wide_output(dir, command, output, made, listing, status,
                                  "new wide index, " + round.where, named);
        });
    std::cout << "the new wide index was there after " << named << " of " << storm_rounds << " kills\n";
    expect_user_files_kept(dir, "new wide index");
}

// tpmix of a wide table from a seed: the full shuffle, whether asked for or not.
write_path wide_mix_path(const scratch_dir& dir, int count, std::uint64_t seed, bool full)
{
    const std::string text = storm_text(count);
    write_file(dir / "text", text);
    const std::vector<std::uint64_t> starts = wide_starts_of(text);
    const std::vector<std::uint64_t> mixed = wide_full_mix(starts, seed);
    write_path path;
    path.what = std::string("tpmix") + (full ? " --full" : "") + " of a wide table";
    path.index = dir / "t.tp";
    path.writer = {tpmix};
    if (full)
        path.writer.emplace_back("--full");
    path.writer.insert(path.writer.end(), {"--seed", std::to_string(seed), path.index});
    path.old_state = wide_state_of("old", wide_tp_file_bytes(starts), dir / "text");
    path.new_state = wide_state_of("new", wide_tp_file_bytes(mixed), dir / "text");
    path.after_new = wide_tp_file_bytes(wide_full_mix(mixed, seed));
    path.wide = true;
    return path;
}

TEST(tpmix_kill_storm, a_wide_shuffle_killed_at_any_moment_leaves_the_old_table_or_the_new_one)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals");
    for (const bool full : {false, true}) {
        const scratch_dir dir;
        write_user_files(dir);
        kill_storm(wide_mix_path(dir, wide_storm_count, full ? 12 : 13, full), dir, storm_rounds);
    }
}

TEST(kill_at_each_call, a_wide_rebuild_leaves_the_old_index_or_the_new_one)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and strace");
    if (!storm_strace_available())
        GTEST_SKIP() << "strace is not installed";
    struct wide_case {
        int old_count;
        int new_count;
        bool forced_wide;
    };
    for (const wide_case& c :
         {wide_case{5, wide_storm_count, false}, wide_case{wide_storm_count, 9, false},
          wide_case{wide_storm_count, 90000, false}, wide_case{5, 9, true}, wide_case{9, 5, true}}) {
        const scratch_dir dir;
        write_user_files(dir);
        kill_at_every_call(wide_rebuild(dir, c.old_count, c.new_count, c.forced_wide), dir);
    }
}

TEST(kill_at_each_call, a_wide_shuffle_leaves_the_old_table_or_the_new_one)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and strace");
    if (!storm_strace_available())
        GTEST_SKIP() << "strace is not installed";
    for (const int count : {12, wide_storm_count})
        for (const bool full : {false, true}) {
            const scratch_dir dir;
            write_user_files(dir);
            kill_at_every_call(wide_mix_path(dir, count, 21, full), dir);
        }
}

TEST(kill_at_each_call, a_new_wide_index_is_either_not_there_or_whole)
{
    SKIP_FOR_WINDOWS_PROGRAMS("signals and strace");
    if (!storm_strace_available())
        GTEST_SKIP() << "strace is not installed";
    for (const bool forced_wide : {false, true}) {
        const scratch_dir dir;
        write_user_files(dir);
        const std::string text = storm_text(forced_wide ? 9 : wide_storm_count);
        write_file(dir / "b", text);
        const std::string output = dir / "y.tp";
        const std::string made = index_built_of(text, forced_wide);
        std::vector<std::string> command = {tpbuild, "-q"};
        if (forced_wide)
            command.emplace_back("--wide");
        command.insert(command.end(), {dir / "b", output});
        const std::vector<std::string> listing = directory_entries(dir.path);
        const std::map<std::string, int> counts = writing_calls_of(command);
        std::filesystem::remove(output);
        int named = 0;
        int points = 0;
        for (const auto& [call, count] : counts)
            for (int n = 1; n <= count; ++n, ++points) {
                const int status = wait_for(start_quietly(killed_at_call(call, n, command)));
                const std::string where
                    = "new wide index, SIGKILL as it enters " + call + " call " + std::to_string(n);
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << where;
                judge_new_wide_output(dir, command, output, made, listing, status, where, named);
            }
        std::cout << "killed at " << points << " calls; the new wide index was there after " << named << "\n";
        EXPECT_GT(points, 0);
        expect_user_files_kept(dir, "new wide index");
    }
}

}  // namespace
