// SPDX-License-Identifier: MIT
// The scan of tpbuild in-process, over every block size that can split a text.
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

#include "build_index.h"
#include "files.h"
#include "test_support.h"
#include "tp_format.h"

namespace {

// Runs the same texts through scan_text in blocks of one byte up to 4096, so that block edges fall
// at many places in a text and must not change the outcome. separator_ends is the plain model: it
// walks the whole text at once and gives the offset just past each form feed. The first test
// compares the scanned table with that list, the second the lines_in_one_string flag. Each scan
// gets its own descriptor and table, and the test closes the descriptor.
std::vector<std::uint32_t> separator_ends(const std::string& text)
{
    std::vector<std::uint32_t> ends;
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text[at] == '\f')
            ends.push_back(static_cast<std::uint32_t>(at + 1));
    return ends;
}

// The scan of `text` read `block_size` bytes at a time.
scan_result scanned_in_blocks(const std::string& text, std::size_t block_size)
{
    const int input = memory_file(text);
    std::vector<unsigned char> block(block_size);
    std::vector<unsigned char> table(max_tp_file_size);
    const scan_result result = scan_text(input, block, table);
    close_descriptor(input);
    return result;
}

TEST(scan_text, finds_every_separator_whatever_the_block_size)
{
    const std::vector<std::string> texts
        = {"", "\f", "abc", "a\fb\f\fc", "\f\f\f\f\f", "\f\r\n\x1A\f", random_text(1000, 7)};
    for (const std::size_t block_size : {1U, 2U, 3U, 5U, 64U, 4096U}) {
        for (const std::string& text : texts) {
            const int input = memory_file(text);
            std::vector<unsigned char> block(block_size);
            // Filled with 0xEE rather than zeros: the first entry is expected to be 0, so a zeroed
            // table would hide an entry that was not written.
            std::vector<unsigned char> table(max_tp_file_size, 0xEE);
            const scan_result result = scan_text(input, block, table);
            std::vector<std::uint32_t> expected = separator_ends(text);
            // The first string starts at 0 with no separator before it: "a\fb\f\fc" gives 0, 2, 4,
            // 5, and an empty text still gives one entry.
            expected.insert(expected.begin(), 0);
            EXPECT_EQ(result.status, scan_status::finished);
            EXPECT_EQ(result.separators + 1, expected.size());
            const std::string file(table.begin(),
                                   table.begin() + static_cast<long>(tp_file_size(result.separators + 1)));
            EXPECT_EQ(tp_file_entries(file), expected)
                << "block of " << block_size << ", text of " << text.size();
            close_descriptor(input);
        }
    }
}

// The note tpbuild gives for a text of several lines and no separator.
TEST(scan_text, tells_a_text_of_lines_without_separators_whatever_the_block_size)
{
    struct lines_case {
        std::string text;
        bool lines_in_one_string;
    };
    const lines_case cases[] = {
        {"", false},
        {"abc", false},
        {"abc\n", false},
        {"\n", false},
        {"abc\r\n", false},
        {"a\nb", true},
        {"a\n\n", true},
        {"\n\n", true},
        {"one\r\ntwo\r\n", true},
        {"first\n\nsecond\n", true},
        {"a\nb\fc", false},
        {"\fa\nb", false},
        {"a\nb\f", false},
        {std::string(5000, 'x') + "\n" + std::string(5000, 'y'), true},
        {std::string(5000, 'x') + "\n", false},
    };
    for (const std::size_t block_size : {1U, 2U, 3U, 64U, 4096U}) {
        for (const lines_case& c : cases) {
            const scan_result result = scanned_in_blocks(c.text, block_size);
            EXPECT_EQ(result.status, scan_status::finished);
            EXPECT_EQ(result.lines_in_one_string, c.lines_in_one_string)
                << "block of " << block_size << ", text of " << c.text.size() << ": "
                << testing::PrintToString(c.text);
        }
    }
}

// The second note line: no separator, several lines, and a CR before the first line
// feed, wherever a block ends.
TEST(scan_text, tells_a_first_line_that_ends_in_crlf_whatever_the_block_size)
{
    struct crlf_case {
        std::string text;
        bool crlf_lines;
    };
    const crlf_case cases[] = {
        {"", false},
        {"\r", false},
        {"abc\r\n", false},
        {"one\r\ntwo\r\n", true},
        {"\r\n\r\n", true},
        {"\r\nb", true},
        {"one\ntwo\r\n", false},
        {"o\rne\ntwo\n", false},
        {"one\r\ntwo\fthree\n", false},
        {"\fone\r\ntwo\r\n", false},
        {std::string(5000, 'x') + "\r\n" + std::string(5000, 'y'), true},
        {std::string(5000, 'x') + "\r" + std::string(5000, 'y') + "\n\n", false},
    };
    for (const std::size_t block_size : {1U, 2U, 3U, 64U, 4096U}) {
        for (const crlf_case& c : cases) {
            const scan_result result = scanned_in_blocks(c.text, block_size);
            EXPECT_EQ(result.status, scan_status::finished);
            EXPECT_EQ(result.crlf_lines, c.crlf_lines)
                << "block of " << block_size << ", text of " << c.text.size() << ": "
                << testing::PrintToString(c.text);
        }
    }
}

}  // namespace

