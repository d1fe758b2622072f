// SPDX-License-Identifier: MIT
// The journal an index file carries while it changes (journal.h), and the change made
// through it on a real file (index_change.h): what a run killed at any step leaves is read,
// and settled, as the old index byte for byte.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "index_change.h"
#include "journal.h"
#include "test_support.h"
#include "tp_format.h"
#include "wide_format.h"

namespace {

// --- The journal's layout ------------------------------------------------------------

struct journal_layout_case {
    std::uint64_t old_size;
    std::uint64_t new_size;
    bool made_by_run;
    std::uint64_t saved_position;
    std::uint64_t saved_length;
    std::uint64_t trailer_position;
};

// Worked out by hand from journal.h: the saved bytes on the first 8-byte boundary past
// both contents, the trailer on the first 64-byte boundary past the saved bytes.
const journal_layout_case journal_layouts[] = {
    {0, 0, false, 0, 0, 0},
    {2, 2, false, 8, 2, 64},
    {14, 18, false, 24, 14, 64},
    {18, 14, false, 24, 14, 64},
    {0, 14, true, 16, 0, 64},
    {56, 56, false, 56, 56, 128},
    {64, 64, false, 64, 64, 128},
    {6, 262142, false, 262144, 6, 262208},
    {262142, 6, false, 262144, 6, 262208},
    {262142, 262142, false, 262144, 262142, 524288},
};

TEST(journal_plan, puts_the_saved_bytes_and_the_trailer_past_both_indexes)
{
    for (const journal_layout_case& c : journal_layouts) {
        const std::string where = std::to_string(c.old_size) + " to " + std::to_string(c.new_size)
            + (c.made_by_run ? ", made by the run" : "");
        const journal_plan plan = plan_journal(c.old_size, c.new_size, c.made_by_run);
        EXPECT_EQ(plan.old_size, c.old_size) << where;
        EXPECT_EQ(plan.new_size, c.new_size) << where;
        EXPECT_EQ(plan.made_by_run, c.made_by_run) << where;
        EXPECT_EQ(plan.saved_position, c.saved_position) << where;
        EXPECT_EQ(plan.saved_length, c.saved_length) << where;
        EXPECT_EQ(plan.trailer_position, c.trailer_position) << where;
        EXPECT_EQ(plan.journalled_size(), c.trailer_position + journal_trailer_size) << where;
    }
}

// Over every pair of index sizes on a grid: nothing of the journal overlaps either index,
// the trailer starts a 64-byte block of its own, and no byte is wasted beyond alignment.
TEST(journal_plan, never_overlaps_either_index_and_ends_on_a_64_byte_boundary)
{
    std::vector<std::uint64_t> sizes;
    for (std::uint32_t count = 0; count <= 70; ++count)
        sizes.push_back(tp_file_size(count));
    for (const std::uint32_t count : {1000U, 16384U, 65534U, 65535U})
        sizes.push_back(tp_file_size(count));
    for (const std::uint64_t old_size : sizes)
        for (const std::uint64_t new_size : sizes) {
            const std::string where = std::to_string(old_size) + " to " + std::to_string(new_size);
            const journal_plan plan = plan_journal(old_size, new_size, false);
            ASSERT_GE(plan.saved_position, std::max(old_size, new_size)) << where;
            ASSERT_LT(plan.saved_position, std::max(old_size, new_size) + 8) << where;
            ASSERT_EQ(plan.saved_position % 8, 0U) << where;
            ASSERT_EQ(plan.saved_length, std::min(old_size, new_size)) << where;
            ASSERT_GE(plan.trailer_position, plan.saved_position + plan.saved_length) << where;
            ASSERT_LT(plan.trailer_position, plan.saved_position + plan.saved_length + 64) << where;
            ASSERT_EQ(plan.trailer_position % 64, 0U) << where;
            // So a journalled file is a multiple of 64 bytes long, and no classic .tp file (2 + 4N) is.
            ASSERT_EQ(plan.journalled_size() % 64, 0U) << where;
        }
}

// --- The trailer ---------------------------------------------------------------------

using journal_trailer_bytes = std::vector<unsigned char>;

journal_trailer_bytes trailer_of(const journal_plan& plan)
{
    journal_trailer_bytes bytes(journal_trailer_size);
    encode_trailer(plan, std::span<unsigned char, journal_trailer_size>(bytes.data(), journal_trailer_size));
    return bytes;
}

std::optional<journal_plan> decoded(const journal_trailer_bytes& bytes, std::uint64_t file_size)
{
    return decode_trailer(
        std::span<const unsigned char, journal_trailer_size>(bytes.data(), journal_trailer_size), file_size);
}

void put_little_endian(journal_trailer_bytes& bytes, std::size_t at, std::uint64_t value, int width)
{
    for (int k = 0; k < width; ++k)
        bytes[at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(value >> (8 * k));
}

// The trailer's own checksum made again after a field was changed, as a run of another
// build could have written it: what is refused then is refused for the field, not for a
// checksum that no longer matches.
void reseal(journal_trailer_bytes& bytes)
{
    const std::uint64_t sum = journal_checksum(std::span<const unsigned char>(bytes.data(), 56));
    put_little_endian(bytes, 56, sum, 8);
}

journal_plan sample_plan(std::uint64_t old_size, std::uint64_t new_size, bool made_by_run)
{
    journal_plan plan = plan_journal(old_size, new_size, made_by_run);
    plan.saved_checksum = 0x0123'4567'89AB'CDEFU ^ old_size;
    plan.permissions = 06755;
    return plan;
}

TEST(journal_trailer, gives_back_the_plan_it_was_written_from)
{
    for (const journal_layout_case& c : journal_layouts) {
        const std::string where = std::to_string(c.old_size) + " to " + std::to_string(c.new_size);
        const journal_plan plan = sample_plan(c.old_size, c.new_size, c.made_by_run);
        const journal_trailer_bytes bytes = trailer_of(plan);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "TPJRNL01") << where;
        const std::optional<journal_plan> back = decoded(bytes, plan.journalled_size());
        ASSERT_TRUE(back.has_value()) << where;
        EXPECT_EQ(back->old_size, plan.old_size) << where;
        EXPECT_EQ(back->new_size, plan.new_size) << where;
        EXPECT_EQ(back->saved_position, plan.saved_position) << where;
        EXPECT_EQ(back->saved_length, plan.saved_length) << where;
        EXPECT_EQ(back->saved_checksum, plan.saved_checksum) << where;
        EXPECT_EQ(back->made_by_run, plan.made_by_run) << where;
        EXPECT_EQ(back->permissions, plan.permissions) << where;
        EXPECT_EQ(back->trailer_position, plan.trailer_position) << where;
    }
}

TEST(journal_trailer, is_refused_in_a_file_of_another_size)
{
    const journal_plan plan = sample_plan(14, 18, false);
    const journal_trailer_bytes bytes = trailer_of(plan);
    const std::uint64_t size = plan.journalled_size();
    for (const std::uint64_t other : {std::uint64_t{0}, size - 64, size - 8, size - 1, size + 1, size + 8,
                                      size + 64, tp_file_size(31), tp_file_size(32)})
        EXPECT_FALSE(decoded(bytes, other).has_value()) << other;
}

TEST(journal_trailer, is_refused_with_any_bit_flipped)
{
    const journal_plan plan = sample_plan(262142, 262142, false);
    const journal_trailer_bytes bytes = trailer_of(plan);
    for (std::size_t at = 0; at < journal_trailer_size; ++at)
        for (int bit = 0; bit < 8; ++bit) {
            journal_trailer_bytes flipped = bytes;
            flipped[at] = static_cast<unsigned char>(flipped[at] ^ (1U << bit));
            EXPECT_FALSE(decoded(flipped, plan.journalled_size()).has_value())
                << "byte " << at << ", bit " << bit;
        }
}

// What a reseal with nothing changed gives is a trailer like any other: the cases below
// are refused for what they change.
TEST(journal_trailer, resealed_unchanged_is_still_taken)
{
    const journal_plan plan = sample_plan(18, 14, false);
    journal_trailer_bytes bytes = trailer_of(plan);
    reseal(bytes);
    EXPECT_TRUE(decoded(bytes, plan.journalled_size()).has_value());
}

struct trailer_forgery {
    const char* what;
    std::size_t at;
    std::uint64_t value;
    int width;
};

TEST(journal_trailer, is_refused_with_a_field_that_is_not_its_own_even_resealed)
{
    const journal_plan plan = sample_plan(18, 14, false);
    std::uint64_t signature = 0;
    std::memcpy(&signature, "TPJRNL02", 8);
    std::uint64_t lower_case = 0;
    std::memcpy(&lower_case, "tpjrnl01", 8);
    const trailer_forgery forgeries[] = {
        {"another version of the signature", 0, signature, 8},
        {"the signature in lower case", 0, lower_case, 8},
        {"no signature", 0, 0, 8},
        {"saved bytes elsewhere", 24, plan.saved_position + 8, 8},
        {"more saved bytes than the sizes give", 32, plan.saved_length + 1, 8},
        {"no saved bytes", 32, 0, 8},
        {"an unknown flag", 48, 2, 4},
        {"the highest flag", 48, 0x8000'0000U, 4},
    };
    for (const trailer_forgery& f : forgeries) {
        journal_trailer_bytes bytes = trailer_of(plan);
        put_little_endian(bytes, f.at, f.value, f.width);
        reseal(bytes);
        EXPECT_FALSE(decoded(bytes, plan.journalled_size()).has_value()) << f.what;
    }
}

// The trailer's length is a multiple of 64 and any journalled file's too: a classic .tp
// file, 2 + 4N bytes, is never taken for one, whatever its last 64 bytes hold.
TEST(journal_trailer, is_never_taken_in_a_file_the_size_of_an_index)
{
    const journal_trailer_bytes bytes = trailer_of(sample_plan(14, 18, false));
    for (std::uint32_t count = 16; count <= max_strings; ++count)
        ASSERT_FALSE(decoded(bytes, tp_file_size(count)).has_value()) << count;
}

// --- The old index a journal gives ---------------------------------------------------

std::vector<unsigned char> bytes_from(const std::string& text)
{
    return {text.begin(), text.end()};
}

journal_plan plan_saving(const std::vector<unsigned char>& old_index, std::uint64_t new_size,
                         bool made_by_run)
{
    journal_plan plan = plan_journal(old_index.size(), new_size, made_by_run);
    const auto kept = static_cast<std::size_t>(plan.saved_length);
    plan.saved_checksum = journal_checksum(std::span<const unsigned char>(old_index.data(), kept));
    return plan;
}

TEST(journal_old_index, is_the_saved_bytes_when_they_match_their_checksum)
{
    const std::vector<unsigned char> old_index = bytes_from(tp_file_bytes(3, {0, 4, 8}));
    const journal_plan plan = plan_saving(old_index, tp_file_size(5), false);
    EXPECT_EQ(old_index_of(plan, old_index), journalled_index::saved_then_file);
}

TEST(journal_old_index, is_the_file_as_it_was_when_the_saved_bytes_are_torn)
{
    const std::vector<unsigned char> old_index = bytes_from(tp_file_bytes(5, {0, 4, 8, 12, 16}));
    const journal_plan plan = plan_saving(old_index, tp_file_size(3), false);
    const auto kept = static_cast<std::size_t>(plan.saved_length);
    const std::vector<unsigned char> saved(old_index.begin(), old_index.begin() + static_cast<long>(kept));
    for (std::size_t at = 0; at < kept; ++at) {
        std::vector<unsigned char> torn = saved;
        torn[at] = static_cast<unsigned char>(torn[at] ^ 0x01U);
        EXPECT_EQ(old_index_of(plan, torn), journalled_index::file_as_it_was) << "byte " << at;
    }
    // Half written, the rest still the hole the trailer's write left.
    std::vector<unsigned char> half = saved;
    std::fill(half.begin() + static_cast<long>(kept / 2), half.end(), 0);
    EXPECT_EQ(old_index_of(plan, half), journalled_index::file_as_it_was);
    EXPECT_EQ(old_index_of(plan, std::span<const unsigned char>(saved.data(), kept - 1)),
              journalled_index::file_as_it_was);
    EXPECT_EQ(old_index_of(plan, std::vector<unsigned char>(kept, 0)), journalled_index::file_as_it_was);
}

TEST(journal_old_index, is_none_for_a_file_the_run_made)
{
    const journal_plan plan = plan_saving({}, tp_file_size(3), true);
    EXPECT_EQ(old_index_of(plan, {}), journalled_index::none);
    const std::vector<unsigned char> anything = bytes_from(tp_file_bytes(3, {0, 4, 8}));
    EXPECT_EQ(old_index_of(plan, anything), journalled_index::none);
}

TEST(journal_checksum, tells_apart_every_byte_changed_and_every_length)
{
    const std::vector<unsigned char> bytes
        = bytes_from(tp_file_bytes(15, {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56}));
    const std::uint64_t sum = journal_checksum(bytes);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::vector<unsigned char> changed = bytes;
        changed[at] = static_cast<unsigned char>(changed[at] + 1);
        EXPECT_NE(journal_checksum(changed), sum) << at;
    }
    // A copy cut short, or lengthened by zeros, as a torn write leaves it.
    for (std::size_t length = 0; length < bytes.size(); ++length)
        EXPECT_NE(journal_checksum(std::span<const unsigned char>(bytes.data(), length)), sum) << length;
    std::vector<unsigned char> longer = bytes;
    longer.push_back(0);
    EXPECT_NE(journal_checksum(longer), sum);
}

// --- A change of a real file ---------------------------------------------------------

// An index of `count` entries whose values differ from those of another count.
std::string journal_index(std::uint32_t count, std::uint32_t base)
{
    std::vector<std::uint32_t> entries(count);
    for (std::uint32_t k = 0; k < count; ++k)
        entries[k] = base + 0x0101'0101U * (k + 1);
    return tp_file_bytes(static_cast<std::uint16_t>(count), entries);
}

// A scratch file holding `bytes`, open for reading and writing as a tool opens an index.
struct journal_scratch_file {
    scratch_dir dir;
    std::string name;
    int fd = -1;
    explicit journal_scratch_file(const std::string& bytes)
        : name(dir / "x.tp")
    {
        write_file(name, bytes);
        fd = open_for_update(name.c_str());
    }
    ~journal_scratch_file()
    {
        if (fd >= 0)
            close_file(fd);
    }
    journal_scratch_file(const journal_scratch_file&) = delete;
    journal_scratch_file& operator=(const journal_scratch_file&) = delete;
};

// Room for the largest index, as every tool keeps it.
std::vector<unsigned char>& journal_room()
{
    static std::vector<unsigned char> room(static_cast<std::size_t>(max_tp_file_size));
    return room;
}

// What a run that only reads sees in the file: the index, or how it ended.
struct settled_view {
    settled_read end;
    std::string bytes;
};

settled_view read_as_a_reader(int fd)
{
    std::vector<unsigned char>& room = journal_room();
    std::size_t length = 0;
    const settled_read end = read_settled_index(fd, room, length);
    return {end, std::string(room.begin(), room.begin() + static_cast<long>(length))};
}

bool begin_change_of(index_change& change, int fd, const std::string& old_index, const std::string& new_index,
                     bool made_by_run = false)
{
    const std::vector<unsigned char> saved
        = bytes_from(old_index.substr(0, std::min(old_index.size(), new_index.size())));
    return begin_index_change(change, fd, old_index.size(), new_index.size(), saved, made_by_run);
}

bool write_bytes_at(int fd, const std::string& bytes, std::uint64_t position)
{
    return bytes.empty()
        || write_at(fd, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), position)
        == static_cast<long>(bytes.size());
}

