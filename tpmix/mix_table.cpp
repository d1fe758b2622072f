// SPDX-License-Identifier: MIT
#include "mix_table.h"

#include <algorithm>
#include <optional>

#include "classic_generator.h"
#include "command_line.h"
#include "file_messages.h"
#include "files.h"
#include "open_file.h"
#include "replace_file.h"
#include "stop_requests.h"
#include "system_draws.h"
#include "tool_support.h"
#include "tp_format.h"
#include "uniform_draws.h"

namespace {

constexpr const char* usage_message = "Usage: tpmix <.tp file>\n";
constexpr const char* about_message
    = "Puts the table of a .tp file into a random order, in place.\n"
      "Options, before the file name (a command line of one argument is the file name):\n"
      "  --full       a full shuffle, in which every order of the entries can come out\n"
      "  --seed S     draws made from S (0 to 18446744073709551615) instead of the clock or\n"
      "               the system's random source: the same S, the same mix, on every host\n"
      "  --quiet, -q  nothing on standard output\n"
      "  --           the end of the options: the file name may begin with -\n"
      "  --help       this text, as the only argument\n"
      "  --version    the version, as the only argument\n";
constexpr const char* count_read_message = "read error: number of strings\n";
constexpr const char* table_read_message = "write error n1l\n";
constexpr const char* first_write_message = "write error n1h\n";
constexpr const char* second_write_message = "write error n2h\n";
constexpr const char* close_message = "write error on close\n";
constexpr const char* random_source_message = "read error: random source\n";
constexpr const char* progress_message = "exchanging #%d: %d and %d\n";
constexpr const char* finished_message = "hashing finished\n";

constexpr int status_usage = 1;
constexpr int status_read_write = 4;
constexpr int status_refused = 6;
constexpr int status_standard_output = 7;

constexpr int progress_interval = 100;

// All the memory a run uses, of the sizes the format bounds.
struct mix_memory {
    unsigned char table[max_tp_file_size];
    shuffle_room room;
};

int report(const char* message, std::FILE* err)
{
    std::fputs(message, err);
    return status_read_write;
}

bool put_entry(int fd, std::uint32_t position, const unsigned char* entry)
{
    return write_at(fd, entry, entry_size, position) == static_cast<long>(entry_size);
}

// The first entry goes into the second slot, then the second entry into the first: one
// write each. A write that fails is undone from the table in memory, which still holds
// both old values, so every entry stays in the file exactly once; only when a write-back
// fails too can one be lost. The table in memory follows the file.
int exchange_entries(int fd, std::span<unsigned char> table, std::uint16_t a, std::uint16_t b, std::FILE* err)
{
    const std::uint32_t position_a = entry_position(a);
    const std::uint32_t position_b = entry_position(b);
    unsigned char* const slot_a = &table[position_a];
    unsigned char* const slot_b = &table[position_b];
    if (!put_entry(fd, position_b, slot_a)) {
        put_entry(fd, position_b, slot_b);
        return report(first_write_message, err);
    }
    if (!put_entry(fd, position_a, slot_b)) {
        put_entry(fd, position_b, slot_b);
        put_entry(fd, position_a, slot_a);
        return report(second_write_message, err);
    }
    for (std::uint32_t k = 0; k < entry_size; ++k) {
        const unsigned char held = slot_a[k];
        slot_a[k] = slot_b[k];
        slot_b[k] = held;
    }
    return 0;
}

// What every exchange of a run needs: the file and its table, where progress goes (none
// with --quiet), and the stop request.
struct exchange_run {
    int fd;
    std::span<unsigned char> table;
    std::uint16_t count;
    std::FILE* shown;
    std::FILE* err;
    const stop_flag& stop;
};

// Before exchanges 1, 101, 201...
void show_progress(const exchange_run& run, int k, std::uint16_t a, std::uint16_t b)
{
    if (k % progress_interval == 0 && run.shown != nullptr)
        std::fprintf(run.shown, progress_message, k + 1, int{a}, int{b});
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

int mix_classically(const exchange_run& run, const mix_plan& plan, const clock_reading& clock)
{
    classic_generator generator;
    start_classic_generator(generator, plan, clock);
    const int exchanges = run.count / 2;
    for (int k = 0; k < exchanges && !stop_caught(run.stop); ++k) {
        const auto a = static_cast<std::uint16_t>(random_next(generator) % run.count);
        const auto b = static_cast<std::uint16_t>(random_next(generator) % run.count);
        show_progress(run, k, a, b);
        const int exchanged = exchange_entries(run.fd, run.table, a, b, run.err);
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

void exchange_in_memory(std::span<unsigned char> table, std::uint16_t a, std::uint16_t b)
{
    std::swap_ranges(&table[entry_position(a)], &table[entry_position(a) + entry_size],
                     &table[entry_position(b)]);
}

// Entry k is exchanged with one drawn from k to N - 1, for k from 0 to N - 2: each of
// the N! orders comes out in exactly one way, so all are equally likely. With `drawn`,
// the exchanges are made in the table in memory alone, and the entry drawn for exchange
// k is kept in drawn[k]; without, each is written to the file before the next.
int mix_fully(const exchange_run& run, const mix_plan& plan, std::uint16_t* drawn)
{
    shuffle_draws draws{plan.seeded, {plan.seed}, {}};
    for (int k = 0; k + 1 < int{run.count} && !stop_caught(run.stop); ++k) {
        const std::optional<std::uint64_t> offset
            = draw_below(static_cast<std::uint64_t>(run.count - k), draws);
        if (!offset)
            return report(random_source_message, run.err);
        const auto a = static_cast<std::uint16_t>(k);
        const auto b = static_cast<std::uint16_t>(k + static_cast<int>(*offset));
        show_progress(run, k, a, b);
        if (drawn != nullptr) {
            exchange_in_memory(run.table, a, b);
            drawn[k] = b;
            continue;
        }
        const int exchanged = exchange_entries(run.fd, run.table, a, b, run.err);
        if (exchanged != 0)
            return exchanged;
    }
    return 0;
}

// The new file could not take the old one's place: the table the file still holds gets
// the exchanges drawn, in place, each written before the next, as a classic mix's.
int exchange_in_place_after_all(const exchange_run& run, const std::uint16_t* drawn)
{
    const std::uint32_t first_entry = entry_position(0);
    const auto entry_bytes = static_cast<std::size_t>(tp_file_size(run.count) - first_entry);
    if (read_at(run.fd, run.table.data() + first_entry, entry_bytes, first_entry)
        != static_cast<long>(entry_bytes))
        return report(table_read_message, run.err);
    for (int k = 0; k + 1 < int{run.count} && !stop_caught(run.stop); ++k) {
        const int exchanged
            = exchange_entries(run.fd, run.table, static_cast<std::uint16_t>(k), drawn[k], run.err);
        if (exchanged != 0)
            return exchanged;
    }
    return 0;
}

bool write_whole_table(int fd, std::span<const unsigned char> table, std::uint16_t count)
{
    // At most the largest .tp file's 256 KiB.
    const auto size = static_cast<std::size_t>(tp_file_size(count));
    return write_at(fd, table.data(), size, 0) == static_cast<long>(size);
}

// The whole shuffle in memory, then the table written once into the new file, which takes
// the file's place. A stop request, or a random source that fails, leaves the file as it
// was; so does a new file that cannot take its place, before the same exchanges are made
// in place, as long as the name still leads to the file (a replacement that failed
// halfway on Windows can leave it under another name: nothing is written then).
int mix_fully_at_once(const exchange_run& run, const mix_plan& plan, const char* name, shuffle_room& room)
{
    const int drawn = mix_fully(run, plan, room.drawn);
    if (drawn != 0 || stop_caught(run.stop)) {
        abandon_replacement(room.new_file);
        return drawn;
    }
    int existing = run.fd;
    const replacement_end end = replace_with(
        room.new_file, existing, [&run](int fd) { return write_whole_table(fd, run.table, run.count); });
    if (end == replacement_end::in_place)
        return 0;
    if (!name_leads_to(name, run.fd))
        return report(close_message, run.err);
    return exchange_in_place_after_all(run, room.drawn);
}

// A new file only for a table that an exchange can change, and only one that has all the
// file has (start_replacement); else the exchanges go into the file itself.
int shuffle_fully(const exchange_run& run, const mix_plan& plan, const char* name, shuffle_room* room)
{
    if (room == nullptr || run.count < 2
        || start_replacement(name, run.fd, room->new_file) != replacement_start::created)
        return mix_fully(run, plan, nullptr);
    return mix_fully_at_once(run, plan, name, *room);
}

// The count, then the table, each read once: nothing is written before both are here.
int read_table(int fd, std::uint64_t file_size, std::span<unsigned char> table, const char* name,
               std::uint16_t& count, std::FILE* err)
{
    if (read_at(fd, table.data(), count_size, 0) != static_cast<long>(count_size))
        return report(count_read_message, err);
    count = count_value(table.data());
    if (file_size != tp_file_size(count)) {
        std::fprintf(err, size_mismatch_message, name);
        return status_refused;
    }
    const std::uint32_t first_entry = entry_position(0);
    // The size matched the count, so it is at most the largest .tp file's 256 KiB.
    const auto entry_bytes = static_cast<std::size_t>(file_size - first_entry);
    if (read_at(fd, table.data() + first_entry, entry_bytes, first_entry) != static_cast<long>(entry_bytes))
        return report(table_read_message, err);
    return 0;
}

// Every exchange is in the file already; this puts them on the storage device, once. A
// stop request ends the run here, with the table whole.
bool finish_file(int fd)
{
    const bool flushed = flush_to_device(fd);
    const bool closed = close_file(fd);
    if (stop_requested_now())
        end_by_stop_request();
    return flushed && closed;
}

}  // namespace

int mix_table(int fd, std::uint64_t file_size, std::span<unsigned char> table, const char* name,
              std::FILE* out, std::FILE* err, const mix_plan& plan, const clock_reading& clock,
              const stop_flag& stop, shuffle_room* room)
{
    std::uint16_t count = 0;
    const int status = read_table(fd, file_size, table, name, count, err);
    if (status != 0)
        return status;
    std::FILE* const shown = plan.quiet ? nullptr : out;
    if (shown != nullptr)
        std::fprintf(shown, total_message, int{count});
    const exchange_run run{fd, table, count, shown, err, stop};
    if (plan.kind == mix_kind::full)
        return shuffle_fully(run, plan, name, room);
    return mix_classically(run, plan, clock);
}

int run_tpmix(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
              const clock_reading& clock)
{
    // The largest table and the room for a full shuffle, fixed before the file is opened:
    // a memory limit stops the run from starting, never halfway.
    static mix_memory memory;
    const info_request request = requested_info(arguments);
    if (request != info_request::none)
        return print_info(request, usage_message, about_message, "tpmix", out, err, status_standard_output);
    mix_command command;
    const command_fault fault = parse_mix_command(arguments, command);
    if (fault.kind != command_fault_kind::none) {
        report_command_fault(fault, usage_message, err);
        return status_usage;
    }
    const char* const name = command.name;
    // A file that a standard stream writes is refused, since a line of the run would land
    // in the table.
    int fd = -1;
    int status = open_tp_file(name, file_use::update, status_refused, fd, err);
    if (status != 0)
        return status;
    hold_off_stop_requests();
    file_status file;
    const std::uint64_t file_size = status_of(fd, file) ? file.size : 0;
    status = mix_table(fd, file_size, memory.table, name, out, err, command.plan, clock, stop_request(),
                       &memory.room);
    const bool finished = finish_file(fd);
    if (status == 0 && !finished)
        status = report(close_message, err);
    if (status != 0 || command.plan.quiet)
        return status;
    // The table is complete and closed when this is written, so it is correct even when
    // the line is lost.
    std::fputs(finished_message, out);
    return standard_output_status(out, err, status_standard_output);
}
