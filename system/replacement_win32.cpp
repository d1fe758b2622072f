// SPDX-License-Identifier: MIT
#include "replacement.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "files_win32.h"
#include "utf8_win32.h"

namespace {

// A path that a Windows call writes into the room it is given: `write(room, size)` gives
// the path's length when it fits, the size it needs when it does not, 0 on failure. The
// room grows until the path fits.
template <typename path_writer> std::wstring path_written_by(path_writer&& write)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = write(path.data(), static_cast<DWORD>(path.size()));
        if (size == 0)
            return {};
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(size);
    }
}

// The full path of a name: a drive-relative name (D:x.tp) or a relative one, as the
// system resolves it now. Empty when the name does not convert.
std::wstring full_path_of(const char* name)
{
    const std::wstring wide = wide_of(name, -1);
    if (wide.empty())
        return {};
    return path_written_by(
        [&wide](wchar_t* room, DWORD size) { return GetFullPathNameW(wide.c_str(), size, room, nullptr); });
}

std::wstring directory_of(const std::wstring& full_path)
{
    const std::size_t separator = full_path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring{} : full_path.substr(0, separator + 1);
}

// The path the system holds for an open file, from its handle: the file's own long name as
// it is spelled on the volume, at the end of any link that led to it.
std::wstring own_path_of(HANDLE file)
{
    constexpr DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    return path_written_by(
        [file](wchar_t* room, DWORD size) { return GetFinalPathNameByHandleW(file, room, size, flags); });
}

// Where the old index is replaced: at its own path, so that a link is replaced at its
// target and never has its target deleted, and a short (8.3) or differently cased name
// leaves the file its own name. Empty where it is written in place instead: the null
// device or a pipe; a file with another link, which would keep the old index; a path that
// does not lead back to the file (Wine gives the name of a file that ends in a dot or a
// space without them, which is another file's).
std::wstring replaced_path_of(HANDLE existing)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(existing) != FILE_TYPE_DISK || GetFileInformationByHandle(existing, &information) == 0
        || information.nNumberOfLinks != 1)
        return {};
    const std::wstring path = own_path_of(existing);
    return !path.empty() && path_leads_to(path, existing) ? path : std::wstring{};
}

// Where a missing output is made: its full path as the system resolves it now. A name
// that begins with \\?\ is a full path the system takes as it is, a final dot or space
// included, which GetFullPathNameW (Wine's) would drop.
std::wstring new_output_path(const char* name)
{
    const std::wstring wide = wide_of(name, -1);
    return wide.starts_with(L"\\\\?\\") ? wide : full_path_of(name);
}

// A path that would not come back from UTF-8 as it was (a lone surrogate) is not taken:
// it would lead to another file or to none.
bool copy_utf8(const std::wstring& wide, char (&to)[replacement_path_size])
{
    const std::string utf8 = utf8_of(wide.c_str());
    if (utf8.size() >= replacement_path_size || wide_of(utf8.c_str(), -1) != wide)
        return false;
    std::memcpy(to, utf8.c_str(), utf8.size() + 1);
    return true;
}

// Until it is complete the new file is to be deleted when closed, so that a process ended
// by TerminateProcess leaves nothing; flush_replacement takes that back.
void delete_when_closed(HANDLE handle, bool deleted)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

constexpr std::wstring_view new_file_prefix = L".tpbuild-";

// The whole number at the front of `rest`, taken off it; false when there is none.
bool take_number(std::wstring_view& rest, std::uint64_t& number)
{
    constexpr std::size_t most_digits = 10;  // a process number is 32 bits
    std::size_t digits = 0;
    number = 0;
    for (; digits < rest.size() && digits < most_digits && rest[digits] >= L'0' && rest[digits] <= L'9';
         ++digits)
        number = number * 10 + static_cast<std::uint64_t>(rest[digits] - L'0');
    rest.remove_prefix(digits);
    return digits > 0;
}

// The process number in a name that a build gives its new file (.tpbuild-<process>-<n>)
// or the old index that ReplaceFileW sets aside (the same, then -old); 0 for any other
// name.
DWORD builder_of(std::wstring_view name)
{
    if (!name.starts_with(new_file_prefix))
        return 0;
    name.remove_prefix(new_file_prefix.size());
    std::uint64_t process = 0;
    std::uint64_t attempt = 0;
    if (!take_number(name, process) || !name.starts_with(L'-'))
        return 0;
    name.remove_prefix(1);
    if (!take_number(name, attempt) || (!name.empty() && name != L"-old") || process > MAXDWORD)
        return 0;
    return static_cast<DWORD>(process);
}

