// SPDX-License-Identifier: MIT
#include "mix_table.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "classic_generator.h"
#include "command_line.h"
#include "file_messages.h"
#include "files.h"
#include "index_change.h"
#include "mix_statuses.h"
#include "open_file.h"
#include "stop_requests.h"
#include "system_draws.h"
#include "tool_support.h"
#include "tp_format.h"
#include "uniform_draws.h"
#include "wide_format.h"

namespace {

constexpr const char* usage_message = "Usage: tpmix <.tp file>\n";
constexpr const char* about_message = "Puts the table of a .tp file into a random order, in place.\n"
                                      "Options, before the file name (--seed=S is --seed S):\n";
constexpr const char* count_read_message = "read error: number of strings\n";
// A read of the table that fails: the classic tool tested none of its reads, so such a
// failure showed at the next write, the first of the exchange, under that write's name.
constexpr const char* table_read_message = "write error n1l\n";
constexpr const char* first_write_message = "write error n1h\n";
constexpr const char* second_write_message = "write error n2h\n";
constexpr const char* close_message = "write error on close\n";
constexpr const char* random_source_message = "read error: random source\n";
constexpr const char* progress_message = "exchanging #%llu: %llu and %llu\n";
constexpr const char* finished_message = "hashing finished\n";

constexpr int progress_interval = 100;

int report(const char* message, std::FILE* err)
{
    std::fputs(message, err);
    return mix_status::read_write;
}

bool put_entry(int fd, std::uint32_t position, const unsigned char* entry)
{
    return write_at(fd, entry, entry_size, position) == static_cast<long>(entry_size);
}

// The first entry goes into the second slot, then the second entry into the first: one
// write each. A write that fails is undone from the table in memory, which still holds
// both old values, so every entry stays in the file exactly once; only when a write-back
// fails too can one be lost, and `file_as_in_memory` then turns false. The table in memory
// follows the file.
int exchange_entries(int fd, std::span<unsigned char> table, std::uint16_t a, std::uint16_t b, std::FILE* err,
                     bool& file_as_in_memory)
{
    const std::uint32_t position_a = entry_position(a);
    const std::uint32_t position_b = entry_position(b);
    unsigned char* const slot_a = &table[position_a];
    unsigned char* const slot_b = &table[position_b];
    if (!put_entry(fd, position_b, slot_a)) {
        file_as_in_memory = put_entry(fd, position_b, slot_b);
        return report(first_write_message, err);
    }
    if (!put_entry(fd, position_a, slot_b)) {
        file_as_in_memory = put_entry(fd, position_b, slot_b) && put_entry(fd, position_a, slot_a);
        return report(second_write_message, err);
    }
    for (std::uint32_t k = 0; k < entry_size; ++k) {
        const unsigned char held = slot_a[k];
        slot_a[k] = slot_b[k];
        slot_b[k] = held;
    }
    return 0;
}

// What every exchange of a run needs: the file and its table (laid out as the file is,
// in either layout), where progress goes (none with --quiet), and the stop request.
struct exchange_run {
    int fd;
    std::span<unsigned char> table;
    tp_layout layout;
    std::uint64_t count;
    std::FILE* shown;
    std::FILE* err;
    const stop_flag& stop;
};

// Before exchanges 1, 101, 201...
void show_progress(const exchange_run& run, std::uint64_t k, std::uint64_t a, std::uint64_t b)
{
    if (k % progress_interval == 0 && run.shown != nullptr)
        std::fprintf(run.shown, progress_message, static_cast<unsigned long long>(k) + 1,
                     static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
}

// A seed stands for the clock reading: its low 16 bits seed the generator and the
// warm-up discards (seed mod 100) values.
void start_classic_generator(classic_generator& generator, const mix_plan& plan, const clock_reading& clock)
{
    if (plan.seeded) {
        random_seed(generator, static_cast<std::uint16_t>(plan.seed));
        random_warm_up_at(generator, plan.seed);
        return;
    }
    random_seed(generator, static_cast<std::uint16_t>(clock()));
    random_warm_up(generator, clock);
}

int mix_classically(const exchange_run& run, const mix_plan& plan, const clock_reading& clock,
                    bool& file_as_in_memory)
{
    classic_generator generator;
    start_classic_generator(generator, plan, clock);
    const auto count = static_cast<std::uint16_t>(run.count);  // a classic table's
    const int exchanges = count / 2;
    for (int k = 0; k < exchanges && !stop_caught(run.stop); ++k) {
        const auto a = static_cast<std::uint16_t>(random_next(generator) % count);
        const auto b = static_cast<std::uint16_t>(random_next(generator) % count);
        show_progress(run, static_cast<std::uint64_t>(k), a, b);
        const int exchanged = exchange_entries(run.fd, run.table, a, b, run.err, file_as_in_memory);
        if (exchanged != 0)
            return exchanged;
    }
    return 0;
}

// The draws of a full shuffle: SplitMix64 from the seed, or the system's random source,
// read in blocks into this object's memory.
struct shuffle_draws {
    bool seeded;
    splitmix64 generator;
    system_draws system;
};

std::optional<std::uint64_t> draw_below(std::uint64_t bound, shuffle_draws& draws)
{
    if (!draws.seeded)
        return system_draw_below(bound, draws.system);
    return bounded_draw(bound, [&draws] { return std::optional{splitmix64_next(draws.generator)}; });
}

void exchange_in_memory(const exchange_run& run, std::uint64_t a, std::uint64_t b)
{
    unsigned char* const slot_a = &run.table[static_cast<std::size_t>(entry_offset_in(run.layout, a))];
    unsigned char* const slot_b = &run.table[static_cast<std::size_t>(entry_offset_in(run.layout, b))];
    std::swap_ranges(slot_a, slot_a + entry_size_in(run.layout), slot_b);
}

// Entry k is exchanged with one drawn from k to N - 1, for k from 0 to N - 2, in the
// table in memory: each of the N! orders comes out in exactly one way, so all are
// equally likely. The same draws and exchanges in either layout.
int mix_fully(const exchange_run& run, const mix_plan& plan)
{
    shuffle_draws draws{plan.seeded, {plan.seed}, {}};
    for (std::uint64_t k = 0; k + 1 < run.count && !stop_caught(run.stop); ++k) {
        const std::optional<std::uint64_t> offset = draw_below(run.count - k, draws);
        if (!offset)
            return report(random_source_message, run.err);
        show_progress(run, k, k, k + *offset);
        exchange_in_memory(run, k, k + *offset);
    }
    return 0;
}

// Transfers of at most 1 GiB: what every system moves in one call.
constexpr std::size_t largest_transfer = std::size_t{1} << 30U;

// The whole table at the start of the file: one write for any classic table (at most
// 256 KiB), a few for a wide one.
bool write_whole_table(int fd, std::span<const unsigned char> table)
{
    for (std::size_t done = 0; done < table.size();) {
        const std::size_t part = std::min(table.size() - done, largest_transfer);
        if (write_at(fd, table.data() + done, part, done) != static_cast<long>(part))
            return false;
        done += part;
    }
    return true;
}

bool read_whole(int fd, std::span<unsigned char> bytes, std::uint64_t position)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t part = std::min(bytes.size() - done, largest_transfer);
        if (read_at(fd, bytes.data() + done, part, position + done) != static_cast<long>(part))
            return false;
        done += part;
    }
    return true;
}

