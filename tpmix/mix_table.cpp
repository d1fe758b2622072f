// SPDX-License-Identifier: MIT
#include "mix_table.h"

#include <array>

#include "platform.h"
#include "tool_support.h"
#include "tp_format.h"

namespace {

constexpr const char* usage_message = "Usage: tpmix <.tp file>\n";
constexpr const char* about_message = "Puts the table of a .tp file into a random order, in place.\n";
constexpr const char* version_message = "tpmix (tptools) %s\n";
constexpr const char* open_message = ".tp file open error: %s\n";
constexpr const char* standard_stream_message = ".tp file is standard output or standard error: %s\n";
constexpr const char* count_read_message = "read error: number of strings\n";
constexpr const char* size_message = ".tp file size does not match its string count: %s\n";
constexpr const char* close_message = "write error on close\n";
constexpr const char* total_message = "total strings: %d\n";
constexpr const char* progress_message = "exchanging #%d: %d and %d\n";
constexpr const char* finished_message = "hashing finished\n";
constexpr const char* standard_output_message = "write error on standard output\n";

constexpr int status_usage = 1;
constexpr int status_open = 2;
constexpr int status_read_write = 4;
constexpr int status_seek = 5;
constexpr int status_refused = 6;
constexpr int status_standard_output = 7;

constexpr int progress_interval = 100;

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
    bool read = false;  // both words came from the file, so they can be written back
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
    const bool low = read_word(table, entry.low);
    const bool high = read_word(table, entry.high);
    entry.read = low && high;
    return 0;
}

enum class slot_write { done, seek_failed, low_word_failed, high_word_failed };

// Puts an entry into a slot and confirms that it reached the file: the flush is the
// transfer of the slot's last word, so its failure is that word's.
slot_write put_entry(word_stream& table, std::uint32_t position, const entry_words& entry)
{
    if (!seek_stream(table, position))
        return slot_write::seek_failed;
    if (!write_word(table, entry.low))
        return slot_write::low_word_failed;
    if (!write_word(table, entry.high) || !flush_stream(table))
        return slot_write::high_word_failed;
    return slot_write::done;
}

int report_slot_write(slot_write failure, const slot_messages& slot, std::FILE* err)
{
    if (failure == slot_write::seek_failed) {
        std::fputs(slot.seek_before_write, err);
        return status_seek;
    }
    std::fputs(failure == slot_write::low_word_failed ? slot.low_word_write : slot.high_word_write, err);
    return status_read_write;
}

// A best effort on the way out of a failed exchange: its own failure changes nothing of
// what is reported.
void write_back(word_stream& table, std::uint32_t position, const entry_words& entry)
{
    clear_stream_error(table);
    put_entry(table, position, entry);
}

// The second slot is written before the first. A write that fails is undone: the slots
// it may have reached get their old values back, so that every entry stays in the table
// exactly once. Only when a write-back fails too can the first entry end up in both
// slots and the second in neither.
int exchange_entries(word_stream& table, std::uint16_t a, std::uint16_t b, std::FILE* err)
{
    const std::uint32_t position_a = entry_position(a);
    const std::uint32_t position_b = entry_position(b);
    entry_words first;
    entry_words second;
    int status = read_slot(table, position_a, first_slot, first, err);
    if (status == 0)
        status = read_slot(table, position_b, second_slot, second, err);
    if (status != 0)
        return status;

    slot_write written = put_entry(table, position_b, first);
    if (written != slot_write::done) {
        // A write that failed at once on an earlier read error moved nothing; the words it
        // would restore are unknown then anyway.
        if (written != slot_write::seek_failed && first.read && second.read)
            write_back(table, position_b, second);
        return report_slot_write(written, second_slot, err);
    }
    written = put_entry(table, position_a, second);
    if (written != slot_write::done) {
        write_back(table, position_b, second);
        if (written != slot_write::seek_failed)
            write_back(table, position_a, first);
        return report_slot_write(written, first_slot, err);
    }
    return 0;
}

// A line that does not reach standard output is a failure of its own. A reader that
// went away ends the run by that request instead, as it would have a moment earlier.
int standard_output_status(std::FILE* out, std::FILE* err)
{
    if (output_complete(out))
        return 0;
    if (stop_request() != 0)
        end_by_stop_request();
    std::fputs(standard_output_message, err);
    return status_standard_output;
}

int print_info(info_request request, std::FILE* out, std::FILE* err)
{
    if (request == info_request::help)
        std::fprintf(out, "%s%s", usage_message, about_message);
    else
        std::fprintf(out, version_message, tools_version());
    return standard_output_status(out, err);
}

// The table is complete and closed when this runs, so it is correct even when the line
// is lost.
int report_finished(std::FILE* out, std::FILE* err)
{
    std::fputs(finished_message, out);
    return standard_output_status(out, err);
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
        return status_refused;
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
    return 0;
}

int run_tpmix(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
              const clock_reading& clock)
{
    const info_request request = requested_info(arguments);
    if (request != info_request::none)
        return print_info(request, out, err);
    if (arguments.size() != 1) {
        std::fputs(usage_message, err);
        return status_usage;
    }
    const char* const name = arguments[0];
    const int fd = open_for_update(name);
    if (fd < 0) {
        std::fprintf(err, open_message, name);
        return status_open;
    }
    if (is_standard_output_or_error(fd)) {
        close_file(fd);
        std::fprintf(err, standard_stream_message, name);
        return status_refused;
    }
    lock_exclusive(fd);
    hold_off_stop_requests();

    // One entry: each slot is read and written whole, as one positioned transfer.
    std::array<unsigned char, entry_size> buffer{};
    word_stream table = make_word_stream(fd, buffer);
    file_status file;
    const std::uint64_t file_size = status_of(fd, file) ? file.size : 0;
    int status = mix_table(table, file_size, name, out, err, clock, stop_request());
    const bool closed = close_file(fd);
    if (stop_request() != 0)
        end_by_stop_request();
    if (status == 0 && !closed)
        status = report_close_failure(err);
    if (status == 0)
        status = report_finished(out, err);
    return status;
}