namespace {

// The scan with wide entries going into a file of their own, blocks of `entries_block`
// bytes at a time: what the file holds at the places of the wide layout.
struct wide_scan {
    scan_result result;
    std::string entries_file;
};

wide_scan scanned_wide(const std::string& text, std::size_t block_size, std::size_t entries_block,
                       bool from_start)
{
    const int input = memory_file(text);
    const int entries = memory_file("");
    std::vector<unsigned char> block(block_size);
    std::vector<unsigned char> table(max_tp_file_size);
    std::vector<unsigned char> wide_block(entries_block);
    wide_entries wide{wide_block, entries, nullptr, from_start};
    const scan_result result = scan_text(input, block, table, &wide);
    wide_scan scan{result, descriptor_bytes(entries)};
    close_descriptor(input);
    close_descriptor(entries);
    return scan;
}

std::vector<std::uint64_t> wide_string_starts(const std::string& text)
{
    std::vector<std::uint64_t> starts = {0};
    for (const std::uint32_t end : separator_ends(text))
        starts.push_back(end);
    return starts;
}

// Asked for from the start, every entry goes to the wide file, at its place, whatever the
// blocks of the text and of the entries; the header is the caller's (zeros until then).
TEST(scan_text, puts_every_entry_at_its_wide_place_from_the_start)
{
    const std::vector<std::string> texts = {"", "\f", "abc", "a\fb\f\fc", random_text(1000, 9)};
    for (const std::size_t block_size : {1U, 3U, 64U, 4096U})
        for (const std::size_t entries_block : {8U, 24U, 4096U})
            for (const std::string& text : texts) {
                const wide_scan scan = scanned_wide(text, block_size, entries_block, true);
                const std::vector<std::uint64_t> starts = wide_string_starts(text);
                EXPECT_EQ(scan.result.status, scan_status::finished);
                EXPECT_TRUE(scan.result.wide);
                EXPECT_EQ(scan.result.strings, starts.size());
                EXPECT_EQ(scan.entries_file, std::string(16, '\0') + wide_tp_file_bytes(starts).substr(16))
                    << "blocks of " << block_size << " and " << entries_block << ", text of " << text.size();
            }
}

// Without being asked, a text the classic layout holds stays in the table and writes
// nothing; one string more, and the text turns wide there: the table's entries and every
// one after go to the wide file, in the one pass.
TEST(scan_text, turns_wide_at_the_65536th_string_and_not_before)
{
    for (const std::size_t entries_block : {8U, 4096U, 262144U}) {
        const std::string most(65534, '\f');
        const wide_scan classic = scanned_wide(most, 4096, entries_block, false);
        EXPECT_EQ(classic.result.status, scan_status::finished);
        EXPECT_FALSE(classic.result.wide);
        EXPECT_EQ(classic.result.strings, 65535U);
        EXPECT_EQ(classic.result.separators, 65534U);
        EXPECT_EQ(classic.entries_file, "");

        const std::string over = std::string(65535, '\f') + "x\fy";
        const wide_scan wide = scanned_wide(over, 4096, entries_block, false);
        EXPECT_EQ(wide.result.status, scan_status::finished);
        EXPECT_TRUE(wide.result.wide);
        EXPECT_EQ(wide.result.strings, 65537U);
        EXPECT_TRUE(wide.entries_file
                    == std::string(16, '\0') + wide_tp_file_bytes(wide_string_starts(over)).substr(16))
            << "blocks of " << entries_block;
    }
}

// Entries that cannot be written stop the scan with a write failure.
TEST(scan_text, a_wide_file_that_takes_no_write_fails_the_scan)
{
    const scratch_dir dir;
    write_file(dir / "entries", "");
    const int read_only = open_for_reading((dir / "entries").c_str(), read_opening::at_once);
    ASSERT_GE(read_only, 0);
    const int input = memory_file(std::string(100, '\f'));
    std::vector<unsigned char> block(64);
    std::vector<unsigned char> table(max_tp_file_size);
    std::vector<unsigned char> wide_block(16);
    wide_entries wide{wide_block, read_only, nullptr, true};
    const scan_result result = scan_text(input, block, table, &wide);
    EXPECT_EQ(result.status, scan_status::write_failed);
    close_descriptor(input);
    close_file(read_only);
}

}  // namespace