// Every write of a mix goes through one journalled change of the file (index_change.h):
// a run killed at any moment leaves the old table or the new one. The table as read is
// the journal's, and what a mix that fails puts back.
// A wide table, which no fixed room holds, keeps no copy: its journal copies the old
// table within the file, a block of `room` at a time.
struct journalled_mix {
    const exchange_run& run;
    std::span<const unsigned char> saved;
    std::span<unsigned char> room;
    index_change change;
};

int begin_mix(journalled_mix& mix)
{
    const std::uint64_t size = mix.run.table.size();
    return begin_index_change(mix.change, mix.run.fd, size, size, mix.saved, false, mix.room)
        ? 0
        : report(first_write_message, mix.run.err);
}

// A mix that stopped with the file as the table in memory is (its earlier exchanges
// whole) keeps them; one that did not, or whose end cannot be made, gets the old table
// back. Where even that fails, the journal stays, and the next run puts the old table back.
int end_mix(journalled_mix& mix, int status, bool file_as_in_memory)
{
    if (status == 0 || file_as_in_memory) {
        if (finish_index_change(mix.change))
            return status;
        if (status == 0)
            status = report(close_message, mix.run.err);
    }
    undo_index_change(mix.change, mix.saved);
    return status;
}

// The whole shuffle in memory, then the table written once. A stop request, or a random
// source that fails, leaves the file as it was, and no journal is written.
int shuffle_fully(journalled_mix& mix, const mix_plan& plan)
{
    const int drawn = mix_fully(mix.run, plan);
    if (drawn != 0 || stop_caught(mix.run.stop))
        return drawn;
    int status = begin_mix(mix);
    if (status != 0)
        return status;
    if (!write_whole_table(mix.run.fd, mix.run.table))
        status = report(first_write_message, mix.run.err);
    return end_mix(mix, status, false);
}

