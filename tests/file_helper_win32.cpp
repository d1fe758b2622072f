// SPDX-License-Identifier: MIT
// What the tests of the Windows programs need done from inside Windows, where the host
// cannot reach: a file held open or locked by another process, a file's attributes, and
// a program started with a command line no POSIX host can pass through Wine.
//
//   file_helper hold <share-all|no-delete-share|locked> <file>
//       opens the file, prints "held", and keeps it until standard input ends
//   file_helper feed <pipe name> <text> <index>
//       makes the named pipe and prints "ready"; once a program has opened it and locked
//       the index, prints "locked"; once the program has read the text's first byte from
//       the pipe, "reading"; once standard input ends, writes the rest and closes the pipe
//   file_helper attributes <file> [<hexadecimal attributes to set>]
//       sets the attributes when given, then prints them in hexadecimal
//   file_helper run <directory or -> <program> <argument>...
//       runs the program and ends with its status; "{lone}" in an argument becomes a
//       lone UTF-16 surrogate; a directory gets, before the program starts, the new-file
//       names that the program's process number would give it first (.tpbuild-PID-0, -1)
//   file_helper killed <directory> <program> <argument>...
//       leaves in the directory what a build ended by TerminateProcess halfway through
//       ReplaceFileW leaves: its new file (.tpbuild-PID-0, holding "new") and the old
//       index set aside (.tpbuild-PID-0-old, holding "old"), for a process that it starts
//       and ends by TerminateProcess before the program's first instruction; prints PID
//   file_helper interrupt <program> <argument>...
//       runs the program; once standard input ends, sends it Ctrl-C as Windows does, then
//       prints the program's exit status in hexadecimal
//   file_helper short <file>
//       prints the file's short (8.3) path
//   file_helper storm <seed> <rounds> <index> <old> <new> <program> <argument>...
//       times one whole run of the program on the index (given the old file's bytes
//       first; with "-" for <old>, no index at all), then for each round gives the index the old bytes again,
//       starts the program and ends it by TerminateProcess at a moment drawn from <seed> within that time,
//       and judges what is left: the index as every tool reads it must be the old file's bytes or the new
//       file's, and the index's directory must hold no name it did not hold before; prints each round that
//       fails and a summary line, and ends with status 1 when any did
//   file_helper readers <count> <program> <argument>...
//       runs the program <count> times in turn and prints how many ended with a status
//       other than 0, and the first such status
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <initializer_list>
#include <set>
#include <string>
#include <windows.h>

#include <shellapi.h>

#include "journal_view.h"

namespace {

constexpr DWORD all_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void wait_for_end_of_input()
{
    char byte = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) != 0 && got > 0)
        continue;
}

void say(const char* line)
{
    std::puts(line);
    std::fflush(stdout);
}

int hold(const std::wstring& how, const std::wstring& name)
{
    const DWORD sharing = how == L"no-delete-share" ? FILE_SHARE_READ | FILE_SHARE_WRITE : all_sharing;
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    OVERLAPPED from_start{};
    if (how == L"locked"
        && LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from_start) == 0)
        return 1;
    say("held");
    wait_for_end_of_input();
    CloseHandle(file);
    return 0;
}

// Whether another process holds a lock on the file: tried without waiting, and at once
// let go when it is free, so that the process it waits for can take it.
bool locked_by_another(const std::wstring& name)
{
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, all_sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED from_start{};
    const bool free = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                                 MAXDWORD, &from_start)
        != 0;
    if (free)
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &from_start);
    CloseHandle(file);
    return !free;
}

std::string bytes_of(const std::wstring& name)
{
    std::string bytes;
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, all_sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    char block[4096];
    DWORD got = 0;
    while (file != INVALID_HANDLE_VALUE && ReadFile(file, block, sizeof block, &got, nullptr) != 0 && got > 0)
        bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

// FlushFileBuffers on a pipe returns once the other end has read all there is.
bool written_and_read(HANDLE pipe, const std::string& bytes)
{
    DWORD put = 0;
    return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) != 0
        && put == bytes.size() && FlushFileBuffers(pipe) != 0;
}

