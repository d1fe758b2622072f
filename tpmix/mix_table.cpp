// SPDX-License-Identifier: MIT
#include "mix_table.h"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_lock.h"
#include "tp_format.h"

namespace {

constexpr const char* usage_message = "Usage: tpmix <.tp file>\n";
constexpr const char* open_message = ".tp file open error: %s\n";
constexpr const char* count_read_message = "read error: number of strings\n";
constexpr const char* size_message = ".tp file size does not match its string count: %s\n";
constexpr const char* close_message = "write error on close\n";
constexpr const char* total_message = "total strings: %d\n";
constexpr const char* progress_message = "exchanging #%d: %d and %d\n";
constexpr const char* finished_message = "hashing finished\n";

constexpr int status_usage = 1;
constexpr int status_open = 2;
constexpr int status_read_write = 4;
constexpr int status_seek = 5;
constexpr int status_size = 6;

constexpr int progress_interval = 100;

// The signals a user or a shell sends to end a run; each is held off until the
// exchange under way is on disk.
constexpr std::array<int, 4> stopping_signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

volatile std::sig_atomic_t caught_signal = 0;

extern "C" void catch_signal(int number)
{
    caught_signal = number;
}

void hold_off_stopping_signals()
{
    struct sigaction action { };
    action.sa_handler = catch_signal;
    // No SA_RESTART: a progress line blocked on a full pipe gives way, and the run ends.
    // The file's own transfers retry on EINTR.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (const int number : stopping_signals)
        sigaction(number, &action, nullptr);
}

// As the signal's default action would have: standard output is not flushed, so a
// reader that went away cannot hold the run up.
[[noreturn]] void end_by_caught_signal()
{
    const int number = caught_signal;
    std::signal(number, SIG_DFL);
    std::raise(number);
    std::_Exit(128 + number);  // only if the signal did not end the process
}

int report_close_failure(std::FILE* err)
{
    std::fputs(close_message, err);
    return status_read_write;
}

struct slot_messages {
    const char* seek_before_read;
    const char* seek_before_write;
    const char* low_word_write;
    const char* high_word_write;
};

// The first entry's slot is read first and written last.
constexpr slot_messages first_slot
    = {"fseek() for .tp file failed:pos1 #1\n", "fseek() for .tp file failed:pos1 #2\n", "write error n2l\n",
       "write error n2h\n"};
constexpr slot_messages second_slot
    = {"fseek() for .tp file failed:pos2 #1\n", "fseek() for .tp file failed:pos2 #2\n", "write error n1l\n",
       "write error n1h\n"};

struct entry_words {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
};

// The reads are not tested: a read error leaves the error indicator set, and the
// write_word that follows reports it.
int read_slot(word_stream& table, std::uint32_t position, const slot_messages& slot, entry_words& entry,
              std::FILE* err)
{
    if (!seek_stream(table, position)) {
        std::fputs(slot.seek_before_read, err);
        return status_seek;
    }
    read_word(table, entry.low);
    read_word(table, entry.high);
    return 0;
}

// The flush is not tested either: a failure shows at the next write_word, in this
// exchange or the next, or at the end of the run.
int write_slot(word_stream& table, std::uint32_t position, const slot_messages& slot,
               const entry_words& entry, std::FILE* err)
{
    if (!seek_stream(table, position)) {
        std::fputs(slot.seek_before_write, err);
        return status_seek;
    }
    if (!write_word(table, entry.low)) {
        std::fputs(slot.low_word_write, err);
        return status_read_write;
    }
    if (!write_word(table, entry.high)) {
        std::fputs(slot.high_word_write, err);
        return status_read_write;
    }
    flush_stream(table);
    return 0;
}

// The second slot is written before the first: once it holds the first entry, a
// failure leaves that entry in both slots and the second entry only in the first.
int exchange_entries(word_stream& table, std::uint16_t a, std::uint16_t b, std::FILE* err)
{
    const std::uint32_t position_a = entry_position(a);
    const std::uint32_t position_b = entry_position(b);
    entry_words first;
    entry_words second;
    int status = read_slot(table, position_a, first_slot, first, err);
    if (status == 0)
        status = read_slot(table, position_b, second_slot, second, err);
    if (status == 0)
        status = write_slot(table, position_b, second_slot, first, err);
    if (status == 0)
        status = write_slot(table, position_a, first_slot, second, err);
    return status;
}

int open_table(const char* name)
{
    return open(name, O_RDWR | O_CLOEXEC);
}

std::uint64_t file_size_of(int fd)
{
    struct stat status { };
    return fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

}  // namespace

int mix_table(word_stream& table, std::uint64_t file_size, const char* name, std::FILE* out, std::FILE* err,
              const clock_reading& clock, const volatile std::sig_atomic_t& stop)
{
    std::uint16_t count = 0;
    if (!read_word(table, count)) {
        std::fputs(count_read_message, err);
        return status_read_write;
    }
    if (file_size != tp_file_size(count)) {
        std::fprintf(err, size_message, name);
        return status_size;
    }
    std::fprintf(out, total_message, int{count});

    random_source source;
    random_seed(source, static_cast<std::uint16_t>(clock()));
    random_warm_up(source, clock);

    const int exchanges = count / 2;
    for (int k = 0; k < exchanges && stop == 0; ++k) {
        const auto a = static_cast<std::uint16_t>(random_next(source) % count);
        const auto b = static_cast<std::uint16_t>(random_next(source) % count);
        if (k % progress_interval == 0)
            std::fprintf(out, progress_message, k + 1, int{a}, int{b});
        const int status = exchange_entries(table, a, b, err);
        if (status != 0)
            return status;
    }
    if (table.failed)
        return report_close_failure(err);
    return 0;
}

int run_tpmix(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
              const clock_reading& clock)
{
    if (arguments.size() != 1) {
        std::fputs(usage_message, err);
        return status_usage;
    }
    const char* const name = arguments[0];
    const int fd = open_table(name);
    if (fd < 0) {
        std::fprintf(err, open_message, name);
        return status_open;
    }
    lock_whole_file(fd);
    hold_off_stopping_signals();

    // One entry: each slot is read and written whole, as one positioned transfer.
    std::array<unsigned char, entry_size> buffer{};
    word_stream table = make_word_stream(fd, buffer);
    int status = mix_table(table, file_size_of(fd), name, out, err, clock, caught_signal);
    const bool closed = close(fd) == 0;
    if (caught_signal != 0)
        end_by_caught_signal();
    if (status == 0 && !closed)
        status = report_close_failure(err);
    if (status == 0)
        std::fputs(finished_message, out);
    return status;
}
