// SPDX-License-Identifier: MIT
#include "test_support.h"

#include "tp_format.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

scratch_dir::scratch_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tptest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

scratch_dir::~scratch_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool file_exists(const std::string& path)
{
    struct stat status { };
    return lstat(path.c_str(), &status) == 0;
}

std::string test_name(const std::string& description)
{
    std::string name;
    for (const char c : description)
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
    return name;
}

std::string bytes_of(std::initializer_list<int> values)
{
    std::string bytes;
    for (const int value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

std::string tp_file_bytes(std::uint16_t count, const std::vector<std::uint32_t>& entries)
{
    std::string bytes;
    bytes.push_back(static_cast<char>(count & 0xFF));
    bytes.push_back(static_cast<char>(count >> 8));
    for (const std::uint32_t entry : entries)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((entry >> shift) & 0xFF));
    return bytes;
}

std::uint16_t tp_file_count(const std::string& bytes)
{
    if (bytes.size() < 2)
        throw std::runtime_error("no count in a .tp file of " + std::to_string(bytes.size()) + " bytes");
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0])
                                      | static_cast<unsigned char>(bytes[1]) << 8);
}

std::vector<std::uint32_t> tp_file_entries(const std::string& bytes)
{
    std::vector<std::uint32_t> entries;
    entries.reserve(bytes.size() / 4);
    for (std::size_t at = count_size; at + entry_size <= bytes.size(); at += entry_size)
        entries.push_back(entry_value(reinterpret_cast<const unsigned char*>(&bytes[at])));
    return entries;
}

namespace {

std::string read_all(int fd)
{
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return bytes;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

std::vector<char*> argv_of(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    return argv;
}

struct child_setup {
    const std::vector<std::string>& environment;
    const std::string& input_path;
    const std::string& directory;
    bool without_arguments;
};

[[noreturn]] void exec_child(const std::vector<std::string>& command, const child_setup& setup, int out_write,
                             int err_fd)
{
    const int input = open(setup.input_path.c_str(), O_RDONLY);
    if (input < 0 || dup2(input, 0) < 0 || dup2(out_write, 1) < 0 || dup2(err_fd, 2) < 0
        || chdir(setup.directory.c_str()) != 0)
        _exit(127);
    for (const std::string& setting : setup.environment)
        putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv = argv_of(command);
    if (setup.without_arguments) {
        char* no_arguments[] = {nullptr};
        execve(argv[0], no_arguments, environ);
    }
    execvp(argv[0], argv.data());
    _exit(127);
}

program_run run_child(const std::vector<std::string>& command, const child_setup& setup)
{
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    FILE* err_file = std::tmpfile();
    const pid_t child = fork();
    if (child == 0)
        exec_child(command, setup, out_pipe[1], fileno(err_file));
    close(out_pipe[1]);
    program_run run;
    run.out = read_all(out_pipe[0]);
    close(out_pipe[0]);
    const int wait_status = wait_for(child);
    if (WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        run.signal = WTERMSIG(wait_status);
    lseek(fileno(err_file), 0, SEEK_SET);
    run.err = read_all(fileno(err_file));
    std::fclose(err_file);
    return run;
}

}  // namespace

program_run run_program(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                        const std::string& input_path, const std::string& directory)
{
    return run_child(command, {environment, input_path, directory, false});
}

program_run run_program_without_arguments(const std::string& path)
{
    return run_child({path}, {{}, "/dev/null", ".", true});
}

std::vector<std::string> clock_standing_at(std::int64_t reading)
{
    return {"LD_PRELOAD=" LIBFAKETIME_PATH, "FAKETIME_FMT=%s", "FAKETIME=" + std::to_string(reading)};
}

pid_t start_quietly(const std::vector<std::string>& command)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = argv_of(command);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + command[0]);
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    return status;
}

namespace {

fault_plan planned_faults;
int seeks_seen = 0;
int reads_seen = 0;
int writes_seen = 0;

bool faulty_seek(int fd, std::uint32_t position)
{
    return ++seeks_seen != planned_faults.failing_seek && descriptor_ops.seek(fd, position);
}

long faulty_read_at(int fd, unsigned char* bytes, std::size_t count, std::uint32_t position)
{
    if (++reads_seen == planned_faults.failing_read)
        return -1;
    return descriptor_ops.read_at(fd, bytes, count, position);
}

long faulty_write_at(int fd, const unsigned char* bytes, std::size_t count, std::uint32_t position)
{
    if (++writes_seen == planned_faults.failing_write)
        return -1;
    return descriptor_ops.write_at(fd, bytes, count, position);
}

}  // namespace

const file_ops faulty_ops = {faulty_seek, faulty_read_at, faulty_write_at};

void reset_faults(const fault_plan& plan)
{
    planned_faults = plan;
    seeks_seen = 0;
    reads_seen = 0;
    writes_seen = 0;
}

int memory_file(const std::string& bytes)
{
    const int fd = memfd_create("tptest", MFD_CLOEXEC);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())
        || lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("memfd failed");
    return fd;
}

std::string descriptor_bytes(int fd)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("lseek failed");
    return read_all(fd);
}

std::string stream_text(std::FILE* stream)
{
    std::fflush(stream);
    return descriptor_bytes(fileno(stream));
}
