// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <windows.h>

// What the Windows files of the platform layer share beyond files.h: the handles under
// the C runtime's descriptors, and files opened by name.

HANDLE handle_of(int fd);

// A C runtime descriptor over a handle: binary, so that no byte is translated.
int descriptor_of(HANDLE handle, int flags);

// Shared for reading, writing and deleting, so that a reader and a writer open one file
// together (the locks decide who waits) and a build can put a new index in the place of
// a file that others hold open. Not inherited by a child. The wide call, so that every
// name is reached.
HANDLE open_path(const std::wstring& path, DWORD access, DWORD disposition);

// Whether `path` leads to the file open as `file` now.
bool path_leads_to(const std::wstring& path, HANDLE file);
