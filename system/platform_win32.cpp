// SPDX-License-Identifier: MIT
#include "platform.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>
#include <windows.h>

#include <bcrypt.h>  // after windows.h, on which they build
#include <shellapi.h>

namespace {

HANDLE handle_of(int fd)
{
    // The C runtime gives a descriptor's handle as an integer.
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
}

void append_utf8(std::string& bytes, std::uint32_t code_point)
{
    const auto byte = [&bytes](std::uint32_t value) { bytes += static_cast<char>(value); };
    if (code_point < 0x80U) {
        byte(code_point);
    } else if (code_point < 0x800U) {
        byte(0xC0U | code_point >> 6U);
        byte(0x80U | (code_point & 0x3FU));
    } else if (code_point < 0x1'0000U) {
        byte(0xE0U | code_point >> 12U);
        byte(0x80U | (code_point >> 6U & 0x3FU));
        byte(0x80U | (code_point & 0x3FU));
    } else {
        byte(0xF0U | code_point >> 18U);
        byte(0x80U | (code_point >> 12U & 0x3FU));
        byte(0x80U | (code_point >> 6U & 0x3FU));
        byte(0x80U | (code_point & 0x3FU));
    }
}

bool is_high_surrogate(wchar_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(wchar_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Names are UTF-8 inside the tools, whatever the console's code page: every name Windows
// holds, a character past U+FFFF included (a surrogate pair in UTF-16), and the same bytes
// as the tools use on other systems. A lone surrogate, which Windows allows in a name, has
// no UTF-8 form: it is kept as the three bytes its number would take, which wide_of never
// accepts, so such a name is refused where it is opened instead of becoming another name.
std::string utf8_of(const wchar_t* wide)
{
    std::string bytes;
    for (const wchar_t* unit = wide; *unit != L'\0'; ++unit) {
        std::uint32_t code_point = static_cast<std::uint16_t>(*unit);
        if (is_high_surrogate(unit[0]) && is_low_surrogate(unit[1])) {
            code_point = 0x1'0000U + ((code_point - 0xD800U) << 10U)
                + (static_cast<std::uint16_t>(unit[1]) - 0xDC00U);
            ++unit;
        }
        append_utf8(bytes, code_point);
    }
    return bytes;
}

// `flags`: MB_ERR_INVALID_CHARS for a name, which must convert exactly or not at all;
// 0 for a message shown on a console, where a byte that is no character shows as U+FFFD.
std::wstring wide_of(const char* utf8, int length, DWORD flags = MB_ERR_INVALID_CHARS)
{
    const int size = MultiByteToWideChar(CP_UTF8, flags, utf8, length, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, flags, utf8, length, wide.data(), size);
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
HANDLE open_path(const std::wstring& path, DWORD access, DWORD disposition)
{
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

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

bool same_file(HANDLE one, HANDLE other)
{
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return GetFileInformationByHandle(one, &first) != 0 && GetFileInformationByHandle(other, &second) != 0
        && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber
        && first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// The full path of a name: a drive-relative name (D:x.tp) or a relative one, as the
// system resolves it now. Empty when the name does not convert.
std::wstring full_path_of(const char* name)
{
    const std::wstring wide = wide_of(name, -1);
    if (wide.empty())
        return {};
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size
            = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (size == 0)
            return {};
        if (size < full.size()) {
            full.resize(size);
            return full;
        }
        full.resize(size);
    }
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
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size
            = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), flags);
        if (size == 0)
            return {};
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(size);
    }
}

bool path_leads_to(const std::wstring& path, HANDLE file)
{
    const HANDLE by_path = open_path(path, 0, OPEN_EXISTING);
    if (by_path == INVALID_HANDLE_VALUE)
        return false;
    const bool same = same_file(by_path, file);
    CloseHandle(by_path);
    return same;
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
stop_flag caught_request{0};
// Until the run holds requests off, a request ends it at once. The handler's thread and
// the run settle which came first, so that no request ends a run that has begun to write.
enum request_handling : int { ending_at_once, holding_off, ending };
std::atomic<int> handling{ending_at_once};

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// The messages meant for a console, kept until the run ends (messages_to_standard_error).
std::FILE* console_messages = nullptr;

std::string bytes_of_file(HANDLE file)
{
    std::string bytes;
    char block[4096];
    DWORD got = 0;
    LARGE_INTEGER start{};
    if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) == 0)
        return bytes;
    while (ReadFile(file, block, sizeof block, &got, nullptr) != 0 && got > 0)
        bytes.append(block, got);
    return bytes;
}

// The kept messages reach the console, as UTF-16, before the process ends; the file goes
// with its last handle.
void show_messages_on_console()
{
    if (console_messages == nullptr)
        return;
    std::fflush(console_messages);
    const std::string utf8 = bytes_of_file(handle_of(_fileno(console_messages)));
    const std::wstring wide = wide_of(utf8.data(), static_cast<int>(utf8.size()), 0);
    DWORD written = 0;
    WriteConsoleW(handle_of(standard_error_fd), wide.data(), static_cast<DWORD>(wide.size()), &written,
                  nullptr);
    std::fclose(console_messages);
    console_messages = nullptr;
}

// Deleted when its handle closes, however the process ends: made with that flag under a
// name no file has, so that there is no moment when a killed run would leave it.
HANDLE open_temporary_file()
{
    wchar_t directory[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH)
        return INVALID_HANDLE_VALUE;
    constexpr UINT attempts = 100;
    for (UINT attempt = 1; attempt <= attempts; ++attempt) {
        // A number of its own makes GetTempFileNameW only name the file.
        const UINT number = ((static_cast<UINT>(GetCurrentProcessId()) << 7U) + attempt) & 0xFFFFU;
        if (number == 0 || GetTempFileNameW(directory, L"tpm", number, name) == 0)
            continue;
        const HANDLE file
            = CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

bool take_letters(std::string_view& rest)
{
    constexpr std::size_t letters = 3;
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (rest.size() < letters || !std::all_of(rest.begin(), rest.begin() + letters, is_letter))
        return false;
    rest.remove_prefix(letters);
    return true;
}

// One or two digits, taken off the front of `rest`.
bool take_digits(std::string_view& rest)
{
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 2 && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    rest.remove_prefix(digits);
    return digits > 0;
}

// The C runtime reads TZ only in its own form: three letters, the hours west of UTC
// (optionally signed, then :minutes and :seconds), then optionally three letters for
// summer time, as PST8PDT. It takes any other value (America/Los_Angeles) for UTC.
bool c_runtime_reads_time_zone(std::string_view zone)
{
    if (!take_letters(zone))
        return false;
    if (zone.starts_with('+') || zone.starts_with('-'))
        zone.remove_prefix(1);
    if (!take_digits(zone))
        return false;
    for (int part = 0; part < 2 && zone.starts_with(':'); ++part) {
        zone.remove_prefix(1);
        if (!take_digits(zone))
            return false;
    }
    return zone.empty() || (take_letters(zone) && zone.empty());
}

// The date in the zone the system is set to, as an unset TZ gives it. A FILETIME counts
// 100 ns from 1601.
bool date_in_system_zone(std::int64_t seconds, calendar_date& date)
{
    constexpr std::int64_t seconds_from_1601 = 11'644'473'600;
    constexpr std::int64_t ticks_per_second = 10'000'000;
    if (seconds < -seconds_from_1601 || seconds > INT64_MAX / ticks_per_second - seconds_from_1601)
        return false;
    const auto ticks = static_cast<std::uint64_t>((seconds + seconds_from_1601) * ticks_per_second);
    const FILETIME universal_time{static_cast<DWORD>(ticks & 0xFFFF'FFFFU), static_cast<DWORD>(ticks >> 32U)};
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    if (FileTimeToSystemTime(&universal_time, &universal) == 0
        || SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) == 0)
        return false;
    date = {std::int64_t{local.wYear}, local.wMonth, local.wDay};
    return true;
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
    caught_request = static_cast<int>(event + 1);
    // Before the run holds requests off it has changed nothing: it ends as Windows' own
    // handler would end it, but with its messages shown (and with Windows' status, where
    // Wine's handler gives 0).
    int before = ending_at_once;
    if (handling.compare_exchange_strong(before, ending))
        end_by_stop_request();
    // Windows ends the process as soon as this returns from a close event; waiting here
    // lets the run finish its exchange and end itself.
    if (event == CTRL_CLOSE_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

// The C runtime's argv is in the ANSI code page, which loses every character outside it:
// the arguments are taken from the wide command line instead, in UTF-8. They live as long
// as the run.
std::span<const char* const> program_arguments(int /*argc*/, char** /*argv*/)
{
    static std::vector<std::string> words;
    static std::vector<const char*> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return {};
    words.reserve(static_cast<std::size_t>(count));
    for (int k = 1; k < count; ++k)
        words.push_back(utf8_of(wide[k]));
    LocalFree(static_cast<HLOCAL>(wide));
    arguments.reserve(words.size());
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

std::FILE* messages_to_standard_error()
{
    if (console_messages != nullptr || !is_console(handle_of(standard_error_fd)))
        return console_messages != nullptr ? console_messages : stderr;
    // Text mode, as stderr is: a message's line ends are CR LF on the console too.
    const HANDLE file = open_temporary_file();
    const int fd
        = file == INVALID_HANDLE_VALUE ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_TEXT);
    console_messages = fd < 0 ? nullptr : _fdopen(fd, "w+t");
    if (console_messages == nullptr) {
        if (fd >= 0)
            _close(fd);
        else if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        return stderr;
    }
    std::atexit(show_messages_on_console);
    return console_messages;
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

// CREATE_NEW follows no link either.
int create_exclusively(const char* name, bool& taken)
{
    const int fd = open_binary(name, write_access, CREATE_NEW, 0);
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

// A read at a position moves the file pointer of a handle opened for synchronous use, as
// the C runtime's are: it is put back, so that _read begins where it would have.
long read_first_bytes(int fd, std::span<unsigned char> bytes)
{
    const __int64 position = _telli64(fd);
    const long got = read_at(fd, bytes.data(), bytes.size(), 0);
    return position >= 0 && _lseeki64(fd, position, SEEK_SET) == position ? got : -1;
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

bool rewind_file(int fd)
{
    return _lseeki64(fd, 0, SEEK_SET) == 0;
}

void read_each_at(int fd, std::span<positioned_read> reads)
{
    for (positioned_read& read : reads)
        read.got = read_at(fd, read.bytes, read.count, read.position);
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

bool name_leads_to(const char* name, int fd)
{
    const HANDLE by_name = open_handle(name, 0, OPEN_EXISTING);
    if (by_name == INVALID_HANDLE_VALUE)
        return false;
    const bool same = same_file(by_name, handle_of(fd));
    CloseHandle(by_name);
    return same;
}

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

void advise_large_pages(std::span<unsigned char> /*bytes*/)
{
}

// A process started with Ctrl-C ignored (as a new process group is) never gets it in
// this handler: the system keeps that choice for us.
void end_at_stop_requests()
{
    static bool installed = false;
    if (!installed)
        installed = SetConsoleCtrlHandler(catch_console_request, TRUE) != 0;
}

void hold_off_stop_requests()
{
    end_at_stop_requests();
    int before = ending_at_once;
    // A request that came first is ending the run: it goes no further.
    if (!handling.compare_exchange_strong(before, holding_off) && before == ending)
        end_by_stop_request();
}

const stop_flag& stop_request()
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
    show_messages_on_console();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

bool fill_from_random_source(std::span<unsigned char> bytes)
{
    constexpr std::size_t most_at_once = 0x10000000;
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t count = std::min(bytes.size() - done, most_at_once);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data() + done, static_cast<ULONG>(count),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        done += count;
    }
    return true;
}

bool local_date(std::int64_t seconds, calendar_date& date)
{
    const char* const zone = std::getenv("TZ");
    if (zone != nullptr && *zone != '\0' && !c_runtime_reads_time_zone(zone))
        return date_in_system_zone(seconds, date);
    const auto reading = static_cast<__time64_t>(seconds);
    std::tm local{};
    _tzset();
    if (_localtime64_s(&local, &reading) != 0)
        return false;
    date = {std::int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday};
    return true;
}

void write_bytes_unchanged(std::FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}
