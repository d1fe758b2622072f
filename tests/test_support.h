// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include "word_stream.h"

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

// A parameterised case's description as a test name: letters, digits and underscores.
std::string test_name(const std::string& description);

// Bytes from a list of values, for fixtures that are easier read in hexadecimal.
std::string bytes_of(std::initializer_list<int> values);

// Little-endian words and entries, as the .tp file holds them.
std::string tp_file_bytes(std::uint16_t count, const std::vector<std::uint32_t>& entries);
std::uint16_t tp_file_count(const std::string& bytes);
std::vector<std::uint32_t> tp_file_entries(const std::string& bytes);

// One run of a program as a user meets it: standard output through a pipe, standard
// error into a file, standard input from /dev/null unless a file is named.
struct program_run {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it, or 0
    std::string out;
    std::string err;
};

program_run run_program(const std::vector<std::string>& command,
                        const std::vector<std::string>& environment = {},
                        const std::string& input_path = "/dev/null", const std::string& directory = ".");

// A program started with an empty argument list, not even its name, as POSIX allows.
program_run run_program_without_arguments(const std::string& path);

// The environment that holds a program's clock still at `reading` (libfaketime).
std::vector<std::string> clock_standing_at(std::int64_t reading);

// Starts a program with standard output and error thrown away, for runs that are
// signalled or raced; wait_for gives its raw wait status.
pid_t start_quietly(const std::vector<std::string>& command);
int wait_for(pid_t pid);

// A file_ops whose n-th seek, read or write (counted from 1 since the last
// reset_faults) fails; 0 means never. The transfers otherwise go to the descriptor.
struct fault_plan {
    int failing_seek = 0;
    int failing_read = 0;
    int failing_write = 0;
};
void reset_faults(const fault_plan& plan);
extern const file_ops faulty_ops;

// An anonymous in-memory file holding `bytes`, positioned at 0.
int memory_file(const std::string& bytes);
std::string descriptor_bytes(int fd);

// All that was written to a stdio stream opened with tmpfile.
std::string stream_text(std::FILE* stream);