struct change_case {
    std::uint32_t old_count;
    std::uint32_t new_count;
};

// Growing, shrinking, the same size (a mix), from and to the smallest and the largest.
const change_case journal_changes[] = {
    {3, 5}, {5, 3}, {4, 4}, {0, 3}, {1, 65535}, {65535, 2}, {65535, 65535},
};

std::string change_name(const change_case& c)
{
    return std::to_string(c.old_count) + " entries to " + std::to_string(c.new_count);
}

// Begun, then the new index written not at all, half, or whole, and the run killed
// before it cut the journal off: a reader sees the old index without writing a byte, and
// a run that may write puts it back, byte for byte and at its own size.
TEST(index_change, a_change_never_finished_reads_and_settles_as_the_old_index)
{
    for (const change_case& c : journal_changes)
        for (const int written_halves : {0, 1, 2}) {
            const std::string where
                = change_name(c) + ", " + std::to_string(written_halves) + " halves written";
            const std::string old_index = journal_index(c.old_count, 0x10);
            const std::string new_index = journal_index(c.new_count, 0x20);
            journal_scratch_file file(old_index);
            ASSERT_GE(file.fd, 0) << where;
            index_change change;
            ASSERT_TRUE(begin_change_of(change, file.fd, old_index, new_index)) << where;
            const std::string journalled = read_file(file.name);
            ASSERT_EQ(journalled.size(), change.plan.journalled_size()) << where;
            EXPECT_EQ(journalled.substr(0, old_index.size()), old_index) << where;
            const std::size_t written = new_index.size() * static_cast<std::size_t>(written_halves) / 2;
            ASSERT_TRUE(write_bytes_at(file.fd, new_index.substr(0, written), 0)) << where;
            const std::string left = read_file(file.name);

            const settled_view seen = read_as_a_reader(file.fd);
            EXPECT_EQ(seen.end, settled_read::read) << where;
            EXPECT_EQ(seen.bytes, old_index) << where;
            EXPECT_EQ(read_file(file.name), left) << where << ": a reader wrote";

            EXPECT_EQ(settle_index(file.fd, journal_room()), settle_end::put_back) << where;
            EXPECT_EQ(read_file(file.name), old_index) << where;
            EXPECT_EQ(settle_index(file.fd, journal_room()), settle_end::nothing_left) << where;
            EXPECT_EQ(read_file(file.name), old_index) << where;
        }
}

