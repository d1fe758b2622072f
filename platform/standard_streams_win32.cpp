// SPDX-License-Identifier: MIT
#include "standard_streams.h"

#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>
#include <windows.h>

#include <shellapi.h>  // after windows.h, on which it builds

#include "console_messages_win32.h"
#include "files_win32.h"
#include "program_arguments.h"
#include "utf8_win32.h"

namespace {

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

void write_bytes_unchanged(std::FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}