int mix_in_journal(journalled_mix& mix, const mix_plan& plan, const clock_reading& clock)
{
    int status = begin_mix(mix);
    if (status != 0)
        return status;
    bool file_as_in_memory = true;
    status = mix_classically(mix.run, plan, clock, file_as_in_memory);
    return end_mix(mix, status, file_as_in_memory);
}

// The table a run mixes: the classic room, or memory asked for a wide table.
struct mix_table_memory {
    std::span<unsigned char> table;
    tp_layout layout = tp_layout::neither;
    std::uint64_t count = 0;
    std::unique_ptr<unsigned char[]> wide;
};

// A wide table's memory, asked for before anything of the file is read beyond its first
// bytes and before anything is written: a table the machine cannot hold is refused at the
// start, never halfway. False for a size the host cannot even count.
bool ask_for_wide_table(mix_table_memory& memory, std::uint64_t size)
{
    if (size > SIZE_MAX)
        return false;
    memory.wide.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    memory.table = {memory.wide.get(), static_cast<std::size_t>(size)};
    return memory.wide != nullptr;
}

// The count (and a wide file's header), then the table, each read once: nothing is
// written before both are here. A classic table goes into the room, a wide one into
// memory asked for it.
int read_table(int fd, std::uint64_t file_size, mix_room& room, const char* name, mix_table_memory& memory,
               std::FILE* err)
{
    const long head = read_at(fd, room.table, shape_bytes, 0);
    if (head < static_cast<long>(count_size))
        return report(count_read_message, err);
    // A classic table of no entries (two bytes, a count of 0) is mixed as ever: nothing
    // to exchange.
    const std::uint16_t classic_count = count_value(room.table);
    const tp_shape shape = file_size == tp_file_size(classic_count)
        ? tp_shape{tp_layout::classic, classic_count}
        : shape_of_tp_file(file_size,
                           std::span<const unsigned char>(room.table, static_cast<std::size_t>(head)));
    if (shape.layout == tp_layout::neither) {
        std::fprintf(err, size_mismatch_message, name);
        return mix_status::refused;
    }
    memory.layout = shape.layout;
    memory.count = shape.count;
    if (shape.layout == tp_layout::wide && !ask_for_wide_table(memory, file_size)) {
        std::fprintf(err, table_memory_message, static_cast<unsigned long long>(file_size));
        return mix_status::refused;
    }
    if (shape.layout == tp_layout::classic)
        // The size matched the count, so it is at most the largest .tp file's 256 KiB.
        memory.table = {room.table, static_cast<std::size_t>(file_size)};
    else
        std::copy_n(room.table, shape_bytes, memory.table.data());
    const std::uint64_t first_entry = entry_offset_in(shape.layout, 0);
    if (!read_whole(fd, memory.table.subspan(static_cast<std::size_t>(first_entry)), first_entry))
        return report(table_read_message, err);
    return 0;
}

