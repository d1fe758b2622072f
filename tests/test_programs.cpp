// SPDX-License-Identifier: MIT
#include "test_programs.h"
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts the programs under test as child processes and collects their output, exit status and
// ending signal, or waits until a running one reaches a given state. The environment is read once
// into a single tools_under_test object, from which the paths, the runner and the emulator's name
// come. A command passes through with_runner, then argv_of, then an exec or spawn call. Whoever
// starts a process with start_quietly, start_without_reader or start_program must reap it, through
// wait_for or finish.
std::vector<char*> argv_of(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    // The null pointer ends the vector, as exec requires. The words are not copied, so a temporary
    // command would leave the pointers dangling.
    argv.push_back(nullptr);
    return argv;
}

namespace {

// `unset` stands in only for a variable that does not exist; one set to the empty text gives the
// empty text.
std::string environment_value(const char* name, const std::string& unset)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : unset;
}

// Judged by the name alone and by lower case: "tpbuild.exe" is one, "tpbuild.EXE" is not.
bool is_windows_program(const std::string& path)
{
    return path.ends_with(".exe");
}

// A script in the program's place that hands it to the emulator, as binfmt_misc does
// where it is set up: a shell or strace that a test starts the program with starts the
// emulator too.
void write_launcher(const std::filesystem::path& launcher, const std::string& emulator,
                    const std::filesystem::path& program)
{
    // exec replaces the shell, so the emulator keeps the process id the test was given, and
    // signals and the wait status are the emulator's own. "$@" passes the arguments on unsplit,
    // even those with blanks.
    write_file(launcher.string(), "#!/bin/sh\nexec '" + emulator + "' '" + program.string() + "' \"$@\"\n");
    std::filesystem::permissions(launcher,
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                     | std::filesystem::perms::group_exec
                                     | std::filesystem::perms::others_read
                                     | std::filesystem::perms::others_exec);
}

// The programs under test, as the environment names them (see test_programs.h), read once.
class tools_under_test {
public:
    tools_under_test()
    {
        const std::filesystem::path folder = environment_value("TP_TOOLS_DIR", TP_OWN_TOOLS_DIR);
        runner_ = environment_value("TP_TOOLS_RUNNER", "");
        // Only the exact value 0 turns them off.
        huge_texts_ = environment_value("TP_EMULATED_HUGE_TEXTS", "1") != "0";
        // tpbuild.exe alone decides for the whole folder: if it is there, each tool's path gets
        // the .exe ending.
        const bool windows = std::filesystem::exists(folder / "tpbuild.exe");
        // Windows programs need no launcher, since with_runner puts the runner in front of their
        // command.
        if (!windows && !runner_.empty())
            make_launchers(folder);
        for (const char* tool : {"tpbuild", "tpmix", "tpcheck", "tpshow", "file_helper"}) {
            const std::filesystem::path program
                = windows ? folder / (std::string(tool) + ".exe") : folder / tool;
            paths_[tool] = launchers_.empty() ? program.string() : (launchers_ / tool).string();
        }
    }
    // Runs at the normal exit of the test process. The error code keeps remove_all from throwing
    // out of a destructor.
    ~tools_under_test()
    {
        std::error_code ignored;
        if (!launchers_.empty())
            std::filesystem::remove_all(launchers_, ignored);
    }
    tools_under_test(const tools_under_test&) = delete;
    tools_under_test& operator=(const tools_under_test&) = delete;

    // The pointer stays good because paths_ does not change after construction. A name outside the
    // constructor's list makes at() throw, which ends the process when the call came through
    // tool_path, as that is noexcept.
    const char* path(const std::string& tool) const
    {
        return paths_.at(tool).c_str();
    }
    const std::string& runner() const
    {
        return runner_;
    }
    // The emulator, when the programs are another Linux host's.
    std::string emulator() const
    {
        // A runner of /usr/bin/qemu-i386 gives "qemu-i386". Launchers exist only for emulated
        // programs, so their folder serves as the sign of an emulated run.
        return launchers_.empty() ? std::string() : std::filesystem::path(runner_).filename().string();
    }
    bool huge_texts() const
    {
        return huge_texts_;
    }

private:
    // In a folder of this process's own, which any user can read, gone when it ends.
    void make_launchers(const std::filesystem::path& folder)
    {
        std::string name = (std::filesystem::temp_directory_path() / "tptest-launchers-XXXXXX").string();
        // mkdtemp replaces the X's in `name` itself, so the text is the real path from here on. It
        // makes the folder for its owner alone; chmod then lets other users read and enter it.
        if (mkdtemp(name.data()) == nullptr || chmod(name.c_str(), 0755) != 0)
            throw std::runtime_error("no folder for the launchers");
        launchers_ = name;
        for (const char* tool : {"tpbuild", "tpmix", "tpcheck", "tpshow"})
            write_launcher(launchers_ / tool, runner_, folder / tool);
    }

