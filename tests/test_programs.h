// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// The built programs run as a user runs them, from a POSIX host. The programs may be
// Windows programs, run through Wine: then messages end with CR LF, which run_program
// checks and turns into LF, so that one expectation serves both. They may be programs
// for another Linux host, run through QEMU's user mode by a launcher in their place, so
// that a shell or strace that starts them starts QEMU, as binfmt_misc has it.
//
// Which programs, and what runs them, is read at run time, so that one build of the
// program tests serves every host (CTest sets these for each preset's run):
//   TP_TOOLS_DIR            the folder holding tpbuild, tpmix, tpcheck and tpshow, or
//                           tpbuild.exe... for Windows programs; unset, this build's own
//   TP_TOOLS_RUNNER         what starts them here: wine for Windows programs, QEMU's
//                           user-mode emulator (qemu-i386) for another Linux host's
//   TP_EMULATED_HUGE_TEXTS  0 leaves the texts past 4 GiB out of an emulated run

// The path of a tool under test ("tpbuild"), or of the Windows helper ("file_helper").
// Its answer lasts as long as the process: tests keep it in constants of their own.
const char* tool_path(const char* tool) noexcept;

#define TPBUILD_PATH tool_path("tpbuild")
#define TPMIX_PATH tool_path("tpmix")
#define TPCHECK_PATH tool_path("tpcheck")
#define TPSHOW_PATH tool_path("tpshow")
#define FILE_HELPER_PATH tool_path("file_helper")

// One run of a program as a user meets it: standard output through a pipe, standard
// error into a file, standard input from /dev/null unless a file is named.
struct program_run {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it, or 0
    std::string out;
    std::string err;
};

program_run run_program(const std::vector<std::string>& command,
                        const std::vector<std::string>& environment = {},
                        const std::string& input_path = "/dev/null", const std::string& directory = ".");

// As run_program, for a program whose standard output carries bytes as they are (the
// strings tpshow prints): only standard error's line ends are checked and converted.
program_run run_program_with_raw_output(const std::vector<std::string>& command,
                                        const std::string& input_path = "/dev/null");

// A run with standard input, output and error a terminal, as from an interactive shell:
// all the terminal was sent (a Windows program writes to a console there, which Wine
// shows on the terminal), and the exit status.
program_run run_program_on_terminal(const std::vector<std::string>& command);

// What a terminal shows of `sent`: its control sequences and carriage returns dropped.
std::string terminal_text(const std::string& sent);

// A program started with an empty argument list, not even its name, as POSIX allows.
program_run run_program_without_arguments(const std::string& path);

// The argument vector of `command` for exec, its words' own storage: valid as long as it.
std::vector<char*> argv_of(const std::vector<std::string>& command);

// Starts a program with standard output and error thrown away, for runs that are
// signalled or raced; wait_for gives its raw wait status.
pid_t start_quietly(const std::vector<std::string>& command);
int wait_for(pid_t pid);

// Starts a program with standard output a pipe whose reader is gone already, standard
// error thrown away, SIGPIPE at its default; wait_for gives its raw wait status.
pid_t start_without_reader(const std::vector<std::string>& command);

// Polls `seen` every 10 ms, for a minute at the most, until it holds: the event a test
// waits for itself, never a time. False when it did not come.
bool wait_until(const std::function<bool()>& seen);

// Waits, for a minute at the most, until a process of the system waits for a lock on the
// file that `path` names now (as /proc/locks lists a blocked request): the event a test
// of a tool that waits for a lock must see, however slowly the tool started. False when
// none came.
bool wait_for_lock_waiter(const std::string& path);
// The same, until a process holds a lock on it.
bool wait_for_lock_holder(const std::string& path);

// Waits, for a minute at the most, until a trace that strace is writing shows `count`
// calls of `call` begun: strace writes a call's name as the call begins, so a call it
// holds back shows while it is held. False when they did not come.
bool wait_for_calls_begun(const std::string& trace, const std::string& call, int count);