TEST(index_change, a_finished_change_leaves_exactly_the_new_index)
{
    for (const change_case& c : journal_changes) {
        const std::string old_index = journal_index(c.old_count, 0x10);
        const std::string new_index = journal_index(c.new_count, 0x20);
        journal_scratch_file file(old_index);
        ASSERT_GE(file.fd, 0) << change_name(c);
        index_change change;
        ASSERT_TRUE(begin_change_of(change, file.fd, old_index, new_index)) << change_name(c);
        ASSERT_TRUE(write_bytes_at(file.fd, new_index, 0)) << change_name(c);
        ASSERT_TRUE(finish_index_change(change)) << change_name(c);
        EXPECT_EQ(read_file(file.name), new_index) << change_name(c);
        const settled_view seen = read_as_a_reader(file.fd);
        EXPECT_EQ(seen.end, settled_read::read) << change_name(c);
        EXPECT_EQ(seen.bytes, new_index) << change_name(c);
        EXPECT_EQ(settle_index(file.fd, journal_room()), settle_end::nothing_left) << change_name(c);
        EXPECT_EQ(read_file(file.name), new_index) << change_name(c);
    }
}

TEST(index_change, an_undone_change_leaves_exactly_the_old_index)
{
    for (const change_case& c : journal_changes) {
        const std::string old_index = journal_index(c.old_count, 0x10);
        const std::string new_index = journal_index(c.new_count, 0x20);
        journal_scratch_file file(old_index);
        ASSERT_GE(file.fd, 0) << change_name(c);
        index_change change;
        ASSERT_TRUE(begin_change_of(change, file.fd, old_index, new_index)) << change_name(c);
        ASSERT_TRUE(write_bytes_at(file.fd, new_index.substr(0, new_index.size() / 2 + 1), 0))
            << change_name(c);
        const std::vector<unsigned char> saved
            = bytes_from(old_index.substr(0, std::min(old_index.size(), new_index.size())));
        EXPECT_TRUE(undo_index_change(change, saved)) << change_name(c);
        EXPECT_EQ(read_file(file.name), old_index) << change_name(c);
        EXPECT_EQ(settle_index(file.fd, journal_room()), settle_end::nothing_left) << change_name(c);
    }
}