    std::string runner_;
    bool huge_texts_ = true;
    std::filesystem::path launchers_;
    std::map<std::string, std::string> paths_;
};

// Built at the first call, destroyed at exit. Forked children leave through exec or _exit, neither
// of which runs destructors, so a child does not delete the launchers its parent still uses.
const tools_under_test& tools()
{
    static const tools_under_test under_test;
    return under_test;
}

// Looks at the first word only, so `command` must not be empty. With wine as the runner,
// {"/t/tpbuild.exe", "x"} becomes {"wine", "/t/tpbuild.exe", "x"}, while a bash command that names
// an .exe later on stays as it is.
std::vector<std::string> with_runner(const std::vector<std::string>& command)
{
    if (!is_windows_program(command[0]))
        return command;
    std::vector<std::string> run = {tools().runner()};
    run.insert(run.end(), command.begin(), command.end());
    return run;
}

// Every line end of a Windows program must be CR LF. Each becomes LF; a bare LF is
// marked, so that no expectation can match it.
std::string unix_line_ends(const std::string& text)
{
    // "a\r\nb\n" becomes "a\nb<bare LF>\n": the first CR is dropped because LF follows, and the
    // second LF is marked because b precedes it. A CR without an LF after it is kept.
    std::string converted;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            continue;
        if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r'))
            converted += "<bare LF>";
        converted += text[at];
    }
    return converted;
}

// Holds references, not copies: the strings must outlive the run. They do when the struct is built
// in the call to run_child, which returns only after the child has ended.
struct child_setup {
    const std::vector<std::string>& environment;
    const std::string& input_path;
    const std::string& directory;
    bool without_arguments;
    bool raw_output;
};

// Runs in the forked child and never returns. Failures end in _exit(127), the status a shell gives
// for a command it cannot find, so the test sees an exit status and not an exception in a second
// copy of itself.
[[noreturn]] void exec_child(const std::vector<std::string>& command, const child_setup& setup, int out_write,
                             int err_fd)
{
    // Opened before chdir, so a relative input path counts from the test's directory and not from
    // the child's.
    const int input = open(setup.input_path.c_str(), O_RDONLY);
    if (input < 0 || dup2(input, 0) < 0 || dup2(out_write, 1) < 0 || dup2(err_fd, 2) < 0
        || chdir(setup.directory.c_str()) != 0)
        _exit(127);
    // putenv keeps the pointer it is given. The strings last until exec copies the environment,
    // and the parent's own environment is untouched.
    for (const std::string& setting : setup.environment)
        putenv(const_cast<char*>(setting.c_str()));
    const std::vector<std::string> run = with_runner(command);
    std::vector<char*> argv = argv_of(run);
    if (setup.without_arguments) {
        char* no_arguments[] = {nullptr};
        execve(argv[0], no_arguments, environ);
    }
    execvp(argv[0], argv.data());
    _exit(127);
}

// Standard output is read while the child runs, and standard error goes to a file, so the child
// cannot block on one stream while the test reads the other.
program_run run_child(const std::vector<std::string>& command, const child_setup& setup)
{
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    FILE* err_file = std::tmpfile();
    const pid_t child = fork();
    if (child == 0)
        exec_child(command, setup, out_pipe[1], fileno(err_file));
    // The parent's copy of the write end must go, or the read below would never meet the end of
    // the pipe.
    close(out_pipe[1]);
    program_run run;
    // Comes before the wait: a child that writes more than the pipe holds would otherwise block,
    // and the wait with it.
    run.out = bytes_to_end(out_pipe[0]);
    close(out_pipe[0]);
    const int wait_status = wait_for(child);
    if (WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        run.signal = WTERMSIG(wait_status);
    // The child wrote through the same open file, so its offset stands at the end;
    // descriptor_bytes rewinds it.
    run.err = descriptor_bytes(fileno(err_file));
    std::fclose(err_file);
    if (is_windows_program(command[0])) {
        if (!setup.raw_output)
            run.out = unix_line_ends(run.out);
        run.err = unix_line_ends(run.err);
    }
    return run;
}

}  // namespace

