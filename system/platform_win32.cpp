// SPDX-License-Identifier: MIT
#include "platform.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <windows.h>

#include <shellapi.h>  // after windows.h, on which it builds

namespace {

HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Names are UTF-8 inside the tools, whatever the console's code page: every name Windows
// holds, a character past U+FFFF included (a surrogate pair in UTF-16), and the same bytes
// as the tools use on other systems.
std::string utf8_of(const wchar_t* wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string name(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, name.data(), size, nullptr, nullptr);
    name.resize(static_cast<std::size_t>(size - 1));
    return name;
}

std::wstring wide_of(const char* utf8, int length)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, length, wide.data(), size);
    if (length < 0)
        wide.resize(static_cast<std::size_t>(size - 1));  // the terminating NUL
    return wide;
}

// A C runtime descriptor over a handle: binary, so that no byte is translated.
int descriptor_of(HANDLE handle, int flags)
{
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0)
        CloseHandle(handle);
    return fd;
}

// Shared for reading, writing and deleting, so that a reader and a writer open one file
// together (the locks decide who waits) and a build can put a new index in the place of
// a file that others hold open. Not inherited by a child. The wide call, so that every
// name is reached.
HANDLE open_handle(const char* name, DWORD access, DWORD disposition)
{
    const std::wstring wide = wide_of(name, -1);
    if (wide.empty())
        return INVALID_HANDLE_VALUE;
    return CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int open_binary(const char* name, DWORD access, DWORD disposition, int flags)
{
    return descriptor_of(open_handle(name, access, disposition), flags);
}

bool same_file(HANDLE one, HANDLE other)
{
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return GetFileInformationByHandle(one, &first) != 0 && GetFileInformationByHandle(other, &second) != 0
        && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber
        && first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// The new file's name beside the target: hidden by its leading dot only by convention,
// made unique by the process and a counter.
bool name_replacement(replacement& file)
{
    const char* const target = file.target;
    const char* slash = std::strrchr(target, '\\');
    const char* const forward = std::strrchr(target, '/');
    if (forward != nullptr && (slash == nullptr || forward > slash))
        slash = forward;
    const std::size_t directory_length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - target) + 1;
    static unsigned attempt = 0;
    char name[64];
    std::snprintf(name, sizeof name, ".tpbuild-%lu-%u", GetCurrentProcessId(), attempt++);
    if (directory_length + std::strlen(name) >= replacement_path_size)
        return false;
    std::memcpy(file.path, target, directory_length);
    std::memcpy(file.path + directory_length, name, std::strlen(name) + 1);
    return true;
}

OVERLAPPED at_position(std::uint64_t position)
{
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(position & 0xFFFF'FFFFU);
    overlapped.OffsetHigh = static_cast<DWORD>(position >> 32U);
    return overlapped;
}

DWORD chunk_of(std::size_t count)
{
    return count > 0x4000'0000U ? DWORD{0x4000'0000U} : static_cast<DWORD>(count);
}

bool lock_whole(int fd, DWORD flags)
{
    OVERLAPPED from_start{};
    return LockFileEx(handle_of(fd), flags, 0, MAXDWORD, MAXDWORD, &from_start) != 0;
}

// Ctrl-C, Ctrl-Break and a console being closed, as one flag. 0 means none.
volatile std::sig_atomic_t caught_request = 0;

// A console shows a name in any script only through the wide call, WriteConsoleW; bytes
// written to it are read in its code page. So when standard error is a console, it
// becomes a pipe, and a thread turns what the tools write into it (UTF-8) into UTF-16 for
// the console. A file or a pipe as standard error takes the UTF-8 bytes as they are.
struct console_relay {
    HANDLE console = nullptr;  // the console standard error was
    HANDLE pipe = nullptr;  // the end the thread reads
    HANDLE thread = nullptr;
};
console_relay relay;

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// How many of `bytes` end with a whole character: a UTF-8 sequence cut by the end of a
// read waits for the rest.
std::size_t whole_characters(const std::string& bytes)
{
    std::size_t lead = bytes.size();
    std::size_t continuations = 0;
    while (lead > 0 && continuations < 3 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0U) == 0x80U) {
        --lead;
        ++continuations;
    }
    if (lead == 0)
        return bytes.size();
    const auto first = static_cast<unsigned char>(bytes[lead - 1]);
    std::size_t length = 1;
    if ((first & 0xE0U) == 0xC0U)
        length = 2;
    else if ((first & 0xF0U) == 0xE0U)
        length = 3;
    else if ((first & 0xF8U) == 0xF0U)
        length = 4;
    return continuations + 1 < length ? lead - 1 : bytes.size();
}