// The trailer was written and the run killed while it wrote the saved bytes (or before):
// the index had not changed, so the old index is the file's first (old size) bytes, not
// the saved bytes, whatever they hold.
TEST(index_change, a_journal_whose_saved_bytes_are_torn_reads_and_settles_as_the_file_was)
{
    enum class torn_as { hole, garbage, half_written };
    for (const change_case& c : journal_changes)
        for (const torn_as torn : {torn_as::hole, torn_as::garbage, torn_as::half_written}) {
            const std::string where
                = change_name(c) + ", saved bytes torn as " + std::to_string(static_cast<int>(torn));
            const std::string old_index = journal_index(c.old_count, 0x10);
            const std::string new_index = journal_index(c.new_count, 0x20);
            journal_scratch_file file(old_index);
            ASSERT_GE(file.fd, 0) << where;
            const journal_plan plan = plan_saving(bytes_from(old_index), new_index.size(), false);
            const auto kept = static_cast<std::size_t>(plan.saved_length);
            std::string saved(kept, '\0');
            if (torn == torn_as::garbage)
                for (std::size_t k = 0; k < kept; ++k)
                    saved[k] = static_cast<char>(0xA5U ^ k);
            if (torn == torn_as::half_written)
                saved.replace(0, kept / 2, old_index.substr(0, kept / 2));
            ASSERT_TRUE(write_bytes_at(file.fd, saved, plan.saved_position)) << where;
            const journal_trailer_bytes trailer = trailer_of(plan);
            ASSERT_TRUE(
                write_bytes_at(file.fd, std::string(trailer.begin(), trailer.end()), plan.trailer_position))
                << where;
            const std::string left = read_file(file.name);
            ASSERT_EQ(left.size(), plan.journalled_size()) << where;

            const settled_view seen = read_as_a_reader(file.fd);
            EXPECT_EQ(seen.end, settled_read::read) << where;
            EXPECT_EQ(seen.bytes, old_index) << where;
            EXPECT_EQ(read_file(file.name), left) << where << ": a reader wrote";
            EXPECT_EQ(settle_index(file.fd, journal_room()), settle_end::put_back) << where;
            EXPECT_EQ(read_file(file.name), old_index) << where;
        }
}