int feed(const std::wstring& pipe_name, const std::wstring& text, const std::wstring& index)
{
    const HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                         1, 65536, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    say("ready");
    if (ConnectNamedPipe(pipe, nullptr) == 0 && GetLastError() != ERROR_PIPE_CONNECTED)
        return 1;
    // The build locks the index after it has opened the text: nothing tells of it but the
    // lock itself.
    while (!locked_by_another(index))
        Sleep(1);
    say("locked");
    const std::string bytes = bytes_of(text);
    if (bytes.empty() || !written_and_read(pipe, bytes.substr(0, 1)))
        return 1;
    say("reading");
    wait_for_end_of_input();
    const bool written = written_and_read(pipe, bytes.substr(1));
    CloseHandle(pipe);
    return written ? 0 : 1;
}

int attributes(const std::wstring& name, const wchar_t* wanted)
{
    if (wanted != nullptr && SetFileAttributesW(name.c_str(), std::wcstoul(wanted, nullptr, 16)) == 0)
        return 1;
    const DWORD now = GetFileAttributesW(name.c_str());
    if (now == INVALID_FILE_ATTRIBUTES)
        return 1;
    std::printf("%lx\n", now);
    return 0;
}

std::wstring with_lone_surrogates(std::wstring argument)
{
    const std::wstring mark = L"{lone}";
    for (std::size_t at = argument.find(mark); at != std::wstring::npos; at = argument.find(mark))
        argument.replace(at, mark.size(), 1, static_cast<wchar_t>(0xD800));
    return argument;
}

std::wstring new_file_name(const std::wstring& directory, DWORD process, int attempt)
{
    return directory + L"\\.tpbuild-" + std::to_wstring(process) + L"-" + std::to_wstring(attempt);
}

bool leave_file(const std::wstring& name, const std::string& bytes)
{
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, all_sharing, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD put = 0;
    const bool written = file != INVALID_HANDLE_VALUE
        && WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) != 0
        && put == bytes.size();
    CloseHandle(file);
    return written;
}

void leave_stale_names(const std::wstring& directory, DWORD process)
{
    for (int attempt = 0; attempt < 2; ++attempt)
        leave_file(new_file_name(directory, process, attempt), "");
}

// Arguments without spaces or quotes, as the tests pass them, each quoted anyway. The
// program's first thread waits, suspended, until the caller resumes it.
bool start_suspended(wchar_t** words, int count, PROCESS_INFORMATION& process)
{
    std::wstring command_line;
    for (int k = 0; k < count; ++k)
        command_line += (k == 0 ? L"\"" : L" \"") + with_lone_surrogates(words[k]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                          nullptr, &startup, &process)
        != 0;
}

DWORD wait_for_end(PROCESS_INFORMATION& process)
{
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 126;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

int run(const std::wstring& stale_directory, wchar_t** words, int count)
{
    PROCESS_INFORMATION process{};
    if (!start_suspended(words, count, process))
        return 125;
    if (stale_directory != L"-")
        leave_stale_names(stale_directory, process.dwProcessId);
    ResumeThread(process.hThread);
    return static_cast<int>(wait_for_end(process));
}

int killed(const std::wstring& directory, wchar_t** words, int count)
{
    PROCESS_INFORMATION process{};
    if (!start_suspended(words, count, process))
        return 125;
    const bool left = leave_file(new_file_name(directory, process.dwProcessId, 0), "new")
        && leave_file(new_file_name(directory, process.dwProcessId, 0) + L"-old", "old");
    TerminateProcess(process.hProcess, 1);
    const DWORD number = process.dwProcessId;
    wait_for_end(process);
    std::printf("%lu\n", number);
    return left ? 0 : 1;
}

// Windows delivers Ctrl-C by starting a thread in the process at CtrlRoutine, which calls
// the process's console handlers in turn. Wine's console does not reach a program that
// a POSIX host started, so the helper starts that thread itself; the system's modules
// are at the same address in every process.
bool send_ctrl_c(HANDLE process)
{
    FARPROC routine = nullptr;
    for (const wchar_t* module_name : {L"kernelbase.dll", L"kernel32.dll"}) {
        const HMODULE module = GetModuleHandleW(module_name);
        if (routine == nullptr && module != nullptr)
            routine = GetProcAddress(module, "CtrlRoutine");
    }
    if (routine == nullptr)
        return false;
    // Through the pointer type that converts to any other without a warning.
    const auto start = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(routine));
    // The routine's one argument, the event, travels as the thread's pointer-sized parameter.
    void* const event
        = reinterpret_cast<void*>(static_cast<ULONG_PTR>(CTRL_C_EVENT));  // NOLINT(performance-no-int-to-ptr)
    const HANDLE thread = CreateRemoteThread(process, nullptr, 0, start, event, 0, nullptr);
    if (thread == nullptr)
        return false;
    CloseHandle(thread);
    return true;
}