void write_console(const std::string& utf8)
{
    if (utf8.empty())
        return;
    const std::wstring wide = wide_of(utf8.data(), static_cast<int>(utf8.size()));
    DWORD written = 0;
    WriteConsoleW(relay.console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

DWORD WINAPI relay_to_console(LPVOID /*unused*/)
{
    std::string pending;
    char block[4096];
    DWORD got = 0;
    while (ReadFile(relay.pipe, block, sizeof block, &got, nullptr) != 0 && got > 0) {
        pending.append(block, got);
        const std::size_t whole = whole_characters(pending);
        write_console(pending.substr(0, whole));
        pending.erase(0, whole);
    }
    write_console(pending);
    return 0;
}

void close_relay_handles()
{
    for (const HANDLE handle : {relay.thread, relay.pipe, relay.console})
        if (handle != nullptr)
            CloseHandle(handle);
    relay = console_relay{};
}

// Standard error's last messages reach the console before the process ends: the pipe is
// closed, and the thread writes what is left in it.
void finish_console_relay()
{
    if (relay.thread == nullptr)
        return;
    std::fflush(stderr);
    _close(standard_error_fd);
    WaitForSingleObject(relay.thread, INFINITE);
    close_relay_handles();
}

// The thread starts first, so that standard error never becomes a pipe nobody reads.
void relay_standard_error_to_console()
{
    const HANDLE error = handle_of(standard_error_fd);
    if (relay.thread != nullptr || error == INVALID_HANDLE_VALUE || !is_console(error))
        return;
    const HANDLE process = GetCurrentProcess();
    if (DuplicateHandle(process, error, process, &relay.console, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0)
        return;
    HANDLE write_end = nullptr;
    if (CreatePipe(&relay.pipe, &write_end, nullptr, 0) == 0) {
        close_relay_handles();
        return;
    }
    relay.thread = CreateThread(nullptr, 0, relay_to_console, nullptr, 0, nullptr);
    const int fd
        = relay.thread == nullptr ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_TEXT);
    if (fd < 0 || _dup2(fd, standard_error_fd) != 0) {
        // Standard error stays the console; the thread, if any, reads to the end and ends.
        if (fd < 0)
            CloseHandle(write_end);
        else
            _close(fd);
        if (relay.thread != nullptr)
            WaitForSingleObject(relay.thread, INFINITE);
        close_relay_handles();
        return;
    }
    _close(fd);  // standard error holds its own copy of the write end
    std::atexit(finish_console_relay);
}

// Descriptor `fd` is the null device from here on, opened with `flags`. Where `fd` was
// closed, the lowest free descriptor is that one already.
void put_null_device_at(int fd, int flags)
{
    const int null_device = _open("NUL", flags | _O_BINARY);
    if (null_device >= 0 && null_device != fd) {
        _dup2(null_device, fd);
        _close(null_device);
    }
}

}  // namespace

// Not static: the tests call it as the system would, since Wine cannot deliver Ctrl-C
// to a console program.
extern "C" BOOL WINAPI catch_console_request(DWORD event);

extern "C" BOOL WINAPI catch_console_request(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    caught_request = static_cast<std::sig_atomic_t>(event + 1);
    // Windows ends the process as soon as this returns from a close event; waiting here
    // lets the run finish its exchange and end itself.
    if (event == CTRL_CLOSE_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

// The C runtime's argv is in the ANSI code page, which loses every character outside it:
// the arguments are taken from the wide command line instead, in UTF-8. They live as long
// as the run. Standard error is readied here too, so that the names show as typed.
std::span<const char* const> program_arguments(int /*argc*/, char** /*argv*/)
{
    static std::vector<std::string> words;
    static std::vector<const char*> arguments;
    relay_standard_error_to_console();
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return {};
    for (int k = 1; k < count; ++k)
        words.push_back(utf8_of(wide[k]));
    LocalFree(static_cast<HLOCAL>(wide));
    for (const std::string& word : words)
        arguments.push_back(word.c_str());
    return arguments;
}

void open_missing_standard_streams()
{
    for (const int fd : {standard_output_fd, standard_error_fd}) {
        if (_get_osfhandle(fd) == -1)
            put_null_device_at(fd, _O_RDONLY);
    }
}

void discard_standard_error()
{
    put_null_device_at(standard_error_fd, _O_WRONLY);
}

int open_for_reading(const char* name)
{
    return open_binary(name, GENERIC_READ, OPEN_EXISTING, _O_RDONLY);
}

int open_for_update(const char* name)
{
    return open_binary(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0);
}

// A file opened for writing still tells its identity and size (status_of).
constexpr DWORD write_access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;

int open_existing_for_writing(const char* name, bool& missing)
{
    const int fd = open_binary(name, write_access, OPEN_EXISTING, 0);
    const DWORD error = GetLastError();
    missing = fd < 0 && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    return fd;
}

int open_for_writing(const char* name)
{
    return open_binary(name, write_access, OPEN_ALWAYS, 0);
}

bool truncate_to_empty(int fd)
{
    return _chsize_s(fd, 0) == 0;
}

bool close_file(int fd)
{
    // Windows releases the locks of a closed file when it gets to it; a process that
    // waits for the lock should not wait for that.
    OVERLAPPED from_start{};
    UnlockFileEx(handle_of(fd), 0, MAXDWORD, MAXDWORD, &from_start);
    return _close(fd) == 0;
}

long read_next(int fd, std::span<unsigned char> block)
{
    const unsigned size = block.size() > INT_MAX ? unsigned{INT_MAX} : static_cast<unsigned>(block.size());
    return _read(fd, block.data(), size);
}

long read_at(int fd, unsigned char* bytes, std::size_t count, std::uint64_t position)
{
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED overlapped = at_position(position + done);
        DWORD got = 0;
        if (ReadFile(handle_of(fd), bytes + done, chunk_of(count - done), &got, &overlapped) == 0) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return static_cast<long>(done);
}

long write_at(int fd, const unsigned char* bytes, std::size_t count, std::uint64_t position)
{
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED overlapped = at_position(position + done);
        DWORD put = 0;
        if (WriteFile(handle_of(fd), bytes + done, chunk_of(count - done), &put, &overlapped) == 0
            || put == 0)
            return -1;
        done += put;
    }
    return static_cast<long>(done);
}

bool flush_to_device(int fd)
{
    const HANDLE handle = handle_of(fd);
    return GetFileType(handle) != FILE_TYPE_DISK || FlushFileBuffers(handle) != 0;
}

bool status_of(int fd, file_status& status)
{
    const HANDLE handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    status = file_status{};
    // Pipes and consoles have no identity or size to compare; they are simply not files.
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return true;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0)
        return false;
    const bool directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.kind = directory ? file_kind::directory : file_kind::regular;
    status.size = std::uint64_t{information.nFileSizeHigh} << 32U | information.nFileSizeLow;
    status.volume = information.dwVolumeSerialNumber;
    status.index = std::uint64_t{information.nFileIndexHigh} << 32U | information.nFileIndexLow;
    status.modified
        = static_cast<std::int64_t>(std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32U
                                    | information.ftLastWriteTime.dwLowDateTime);
    return true;
}

bool name_leads_to(const char* name, int fd)
{
    const HANDLE by_name = open_handle(name, 0, OPEN_EXISTING);
    if (by_name == INVALID_HANDLE_VALUE)
        return false;
    const bool same = same_file(by_name, handle_of(fd));
    CloseHandle(by_name);
    return same;
}

replacement_start start_replacement(const char* name, int /*existing_fd*/, replacement& file)
{
    if (std::strlen(name) >= replacement_path_size)
        return replacement_start::failed;
    std::strcpy(file.target, name);
    if (!name_replacement(file))
        return replacement_start::failed;
    const HANDLE handle = open_handle(file.path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED ? replacement_start::not_possible
                                                     : replacement_start::failed;
    file.fd = descriptor_of(handle, 0);
    return file.fd >= 0 ? replacement_start::created : replacement_start::failed;
}

bool flush_replacement(replacement& file)
{
    const bool flushed = flush_to_device(file.fd);
    const bool closed = _close(file.fd) == 0;
    file.fd = -1;
    return flushed && closed;
}

replacement_end put_replacement_in_place(replacement& file, int& existing_fd)
{
    if (existing_fd >= 0)
        close_file(existing_fd);
    existing_fd = -1;
    const std::wstring from = wide_of(file.path, -1);
    const std::wstring to = wide_of(file.target, -1);
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return replacement_end::in_place;
    DeleteFileW(from.c_str());
    return replacement_end::failed;
}

void abandon_replacement(replacement& file)
{
    if (file.fd >= 0)
        _close(file.fd);
    file.fd = -1;
    DeleteFileW(wide_of(file.path, -1).c_str());
}

bool lock_exclusive(int fd)
{
    return lock_whole(fd, LOCKFILE_EXCLUSIVE_LOCK);
}

bool lock_shared(int fd)
{
    return lock_whole(fd, 0);
}

void advise_sequential(int /*fd*/)
{
}

// A process started with Ctrl-C ignored (as a new process group is) never gets it in
// this handler: the system keeps that choice for us.
void hold_off_stop_requests()
{
    SetConsoleCtrlHandler(catch_console_request, TRUE);
}

const volatile std::sig_atomic_t& stop_request()
{
    return caught_request;
}

bool stop_requested_now()
{
    return caught_request != 0;
}

// As the system's own handler would have, and without flushing standard output.
void end_by_stop_request()
{
    finish_console_relay();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

void write_bytes_unchanged(std::FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}
