// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <windows.h>

// Names between UTF-8, which the tools use inside, and the UTF-16 that Windows' wide calls
// take, for the Windows files of the platform layer.

// Names are UTF-8 inside the tools, whatever the console's code page: every name Windows
// holds, a character past U+FFFF included (a surrogate pair in UTF-16), and the same bytes
// as the tools use on other systems. A lone surrogate, which Windows allows in a name, has
// no UTF-8 form: it is kept as the three bytes its number would take, which wide_of never
// accepts, so such a name is refused where it is opened instead of becoming another name.
std::string utf8_of(const wchar_t* wide);

// `flags`: MB_ERR_INVALID_CHARS for a name, which must convert exactly or not at all;
// 0 for a message shown on a console, where a byte that is no character shows as U+FFFD.
std::wstring wide_of(const char* utf8, int length, DWORD flags = MB_ERR_INVALID_CHARS);
