// SPDX-License-Identifier: MIT
// The built tpshow and tpcheck over several texts, each followed by its .tp file: the
// entries numbered across them, `random` over all their strings or collection by
// collection, `today` walking from one to the next, the filters of lengths and words,
// the checks of each pair, and memory that stays flat whatever the number of pairs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

// A text of `strings` ("<name> 0\f<name> 1..."), and its index in text order, as
// dir/<name> and dir/<name>.tp. The pair of names.
std::vector<std::string> named_pair(const scratch_dir& dir, const std::string& name,
                                    const std::vector<std::string>& strings)
{
    std::string text;
    for (std::size_t k = 0; k < strings.size(); ++k)
        text += (k > 0 ? "\f" : "") + strings[k];
    write_file(dir / name, text);
    EXPECT_EQ(run_program({tpbuild, "-q", dir / name, dir / (name + ".tp")}).status, 0);
    return {dir / name, dir / (name + ".tp")};
}

std::vector<std::string> numbered_strings(const std::string& name, int count)
{
    std::vector<std::string> strings;
    strings.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k)
        strings.push_back(name + " " + std::to_string(k));
    return strings;
}

std::vector<std::string> numbered_pair(const scratch_dir& dir, const std::string& name, int count)
{
    return named_pair(dir, name, numbered_strings(name, count));
}

// tpshow, the options, every pair's names, then the words after them.
std::vector<std::string> show_command(const std::vector<std::string>& options,
                                      const std::vector<std::vector<std::string>>& pairs,
                                      const std::vector<std::string>& after = {})
{
    std::vector<std::string> command = {tpshow};
    command.insert(command.end(), options.begin(), options.end());
    for (const std::vector<std::string>& pair : pairs)
        command.insert(command.end(), pair.begin(), pair.end());
    command.insert(command.end(), after.begin(), after.end());
    return command;
}

double chi_square(const std::map<std::string, int>& counts, const std::map<std::string, double>& expected)
{
    double statistic = 0;
    for (const auto& [name, mean] : expected) {
        const auto found = counts.find(name);
        const double count = found == counts.end() ? 0 : found->second;
        statistic += (count - mean) * (count - mean) / mean;
    }
    return statistic;
}

// Fewer runs where a run takes long: under Wine and QEMU.
int runs_for(int native)
{
    return programs_are_windows_programs() ? native / 4 : *emulator() != '\0' ? native / 2 : native;
}

TEST(collections, entries_are_numbered_across_the_pairs_and_end_at_the_total)
{
    const scratch_dir dir;
    const std::vector<std::vector<std::string>> pairs
        = {numbered_pair(dir, "a", 3), numbered_pair(dir, "b", 1), numbered_pair(dir, "c", 2)};
    const std::vector<std::string> expected = {"a 0", "a 1", "a 2", "b 0", "c 0", "c 1"};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const program_run run = run_program(show_command({}, pairs, {std::to_string(k)}));
        EXPECT_EQ(run.status, 0) << k;
        EXPECT_EQ(run.err, "") << k;
        EXPECT_EQ(run.out, expected[k]) << k;
    }
    for (const std::string entry : {"6", "7", "0006", "99999999999"}) {
        const program_run run = run_program(show_command({}, pairs, {entry}));
        EXPECT_EQ(run.status, 6) << entry;
        EXPECT_EQ(run.out, "") << entry;
        EXPECT_EQ(run.err, "no entry " + entry + " in an index of 6 strings\n") << entry;
    }
    const program_run word = run_program(show_command({}, pairs, {"five"}));
    EXPECT_EQ(word.status, 1);
    EXPECT_EQ(word.out, "");
    EXPECT_EQ(
        word.err,
        "invalid entry: five (a number, random or today)\nUsage: tpshow <infile> <.tp file> [<entry>]\n");
}

TEST(collections, every_string_of_every_pair_with_a_form_feed_between_two_pairs)
{
    const scratch_dir dir;
    const std::vector<std::vector<std::string>> pairs
        = {numbered_pair(dir, "a", 2), named_pair(dir, "e", {""}), numbered_pair(dir, "b", 1)};
    const program_run run = run_program_with_raw_output(show_command({}, pairs));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "a 0\fa 1\f\fb 0");
}