program_run run_program(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                        const std::string& input_path, const std::string& directory)
{
    return run_child(command, {environment, input_path, directory, false, false});
}

program_run run_program_with_raw_output(const std::vector<std::string>& command,
                                        const std::string& input_path)
{
    return run_child(command, {{}, input_path, ".", false, true});
}

program_run run_program_without_arguments(const std::string& path)
{
    return run_child({path}, {{}, "/dev/null", ".", true, false});
}

program_run run_in_shell(const std::string& script, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment)
{
    // The second "bash" becomes $0, which leaves $1 for the first of the arguments.
    std::vector<std::string> command = {"bash", "-c", script, "bash"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_program(command, environment);
}

bool strace_available()
{
    // Where strace is missing, exec fails and the child's status is 127, so the answer is false.
    return run_program({"strace", "-V"}).status == 0;
}

std::vector<std::string> for_strace(std::vector<std::string> environment)
{
    const auto options = std::ranges::find_if(
        environment, [](const std::string& entry) { return entry.starts_with("ASAN_OPTIONS="); });
    if (options != environment.end())
        *options += ":detect_leaks=0";
    else
        environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    return environment;
}

// AddressSanitizer's allocator reads the monotonic clock the first time it maps memory for
// a size, to time its releases to the system; before libfaketime has set itself up (a C++
// library allocates before its constructor runs), that read comes back into the allocator
// and the run hangs. With no releases timed, the allocator reads no clock there. A tool
// built without the sanitizer reads no such option.
std::vector<std::string> clock_standing_at(std::int64_t reading)
{
    return {"LD_PRELOAD=" LIBFAKETIME_PATH, "FAKETIME_FMT=%s", "FAKETIME=" + std::to_string(reading),
            "ASAN_OPTIONS=allocator_release_to_os_interval_ms=-1"};
}

namespace {

[[noreturn]] void exec_on_terminal(const std::vector<std::string>& command, const char* terminal)
{
    // A session of its own, whose controlling terminal the first open makes this one.
    if (setsid() < 0)
        _exit(127);
    const int fd = open(terminal, O_RDWR);
    if (fd < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
        _exit(127);
    const std::vector<std::string> run = with_runner(command);
    std::vector<char*> argv = argv_of(run);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Until every process that holds the terminal has closed it (the read fails with EIO),
// or nothing came for a minute.
std::string read_terminal(int master)
{
    std::string bytes;
    char chunk[4096];
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, 60000) > 0) {
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace

// Output and error arrive mixed in `out`, as the terminal received them, and `err` stays empty.
// Line ends are not converted; terminal_text drops the carriage returns. The parent does not open
// the terminal's own side, as that would keep read_terminal from seeing the last program close it.
program_run run_program_on_terminal(const std::vector<std::string>& command)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char terminal[256];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0
        || ptsname_r(master, terminal, sizeof terminal) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const pid_t child = fork();
    if (child == 0)
        exec_on_terminal(command, terminal);
    program_run run;
    run.out = read_terminal(master);
    // Closed before the wait: if read_terminal gave up on a silent program, this hangs up the
    // terminal, and the SIGHUP that follows normally ends the program.
    close(master);
    const int wait_status = wait_for(child);
    if (WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        run.signal = WTERMSIG(wait_status);
    return run;
}

namespace {

// The count of a cursor movement: 1 when none is given.
std::size_t cursor_steps(const std::string& parameters)
{
    // "12" gives 12, while a list such as "1;2" counts as a single step.
    if (parameters.empty() || parameters.find_first_not_of("0123456789") != std::string::npos)
        return 1;
    return std::stoul(parameters);
}

}  // namespace

std::string terminal_text(const std::string& sent)
{
    // "a\x1B[3Cb\r\n" gives "a", three spaces, "b" and a line feed. An ESC without "[" after it is
    // kept.
    std::string shown;
    for (std::size_t at = 0; at < sent.size(); ++at) {
        if (sent[at] == '\x1B' && at + 1 < sent.size() && sent[at + 1] == '[') {
            // ESC [ parameters, then one final byte from @ to ~. A console moves the cursor
            // forward (C) over blanks where a line is still empty: that shows as spaces.
            const std::size_t parameters = at + 2;
            at = parameters;
            while (at < sent.size() && (sent[at] < '@' || sent[at] > '~'))
                ++at;
            if (at < sent.size() && sent[at] == 'C')
                shown.append(cursor_steps(sent.substr(parameters, at - parameters)), ' ');
            // `at` stands on the final byte, which the loop's own step then passes. A sequence cut
            // off by the end of the text is dropped.
            continue;
        }
        if (sent[at] != '\r')
            shown += sent[at];
    }
    return shown;
}

pid_t start_quietly(const std::vector<std::string>& command)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::vector<std::string> run = with_runner(command);
    std::vector<char*> argv = argv_of(run);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself and does not report through a negative result.
    // Standard input is the test's own, since no action replaces it.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + command[0]);
    return pid;
}

pid_t start_without_reader(const std::vector<std::string>& command)
{
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Closed before the fork, so neither process holds a read end and the program's first write to
    // the pipe already fails.
    close(out_pipe[0]);
    const std::vector<std::string> run = with_runner(command);
    std::vector<char*> argv = argv_of(run);
    const pid_t child = fork();
    if (child == 0) {
        // An ignored signal stays ignored across exec, so the default is set here whatever the
        // test process does with SIGPIPE.
        std::signal(SIGPIPE, SIG_DFL);
        const int null_device = open("/dev/null", O_WRONLY);
        if (null_device < 0 || dup2(out_pipe[1], 1) < 0 || dup2(null_device, 2) < 0)
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Comes before the check of the fork, so that the descriptor is closed even when this throws.
    close(out_pipe[1]);
    if (child < 0)
        throw std::runtime_error("cannot start " + command[0]);
    return child;
}

bool wait_until(const std::function<bool()>& seen)
{
    // The steady clock does not jump when the system's time is set. The limit is checked between
    // calls, so a slow `seen` can run past it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        if (seen())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

namespace {

// Waits for a line of /proc/locks on the file `path` names now: a lock held ("1: FLOCK
// ADVISORY  WRITE 4321 00:2b:1234 0 EOF"), or a request waiting for one ("2: -> FLOCK...").
bool wait_for_lock_line(const std::string& path, bool waiting)
{
    struct stat file { };
    // The file must exist already: a missing one gives false at once, without polling.
    if (stat(path.c_str(), &file) != 0)
        return false;
    // The colon and the blank bound the number: ":1234 " is found in "00:2b:1234 0 EOF" but not in
    // "00:2b:51234 0 EOF".
    const std::string inode = ":" + std::to_string(file.st_ino) + " ";
    return wait_until([&inode, waiting] {
        // Opened anew at each poll, to get the locks as they stand now.
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if ((line.find(" -> ") != std::string::npos) == waiting && line.find(inode) != std::string::npos)
                return true;
        return false;
    });
}

}  // namespace

bool wait_for_lock_waiter(const std::string& path)
{
    return wait_for_lock_line(path, true);
}

bool wait_for_lock_holder(const std::string& path)
{
    return wait_for_lock_line(path, false);
}

bool wait_for_calls_begun(const std::string& trace, const std::string& call, int count)
{
    // The line feed ties the name to the start of a line, so a line that begins with something
    // else, such as a process id, is not counted. For "flock" the search is for "\nflock(".
    const std::string line_start = "\n" + call + "(";
    return wait_until([&] {
        // The trace may not exist yet, and read_file would throw. The line feed put in front lets
        // the first line count like the others.
        const std::string text = file_exists(trace) ? "\n" + read_file(trace) : std::string();
        int begun = 0;
        for (std::size_t at = text.find(line_start); at != std::string::npos;
             at = text.find(line_start, at + 1))
            ++begun;
        return begun >= count;
    });
}

std::uint64_t bytes_read(pid_t pid)
{
    std::ifstream counts("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    std::uint64_t value = 0;
    while (counts >> name >> value)
        if (name == "rchar:")
            return value;
    return 0;
}

bool wait_for_bytes_read(pid_t pid, std::uint64_t bytes)
{
    return wait_until([pid, bytes] { return bytes_read(pid) >= bytes; });
}

// `watched_fd` must be 1 or 2. The pipes are close-on-exec, so the program keeps only the copies
// dup2 makes; if it kept the write end of its own input, it would never see that input end.
running_program start_program(const std::vector<std::string>& command,
                              const std::vector<std::string>& environment, int watched_fd)
{
    int input_pipe[2];
    int watched_pipe[2];
    if (pipe2(input_pipe, O_CLOEXEC) != 0 || pipe2(watched_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    fcntl(watched_pipe[0], F_SETPIPE_SZ, 4096);
    std::FILE* const kept = std::tmpfile();
    // Watching 1 keeps 2, and watching 2 keeps 1.
    const int kept_fd = watched_fd == 1 ? 2 : 1;
    const std::vector<std::string> run = with_runner(command);
    std::vector<char*> argv = argv_of(run);
    const pid_t child = fork();
    if (child == 0) {
        if (dup2(input_pipe[0], 0) < 0 || dup2(watched_pipe[1], watched_fd) < 0
            || dup2(fileno(kept), kept_fd) < 0)
            _exit(127);
        for (const std::string& setting : environment)
            putenv(const_cast<char*>(setting.c_str()));
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(input_pipe[0]);
    // Without this the test would hold a writer itself, and its reads would not end when the
    // program does.
    close(watched_pipe[1]);
    return running_program{child, input_pipe[1], watched_pipe[0], kept};
}

// Each call starts with nothing seen, so text that an earlier call consumed is not found again. An
// empty `text` is found without a read.
bool wait_for_text(running_program& program, const std::string& text)
{
    std::string seen;
    char byte = 0;
    while (seen.find(text) == std::string::npos) {
        // One byte at a time, so that what follows the text stays in the pipe for the next call or
        // for finish.
        const ssize_t got = read(program.watched, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        seen += byte;
    }
    return true;
}

// The order matters: closing the input tells the program to end, draining the watched pipe frees
// it if it is blocked on a full one, and only then can the wait be sure not to hold it up.
program_run finish(running_program& program)
{
    close(program.input);
    bytes_to_end(program.watched);
    close(program.watched);
    program_run run;
    const int wait_status = wait_for(program.pid);
    if (WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        run.signal = WTERMSIG(wait_status);
    // The kept stream goes to `out` whichever of the two it was; `err` stays empty.
    run.out = descriptor_bytes(fileno(program.kept));
    std::fclose(program.kept);
    // Resets the descriptors to -1, so the caller's struct no longer names closed ones that the
    // system may hand out again.
    program = running_program{};
    return run;
}

namespace {

// The process number in a name libfaketime gives its files ("faketime_shm_123",
// "sem.faketime_sem_123"); 0 for any other name.
pid_t faked_process_of(const std::string& name)
{
    for (const char* prefix : {"faketime_shm_", "sem.faketime_sem_"}) {
        const std::string start = prefix;
        if (name.starts_with(start) && name.size() > start.size()
            && name.find_first_not_of("0123456789", start.size()) == std::string::npos)
            return static_cast<pid_t>(std::stol(name.substr(start.size())));
    }
    return 0;
}

// libfaketime keeps a shared memory file and a semaphore for each faked process in
// /dev/shm and removes them as it ends; a process ended by a signal (a test's kill, an
// injected one under strace) leaves them, and a later faked run given the same process
// number fails (sem_open: File exists). Those of processes that are gone go after every
// run. (A process that took the number meanwhile and made its files keeps them mapped
// and open, so removing them costs it nothing.)
void remove_faketime_files_of_ended_processes()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const pid_t process = faked_process_of(entry.path().filename().string());
        if (process > 0 && kill(process, 0) != 0 && errno == ESRCH)
            std::filesystem::remove(entry.path(), error);
    }
}

}  // namespace

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    remove_faketime_files_of_ended_processes();
    return status;
}

const char* tool_path(const char* tool) noexcept
{
    return tools().path(tool);
}

bool programs_are_windows_programs()
{
    return is_windows_program(TPBUILD_PATH);
}

std::string reason_line(const std::string& name, const std::string& posix_words,
                        const std::string& windows_words)
{
    return name + ": " + (programs_are_windows_programs() ? windows_words : posix_words) + "\n";
}

std::string missing_file_line(const std::string& name)
{
    return reason_line(name, "No such file or directory", "File not found.");
}

std::string directory_line(const std::string& name)
{
    return reason_line(name, "Is a directory", "Access denied.");
}

std::string not_regular_file_line(const std::string& name)
{
    return name + ": not a regular file\n";
}

const char* emulator()
{
    // Kept in a static string, so the pointer stays good after the return.
    static const std::string name = tools().emulator();
    return name.c_str();
}

bool huge_texts_are_tested()
{
    // Without an emulator the answer is true, whatever TP_EMULATED_HUGE_TEXTS says.
    return *emulator() == '\0' || tools().huge_texts();
}
