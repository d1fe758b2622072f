// SPDX-License-Identifier: MIT
// The built tpcheck and tpshow on wide .tp files, written here byte for byte
// (wide_tp_file_bytes): the same verdicts, messages and statuses as for a
// classic file, fresh, mixed and damaged; every string, an entry, `random` and `today` of a
// wide pair and of a collection of classic and wide pairs; tables larger than any classic
// one, read from a file, a pipe and through a journal; texts larger than tpshow holds; and
// a table the run cannot hold, refused before anything of it is read.
#include <algorithm>
#include <array>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "journal.h"
#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"
#include "wide_format.h"

namespace {

// The strings `entries` point at in `text`, a form feed between two: what tpshow prints of
// every string.
std::string wide_strings_through(const std::string& text, const std::vector<std::uint64_t>& entries)
{
    std::string shown;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k > 0)
            shown += '\f';
        const std::size_t end = text.find('\f', entries[k]);
        shown += text.substr(entries[k], end == std::string::npos ? std::string::npos : end - entries[k]);
    }
    return shown;
}

std::vector<std::uint64_t> starts_of(const std::string& text)
{
    std::vector<std::uint64_t> starts = {0};
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text[at] == '\f')
            starts.push_back(at + 1);
    return starts;
}

std::vector<std::uint64_t> mixed(std::vector<std::uint64_t> entries, unsigned seed)
{
    std::mt19937 draws(seed);
    std::shuffle(entries.begin(), entries.end(), draws);
    return entries;
}

std::uint64_t moved(const std::vector<std::uint64_t>& entries)
{
    const std::vector<std::uint64_t> in_order = [&] {
        std::vector<std::uint64_t> sorted = entries;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }();
    std::uint64_t count = 0;
    for (std::size_t k = 0; k < entries.size(); ++k)
        count += entries[k] != in_order[k] ? 1U : 0U;
    return count;
}

std::string wide_match_line(std::uint64_t count, std::uint64_t out_of_order)
{
    return "index matches its text: total strings " + std::to_string(count) + ", out of text order "
        + std::to_string(out_of_order) + "\n";
}

// A wide index whose bytes are then changed by `edit`.
template <typename bytes_edit> std::string edited(const std::vector<std::uint64_t>& entries, bytes_edit edit)
{
    std::string bytes = wide_tp_file_bytes(entries);
    edit(bytes);
    return bytes;
}