// 6 strings, 2 in one text and 4 in the other, each expected in a sixth of the runs:
// Pearson's statistic with 5 degrees of freedom exceeds 35.9 by chance about once in a
// million. A choice of the text first, then a string, gives the first text's strings a
// quarter of the runs each and shows far above it.
TEST(collections, random_takes_every_string_of_every_pair_equally_often)
{
    const scratch_dir dir;
    const std::vector<std::vector<std::string>> pairs
        = {numbered_pair(dir, "a", 2), numbered_pair(dir, "b", 4)};
    const int runs = runs_for(600);
    std::map<std::string, int> counts;
    for (int k = 0; k < runs; ++k) {
        const program_run run = run_program(show_command({}, pairs, {"random"}));
        ASSERT_EQ(run.status, 0) << run.err;
        ++counts[run.out];
    }
    std::map<std::string, double> expected;
    for (const std::string name : {"a 0", "a 1", "b 0", "b 1", "b 2", "b 3"})
        expected[name] = runs / 6.0;
    EXPECT_EQ(counts.size(), 6U) << testing::PrintToString(counts);
    EXPECT_LT(chi_square(counts, expected), 35.9) << testing::PrintToString(counts);
}

// --equal: the text of 1 string and the text of 5 each come in half the runs; without
// it, the first would come in a sixth. One degree of freedom: above 23.9 about once in a
// million.
TEST(collections, equal_takes_each_pair_equally_often_whatever_its_size)
{
    const scratch_dir dir;
    const std::vector<std::vector<std::string>> pairs
        = {numbered_pair(dir, "a", 1), numbered_pair(dir, "b", 5)};
    const int runs = runs_for(400);
    std::map<std::string, int> counts;
    for (int k = 0; k < runs; ++k) {
        const program_run run = run_program(show_command({"--equal"}, pairs, {"random"}));
        ASSERT_EQ(run.status, 0) << run.err;
        ++counts[run.out.substr(0, 1)];
    }
    EXPECT_LT(chi_square(counts, {{"a", runs / 2.0}, {"b", runs / 2.0}}), 23.9)
        << testing::PrintToString(counts);
}

// The path of --equal, taken a few times: where the test above is left out (the
// sanitizers, Wine), this one still takes it.
TEST(collections, equal_shows_a_string_of_one_of_the_pairs)
{
    const scratch_dir dir;
    const std::vector<std::vector<std::string>> pairs
        = {numbered_pair(dir, "a", 1), numbered_pair(dir, "b", 5)};
    const std::set<std::string> strings = {"a 0", "b 0", "b 1", "b 2", "b 3", "b 4"};
    for (int k = 0; k < 4; ++k) {
        const program_run run = run_program(show_command({"--equal"}, pairs, {"random"}));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(strings.count(run.out), 1U) << run.out;
    }
}

// 1699961400 is 2023-11-14 11:30 UTC, day 19675: 01:30 the next day at UTC+14, 23:30 the
// day before at UTC-12. 3 + 4 strings: day 19675 is string 5 of 7, the second of "b".
TEST(collections, today_walks_the_first_pair_then_the_next_in_every_zone)
{
    const scratch_dir dir;
    const std::vector<std::vector<std::string>> pairs
        = {numbered_pair(dir, "a", 3), numbered_pair(dir, "b", 4)};
    const std::vector<std::string> all = {"a 0", "a 1", "a 2", "b 0", "b 1", "b 2", "b 3"};
    struct zone_case {
        const char* zone;
        std::int64_t day_0;  // the day at 1699961400 there
    };
    for (const zone_case c :
         {zone_case{"UTC0", 19675}, zone_case{"EAS-14", 19676}, zone_case{"WES+12", 19674}}) {
        for (int day = 0; day < 8; ++day) {
            const program_run run = run_program(show_command({}, pairs, {"today"}),
                                                with_zone(1699961400 + std::int64_t{86400} * day, c.zone));
            EXPECT_EQ(run.status, 0) << c.zone << " day " << day;
            EXPECT_EQ(run.out, all[static_cast<std::size_t>((c.day_0 + day) % 7)])
                << c.zone << " day " << day;
        }
    }
}

// Strings of 3, 8, 8 and 13 bytes in two texts, line ends counted.
std::vector<std::vector<std::string>> sized_pairs(const scratch_dir& dir)
{
    return {named_pair(dir, "a", {"ab\n", "Tea\npot\n"}),
            named_pair(dir, "b", {"teapots\n", "tall TEA\ncup\n"})};
}

struct filter_case {
    std::vector<std::string> options;
    std::vector<std::string> kept;  // in the order of the pairs and their tables
};