// A file a run made by its name and never finished holds no index: a reader says so, and
// a run that may write leaves it as it is for a build to finish.
TEST(index_change, a_journal_of_a_file_made_by_a_run_reads_as_no_index)
{
    for (const int written_halves : {0, 1, 2}) {
        const std::string where = std::to_string(written_halves) + " halves written";
        const std::string new_index = journal_index(7, 0x20);
        journal_scratch_file file("");
        ASSERT_GE(file.fd, 0) << where;
        index_change change;
        ASSERT_TRUE(begin_change_of(change, file.fd, "", new_index, true)) << where;
        const std::size_t written = new_index.size() * static_cast<std::size_t>(written_halves) / 2;
        ASSERT_TRUE(write_bytes_at(file.fd, new_index.substr(0, written), 0)) << where;
        const std::string left = read_file(file.name);
        EXPECT_EQ(left.size(), change.plan.journalled_size()) << where;
        EXPECT_EQ(read_as_a_reader(file.fd).end, settled_read::no_index) << where;
        EXPECT_EQ(settle_index(file.fd, journal_room()), settle_end::no_index) << where;
        EXPECT_EQ(read_file(file.name), left) << where;

        // Finished, it is an index like any other.
        ASSERT_TRUE(write_bytes_at(file.fd, new_index, 0)) << where;
        ASSERT_TRUE(finish_index_change(change)) << where;
        EXPECT_EQ(read_file(file.name), new_index) << where;
        const settled_view seen = read_as_a_reader(file.fd);
        EXPECT_EQ(seen.end, settled_read::read) << where;
        EXPECT_EQ(seen.bytes, new_index) << where;
    }
}

