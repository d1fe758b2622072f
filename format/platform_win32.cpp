// SPDX-License-Identifier: MIT
#include "platform.h"

#include <climits>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Binary, so that no byte is translated; not inherited by a child; shared, so that a
// reader and a writer open one file together and the advisory locks decide who waits.
int open_binary(const char* name, int flags)
{
    return _open(name, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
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

int open_for_reading(const char* name)
{
    return open_binary(name, _O_RDONLY);
}

int open_for_update(const char* name)
{
    return open_binary(name, _O_RDWR);
}

int open_for_writing(const char* name)
{
    return open_binary(name, _O_WRONLY | _O_CREAT);
}

bool empty_file(int fd)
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
    return true;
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

// As the system's own handler would have, and without flushing standard output.
void end_by_stop_request()
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}