// A process that cannot be opened for another reason (another user's) may still run.
bool process_has_ended(DWORD process)
{
    const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
    if (handle == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no process has the number
    const bool ended = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return ended;
}

// Opened with no sharing, which no other handle allows, and deleted as it closes: a file
// that any process holds stays, and a link is deleted, never its target.
void delete_if_unheld(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

// What builds killed by TerminateProcess left in the directory: a complete new index that
// had not taken its name yet, or an old index set aside. A build that runs holds its new
// file open, and between closing it and renaming it is a process that has not ended.
void remove_leftovers(const std::wstring& directory)
{
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = directory + std::wstring(new_file_prefix) + L"*";
    const HANDLE search
        = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const DWORD process = builder_of(found.cFileName);
        if (process != 0 && process_has_ended(process))
            delete_if_unheld(directory + found.cFileName);
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
}

// A name beside the target that no file has: one left by a run that was killed (and
// whose process number this one has now) is passed over for the next.
HANDLE create_new_file_beside(const std::wstring& directory, replacement& file)
{
    constexpr unsigned attempts = 100;
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        const std::wstring name = directory + std::wstring(new_file_prefix)
            + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
        if (!copy_utf8(name, file.path))
            return INVALID_HANDLE_VALUE;
        const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE
            || (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS))
            return handle;
    }
    return INVALID_HANDLE_VALUE;
}

// The attributes a user sets on a file (hidden, system...) go to the new one. ReplaceFileW
// does it on Windows; Wine's does not, and the renaming that replaces an open file never does.
void give_attributes_of(int existing_fd, const std::wstring& new_file)
{
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
        | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle_of(existing_fd), &information) == 0)
        return;
    const DWORD attributes = information.dwFileAttributes & kept;
    SetFileAttributesW(new_file.c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// FileRenameInfoEx, which MinGW's headers name only for newer targets than ours.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD rename_replace_if_exists = 0x1;
constexpr DWORD rename_posix_semantics = 0x2;

// The rename that puts a file over one that other processes hold open, which then keep
// the old file (Windows 10 1709 and later, on NTFS). False where it is not offered.
bool rename_over_open_file(const std::wstring& from, const std::wstring& to)
{
    const HANDLE handle = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const std::size_t name_bytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* const information = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    information->Flags = rename_replace_if_exists | rename_posix_semantics;
    information->RootDirectory = nullptr;
    information->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(information->FileName, to.c_str(), name_bytes);
    const bool renamed = SetFileInformationByHandle(handle, file_rename_info_ex, information,
                                                    static_cast<DWORD>(buffer.size()))
        != 0;
    CloseHandle(handle);
    return renamed;
}

}  // namespace

replacement_start start_replacement(const char* name, int existing_fd, replacement& file)
{
    const bool replacing = existing_fd >= 0;
    const std::wstring target = replacing ? replaced_path_of(handle_of(existing_fd)) : new_output_path(name);
    if (target.empty() || !copy_utf8(target, file.target))
        return replacing ? replacement_start::not_possible : replacement_start::failed;
    remove_leftovers(directory_of(target));
    const HANDLE handle = create_new_file_beside(directory_of(target), file);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED ? replacement_start::not_possible
                                                     : replacement_start::failed;
    delete_when_closed(handle, true);
    file.fd = descriptor_of(handle, 0);
    return file.fd >= 0 ? replacement_start::created : replacement_start::failed;
}

bool flush_replacement(replacement& file)
{
    const bool flushed = flush_to_device(file.fd);
    delete_when_closed(handle_of(file.fd), false);
    const bool closed = _close(file.fd) == 0;
    file.fd = -1;
    return flushed && closed;
}

// ReplaceFileW keeps the old file's attributes, ACL and streams. While the old file stays
// open and locked here, a run waiting for it finds its name leading to the new one, and
// follows. Where another process's handle keeps ReplaceFileW from it (a viewer, a
// reader without delete sharing), the rename that replaces an open file is tried, and
// where that is not offered either, the caller writes in place on the old file.
replacement_end put_replacement_in_place(replacement& file, int& existing_fd)
{
    const std::wstring from = wide_of(file.path, -1);
    const std::wstring to = wide_of(file.target, -1);
    if (existing_fd < 0) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return replacement_end::in_place;
        DeleteFileW(from.c_str());
        return replacement_end::failed;
    }
    give_attributes_of(existing_fd, from);
    // With a name of ours for the old file, ReplaceFileW makes no temporary file of its own
    // (Wine's would be left behind when it fails).
    const std::wstring old_file = from + L"-old";
    if (ReplaceFileW(to.c_str(), from.c_str(), old_file.c_str(), 0, nullptr, nullptr) != 0) {
        DeleteFileW(old_file.c_str());
        return replacement_end::in_place;
    }
    if (GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        // The old file has our name for it, and the target's name is free.
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
            DeleteFileW(old_file.c_str());
            return replacement_end::in_place;
        }
        if (MoveFileExW(old_file.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
            DeleteFileW(from.c_str());
            return replacement_end::failed;
        }
    }
    if (rename_over_open_file(from, to))
        return replacement_end::in_place;
    DeleteFileW(from.c_str());
    return replacement_end::not_possible;
}

void abandon_replacement(replacement& file)
{
    if (file.fd >= 0)
        _close(file.fd);
    file.fd = -1;
    DeleteFileW(wide_of(file.path, -1).c_str());
}