// An index whose entries happen to spell a trailer in its last 64 bytes, sealed and all:
// its size is 2 + 4N, never a journalled file's, so it is read and kept as it is.
TEST(index_change, an_index_ending_in_the_bytes_of_a_trailer_is_an_index)
{
    for (const std::uint32_t count : {16U, 17U, 1000U, 65535U}) {
        const std::uint64_t size = tp_file_size(count);
        journal_plan plan = plan_journal(size - 64, size - 64, false);
        plan.saved_checksum = 7;
        const journal_trailer_bytes trailer = trailer_of(plan);
        std::string index = journal_index(count, 0x30);
        index.replace(index.size() - journal_trailer_size, journal_trailer_size,
                      std::string(trailer.begin(), trailer.end()));
        journal_scratch_file file(index);
        ASSERT_GE(file.fd, 0) << count;
        const settled_view seen = read_as_a_reader(file.fd);
        EXPECT_EQ(seen.end, settled_read::read) << count;
        EXPECT_EQ(seen.bytes, index) << count;
        EXPECT_EQ(settle_index(file.fd, journal_room()), settle_end::nothing_left) << count;
        EXPECT_EQ(read_file(file.name), index) << count;
    }
}

// --- The same journal for an index of any size ---------------------------------------

// The checksum of bytes given in blocks is that of the bytes given at once, wherever the
// blocks end: across words of 8, within them, one byte at a time.
TEST(journal_sum, is_the_checksum_of_the_whole_whatever_the_blocks)
{
    const std::string text = random_text(300, 3);
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    for (std::size_t length = 0; length <= bytes.size(); length += length < 40 ? 1 : 37) {
        const std::span<const unsigned char> whole(bytes.data(), length);
        const std::uint64_t expected = journal_checksum(whole);
        for (const std::size_t block : {1U, 3U, 7U, 8U, 9U, 16U, 64U, 1000U}) {
            journal_sum sum = start_journal_sum(length);
            for (std::size_t at = 0; at < length; at += block)
                add_to_journal_sum(sum, whole.subspan(at, std::min(block, length - at)));
            EXPECT_EQ(journal_sum_value(sum), expected) << length << " bytes in blocks of " << block;
        }
    }
}

// A wide index of `count` entries whose values differ from those of another base.
std::string wide_journal_index(std::uint32_t count, std::uint64_t base)
{
    std::vector<std::uint64_t> entries(count);
    for (std::uint32_t k = 0; k < count; ++k)
        entries[k] = base + 0x0101'0101'0101'0101U * (k + 1);
    return wide_tp_file_bytes(entries);
}

// Rooms far smaller than the saved bytes, of sizes that split words and blocks anywhere.
const std::size_t small_rooms[] = {8, 24, 100, 4096};

struct wide_change_case {
    std::uint32_t old_count;
    std::uint32_t new_count;
};

// Growing, shrinking, the same size (a mix); from a classic index and to one.
const wide_change_case wide_changes[] = {{3, 70}, {70, 3}, {40, 40}, {1000, 1000}};