// The bytes process `pid` has read in all, as /proc/PID/io counts them; 0 once it has ended.
std::uint64_t bytes_read(pid_t pid);

// Waits, for a minute at the most, until process `pid` has read `bytes` bytes in all (as
// /proc/PID/io counts them). False when it has not, or has ended.
bool wait_for_bytes_read(pid_t pid, std::uint64_t bytes);

// A program that goes on while the test works, such as one that holds a file. Its
// standard input is a pipe, which tells it to end when closed (finish); one of its
// standard output (1) and error (2) is a pipe that the test reads as it goes, so that it
// waits for what the program says it has done, never for a time; the other is kept. The
// watched pipe holds one page: a program that writes more waits there until the test
// reads.
struct running_program {
    pid_t pid = -1;
    int input = -1;
    int watched = -1;
    std::FILE* kept = nullptr;
};
running_program start_program(const std::vector<std::string>& command,
                              const std::vector<std::string>& environment, int watched_fd);
// Reads the watched stream until `text` has come; false when it ended first.
bool wait_for_text(running_program& program, const std::string& text);
// Closes standard input, reads the watched stream to its end and waits: the exit status
// and the kept stream (its line ends as they are).
program_run finish(running_program& program);

// `script` run by bash, with `arguments` as $1, $2...
program_run run_in_shell(const std::string& script, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});

bool strace_available();

#define SKIP_WITHOUT_STRACE()                                                                                \
    SKIP_FOR_WINDOWS_PROGRAMS("strace");                                                                     \
    if (!strace_available())                                                                                 \
    GTEST_SKIP() << "strace is not installed"

// `environment` for a program run under strace: LeakSanitizer, in a sanitized build,
// cannot work under ptrace.
std::vector<std::string> for_strace(std::vector<std::string> environment);

// The environment that holds a program's clock still at `reading` (libfaketime).
std::vector<std::string> clock_standing_at(std::int64_t reading);

// True when the programs under test are Windows programs run by Wine. What only POSIX
// offers (signals, /dev/full, a shell's redirections into the program, flock from the
// test) is not tested on them.
bool programs_are_windows_programs();

// The line that follows an open error of `name`: the reason, in the words of the system
// the programs are built for (Wine's, for the Windows programs).
std::string reason_line(const std::string& name, const std::string& posix_words,
                        const std::string& windows_words);
// Nothing has the name, in a directory that exists.
std::string missing_file_line(const std::string& name);
// A directory where a file was wanted: refused by the tools on POSIX, by the system on Windows.
std::string directory_line(const std::string& name);
// The tools' own reason, the same everywhere: a FIFO or a device, where a file is wanted.
std::string not_regular_file_line(const std::string& name);

#define SKIP_FOR_WINDOWS_PROGRAMS(why)                                                                       \
    if (programs_are_windows_programs())                                                                     \
    GTEST_SKIP() << "POSIX only: " << why

// QEMU's user-mode emulator that runs programs of another Linux host here, as
// "qemu-i386"; empty for programs of this system and for Windows programs.
const char* emulator();

#define SKIP_FOR_EMULATED_PROGRAMS(why)                                                                      \
    if (*emulator() != '\0')                                                                                 \
    GTEST_SKIP() << "not under QEMU's user mode (" << emulator() << "): " << why

// False when the preset leaves the texts past 4 GiB out of an emulated run: scanning
// them takes minutes there, and the host's off_t was never narrower (see s390x).
bool huge_texts_are_tested();

#define SKIP_HUGE_TEXT_UNDER_EMULATION                                                                       \
    if (!huge_texts_are_tested())                                                                            \
    GTEST_SKIP() << "a text past 4 GiB, left to the native and 32-bit runs: minutes to scan under "          \
                 << emulator() << ", for a host whose off_t was always 64 bits"