std::vector<filter_case> filter_cases()
{
    return {
        {{"--shorter", "8"}, {"ab\n", "Tea\npot\n", "teapots\n"}},
        {{"--shorter", "7"}, {"ab\n"}},
        {{"--longer", "8"}, {"Tea\npot\n", "teapots\n", "tall TEA\ncup\n"}},
        {{"--longer", "9"}, {"tall TEA\ncup\n"}},
        {{"--longer", "4", "--shorter", "8"}, {"Tea\npot\n", "teapots\n"}},
        {{"--match", "tea"}, {"teapots\n"}},
        {{"--match", "tea", "-i"}, {"Tea\npot\n", "teapots\n", "tall TEA\ncup\n"}},
        {{"--ignore-case", "--match", "A\nP"}, {"Tea\npot\n"}},
        {{"--match", "e", "--shorter", "8"}, {"Tea\npot\n", "teapots\n"}},
    };
}

std::string joined(const std::vector<std::string>& strings)
{
    std::string text;
    for (std::size_t k = 0; k < strings.size(); ++k)
        text += (k > 0 ? "\f" : "") + strings[k];
    return text;
}

TEST(collections, a_filter_keeps_the_strings_that_every_string_random_and_today_show)
{
    const scratch_dir dir;
    const std::vector<std::vector<std::string>> pairs = sized_pairs(dir);
    for (const filter_case& c : filter_cases()) {
        const std::string what = testing::PrintToString(c.options);
        const program_run every = run_program_with_raw_output(show_command(c.options, pairs));
        EXPECT_EQ(every.status, 0) << what;
        EXPECT_EQ(every.err, "") << what;
        EXPECT_EQ(every.out, joined(c.kept)) << what;
        std::set<std::string> seen;
        for (int k = 0; k < 8 * static_cast<int>(c.kept.size()); ++k) {
            const program_run run = run_program_with_raw_output(show_command(c.options, pairs, {"random"}));
            EXPECT_EQ(run.status, 0) << what;
            seen.insert(run.out);
        }
        EXPECT_EQ(seen, std::set<std::string>(c.kept.begin(), c.kept.end())) << what;
        // Day 19675 and the days after it walk the strings kept.
        for (std::size_t day = 0; day < c.kept.size() + 1; ++day) {
            std::vector<std::string> environment
                = with_zone(1699961400 + 86400 * static_cast<std::int64_t>(day), "UTC0");
            std::vector<std::string> command = show_command(c.options, pairs, {"today"});
            const program_run run = run_program(command, environment);
            EXPECT_EQ(run.status, 0) << what;
            // Line ends are the strings' own; run_program only converts messages' for
            // Windows programs, and the strings are compared as they are.
            const std::size_t place = (19675 + day) % c.kept.size();
            if (!programs_are_windows_programs()) {
                EXPECT_EQ(run.out, c.kept[place]) << what << " day " << day;
            }
        }
    }
}

TEST(collections, a_filter_that_keeps_nothing_says_so_with_status_6)
{
    const scratch_dir dir;
    const std::vector<std::vector<std::string>> pairs = sized_pairs(dir);
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--shorter", "2"},
                                                    {"--longer", "14"},
                                                    {"--match", "coffee"},
                                                    {"--match", "TEAPOT"},
                                                    {"--longer", "8", "--shorter", "7"}}) {
        for (const std::vector<std::string>& after : {std::vector<std::string>{}, {"random"}, {"today"}}) {
            const program_run run = run_program(show_command(options, pairs, after));
            EXPECT_EQ(run.status, 6) << testing::PrintToString(options);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "no string matches\n");
        }
    }
}

TEST(collections, an_entry_number_with_a_filter_or_equal_is_a_mistake_of_the_command_line)
{
    const scratch_dir dir;
    const std::vector<std::vector<std::string>> pairs = sized_pairs(dir);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--shorter", "5"}, "--shorter"}, {{"--longer", "5"}, "--longer"},
        {{"--match", "a"}, "--match"},     {{"-i"}, "-i"},
        {{"--equal"}, "--equal"},
    };
    for (const auto& [options, named] : cases) {
        const program_run run = run_program(show_command(options, pairs, {"1"}));
        EXPECT_EQ(run.status, 1) << named;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  named
                      + " does not go with an entry number: 1\n"
                        "Usage: tpshow <infile> <.tp file> [<entry>]\n");
    }
}

// The line before a verdict of a run of several pairs: the pair it is about.
std::string label_of(const std::vector<std::string>& pair)
{
    return pair[0] + ", " + pair[1] + ": ";
}

