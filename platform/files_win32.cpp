// SPDX-License-Identifier: MIT
#include "files.h"

#include <climits>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <string_view>

#include "files_win32.h"
#include "utf8_win32.h"

namespace {

HANDLE open_handle(const char* name, DWORD access, DWORD disposition)
{
    const std::wstring wide = wide_of(name, -1);
    if (wide.empty()) {
        SetLastError(ERROR_INVALID_NAME);  // not a missing file: nothing is made in its place
        return INVALID_HANDLE_VALUE;
    }
    return open_path(wide, access, disposition);
}

int open_binary(const char* name, DWORD access, DWORD disposition, int flags)
{
    return descriptor_of(open_handle(name, access, disposition), flags);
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

void take_identity(const BY_HANDLE_FILE_INFORMATION& information, file_status& status)
{
    status.volume = information.dwVolumeSerialNumber;
    status.file_number = std::uint64_t{information.nFileIndexHigh} << 32U | information.nFileIndexLow;
}

// False for a handle whose file the system tells nothing of (a console).
bool identity_of(HANDLE handle, file_status& status)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0)
        return false;
    take_identity(information, status);
    return true;
}

bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// `\\.\` or `\\?\`, with either slash: the device and the verbatim name spaces.
bool is_device_path(std::wstring_view path)
{
    return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1])
        && (path[2] == L'.' || path[2] == L'?') && is_separator(path[3]);
}

// `NUL` in any case as the last part of the name: the null device, which takes an output
// as /dev/null does.
bool is_null_device(std::wstring_view name)
{
    const std::size_t last_separator = name.find_last_of(L"\\/:");
    const std::wstring_view last
        = last_separator == std::wstring_view::npos ? name : name.substr(last_separator + 1);
    return CompareStringOrdinal(last.data(), static_cast<int>(last.size()), L"NUL", 3, TRUE) == CSTR_EQUAL;
}

}  // namespace

HANDLE handle_of(int fd)
{
    // The C runtime gives a descriptor's handle as an integer.
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
}

int descriptor_of(HANDLE handle, int flags)
{
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0)
        CloseHandle(handle);
    return fd;
}

HANDLE open_path(const std::wstring& path, DWORD access, DWORD disposition)
{
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool path_leads_to(const std::wstring& path, HANDLE file)
{
    const HANDLE by_path = open_path(path, 0, OPEN_EXISTING);
    if (by_path == INVALID_HANDLE_VALUE)
        return false;
    file_status named;
    file_status opened;
    const bool same = identity_of(by_path, named) && identity_of(file, opened) && same_file(named, opened);
    CloseHandle(by_path);
    return same;
}

// CreateFileW waits for nobody: a named pipe whose every instance is taken fails to open
// (ERROR_PIPE_BUSY), and a console or a device opens at once. What was opened is judged
// by its kind (status_of: `other` for all but a disk file), so both openings are one.
int open_for_reading(const char* name, read_opening /*opening*/)
{
    return unless_directory(noting_failure(open_binary(name, GENERIC_READ, OPEN_EXISTING, _O_RDONLY)));
}

int open_for_update(const char* name)
{
    return noting_failure(open_binary(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0));
}

// A file opened for writing still tells its identity and size (status_of).
constexpr DWORD write_access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;

// A file is opened for reading too where it may be: its journal and its shape are read
// before it is written (index_change.h).
int open_existing_for_writing(const char* name, bool& missing)
{
    int fd = open_binary(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0);
    if (fd < 0 && GetLastError() == ERROR_ACCESS_DENIED)
        fd = open_binary(name, write_access, OPEN_EXISTING, 0);
    const DWORD error = GetLastError();
    missing = fd < 0 && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    return noting_failure(fd);
}

// CREATE_NEW follows no link either.
int create_exclusively(const char* name, bool& taken)
{
    const int fd = noting_failure(open_binary(name, write_access, CREATE_NEW, 0));
    const DWORD error = GetLastError();
    taken = fd < 0 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
    if (taken) {
        const HANDLE leads_to = open_handle(name, 0, OPEN_EXISTING);
        taken = leads_to != INVALID_HANDLE_VALUE;
        if (taken)
            CloseHandle(leads_to);
    }
    return fd;
}

bool truncate_to(int fd, std::uint64_t size)
{
    return _chsize_s(fd, static_cast<__int64>(size)) == 0;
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

namespace {

// A transfer at a position moves the file pointer of a handle opened for synchronous use,
// as the C runtime's are: it is put back, so that _read goes on where it would have, as
// after pread and pwrite. A file without a position (a pipe) has none to put back.
template <typename Transfer> long keeping_position(int fd, Transfer transfer)
{
    const __int64 position = _telli64(fd);
    const long moved = transfer();
    if (position >= 0 && _lseeki64(fd, position, SEEK_SET) != position)
        return -1;
    return moved;
}

long transfer_in(int fd, unsigned char* bytes, std::size_t count, std::uint64_t position)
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

long transfer_out(int fd, const unsigned char* bytes, std::size_t count, std::uint64_t position)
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

}  // namespace

long read_at(int fd, unsigned char* bytes, std::size_t count, std::uint64_t position)
{
    return keeping_position(fd, [&] { return transfer_in(fd, bytes, count, position); });
}

long read_first_bytes(int fd, std::span<unsigned char> bytes)
{
    return read_at(fd, bytes.data(), bytes.size(), 0);
}

long write_at(int fd, const unsigned char* bytes, std::size_t count, std::uint64_t position)
{
    return keeping_position(fd, [&] { return transfer_out(fd, bytes, count, position); });
}

bool rewind_file(int fd)
{
    return _lseeki64(fd, 0, SEEK_SET) == 0;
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
    take_identity(information, status);
    status.modified
        = static_cast<std::int64_t>(std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32U
                                    | information.ftLastWriteTime.dwLowDateTime);
    FILE_BASIC_INFO times{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times) != 0)
        status.changed = times.ChangeTime.QuadPart;
    return true;
}

// A write takes nothing from a file here.
bool note_write_privileges(int /*fd*/, write_privileges& /*noted*/)
{
    return true;
}

bool give_back_write_privileges(int /*fd*/, const write_privileges& /*noted*/)
{
    return true;
}

// The system turns a reserved name into `\\.\` and the device's name, whatever the
// directory and the extension: "aux.tp" gives "\\.\aux". A name written as a device's
// path (`\\.\COM1`, `\\?\C:\x.tp`) is a path of its own, taken as it is written.
bool is_reserved_device_name(const char* name)
{
    const std::wstring wide = wide_of(name, -1);
    if (wide.empty() || is_device_path(wide) || is_null_device(wide))
        return false;
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
    // A device's path is short: a longer one (length past MAX_PATH) is a file's.
    return length > 0 && length < MAX_PATH && is_device_path(std::wstring_view(full, length));
}

bool name_leads_to(const char* name, int fd)
{
    const std::wstring wide = wide_of(name, -1);
    return !wide.empty() && path_leads_to(wide, handle_of(fd));
}

bool lock_exclusive(int fd)
{
    return lock_whole(fd, LOCKFILE_EXCLUSIVE_LOCK);
}

bool lock_shared(int fd)
{
    return lock_whole(fd, 0);
}