// The wide pairs and what tpcheck says of each; tpshow of every string says the same, or
// shows the strings when the index matches. A message that ends with ": " is followed by
// the .tp file's path.
std::vector<pair_verdict> wide_verdicts()
{
    const std::string abc = "a\fbb\fccc";
    const std::string wide_size_message = ".tp file size does not match its string count: ";
    return {
        {"text order", abc, wide_tp_file_bytes({0, 2, 5}), 0, wide_match_line(3, 0), ""},
        {"mixed", abc, wide_tp_file_bytes({5, 2, 0}), 0, wide_match_line(3, 2), ""},
        {"mixed otherwise", abc, wide_tp_file_bytes({5, 0, 2}), 0, wide_match_line(3, 3), ""},
        {"one string", "", wide_tp_file_bytes({0}), 0, wide_match_line(1, 0), ""},
        {"a string added to the text", abc + "\fd", wide_tp_file_bytes({0, 2, 5}), 4, "",
         "string count does not match the text: 3 in the index, 4 in the text\n"},
        {"a string fewer in the text", "a\fbb", wide_tp_file_bytes({0, 2, 5}), 4, "",
         "string count does not match the text: 3 in the index, 2 in the text\n"},
        {"a byte inserted in the middle", "a\fbXb\fccc", wide_tp_file_bytes({0, 2, 5}), 4, "",
         "entry 2 points at byte 5, where no string begins\n"},
        {"the lowest stray entry by number", abc, wide_tp_file_bytes({9, 2, 1}), 4, "",
         "entry 0 points at byte 9, where no string begins\n"},
        {"an entry past 4 GiB", abc, wide_tp_file_bytes({0, 0x1'0000'0005U, 5}), 4, "",
         "entry 1 points at byte 4294967301, where no string begins\n"},
        {"an entry at the highest position", abc, wide_tp_file_bytes({0, 2, 0xFFFF'FFFF'FFFF'FFFFU}), 4, "",
         "entry 2 points at byte 18446744073709551615, where no string begins\n"},
        {"a stray entry is named before a duplicate", abc, wide_tp_file_bytes({2, 2, 4}), 4, "",
         "entry 2 points at byte 4, where no string begins\n"},
        {"a duplicated entry", abc + "\fd", wide_tp_file_bytes({0, 2, 2, 0}), 4, "",
         "entries 1 and 2 both point at byte 2\n"},
        {"an entry three times", abc, wide_tp_file_bytes({5, 5, 5}), 4, "",
         "entries 0 and 1 both point at byte 5\n"},
        {"a wide file a byte short", abc, edited({0, 2, 5}, [](std::string& bytes) { bytes.pop_back(); }), 4,
         "", wide_size_message},
        {"a wide file a byte long", abc, wide_tp_file_bytes({0, 2, 5}) + "x", 4, "", wide_size_message},
        {"a wide file an entry short", abc,
         edited({0, 2, 5}, [](std::string& bytes) { bytes.resize(bytes.size() - 8); }), 4, "",
         wide_size_message},
        {"a bad signature", abc, edited({0, 2, 5}, [](std::string& bytes) { bytes[4] = 'X'; }), 4, "",
         wide_size_message},
        {"a count of no strings", "", wide_tp_file_bytes({}), 4, "", wide_size_message},
        {"a first word that is not 0", abc, edited({0, 2, 5}, [](std::string& bytes) { bytes[0] = 1; }), 4,
         "", wide_size_message},
    };
}

class wide_pairs : public testing::TestWithParam<pair_verdict> { };

TEST_P(wide_pairs, tpcheck_says_what_it_says_of_a_classic_pair)
{
    const pair_verdict& c = GetParam();
    const scratch_dir dir;
    write_file(dir / "text", c.text);
    write_file(dir / "text.tp", c.tp_file);
    const program_run run = run_program({tpcheck, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.check_out);
    EXPECT_EQ(run.err, c.err.ends_with(": ") ? c.err + (dir / "text.tp") + "\n" : c.err);
    EXPECT_EQ(read_file(dir / "text"), c.text);
    EXPECT_EQ(read_file(dir / "text.tp"), c.tp_file);
}

TEST_P(wide_pairs, tpshow_shows_every_string_or_refuses_alike)
{
    const pair_verdict& c = GetParam();
    const scratch_dir dir;
    write_file(dir / "text", c.text);
    write_file(dir / "text.tp", c.tp_file);
    const program_run run = run_program_with_raw_output({tpshow, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err.ends_with(": ") ? c.err + (dir / "text.tp") + "\n" : c.err);
    if (c.status == 0) {
        EXPECT_EQ(run.out, wide_strings_through(c.text, wide_tp_file_entries(c.tp_file)));
    } else {
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(read_file(dir / "text.tp"), c.tp_file);
}

INSTANTIATE_TEST_SUITE_P(pairs, wide_pairs, testing::ValuesIn(wide_verdicts()),
                         [](const testing::TestParamInfo<pair_verdict>& param_info) {
                             return test_name(param_info.param.what);
                         });

// "string 0\fstring 1\f...", its mixed wide index written as dir/text and dir/text.tp.
struct wide_pair_files {
    std::string text;
    std::vector<std::uint64_t> entries;
};

wide_pair_files write_numbered_wide_pair(const scratch_dir& dir, int count, unsigned seed)
{
    wide_pair_files files{numbered_text(count), {}};
    files.entries = mixed(starts_of(files.text), seed);
    write_file(dir / "text", files.text);
    write_file(dir / "text.tp", wide_tp_file_bytes(files.entries));
    return files;
}

// More entries than any classic table has: read from the file, from a pipe, and shown.
TEST(wide_tables, larger_than_any_classic_one_are_checked_and_shown_whole)
{
    const scratch_dir dir;
    const wide_pair_files files = write_numbered_wide_pair(dir, 70000, 7);
    const std::string line = wide_match_line(70000, moved(files.entries));
    const program_run check = run_program({tpcheck, dir / "text", dir / "text.tp"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, line);
    const program_run show = run_program_with_raw_output({tpshow, dir / "text", dir / "text.tp"});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_TRUE(show.out == wide_strings_through(files.text, files.entries)) << show.out.size() << " bytes";
}

TEST(wide_tables, are_read_from_a_pipe_as_from_a_file)
{
    SKIP_FOR_WINDOWS_PROGRAMS("pipes through /dev/stdin");
    const scratch_dir dir;
    for (const int count : {3, 70000}) {
        const wide_pair_files files = write_numbered_wide_pair(dir, count, 8);
        const program_run run = run_program({"bash", "-c", "cat \"$1\" | \"$3\" /dev/stdin <(cat \"$2\")",
                                             "bash", dir / "text", dir / "text.tp", tpcheck});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, wide_match_line(static_cast<std::uint64_t>(count), moved(files.entries))) << count;
        // A pipe that ends short of its count, or runs on past it.
        const std::string cut = "head -c -1 \"$2\"";
        const std::string longer = "cat \"$2\"; printf x";
        for (const std::string& feed : {cut, longer}) {
            const program_run wrong = run_program({"bash", "-c", "\"$3\" \"$1\" <(" + feed + ")", "bash",
                                                   dir / "text", dir / "text.tp", tpcheck});
            EXPECT_EQ(wrong.status, 4) << feed;
            EXPECT_TRUE(wrong.err.starts_with(".tp file size does not match its string count: /dev/fd/"))
                << wrong.err;
        }
    }
}

// A text past the room tpshow holds whole (16 MiB), of many strings: its strings put in
// their places by passes over the text, a roomful of output at a time; those a filter of
// lengths keeps, gathered from the file by position, a window of the wide table's strings
// at a time.
TEST(wide_tables, a_text_larger_than_tpshow_holds_is_shown_in_passes_over_it)
{
    const scratch_dir dir;
    std::string text;
    for (int k = 0; k < 40000; ++k)
        text += (k > 0 ? "\f" : "")
            + std::string(static_cast<std::size_t>(420 + k % 90), static_cast<char>('a' + k % 26));
    ASSERT_GT(text.size(), std::size_t{16} << 20U);
    const std::vector<std::uint64_t> entries = mixed(starts_of(text), 9);
    write_file(dir / "text", text);
    write_file(dir / "text.tp", wide_tp_file_bytes(entries));
    const program_run run = run_program_with_raw_output({tpshow, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == wide_strings_through(text, entries)) << run.out.size() << " bytes";
    const program_run shorter
        = run_program_with_raw_output({tpshow, "--shorter", "430", dir / "text", dir / "text.tp"});
    std::vector<std::uint64_t> short_ones;
    for (const std::uint64_t start : entries) {
        const std::size_t end = text.find('\f', start);
        if ((end == std::string::npos ? text.size() : end) - start <= 430)
            short_ones.push_back(start);
    }
    EXPECT_EQ(shorter.status, 0) << shorter.err;
    EXPECT_TRUE(shorter.out == wide_strings_through(text, short_ones)) << shorter.out.size() << " bytes";
}

// The same for a text of few long strings, whose strings are read one by one, by position.
TEST(wide_tables, long_strings_of_a_text_larger_than_tpshow_holds_are_gathered)
{
    const scratch_dir dir;
    std::string text;
    for (int k = 0; k < 200; ++k)
        text += (k > 0 ? "\f" : "")
            + std::string(static_cast<std::size_t>(90000 + 13 * k), static_cast<char>('a' + k % 26));
    ASSERT_GT(text.size(), std::size_t{16} << 20U);
    const std::vector<std::uint64_t> entries = mixed(starts_of(text), 14);
    write_file(dir / "text", text);
    write_file(dir / "text.tp", wide_tp_file_bytes(entries));
    const program_run run = run_program_with_raw_output({tpshow, dir / "text", dir / "text.tp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == wide_strings_through(text, entries)) << run.out.size() << " bytes";
}

// The filters of lengths and words over a wide pair, every string and one, as over a
// classic pair of the same entries.
TEST(wide_tables, filters_keep_the_same_strings_as_of_a_classic_pair)
{
    const scratch_dir dir;
    const std::string text = "apple\fkiwi\fbanana split\f\fcherry\fapple pie";
    const std::vector<std::uint64_t> entries = mixed(starts_of(text), 15);
    write_file(dir / "text", text);
    write_file(dir / "wide.tp", wide_tp_file_bytes(entries));
    write_file(dir / "classic.tp",
               tp_file_bytes(static_cast<std::uint16_t>(entries.size()),
                             std::vector<std::uint32_t>(entries.begin(), entries.end())));
    const std::vector<std::vector<std::string>> filters = {
        {"--shorter", "5"},      {"--longer", "6"},   {"--match", "apple"},
        {"--match", "AN", "-i"}, {"--match", "none"},
    };
    for (const std::vector<std::string>& filter : filters) {
        for (const std::string& entry : {std::string(), std::string("random"), std::string("today")}) {
            const auto run_with = [&](const std::string& index) {
                std::vector<std::string> command = {tpshow};
                command.insert(command.end(), filter.begin(), filter.end());
                command.push_back(dir / "text");
                command.push_back(dir / index);
                if (!entry.empty())
                    command.push_back(entry);
                return run_program_with_raw_output(command);
            };
            const program_run wide = run_with("wide.tp");
            const program_run classic = run_with("classic.tp");
            const std::string where = filter[0] + " " + filter[1] + " " + entry;
            EXPECT_EQ(wide.status, classic.status) << where;
            EXPECT_EQ(wide.err, classic.err) << where;
            if (entry != "random") {
                EXPECT_EQ(wide.out, classic.out) << where;
            }
        }
    }
}

TEST(wide_tables, one_entry_random_and_today_of_a_wide_pair)
{
    const scratch_dir dir;
    const wide_pair_files files = write_numbered_wide_pair(dir, 1000, 10);
    const auto string_of
        = [&](std::uint64_t k) { return wide_strings_through(files.text, {files.entries[k]}); };
    for (const std::uint64_t k : {0U, 1U, 500U, 999U}) {
        const program_run run
            = run_program_with_raw_output({tpshow, dir / "text", dir / "text.tp", std::to_string(k)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, string_of(k));
    }
    const program_run beyond = run_program({tpshow, dir / "text", dir / "text.tp", "1000"});
    EXPECT_EQ(beyond.status, 6);
    EXPECT_EQ(beyond.err, "no entry 1000 in an index of 1000 strings\n");
    // 2023-11-14 in UTC is day 19675 since 1970: entry 19675 mod 1000.
    const program_run held_today
        = run_program({tpshow, dir / "text", dir / "text.tp", "today"}, with_zone(1700000000, "UTC0"));
    EXPECT_EQ(held_today.status, 0) << held_today.err;
    EXPECT_EQ(held_today.out, string_of(675));
    for (int round = 0; round < 5; ++round) {
        const program_run random = run_program({tpshow, dir / "text", dir / "text.tp", "random"});
        EXPECT_EQ(random.status, 0) << random.err;
        // One of the strings, whole: "string N", N below the count.
        const std::string number = random.out.substr(std::min<std::size_t>(7, random.out.size()));
        EXPECT_TRUE(random.out.starts_with("string ") && !number.empty()
                    && number.find_first_not_of("0123456789") == std::string::npos
                    && std::stoul(number) < 1000)
            << random.out;
    }
}

// One entry of a stale wide index gets the whole verdict, as a classic one does.
TEST(wide_tables, one_entry_of_a_stale_wide_index_names_what_is_stale)
{
    const scratch_dir dir;
    const wide_pair_files files = write_numbered_wide_pair(dir, 50, 11);
    write_file(dir / "text", "inserted\f" + files.text);
    const program_run run = run_program({tpshow, dir / "text", dir / "text.tp", "3"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "string count does not match the text: 50 in the index, 51 in the text\n");
    write_file(dir / "text", files.text + "appended");
    const program_run appended = run_program({tpshow, dir / "text", dir / "text.tp", "3"});
    // The last string lengthened: an index that still matches, whose strings are shown.
    EXPECT_EQ(appended.status, 0) << appended.err;
}

// A collection of a classic and a wide pair, then a wide and a classic one: entries
// numbered across them, every string, `today` across the boundary, and both checked.
TEST(wide_tables, a_collection_of_classic_and_wide_pairs_is_one_table)
{
    const scratch_dir dir;
    const std::string classic_text = "c0\fc1\fc2";
    const std::string wide_text = "w0\fw1\fw2\fw3";
    write_file(dir / "classic", classic_text);
    write_file(dir / "classic.tp", tp_file_bytes(3, {6, 0, 3}));
    write_file(dir / "wide", wide_text);
    write_file(dir / "wide.tp", wide_tp_file_bytes({3, 9, 0, 6}));
    const std::vector<std::string> classic_first
        = {dir / "classic", dir / "classic.tp", dir / "wide", dir / "wide.tp"};
    const std::vector<std::string> wide_first
        = {dir / "wide", dir / "wide.tp", dir / "classic", dir / "classic.tp"};
    const std::vector<std::string> in_order = {"c2", "c0", "c1", "w1", "w3", "w0", "w2"};
    const std::vector<std::string> wide_then_classic = {"w1", "w3", "w0", "w2", "c2", "c0", "c1"};
    struct collection_case {
        const std::vector<std::string>& names;
        const std::vector<std::string>& shown;
    };
    for (const collection_case& c :
         {collection_case{classic_first, in_order}, collection_case{wide_first, wide_then_classic}}) {
        std::vector<std::string> every = {tpshow};
        every.insert(every.end(), c.names.begin(), c.names.end());
        const program_run all = run_program_with_raw_output(every);
        EXPECT_EQ(all.status, 0) << all.err;
        std::string expected;
        for (std::size_t k = 0; k < c.shown.size(); ++k)
            expected += (k > 0 ? "\f" : "") + c.shown[k];
        EXPECT_EQ(all.out, expected);
        for (std::size_t k = 0; k < c.shown.size(); ++k) {
            std::vector<std::string> one = every;
            one.push_back(std::to_string(k));
            const program_run run = run_program_with_raw_output(one);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, c.shown[k]) << k;
        }
        std::vector<std::string> beyond = every;
        beyond.emplace_back("7");
        const program_run none = run_program(beyond);
        EXPECT_EQ(none.status, 6);
        EXPECT_EQ(none.err, "no entry 7 in an index of 7 strings\n");
        // Day 19675 of 1970 on: entry 19675 mod 7 = 5, past the first pair's end.
        std::vector<std::string> today = every;
        today.emplace_back("today");
        const program_run day = run_program(today, with_zone(1700000000, "UTC0"));
        EXPECT_EQ(day.status, 0) << day.err;
        EXPECT_EQ(day.out, c.shown[5]);
        std::vector<std::string> check = {tpcheck};
        check.insert(check.end(), c.names.begin(), c.names.end());
        const program_run checked = run_program(check);
        EXPECT_EQ(checked.status, 0) << checked.err;
        // Of several pairs, each line after its pair's names.
        const std::string classic_line
            = dir / "classic" + ", " + dir / "classic.tp" + ": " + wide_match_line(3, 3);
        const std::string wide_line = dir / "wide" + ", " + dir / "wide.tp" + ": " + wide_match_line(4, 4);
        EXPECT_EQ(checked.out,
                  &c.names == &classic_first ? classic_line + wide_line : wide_line + classic_line);
    }
}

// A wide index that a killed mix left with its journal, half its new table written over
// the old: read as the old index, which the journal keeps, and neither file changed; one
// entry's checks look at the old entries too, and a stale text's verdict judges them.
std::string journalled_wide_file(const std::string& old_index, const std::string& new_index)
{
    journal_plan plan = plan_journal(old_index.size(), new_index.size(), false);
    const auto* const old_bytes = reinterpret_cast<const unsigned char*>(old_index.data());
    plan.saved_checksum = journal_checksum(
        std::span<const unsigned char>(old_bytes, static_cast<std::size_t>(plan.saved_length)));
    std::string file = new_index.substr(0, new_index.size() / 2) + old_index.substr(new_index.size() / 2);
    file.resize(static_cast<std::size_t>(plan.saved_position), '\0');
    file += old_index.substr(0, static_cast<std::size_t>(plan.saved_length));
    file.resize(static_cast<std::size_t>(plan.trailer_position), '\0');
    std::array<unsigned char, journal_trailer_size> trailer{};
    encode_trailer(plan, trailer);
    file.append(reinterpret_cast<const char*>(trailer.data()), trailer.size());
    return file;
}

TEST(wide_tables, are_read_through_a_journal_a_killed_run_left)
{
    // Tables that the run reads whole into memory, and one larger than any classic file.
    for (const int count : {100, 40000}) {
        const scratch_dir dir;
        const std::string text = numbered_text(count);
        const std::vector<std::uint64_t> old_entries = mixed(starts_of(text), 12);
        const std::vector<std::uint64_t> new_entries = mixed(starts_of(text), 13);
        const std::string file
            = journalled_wide_file(wide_tp_file_bytes(old_entries), wide_tp_file_bytes(new_entries));
        write_file(dir / "text", text);
        write_file(dir / "text.tp", file);
        const program_run check = run_program({tpcheck, dir / "text", dir / "text.tp"});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out, wide_match_line(static_cast<std::uint64_t>(count), moved(old_entries)));
        for (const std::size_t k : {std::size_t{0}, static_cast<std::size_t>(count - 1)}) {
            const program_run show
                = run_program_with_raw_output({tpshow, dir / "text", dir / "text.tp", std::to_string(k)});
            EXPECT_EQ(show.status, 0) << show.err;
            EXPECT_EQ(show.out, wide_strings_through(text, {old_entries[k]}))
                << count << " entries, entry " << k;
        }
        write_file(dir / "text", "inserted\f" + text);
        const program_run stale = run_program({tpshow, dir / "text", dir / "text.tp", "1"});
        EXPECT_EQ(stale.status, 4);
        EXPECT_EQ(stale.err,
                  "string count does not match the text: " + std::to_string(count) + " in the index, "
                      + std::to_string(count + 1) + " in the text\n");
        EXPECT_EQ(read_file(dir / "text.tp"), file);
    }
}

// The wide indexes that tpbuild writes and tpmix mixes: checked, shown whole and an entry
// at a time, as the bytes the tools wrote say.
TEST(wide_tables, made_by_tpbuild_and_mixed_by_tpmix_are_checked_and_shown)
{
    const scratch_dir dir;
    struct built_case {
        const char* what;
        std::string text;
        std::vector<std::string> build_options;
    };
    const built_case cases[] = {
        {"more strings than a classic index holds", numbered_text(70000), {}},
        {"a small text built wide on request", "one\ftwo\fthree", {"--wide"}},
    };
    for (const built_case& c : cases) {
        write_file(dir / "text", c.text);
        std::vector<std::string> build = {tpbuild, "-q"};
        build.insert(build.end(), c.build_options.begin(), c.build_options.end());
        build.push_back(dir / "text");
        build.push_back(dir / "text.tp");
        ASSERT_EQ(run_program(build).status, 0) << c.what;
        const std::string built = read_file(dir / "text.tp");
        const std::uint64_t count = wide_tp_file_count(built);
        ASSERT_EQ(wide_tp_file_entries(built), starts_of(c.text)) << c.what;
        EXPECT_EQ(run_program({tpcheck, dir / "text", dir / "text.tp"}).out, wide_match_line(count, 0))
            << c.what;
        ASSERT_EQ(run_program({tpmix, "--full", "--seed", "2026", "-q", dir / "text.tp"}).status, 0)
            << c.what;
        const std::vector<std::uint64_t> entries = wide_tp_file_entries(read_file(dir / "text.tp"));
        ASSERT_EQ(entries.size(), count) << c.what;
        const program_run check = run_program({tpcheck, dir / "text", dir / "text.tp"});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out, wide_match_line(count, moved(entries))) << c.what;
        const program_run show = run_program_with_raw_output({tpshow, dir / "text", dir / "text.tp"});
        EXPECT_EQ(show.status, 0) << show.err;
        EXPECT_TRUE(show.out == wide_strings_through(c.text, entries)) << c.what;
        const std::uint64_t last = count - 1;
        const program_run one
            = run_program_with_raw_output({tpshow, dir / "text", dir / "text.tp", std::to_string(last)});
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.out, wide_strings_through(c.text, {entries[last]})) << c.what;
    }
}

// A wide table larger than the run may hold (its address space held to 64 MiB), refused
// before anything of it is read, with what it needs; nothing goes to standard output. One
// entry of it reads the count and the entries it needs, and holds no table.
TEST(wide_tables, a_table_the_run_cannot_hold_is_refused_at_the_start)
{
    SKIP_FOR_WINDOWS_PROGRAMS("ulimit");
    SKIP_FOR_EMULATED_PROGRAMS("the emulator, not the tool, meets the limit");
    if (is_address_sanitized(tpcheck))
        GTEST_SKIP() << "a sanitized program cannot start under a memory limit";
    const scratch_dir dir;
    // 2^23 empty strings, and their index in text order: 64 MiB of entries.
    const std::uint64_t count = std::uint64_t{1} << 23U;
    write_file(dir / "text", std::string(count - 1, '\f'));
    std::vector<std::uint64_t> entries(count);
    for (std::uint64_t k = 0; k < count; ++k)
        entries[k] = k;
    const std::string index = wide_tp_file_bytes(entries);
    write_file(dir / "text.tp", index);
    const std::string message
        = "not enough memory for the table: " + std::to_string(wide_file_size(count)) + " bytes\n";
    const std::vector<std::vector<std::string>> refused = {
        {tpcheck, dir / "text", dir / "text.tp"},
        {tpshow, dir / "text", dir / "text.tp"},
        {tpshow, "--shorter", "3", dir / "text", dir / "text.tp"},
    };
    for (const std::vector<std::string>& command : refused) {
        const program_run run = run_in_shell("ulimit -v 65536; \"$@\"", command);
        EXPECT_EQ(run.status, 3) << command[0] << ": " << run.err;
        EXPECT_EQ(run.out, "") << command[0];
        EXPECT_EQ(run.err, message) << command[0];
    }
    const program_run one
        = run_in_shell("ulimit -v 65536; \"$@\"", {tpshow, dir / "text", dir / "text.tp", "12345"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "");
    EXPECT_EQ(one.err, "");
    const program_run unlimited = run_program({tpcheck, dir / "text", dir / "text.tp"});
    EXPECT_EQ(unlimited.status, 0) << unlimited.err;
    EXPECT_EQ(unlimited.out, wide_match_line(count, 0));
    EXPECT_TRUE(read_file(dir / "text.tp") == index);
}

}  // namespace