// A second pair that fails: its message, which names it, and status, and nothing of the
// first pair shown.
TEST(collections, a_failing_second_pair_ends_the_run_before_anything_is_printed)
{
    const scratch_dir dir;
    const std::vector<std::string> good = numbered_pair(dir, "a", 3);
    std::vector<std::string> stale = numbered_pair(dir, "b", 3);
    write_file(stale[0], "b 0\fb 1\fb 2\fb 3");
    const std::string stale_message
        = label_of(stale) + "string count does not match the text: 3 in the index, 4 in the text\n";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--match", "0"}, {"--shorter", "9"}}) {
        const program_run run = run_program_with_raw_output(show_command(options, {good, stale}));
        EXPECT_EQ(run.status, 4) << testing::PrintToString(options);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, stale_message);
    }
    const program_run matched = run_program(show_command({"--match", "a"}, {good, stale}, {"random"}));
    EXPECT_EQ(matched.status, 4);
    EXPECT_EQ(matched.out, "");
    EXPECT_EQ(matched.err, stale_message);
    // One string without words reads only the tables of the pairs it does not show: a
    // .tp file that is missing or of the wrong size ends the run, whichever entry.
    const std::vector<std::string> missing = {dir / "a", dir / "missing.tp"};
    for (const std::string entry : {"0", "random", "today"}) {
        const program_run run = run_program(show_command({}, {good, missing}, {entry}));
        EXPECT_EQ(run.status, 2) << entry;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  ".tp file open error: " + dir / "missing.tp" + "\n"
                      + missing_file_line(dir / "missing.tp"));
    }
    write_file(dir / "short.tp", tp_file_bytes(3, {0, 4}));
    const program_run cut = run_program(show_command({}, {good, {dir / "b", dir / "short.tp"}}, {"0"}));
    EXPECT_EQ(cut.status, 4);
    EXPECT_EQ(cut.out, "");
    EXPECT_EQ(cut.err, ".tp file size does not match its string count: " + dir / "short.tp" + "\n");
}

// The entry's own pair gets the checks of one string: a string edited in it is refused,
// and so it is when the entry falls in another pair, since the edit moved the last string.
TEST(collections, the_pair_chosen_gets_the_checks_of_its_string)
{
    const scratch_dir dir;
    const std::vector<std::string> good = numbered_pair(dir, "a", 3);
    std::vector<std::string> stale = numbered_pair(dir, "b", 3);
    write_file(stale[0], "b 0\fb 1 and more\fb 2");
    const std::string message = label_of(stale) + "entry 2 points at byte 8, where no string begins\n";
    for (const std::string entry : {"4", "2"}) {
        const program_run run = run_program(show_command({}, {good, stale}, {entry}));
        EXPECT_EQ(run.status, 4) << entry;
        EXPECT_EQ(run.out, "") << entry;
        EXPECT_EQ(run.err, message) << entry;
    }
}

// A text edited after its index: an append, a cut or an insertion, of a string or of
// bytes, in place of "b 0\fb 1\fb 2", which its index was built from; and what the
// verdict says of it, after the pair's names.
struct stale_text {
    const char* what;
    std::string text;
    std::string message;
};

std::vector<stale_text> stale_texts()
{
    const std::string count_4 = "string count does not match the text: 3 in the index, 4 in the text\n";
    return {
        {"a string appended", "b 0\fb 1\fb 2\fb 3", count_4},
        {"a form feed appended", "b 0\fb 1\fb 2\f", count_4},
        {"a string cut", "b 0\fb 2", "string count does not match the text: 3 in the index, 2 in the text\n"},
        {"bytes cut", "b\fb 1\fb 2", "entry 1 points at byte 4, where no string begins\n"},
        {"a string inserted", "b 0\fnew\fb 1\fb 2", count_4},
        {"bytes inserted", "b 0\fb 1 more\fb 2", "entry 2 points at byte 8, where no string begins\n"},
    };
}

// Three pairs of 4, 3 and 2 strings, the one at `place` made stale by `stale`.
std::vector<std::vector<std::string>> pairs_with_stale(const scratch_dir& dir, std::size_t place,
                                                       const stale_text& stale)
{
    std::vector<std::vector<std::string>> pairs
        = {numbered_pair(dir, "a", 4), numbered_pair(dir, "c", 3), numbered_pair(dir, "d", 2)};
    pairs[place] = numbered_pair(dir, "b", 3);
    write_file(pairs[place][0], stale.text);
    return pairs;
}

