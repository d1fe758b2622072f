// SPDX-License-Identifier: MIT
// Arbitrary bytes as a .tp file through tpmix's routine, with the clock held still or a seed: a file
// whose size does not match its count is left as it was, and a mix of one whose size does
// keeps its count, its size and every entry, in either layout.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fuzz_files.h"
#include "mix_table.h"
#include "tp_format.h"
#include "wide_format.h"

namespace {

std::vector<std::uint8_t> bytes_of(int fd)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
    if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    return bytes;
}

bool is_wide(const std::vector<std::uint8_t>& file)
{
    return shape_of_tp_file(file.size(), std::span(file.data(), std::min(file.size(), shape_bytes))).layout
        == tp_layout::wide;
}

std::vector<std::uint64_t> sorted_entries(const std::vector<std::uint8_t>& file)
{
    const tp_layout layout = is_wide(file) ? tp_layout::wide : tp_layout::classic;
    std::vector<std::uint64_t> entries;
    for (std::size_t at = static_cast<std::size_t>(entry_offset_in(layout, 0));
         at + entry_size_in(layout) <= file.size(); at += entry_size_in(layout))
        entries.push_back(entry_value_in(layout, &file[at]));
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The mix the last byte asks for, so that every kind of run meets arbitrary tables: the
// classic mix on the held clock or from a seed, or the full shuffle from a seed (never
// the system's random source, so that a finding can be run again). The byte belongs to
// the table too.
mix_plan plan_of(const std::uint8_t* data, std::size_t size)
{
    mix_plan plan;
    if (size == 0)
        return plan;
    const std::uint8_t last = data[size - 1];
    plan.kind = (last & 1U) != 0 ? mix_kind::full : mix_kind::classic;
    plan.seeded = plan.kind == mix_kind::full || (last & 2U) != 0;
    plan.seed = std::uint64_t{last} * 0x0101010101010101U;
    plan.quiet = (last & 4U) != 0;
    return plan;
}

int expected_status(const std::vector<std::uint8_t>& file)
{
    if (file.size() < count_size)
        return 4;
    return file.size() == tp_file_size(std::uint32_t{file[0]} | std::uint32_t{file[1]} << 8U) || is_wide(file)
        ? 0
        : 6;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* const discard = std::fopen("/dev/null", "w");
    const std::vector<std::uint8_t> before(data, data + size);
    const int fd = file_holding(data, size);

    static mix_room room;
    const std::atomic<int> stop{0};
    const int status = mix_table(
        {fd, size, "fuzz.tp", discard, discard}, plan_of(data, size), [] { return std::int64_t{1700000042}; },
        stop, room);
    const std::vector<std::uint8_t> after = bytes_of(fd);
    close(fd);

    if (status != expected_status(before) || after.size() != before.size())
        std::abort();
    if (status != 0 && after != before)
        std::abort();
    const std::size_t head = is_wide(before) ? shape_bytes : count_size;
    if (status == 0
        && (!std::equal(before.begin(), before.begin() + static_cast<long>(head), after.begin())
            || sorted_entries(after) != sorted_entries(before)))
        std::abort();
    return 0;
}
