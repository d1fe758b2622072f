// SPDX-License-Identifier: MIT
#include "error_reason.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <windows.h>

#include "error_reason_common.h"
#include "utf8_win32.h"

namespace {

// The system's message for an error, in UTF-8 as every line the tools print, without the
// line end that Windows puts after it.
std::string message_for(DWORD error)
{
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length == 0)
        return "error " + std::to_string(error);
    std::string text = utf8_of(message);
    LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

// The error stays the last one: a caller may still look at it.
void note_failed_open()
{
    const DWORD error = GetLastError();
    keep_reason(message_for(error).c_str());
    SetLastError(error);
}

// A directory has no message of the system's own here (its open is refused as access
// denied): the C runtime's words for EISDIR, as on POSIX.
void note_refusal(refusal why)
{
    keep_reason(why == refusal::directory ? std::strerror(EISDIR) : own_reason(why));
}

const char* last_open_reason()
{
    return kept_reason;
}