void expect_refused(const program_run& run, const std::string& err, const std::string& what)
{
    EXPECT_EQ(run.status, 4) << what;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_EQ(run.err, err) << what;
}

// A stale second pair of three: 20 calls of random, and today on 20 days that walk every
// string of the three twice, are all refused, with the stale pair's names, whichever
// string they would draw.
TEST(collections, a_stale_second_pair_is_refused_at_every_call_of_random_and_today)
{
    for (const stale_text& stale : stale_texts()) {
        const scratch_dir dir;
        const std::vector<std::vector<std::string>> pairs = pairs_with_stale(dir, 1, stale);
        const std::string err = label_of(pairs[1]) + stale.message;
        for (int k = 0; k < 20; ++k) {
            expect_refused(run_program(show_command({}, pairs, {"random"})), err,
                           std::string(stale.what) + ", random, call " + std::to_string(k));
        }
        for (int day = 0; day < 20; ++day) {
            expect_refused(run_program(show_command({}, pairs, {"today"}),
                                       with_zone(1699961400 + std::int64_t{86400} * day, "UTC0")),
                           err, std::string(stale.what) + ", today, day " + std::to_string(day));
        }
    }
}

// A stale pair first, between or last, with a length filter or --equal, or an entry of
// any pair: refused with its names.
TEST(collections, a_stale_pair_anywhere_is_refused_whichever_entry_and_filter)
{
    for (const stale_text& stale : stale_texts()) {
        for (const std::size_t place : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
            const scratch_dir dir;
            const std::vector<std::vector<std::string>> pairs = pairs_with_stale(dir, place, stale);
            const std::string err = label_of(pairs[place]) + stale.message;
            const std::string what = std::string(stale.what) + ", pair " + std::to_string(place);
            for (const std::vector<std::string>& options :
                 {std::vector<std::string>{}, {"--equal"}, {"--shorter", "9"}, {"--longer", "1"}}) {
                expect_refused(run_program(show_command(options, pairs, {"random"})), err,
                               what + ", random " + testing::PrintToString(options));
            }
            expect_refused(run_program(show_command({"--shorter", "9"}, pairs, {"today"})), err,
                           what + ", today --shorter 9");
            const std::string at_entry = what + ", entry ";
            for (const std::string entry : {"0", "4", "8"})
                expect_refused(run_program(show_command({}, pairs, {entry})), err, at_entry + entry);
        }
    }
}

// The same pairs fresh: every call shows a string of one of them.
TEST(collections, fresh_pairs_show_a_string_at_every_call)
{
    const scratch_dir dir;
    const std::vector<std::vector<std::string>> pairs
        = {numbered_pair(dir, "a", 4), numbered_pair(dir, "b", 3), numbered_pair(dir, "d", 2)};
    const std::set<std::string> strings = {"a 0", "a 1", "a 2", "a 3", "b 0", "b 1", "b 2", "d 0", "d 1"};
    for (const std::string entry : {"random", "today"}) {
        for (int k = 0; k < 4; ++k) {
            const program_run run = run_program(show_command({}, pairs, {entry}));
            EXPECT_EQ(run.status, 0) << entry << ": " << run.err;
            EXPECT_EQ(run.err, "") << entry;
            EXPECT_EQ(strings.count(run.out), 1U) << entry << ": " << run.out;
        }
    }
}

TEST(collections, tpcheck_tells_every_pair_and_ends_with_the_first_failure)
{
    const scratch_dir dir;
    const std::vector<std::string> good = numbered_pair(dir, "a", 3);
    std::vector<std::string> changed = numbered_pair(dir, "b", 2);
    write_file(changed[0], "b 0\fb 1\fb 2");
    const std::string good_line
        = label_of(good) + "index matches its text: total strings 3, out of text order 0\n";
    const std::string changed_line
        = label_of(changed) + "string count does not match the text: 2 in the index, 3 in the text\n";

    const program_run both_good = run_program({tpcheck, good[0], good[1], good[0], good[1]});
    EXPECT_EQ(both_good.status, 0);
    EXPECT_EQ(both_good.out, good_line + good_line);
    EXPECT_EQ(both_good.err, "");

    const program_run changed_first = run_program({tpcheck, changed[0], changed[1], good[0], good[1]});
    EXPECT_EQ(changed_first.status, 4);
    EXPECT_EQ(changed_first.out, good_line);
    EXPECT_EQ(changed_first.err, changed_line);

    const program_run missing_then_changed
        = run_program({tpcheck, dir / "none", good[1], good[0], good[1], changed[0], changed[1]});
    EXPECT_EQ(missing_then_changed.status, 2);
    EXPECT_EQ(missing_then_changed.out, good_line);
    EXPECT_EQ(missing_then_changed.err,
              "input file open error: " + dir / "none" + "\n" + missing_file_line(dir / "none")
                  + changed_line);

    // One pair alone: its lines as they always were.
    const program_run one = run_program({tpcheck, changed[0], changed[1]});
    EXPECT_EQ(one.status, 4);
    EXPECT_EQ(one.out, "");
    EXPECT_EQ(one.err, "string count does not match the text: 2 in the index, 3 in the text\n");

    const program_run odd = run_program({tpcheck, good[0], good[1], good[0]});
    EXPECT_EQ(odd.status, 1);
    EXPECT_EQ(odd.err, "too many arguments: " + good[0] + "\nUsage: tpcheck <infile> <.tp file>\n");
}

