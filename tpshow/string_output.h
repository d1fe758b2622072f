// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>

#include "files.h"

// Strings on their way to `out`: read straight into `block`, which goes out in one write
// each time it is full, and once more at the end. `out` is unbuffered (see start_output),
// so no byte is copied twice. No block goes out once the text differs from the one that
// was checked: `text_as_checked` is its state from before the check.
struct string_output {
    std::span<unsigned char> block;
    std::FILE* out = nullptr;
    std::size_t filled = 0;
    int text = -1;
    file_status text_as_checked{};
};

// Takes the text's state before it is checked, and makes `out` take the strings' bytes
// as they are, one write per block. Called before anything is written to `out`. False
// when the text's state cannot be read.
bool start_output(int text, std::span<unsigned char> block, std::FILE* out, string_output& output);

// The same output goes on with the strings of another text, whose state is taken now.
bool follow_text(int text, string_output& output);

enum class copy_end { complete, text_changed, read_failed, write_failed };

// Writes what the block holds and empties it, once the text is seen as it was checked:
// its size and both its times (a copy that keeps the size and the modification time
// still changes the other).
copy_end flush_output(string_output& output);

// Empties a full block (flush_output), so that the block has room for a byte at least.
copy_end make_room(string_output& output);

// Puts `size` bytes in the block, emptying it each time it is full.
copy_end put_bytes(const unsigned char* bytes, std::size_t size, string_output& output);

// Puts a separator in the block, to part the strings of two texts.
copy_end put_separator(string_output& output);

// The status of a copy that ended, with its message; what the block held went out.
int finish_output(copy_end end, const char* text_name, std::FILE* out, std::FILE* err);