int interrupt(wchar_t** words, int count)
{
    PROCESS_INFORMATION process{};
    if (!start_suspended(words, count, process))
        return 125;
    ResumeThread(process.hThread);
    wait_for_end_of_input();
    const bool sent = send_ctrl_c(process.hProcess);
    const DWORD status = wait_for_end(process);
    std::printf("%lx\n", status);
    return sent ? 0 : 1;
}

int short_name(const std::wstring& name)
{
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetShortPathNameW(name.c_str(), path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return 1;
    std::printf("%ls\n", path);
    return 0;
}

std::string whole_file(const std::wstring& name)
{
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, all_sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string bytes;
    if (file == INVALID_HANDLE_VALUE)
        return "(no file)";
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) != 0 && got > 0)
        bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

// The bytes written over the file's own, in place, so that it stays the same file.
bool rewrite_file(const std::wstring& name, const std::string& bytes)
{
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, all_sharing, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD put = 0;
    const bool written = file != INVALID_HANDLE_VALUE
        && WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) != 0
        && put == bytes.size() && SetEndOfFile(file) != 0;
    CloseHandle(file);
    return written;
}

std::set<std::wstring> names_in(const std::wstring& directory)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.insert(found.cFileName);
    while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return names;
}

std::wstring directory_part(const std::wstring& name)
{
    const std::size_t slash = name.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : name.substr(0, slash);
}

std::int64_t microseconds_now()
{
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return count.QuadPart * 1'000'000 / frequency.QuadPart;
}