// A text past the room of 16 MiB is read string by string, a block at a time: words that
// a block boundary splits are found, and the strings kept go out as they are.
TEST(collections, a_word_filter_reads_a_text_larger_than_the_room)
{
    const scratch_dir dir;
    std::vector<std::string> strings;
    for (int k = 0; k < 18; ++k) {
        std::string string(std::size_t{1} << 20, static_cast<char>('a' + k));
        if (k % 3 == 0)
            string.replace((std::size_t{256} << 10) - 3 + static_cast<std::size_t>(k), 6, "needle");
        strings.push_back(string);
    }
    const std::vector<std::string> pair = named_pair(dir, "large", strings);
    const std::vector<std::string> small = named_pair(dir, "small", {"a needle", "none"});
    std::vector<std::string> kept;
    for (int k = 0; k < 18; k += 3)
        kept.push_back(strings[static_cast<std::size_t>(k)]);
    kept.emplace_back("a needle");
    const program_run every
        = run_program_with_raw_output(show_command({"--match", "NEEDLE", "-i"}, {pair, small}));
    EXPECT_EQ(every.status, 0);
    EXPECT_EQ(every.err, "");
    EXPECT_TRUE(every.out == joined(kept))
        << every.out.size() << " bytes, " << joined(kept).size() << " expected";
    const program_run numbered
        = run_program_with_raw_output(show_command({"--match", "needle"}, {pair, small}, {"6"}));
    EXPECT_EQ(numbered.status, 1);
}

// The peak resident memory of a run, as the system counted it for the child.
long peak_kib(const std::vector<std::string>& command)
{
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0)
            _exit(127);
        std::vector<char*> argv;
        argv.reserve(command.size() + 1);
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// 50 texts of 512 KiB, 4,096 strings each: held together they would take 25 MiB more than
// one; shown one pair at a time, the run takes what one takes.
TEST(collections, memory_stays_flat_over_50_pairs)
{
    SKIP_FOR_WINDOWS_PROGRAMS("the peak memory of a Windows program under Wine is Wine's");
    SKIP_FOR_EMULATED_PROGRAMS("the peak memory of an emulated program is QEMU's");
    const scratch_dir dir;
    std::vector<std::vector<std::string>> pairs;
    for (int p = 0; p < 50; ++p) {
        std::string text;
        for (int k = 0; k < 4096; ++k)
            text += (k > 0 ? "\f" : "") + std::string(127, static_cast<char>('a' + (k + p) % 26));
        write_file(dir / ("t" + std::to_string(p)), text);
        ASSERT_EQ(run_program({tpbuild, "-q", dir / ("t" + std::to_string(p)),
                               dir / ("t" + std::to_string(p) + ".tp")})
                      .status,
                  0);
        pairs.push_back({dir / ("t" + std::to_string(p)), dir / ("t" + std::to_string(p) + ".tp")});
    }
    const std::vector<std::vector<std::string>> one = {pairs[0]};
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--shorter", "200"}, {"--match", "aaa"}}) {
        for (const std::vector<std::string>& after : {std::vector<std::string>{}, {"random"}}) {
            const long alone = peak_kib(show_command(options, one, after));
            const long fifty = peak_kib(show_command(options, pairs, after));
            ASSERT_GT(alone, 0) << testing::PrintToString(options);
            ASSERT_GT(fifty, 0) << testing::PrintToString(options);
            EXPECT_LT(fifty, alone + 4096) << testing::PrintToString(options) << testing::PrintToString(after)
                                           << ": " << alone << " KiB for one pair, " << fifty << " for 50";
        }
    }
}

}  // namespace