// Every exchange is in the file and on the storage device already (finish_index_change).
// A stop request ends the run here, with the table whole.
bool finish_file(int fd)
{
    const bool closed = close_file(fd);
    if (stop_requested_now())
        end_by_stop_request();
    return closed;
}

// What a killed run left of its change is settled first, under the lock: the old table
// back in the file. A file a build made and never finished holds no index yet.
int settle_table(int fd, const char* name, mix_room& room, std::FILE* err)
{
    const settle_end settled = settle_index(fd, room.saved);
    if (settled == settle_end::no_index) {
        note_refusal(refusal::no_index);
        report_open_error(err, tp_open_message, name);
        return mix_status::tp_open;
    }
    return settled == settle_end::failed ? report(table_read_message, err) : 0;
}

}  // namespace

int mix_table(const mix_files& files, const mix_plan& plan, const clock_reading& clock, const stop_flag& stop,
              mix_room& room)
{
    const int fd = files.fd;
    std::FILE* const err = files.err;
    mix_table_memory memory;
    const int status = read_table(fd, files.size, room, files.name, memory, err);
    if (status != 0)
        return status;
    std::FILE* const shown = plan.quiet ? nullptr : files.out;
    if (shown != nullptr)
        std::fprintf(shown, total_message, static_cast<unsigned long long>(memory.count));
    // No exchange can change a table of fewer than two entries: nothing is written.
    if (memory.count < 2)
        return 0;
    const bool wide = memory.layout == tp_layout::wide;
    if (!wide)
        std::copy_n(room.table, memory.table.size(), room.saved);
    const exchange_run run{fd, memory.table, memory.layout, memory.count, shown, err, stop};
    const std::span<const unsigned char> saved(room.saved, wide ? 0 : memory.table.size());
    journalled_mix mix{run, saved, room.saved, {}};
    // The classic draws reach only the entries below 32,768: a wide table, whatever its
    // count, gets the whole shuffle, with the draws and exchanges of --full.
    if (plan.kind == mix_kind::full || wide)
        return shuffle_fully(mix, plan);
    return mix_in_journal(mix, plan, clock);
}

int run_tpmix(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
              const clock_reading& clock)
{
    // The largest table and the room for a full shuffle, fixed before the file is opened:
    // a memory limit stops the run from starting, never halfway.
    static mix_room memory;
    static const tool_info info{"tpmix",
                                usage_message,
                                about_message,
                                mix_option_forms,
                                "the end of the options: the file name may begin with -",
                                mix_status::usage,
                                mix_status::standard_output};
    mix_command command;
    const auto read
        = [&command](std::span<const char* const> words) { return parse_mix_command(words, command); };
    if (const std::optional<int> ended = begin_run(arguments, info, read, out, err))
        return *ended;
    const char* const name = command.name;
    // A file that a standard stream writes is refused, since a line of the run would land
    // in the table.
    int fd = -1;
    int status = open_tp_file(name, file_use::update, {mix_status::tp_open, mix_status::refused}, fd, err);
    if (status != 0)
        return status;
    hold_off_stop_requests();
    status = settle_table(fd, name, memory, err);
    file_status file;
    const std::uint64_t file_size = status_of(fd, file) ? file.size : 0;
    if (status == 0)
        status = mix_table({fd, file_size, name, out, err}, command.plan, clock, stop_request(), memory);
    const bool finished = finish_file(fd);
    if (status == 0 && !finished)
        status = report(close_message, err);
    if (status != 0 || command.plan.quiet)
        return status;
    // The table is complete and closed when this is written, so it is correct even when
    // the line is lost.
    std::fputs(finished_message, out);
    return standard_output_status(out, err, mix_status::standard_output);
}
