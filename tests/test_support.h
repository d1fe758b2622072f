// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tp_format.h"

// A fresh directory for one test, removed with everything in it when the test ends.
struct scratch_dir {
    std::filesystem::path path;
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string operator/(const std::string& name) const
    {
        return (path / name).string();
    }
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> directory_entries(const std::filesystem::path& directory);
// The Markdown documents of the source tree at `source`, from its top: README.md, then
// every page under docs/, sorted.
std::vector<std::string> markdown_documents(const std::filesystem::path& source);

// A parameterised case's description as a test name: letters, digits and underscores.
std::string test_name(const std::string& description);

// A text of `size` random bytes with form feeds about one in ten, the same for a seed.
std::string random_text(std::size_t size, unsigned seed);

// The string that begins at `position`: up to the next form feed or the end. And the
// strings the entries point at, in their order, a form feed between two: what tpshow
// prints of every string.
std::string string_at(const std::string& text, std::uint32_t position);
std::string strings_through(const std::string& text, const std::vector<std::uint32_t>& entries);

// Bytes from a list of values, for fixtures that are easier read in hexadecimal.
std::string bytes_of(std::initializer_list<int> values);

// Little-endian words and entries, as the .tp file holds them.
std::string tp_file_bytes(std::uint16_t count, const std::vector<std::uint32_t>& entries);
std::uint16_t tp_file_count(const std::string& bytes);
std::vector<std::uint32_t> tp_file_entries(const std::string& bytes);

// The same for a wide .tp file, written byte by byte here: 0 0, "TPWIDE", the 64-bit count
// of `entries`, then each as 8 little-endian bytes. And the count and entries read back
// from one (the count as its header says it).
std::string wide_tp_file_bytes(const std::vector<std::uint64_t>& entries);
std::uint64_t wide_tp_file_count(const std::string& bytes);
std::vector<std::uint64_t> wide_tp_file_entries(const std::string& bytes);

// A scratch file holding `bytes`, gone when its descriptor is closed; and all the bytes
// of a descriptor's file.
int memory_file(const std::string& bytes);
std::string descriptor_bytes(int fd);
// What is left to read of a descriptor, a pipe's included: up to its end.
std::string bytes_to_end(int fd);
void close_descriptor(int fd);

// What the two above are made of, and memory_file, close_descriptor and the rest below:
// one source file per platform answers these. The next bytes of a descriptor into
// `chunk` (the count, 0 at the end, -1 on failure; a read a signal interrupts is made
// again), and its position put back at its start.
long read_chunk(int fd, char* chunk, std::size_t size);
bool rewind_descriptor(int fd);

// The local time zone of this process from now on, as TZ gives it: POSIX's form, which
// Windows' C runtime reads too ("UTC0", "EAS-14": hours west of UTC).
void set_time_zone(const char* zone);

// A stdio stream open for writing and reading on a scratch file of its own, gone when the
// stream is closed. (Under Wine, tmpfile gave no stream now and then while the unit
// tests ran in shards side by side: it picks a name and makes the file in two steps.)
std::FILE* scratch_stream();

// All that was written to a stdio stream opened with scratch_stream.
std::string stream_text(std::FILE* stream);