// The saved bytes copied within the file through a room smaller than they are: the journal
// is the one a caller that holds them all writes, byte for byte.
TEST(index_change, saved_bytes_larger_than_the_room_make_the_same_journal)
{
    for (const wide_change_case& c : wide_changes)
        for (const std::size_t room_size : small_rooms) {
            const std::string where = std::to_string(c.old_count) + " wide entries to "
                + std::to_string(c.new_count) + ", a room of " + std::to_string(room_size);
            const std::string old_index = wide_journal_index(c.old_count, 0x10);
            const std::string new_index = wide_journal_index(c.new_count, 0x20);
            journal_scratch_file held(old_index);
            journal_scratch_file streamed(old_index);
            ASSERT_GE(held.fd, 0) << where;
            ASSERT_GE(streamed.fd, 0) << where;
            index_change held_change;
            ASSERT_TRUE(begin_change_of(held_change, held.fd, old_index, new_index)) << where;
            std::vector<unsigned char> room(room_size);
            index_change streamed_change;
            ASSERT_TRUE(begin_index_change(streamed_change, streamed.fd, old_index.size(), new_index.size(),
                                           {}, false, room))
                << where;
            EXPECT_EQ(read_file(streamed.name), read_file(held.name)) << where;
            EXPECT_EQ(streamed_change.plan.saved_checksum, held_change.plan.saved_checksum) << where;
        }
}

// Begun through a small room, then the new index written not at all, half or whole, and
// the run killed: a reader sees the old index, and settling through a small room puts it
// back byte for byte; finished, the new one stays; undone, the old one is back.
TEST(index_change, a_wide_change_through_a_small_room_leaves_the_old_index_or_the_new_one)
{
    for (const wide_change_case& c : wide_changes)
        for (const std::size_t room_size : small_rooms)
            for (const int written_halves : {0, 1, 2}) {
                const std::string where = std::to_string(c.old_count) + " wide entries to "
                    + std::to_string(c.new_count) + ", a room of " + std::to_string(room_size) + ", "
                    + std::to_string(written_halves) + " halves written";
                const std::string old_index
                    = c.old_count == 3 ? journal_index(3, 0x10) : wide_journal_index(c.old_count, 0x10);
                const std::string new_index
                    = c.new_count == 3 ? journal_index(3, 0x20) : wide_journal_index(c.new_count, 0x20);
                journal_scratch_file file(old_index);
                ASSERT_GE(file.fd, 0) << where;
                std::vector<unsigned char> room(room_size);
                index_change change;
                ASSERT_TRUE(
                    begin_index_change(change, file.fd, old_index.size(), new_index.size(), {}, false, room))
                    << where;
                const std::size_t written = new_index.size() * static_cast<std::size_t>(written_halves) / 2;
                ASSERT_TRUE(write_bytes_at(file.fd, new_index.substr(0, written), 0)) << where;

                const settled_view seen = read_as_a_reader(file.fd);
                EXPECT_EQ(seen.end, settled_read::read) << where;
                EXPECT_EQ(seen.bytes, old_index) << where;
                std::vector<unsigned char> settling_room(room_size);
                EXPECT_EQ(settle_index(file.fd, settling_room), settle_end::put_back) << where;
                EXPECT_EQ(read_file(file.name), old_index) << where;

                index_change again;
                ASSERT_TRUE(
                    begin_index_change(again, file.fd, old_index.size(), new_index.size(), {}, false, room))
                    << where;
                ASSERT_TRUE(write_bytes_at(file.fd, new_index.substr(0, written), 0)) << where;
                if (written_halves == 2) {
                    ASSERT_TRUE(finish_index_change(again)) << where;
                    EXPECT_EQ(read_file(file.name), new_index) << where;
                } else {
                    EXPECT_TRUE(undo_index_change(again, {})) << where;
                    EXPECT_EQ(read_file(file.name), old_index) << where;
                }
                EXPECT_EQ(settle_index(file.fd, settling_room), settle_end::nothing_left) << where;
            }
}

// The trailer written and the saved bytes torn: through a small room, the old index is
// the file's first bytes, as it is through one that holds them.
TEST(index_change, torn_saved_bytes_larger_than_the_room_settle_as_the_file_was)
{
    for (const std::size_t room_size : small_rooms) {
        const std::string where = "a room of " + std::to_string(room_size);
        const std::string old_index = wide_journal_index(500, 0x10);
        const std::string new_index = wide_journal_index(600, 0x20);
        journal_scratch_file file(old_index);
        ASSERT_GE(file.fd, 0) << where;
        const journal_plan plan = plan_saving(bytes_from(old_index), new_index.size(), false);
        std::string saved = old_index.substr(0, static_cast<std::size_t>(plan.saved_length));
        saved[saved.size() - 1] = static_cast<char>(saved.back() ^ 0x40);
        ASSERT_TRUE(write_bytes_at(file.fd, saved, plan.saved_position)) << where;
        const journal_trailer_bytes trailer = trailer_of(plan);
        ASSERT_TRUE(
            write_bytes_at(file.fd, std::string(trailer.begin(), trailer.end()), plan.trailer_position))
            << where;
        ASSERT_TRUE(write_bytes_at(file.fd, new_index.substr(0, 5), 1000)) << where;  // a stray write, undone
        std::vector<unsigned char> room(room_size);
        EXPECT_EQ(settle_index(file.fd, room), settle_end::put_back) << where;
        std::string expected = old_index;
        expected.replace(1000, 5, new_index.substr(0, 5));
        EXPECT_EQ(read_file(file.name), expected) << where << ": the file's first bytes, as they were";
    }
}

