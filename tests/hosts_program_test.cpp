// SPDX-License-Identifier: MIT
// What every host must give the tools alike, 32-bit and big-endian ones included: texts
// past 4 GiB, and a clock past 2038 (and past 2106, beyond 32 unsigned bits). A 32-bit
// build with a 32-bit off_t could not open the text; one with a 32-bit time_t would seed
// every mix after 2038 from -1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "mix_model.h"
#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// Strings begin at 0, 1 GiB + 1, 3 GiB + 1 and 4 GiB - 1, the last offset a .tp file
// holds; that last string runs on to 5 GiB.
TEST(every_host, indexes_and_checks_a_text_of_5_gib)
{
    SKIP_HUGE_TEXT_UNDER_EMULATION;
    const scratch_dir dir;
    const std::string text = dir / "large";
    write_sparse_text(text, {gib, 3 * gib, 4 * gib - 2}, 5 * gib);

    const program_run build = run_program({tpbuild, text, dir / "large.tp"});
    EXPECT_EQ(build.status, 0);
    EXPECT_EQ(build.err, "");
    EXPECT_EQ(build.out, "total strings: 4\n");
    EXPECT_EQ(read_file(dir / "large.tp"),
              tp_file_bytes(4,
                            {0, static_cast<std::uint32_t>(gib + 1), static_cast<std::uint32_t>(3 * gib + 1),
                             0xFFFFFFFF}));

    const program_run check = run_program({tpcheck, text, dir / "large.tp"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.out, "index matches its text: total strings 4, out of text order 0\n");
}

// 2040-01-01 00:00:00 UTC: seed 0x7E80 (its low 16 bits), no draw discarded (it ends in
// 00); 37 seconds later, 37 discarded; and a day in 2106, past 2^32 seconds. A 32-bit
// time_t reads all three as -1.
constexpr std::int64_t year_2040 = 2208988800;
constexpr std::int64_t clocks_past_2038[] = {year_2040, year_2040 + 37, (std::int64_t{1} << 32) + 1234};

TEST(every_host, mixes_by_the_real_seconds_with_the_clock_past_2038)
{
    for (const std::int64_t clock : clocks_past_2038) {
        const scratch_dir dir;
        const std::string file = built_tp_file(dir, 1000);
        const mix_outcome expected = model_mix(tp_file_entries(read_file(file)), clock);

        const program_run run = run_program({tpmix, file}, clock_standing_at(clock));
        EXPECT_EQ(run.status, 0) << "at " << clock;
        EXPECT_EQ(run.err, "") << "at " << clock;
        EXPECT_EQ(run.out, expected.out + "hashing finished\n") << "at " << clock;
        EXPECT_EQ(read_file(file), tp_file_bytes(1000, expected.entries)) << "at " << clock;
    }
}

}  // namespace
