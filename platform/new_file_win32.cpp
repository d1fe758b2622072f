// SPDX-License-Identifier: MIT
#include "new_file.h"

#include <cstring>
#include <cwchar>
#include <io.h>
#include <string>

#include "files.h"
#include "files_win32.h"
#include "utf8_win32.h"

// How a new index gets its name (see new_file.h): it is made by its name at once, to be
// deleted by the system when its last handle closes, which TerminateProcess does too;
// once it is whole and flushed, that is taken back. Other processes cannot open a file
// that is to be deleted, so none reads it half written.
namespace {

// The full path of a name, as the system resolves it now (a drive-relative name such as
// D:x.tp included). A name that begins with \\?\ is a full path the system takes as it
// is, a final dot or space included, which GetFullPathNameW (Wine's) would drop. Empty
// when the name does not convert.
std::wstring new_output_path(const char* name)
{
    std::wstring wide = wide_of(name, -1);
    if (wide.empty() || wide.starts_with(L"\\\\?\\"))
        return wide;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size
            = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
        if (size == 0)
            return {};
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(size);
    }
}

bool delete_when_closed(HANDLE handle, bool deleted)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool name_leads_somewhere(const std::wstring& path)
{
    const HANDLE leads_to = open_path(path, 0, OPEN_EXISTING);
    if (leads_to == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(leads_to);
    return true;
}

}  // namespace

new_file_start make_new_file(const char* name, new_file& file)
{
    file.fd = -1;
    file.journalled = false;
    const std::wstring path = new_output_path(name);
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return new_file_start::failed;
    }
    // CREATE_NEW follows no link and replaces nothing.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const bool exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return exists && name_leads_somewhere(path) ? new_file_start::taken : new_file_start::failed;
    }
    if (!delete_when_closed(handle, true)) {
        // This run made the name a moment ago: it is not left as an empty file.
        CloseHandle(handle);
        DeleteFileW(path.c_str());
        return new_file_start::failed;
    }
    file.fd = descriptor_of(handle, 0);
    return file.fd >= 0 ? new_file_start::made : new_file_start::failed;
}

new_file_end name_new_file(new_file& file)
{
    if (!flush_to_device(file.fd) || !delete_when_closed(handle_of(file.fd), false)) {
        abandon_new_file(file);
        return new_file_end::failed;
    }
    return new_file_end::named;
}

void abandon_new_file(new_file& file)
{
    if (file.fd >= 0)
        _close(file.fd);  // the system deletes the file as its last handle closes
    file.fd = -1;
}

// In the temporary directory, by a name of this process's that nothing else has: made
// new, shared with no one, and deleted by the system as its handle closes, which the end
// of the process does however it ends.
int make_scratch_file(const char* name)
{
    static_cast<void>(name);
    std::wstring directory(MAX_PATH + 1, L'\0');
    const DWORD length = GetTempPathW(static_cast<DWORD>(directory.size()), directory.data());
    if (length == 0 || length >= directory.size())
        return -1;
    directory.resize(length);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        wchar_t leaf[64];
        std::swprintf(leaf, sizeof leaf / sizeof leaf[0], L"tpbuild-scratch-%lu-%u.tmp",
                      GetCurrentProcessId(), attempt);
        const HANDLE handle
            = CreateFileW((directory + leaf).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return descriptor_of(handle, 0);
        if (GetLastError() != ERROR_FILE_EXISTS)
            return -1;
    }
    return -1;
}