// A wide index of N entries, N six more than a multiple of 8, is a multiple of 64 bytes
// long, and its last 64 bytes are eight entries, which a text can make anything: here a
// trailer sealed and all, naming the file's own size, whose saved bytes match their
// checksum (as the index's own bytes), and one of a file a run made. Either would undo the
// index if it were taken for a journal. The file's first bytes give its size, which no
// journalled file's do: it is read and kept as the index it is.
TEST(index_change, a_wide_index_ending_in_the_bytes_of_a_trailer_is_an_index)
{
    for (const std::uint32_t count : {14U, 22U, 1006U})
        for (const bool made_by_run : {false, true}) {
            const std::string where = std::to_string(count) + " entries"
                + (made_by_run ? ", a trailer of a file a run made" : "");
            const std::uint64_t size = wide_file_size(count);
            ASSERT_EQ(size % journal_trailer_size, 0U);
            std::string index = wide_journal_index(count, 0x30);
            // Sizes whose journal ends exactly where this file does.
            std::uint64_t sizes = made_by_run ? size - 64 : 0;
            while (!made_by_run && plan_journal(sizes, sizes, false).journalled_size() < size)
                ++sizes;
            journal_plan plan
                = made_by_run ? plan_journal(0, sizes, true) : plan_journal(sizes, sizes, false);
            ASSERT_EQ(plan.journalled_size(), size) << where;
            plan.saved_checksum = journal_checksum(std::span<const unsigned char>(
                reinterpret_cast<const unsigned char*>(index.data()) + plan.saved_position,
                static_cast<std::size_t>(plan.saved_length)));
            const journal_trailer_bytes trailer = trailer_of(plan);
            EXPECT_TRUE(decoded(trailer, size).has_value()) << where << ": the trailer is one a run writes";
            index.replace(index.size() - journal_trailer_size, journal_trailer_size,
                          std::string(trailer.begin(), trailer.end()));
            ASSERT_EQ(
                shape_of_tp_file(size, std::span(reinterpret_cast<const unsigned char*>(index.data()), 16))
                    .layout,
                tp_layout::wide)
                << where;
            journal_scratch_file file(index);
            ASSERT_GE(file.fd, 0) << where;
            const settled_view seen = read_as_a_reader(file.fd);
            EXPECT_EQ(seen.end, settled_read::read) << where;
            EXPECT_EQ(seen.bytes, index) << where;
            EXPECT_EQ(settle_index(file.fd, journal_room()), settle_end::nothing_left) << where;
            EXPECT_EQ(read_file(file.name), index) << where;
        }
}

// A journalled file's first bytes never give it its size: through every step of a change
// of a wide index, the file is taken for a journal, never for an index.
TEST(index_change, a_journalled_wide_file_is_never_shaped_as_an_index)
{
    for (const wide_change_case& c : wide_changes) {
        const std::string old_index = wide_journal_index(c.old_count, 0x10);
        const std::string new_index = wide_journal_index(c.new_count, 0x20);
        journal_scratch_file file(old_index);
        ASSERT_GE(file.fd, 0);
        std::vector<unsigned char> room(100);
        index_change change;
        ASSERT_TRUE(begin_index_change(change, file.fd, old_index.size(), new_index.size(), {}, false, room));
        for (std::size_t written = 0; written <= new_index.size(); written += 8) {
            ASSERT_TRUE(write_bytes_at(file.fd, new_index.substr(0, written), 0));
            const std::string left = read_file(file.name);
            EXPECT_EQ(shape_of_tp_file(left.size(),
                                       std::span(reinterpret_cast<const unsigned char*>(left.data()), 16))
                          .layout,
                      tp_layout::neither)
                << written << " bytes of the new index written";
        }
        EXPECT_EQ(read_as_a_reader(file.fd).bytes, old_index);
    }
}

}  // namespace