// A run of the program ended by TerminateProcess `delay` microseconds after it was resumed
// (or by itself before that).
void terminate_after(wchar_t** words, int count, std::int64_t delay)
{
    PROCESS_INFORMATION process{};
    if (!start_suspended(words, count, process))
        return;
    ResumeThread(process.hThread);
    const std::int64_t until = microseconds_now() + delay;
    while (microseconds_now() < until && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
        continue;
    TerminateProcess(process.hProcess, 1);
    wait_for_end(process);
}

// SplitMix64: the same moments from the same seed on every host.
std::uint64_t next_draw(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E37'79B9'7F4A'7C15U);
    z = (z ^ (z >> 30U)) * 0xBF58'476D'1CE4'E5B9U;
    z = (z ^ (z >> 27U)) * 0x94D0'49BB'1331'11EBU;
    return z ^ (z >> 31U);
}

// What a storm works on: the index, its old and new bytes, the names beside it, and the
// program that writes it.
struct storm_plan {
    std::wstring index;
    bool made = false;  // no old index: a build makes it
    std::string old_bytes;
    std::string new_bytes;
    wchar_t** words = nullptr;
    int count = 0;
};

struct storm_tally {
    long bad = 0;
    long old_left = 0;
    long journalled = 0;  // rounds that ended midway through a change
    long empty_left = 0;
};

bool reset_index(const storm_plan& plan)
{
    if (!plan.made)
        return rewrite_file(plan.index, plan.old_bytes);
    return DeleteFileW(plan.index.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

// The names in the index's directory but the index's own.
std::set<std::wstring> names_beside(const storm_plan& plan)
{
    std::set<std::wstring> names = names_in(directory_part(plan.index));
    names.erase(plan.index.substr(plan.index.find_last_of(L"\\/") + 1));
    return names;
}

DWORD run_whole(const storm_plan& plan)
{
    PROCESS_INFORMATION process{};
    if (!start_suspended(plan.words, plan.count, process))
        return 125;
    ResumeThread(process.hThread);
    return wait_for_end(process);
}

// What one round left: the index as every tool reads it must be the old bytes or the new
// ones, and no name may have come beside it.
void judge_round(const storm_plan& plan, const std::set<std::wstring>& names_before, long round,
                 std::int64_t delay, storm_tally& tally)
{
    const std::string bytes = whole_file(plan.index);
    const std::string left = index_as_read(bytes);
    tally.journalled += left != bytes ? 1 : 0;
    // A build ended in the one call between making the new name and marking the file to be
    // deleted leaves it empty (see docs/windows-and-other-hosts.md): counted.
    const bool empty_new_name = plan.made && bytes.empty();
    tally.empty_left += empty_new_name ? 1 : 0;
    const bool whole_index = left == plan.old_bytes || left == plan.new_bytes || empty_new_name;
    tally.old_left += left == plan.old_bytes ? 1 : 0;
    if (whole_index && names_beside(plan) == names_before)
        return;
    ++tally.bad;
    std::printf("round %ld, %lld us: %s\n", round, static_cast<long long>(delay),
                whole_index ? "a name was left" : "neither the old index nor the new one");
}

// storm <seed> <rounds> <index> <old> <new> <program> <argument>...
int storm(wchar_t** arguments, int count)
{
    const std::uint64_t seed = std::wcstoull(arguments[0], nullptr, 10);
    const long rounds = std::wcstol(arguments[1], nullptr, 10);
    storm_plan plan;
    plan.index = arguments[2];
    // "-" for the old file: there was no index, and a build makes it.
    plan.made = std::wstring(arguments[3]) == L"-";
    plan.old_bytes = whole_file(plan.made ? L"" : arguments[3]);
    plan.new_bytes = whole_file(arguments[4]);
    plan.words = arguments + 5;
    plan.count = count - 5;
    if (!reset_index(plan))
        return 2;
    const std::set<std::wstring> names_before = names_beside(plan);
    const std::int64_t started = microseconds_now();
    const DWORD whole = run_whole(plan);
    const std::int64_t span = microseconds_now() - started;
    if (whole != 0 || whole_file(plan.index) != plan.new_bytes) {
        std::printf("the whole run ended with %lu and did not make the new file\n", whole);
        return 2;
    }
    std::uint64_t state = seed;
    storm_tally tally;
    for (long round = 0; round < rounds; ++round) {
        if (!reset_index(plan))
            return 2;
        const auto delay = static_cast<std::int64_t>(next_draw(state) % static_cast<std::uint64_t>(span + 1));
        terminate_after(plan.words, plan.count, delay);
        judge_round(plan, names_before, round, delay, tally);
    }
    std::printf(
        "seed %llu, span %lld us, %ld rounds: old %ld, new %ld, empty %ld, bad %ld, journal left %ld\n",
        static_cast<unsigned long long>(seed), static_cast<long long>(span), rounds, tally.old_left,
        rounds - tally.old_left - tally.empty_left - tally.bad, tally.empty_left, tally.bad,
        tally.journalled);
    return tally.bad == 0 ? 0 : 1;
}

int readers(const wchar_t* count_word, wchar_t** words, int count)
{
    const long runs = std::wcstol(count_word, nullptr, 10);
    long failed = 0;
    DWORD first_failure = 0;
    for (long run = 0; run < runs; ++run) {
        PROCESS_INFORMATION process{};
        if (!start_suspended(words, count, process))
            return 2;
        ResumeThread(process.hThread);
        const DWORD status = wait_for_end(process);
        if (status != 0 && failed++ == 0)
            first_failure = status;
    }
    std::printf("%ld of %ld failed, the first with %lu\n", failed, runs, first_failure);
    return 0;
}

}  // namespace

int main()
{
    int count = 0;
    wchar_t** const words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr || count < 3)
        return 2;
    const std::wstring action = words[1];
    if (action == L"hold" && count == 4)
        return hold(words[2], words[3]);
    if (action == L"feed" && count == 5)
        return feed(words[2], words[3], words[4]);
    if (action == L"attributes" && (count == 3 || count == 4))
        return attributes(words[2], count == 4 ? words[3] : nullptr);
    if (action == L"run" && count >= 4)
        return run(words[2], words + 3, count - 3);
    if (action == L"killed" && count >= 4)
        return killed(words[2], words + 3, count - 3);
    if (action == L"interrupt")
        return interrupt(words + 2, count - 2);
    if (action == L"short" && count == 3)
        return short_name(words[2]);
    if (action == L"storm" && count >= 8)
        return storm(words + 2, count - 2);
    if (action == L"readers" && count >= 4)
        return readers(words[2], words + 3, count - 3);
    return 2;
}
