// SPDX-License-Identifier: MIT
// The one reading of the command line that every tool shares: what it takes, and the
// line it gives for each mistake, before the usage line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "command_line.h"
#include "test_support.h"

namespace {

// How many values parse_digits has been asked to read: each value is read once, by the
// command line, which keeps what it read.
int digits_parsed = 0;

bool parse_digits(const char* value, std::uint64_t& number)
{
    ++digits_parsed;
    if (*value == '\0' || std::strspn(value, "0123456789") != std::strlen(value))
        return false;
    number = std::strtoull(value, nullptr, 10);
    return true;
}

// A tool of two names and three options, one with a value, as tpbuild and tpmix have;
// and one of no option and an optional third name, as tpshow.
constexpr option_form test_options[] = {
    {"--full", nullptr, nullptr, nullptr, nullptr, "full"},
    {"--seed", nullptr, "seed", parse_digits, "S", "seed"},
    {"--quiet", "-q", nullptr, nullptr, nullptr, "quiet"},
};
constexpr const char* two_names[] = {"<in>", "<out>"};
constexpr command_form two_name_form{test_options, two_names, 2};
constexpr const char* three_names[] = {"<in>", "<tp>", "<entry>"};
constexpr command_form optional_name_form{{}, three_names, 2};
// Pairs of names again and again, then an optional last one, as tpshow over several texts;
// and pairs alone, as tpcheck.
constexpr command_form repeated_pairs_form{test_options, three_names, 2, true};
constexpr command_form pairs_alone_form{{}, two_names, 2, true};

struct command_case {
    const command_form& form;
    std::vector<const char*> arguments;
    // What the line holds: "" for an option not given.
    std::vector<std::string> options;
    std::vector<std::string> names;
    std::string message;  // the line before the usage line; "" when the line is taken
};

std::string shown(const std::vector<const char*>& arguments)
{
    std::string text;
    for (const char* const argument : arguments)
        text += std::string(text.empty() ? "" : " ") + '[' + argument + ']';
    return text;
}

TEST(read_command_line, takes_options_first_and_names_every_mistake)
{
    const std::vector<std::string> none = {"", "", ""};
    const command_case cases[] = {
        // As many arguments as names: an option is an option there too, and -- ends them.
        {two_name_form, {"a", "b"}, none, {"a", "b"}, ""},
        {two_name_form, {"-q", "b"}, {}, {}, "missing file name: <out>"},
        {two_name_form, {"--", "--full"}, {}, {}, "missing file name: <out>"},
        {two_name_form, {"--help", "b"}, {}, {}, "option stands alone: --help"},
        {optional_name_form, {"-x", "b", "--"}, {}, {}, "unknown option: -x"},
        {optional_name_form, {"--", "a"}, {}, {}, "missing file name: <tp>"},
        {optional_name_form, {"--", "a", "b"}, {}, {"a", "b"}, ""},
        {optional_name_form, {"a", "b", "-x"}, {}, {}, "unknown option: -x"},
        {two_name_form, {"--full", "a"}, {}, {}, "missing file name: <out>"},
        // Options first, -- ends them.
        {two_name_form, {"-q", "a", "b"}, {"", "", "-q"}, {"a", "b"}, ""},
        {two_name_form, {"--quiet", "--full", "a", "b"}, {"--full", "", "--quiet"}, {"a", "b"}, ""},
        {two_name_form, {"--seed", "7", "a", "b"}, {"", "7", ""}, {"a", "b"}, ""},
        {two_name_form, {"--seed", "1", "--seed", "2", "a", "b"}, {"", "2", ""}, {"a", "b"}, ""},
        {two_name_form, {"--", "-q", "b"}, none, {"-q", "b"}, ""},
        {two_name_form, {"-q", "--", "--full", "-"}, {"", "", "-q"}, {"--full", "-"}, ""},
        {optional_name_form, {"--", "a", "b", "-1"}, {}, {"a", "b", "-1"}, ""},
        // Options that are not the tool's.
        {two_name_form, {"--fast", "a", "b"}, {}, {}, "unknown option: --fast"},
        {two_name_form, {"--Full", "a", "b"}, {}, {}, "unknown option: --Full"},
        {two_name_form, {"--seed5", "a", "b"}, {}, {}, "unknown option: --seed5"},
        {two_name_form, {"--see=5", "a", "b"}, {}, {}, "unknown option: --see=5"},
        {two_name_form, {"-q=1", "a", "b"}, {}, {}, "unknown option: -q=1"},
        {two_name_form, {"--=1", "a", "b"}, {}, {}, "unknown option: --=1"},
        {two_name_form, {"-s", "5", "a", "b"}, {}, {}, "unknown option: -s"},
        {two_name_form, {"-qf", "a", "b"}, {}, {}, "unknown option: -qf"},
        {optional_name_form, {"-x", "a", "b", "c"}, {}, {}, "unknown option: -x"},
        {two_name_form, {"a", "b", "--fast"}, {}, {}, "unknown option: --fast"},
        // A long option's value after `=`, for an option that takes one.
        {two_name_form, {"--seed=5", "a", "b"}, {"", "5", ""}, {"a", "b"}, ""},
        {two_name_form, {"--seed=5", "--seed=", "a", "b"}, {}, {}, "invalid seed: "},
        {two_name_form, {"--seed=5=6", "a", "b"}, {}, {}, "invalid seed: 5=6"},
        {two_name_form, {"--seed=-5", "a", "b"}, {}, {}, "invalid seed: -5"},
        {two_name_form, {"--quiet=1", "a", "b"}, {}, {}, "option takes no value: --quiet=1"},
        {two_name_form, {"--full=", "a", "b"}, {}, {}, "option takes no value: --full="},
        {two_name_form, {"a", "b", "--seed=5"}, {}, {}, "options go before the file names: --seed=5"},
        {two_name_form, {"a", "b", "--quiet=1"}, {}, {}, "options go before the file names: --quiet=1"},
        // Values.
        {two_name_form, {"--seed", "-5", "a", "b"}, {}, {}, "invalid seed: -5"},
        {two_name_form, {"--seed", "abc", "a", "b"}, {}, {}, "invalid seed: abc"},
        {two_name_form, {"--seed", "", "a", "b"}, {}, {}, "invalid seed: "},
        {two_name_form, {"--seed", "a", "b"}, {}, {}, "invalid seed: a"},
        {two_name_form, {"-q", "--full", "--seed"}, {}, {}, "missing seed after --seed"},
        // Options after a name.
        {two_name_form, {"a", "b", "--full"}, {}, {}, "options go before the file names: --full"},
        {two_name_form, {"a", "-q", "b"}, {}, {}, "options go before the file names: -q"},
        {two_name_form, {"-q", "a", "b", "--seed", "1"}, {}, {}, "options go before the file names: --seed"},
        {two_name_form, {"-q", "a", "--", "b"}, {}, {}, "options go before the file names: --"},
        // --help and --version answer alone.
        {two_name_form, {"--full", "--help", "a"}, {}, {}, "option stands alone: --help"},
        {two_name_form, {"a", "b", "--version"}, {}, {}, "option stands alone: --version"},
        // The count of names.
        {two_name_form, {"a", "b", "c"}, {}, {}, "too many arguments: c"},
        {two_name_form, {"-q", "a", "b", "c"}, {}, {}, "too many arguments: c"},
        {two_name_form, {"--", "a", "b", "-q"}, {}, {}, "too many arguments: -q"},
        {two_name_form, {"-", "a", "b"}, {}, {}, "too many arguments: b"},
        {two_name_form, {"a", "b", "c", "-q"}, {}, {}, "too many arguments: c"},
        {optional_name_form, {"a", "b", "c", "d"}, {}, {}, "too many arguments: d"},
        {two_name_form, {"a"}, {}, {}, "missing file name: <out>"},
        {two_name_form, {}, {}, {}, "missing file names: <in> <out>"},
        {two_name_form, {"-q"}, {}, {}, "missing file names: <in> <out>"},
        {two_name_form, {"--full", "-q", "a"}, {}, {}, "missing file name: <out>"},
        {optional_name_form, {"a"}, {}, {}, "missing file name: <tp>"},
        {optional_name_form, {}, {}, {}, "missing file names: <in> <tp>"},
        // Names that repeat: pairs, then at most one more where the form has one.
        {repeated_pairs_form, {"a", "b", "c", "d"}, none, {"a", "b", "c", "d"}, ""},
        {repeated_pairs_form, {"-q", "a", "b", "c", "d", "e"}, {"", "", "-q"}, {"a", "b", "c", "d", "e"}, ""},
        {repeated_pairs_form, {"--", "-a", "b", "-c", "d"}, none, {"-a", "b", "-c", "d"}, ""},
        {repeated_pairs_form, {"a", "b", "c", "-q"}, {}, {}, "options go before the file names: -q"},
        {repeated_pairs_form, {"-q", "--full", "--seed", "1", "a"}, {}, {}, "missing file name: <tp>"},
        {pairs_alone_form, {"a", "b", "c", "d"}, none, {"a", "b", "c", "d"}, ""},
        {pairs_alone_form, {"a", "b", "c"}, {}, {}, "too many arguments: c"},
        {pairs_alone_form, {"a", "b", "c", "d", "e"}, {}, {}, "too many arguments: e"},
    };
    for (const command_case& c : cases) {
        command_line line;
        line.options.fill("stale");
        const command_fault fault = read_command_line(c.arguments, c.form, line);
        if (!c.message.empty()) {
            ASSERT_NE(fault.kind, command_fault_kind::none) << shown(c.arguments);
            std::FILE* err = scratch_stream();
            report_command_fault(fault, "Usage: tool <in> <out>", err);
            EXPECT_EQ(stream_text(err), c.message + "\nUsage: tool <in> <out>") << shown(c.arguments);
            std::fclose(err);
            continue;
        }
        ASSERT_EQ(fault.kind, command_fault_kind::none) << shown(c.arguments);
        EXPECT_EQ(std::vector<std::string>(line.names.begin(), line.names.end()), c.names)
            << shown(c.arguments);
        for (std::size_t k = 0; k < max_options; ++k) {
            const std::string expected = k < c.options.size() ? c.options[k] : "";
            EXPECT_EQ(line.options[k] == nullptr ? "" : std::string(line.options[k]), expected)
                << shown(c.arguments) << ", option " << k;
        }
    }
}

// A value with a parser is read once, as the line is read, and its number kept beside it;
// one without is kept as typed, whatever it holds.
TEST(read_command_line, keeps_the_number_each_value_was_read_into)
{
    static constexpr option_form options[] = {
        {"--seed", nullptr, "seed", parse_digits, "S", "seed"},
        {"--match", nullptr, "words", nullptr, "W", "words"},
        {"--quiet", "-q", nullptr, nullptr, nullptr, "quiet"},
    };
    constexpr command_form form{options, two_names, 2};
    struct number_case {
        std::vector<const char*> arguments;
        std::uint64_t seed;
        std::string words;
        int reads;  // of a value by parse_digits
    };
    const number_case cases[] = {
        {{"--seed", "7", "a", "b"}, 7, "", 1},
        {{"--seed", "0042", "-q", "a", "b"}, 42, "", 1},
        {{"--seed", "18446744073709551615", "a", "b"}, 18446744073709551615U, "", 1},
        {{"--seed", "1", "--seed", "2", "a", "b"}, 2, "", 2},
        {{"--match", "-5 x", "a", "b"}, 0, "-5 x", 0},
        {{"--seed=0042", "a", "b"}, 42, "", 1},
        {{"--match=-5 x", "--seed=7", "a", "b"}, 7, "-5 x", 1},
        {{"--match==", "a", "b"}, 0, "=", 0},
        {{"--match", "", "--seed", "0", "a", "b"}, 0, "", 1},
        {{"-q", "a", "b"}, 0, "", 0},
    };
    for (const number_case& c : cases) {
        command_line line;
        line.numbers.fill(99);
        digits_parsed = 0;
        const command_fault fault = read_command_line(c.arguments, form, line);
        ASSERT_EQ(fault.kind, command_fault_kind::none) << shown(c.arguments);
        EXPECT_EQ(line.numbers[0], c.seed) << shown(c.arguments);
        EXPECT_EQ(line.numbers[1], 0U) << shown(c.arguments);
        EXPECT_EQ(line.options[1] == nullptr ? "" : std::string(line.options[1]), c.words)
            << shown(c.arguments);
        EXPECT_EQ(digits_parsed, c.reads) << shown(c.arguments);
    }
    command_line line;
    digits_parsed = 0;
    const std::vector<const char*> invalid = {"--seed", "12x", "a", "b"};
    EXPECT_EQ(read_command_line(invalid, form, line).kind, command_fault_kind::invalid_value);
    EXPECT_EQ(digits_parsed, 1);
}

// A tool's own rule between words that read well alone: its line, of the two words it
// names, before the usage line, as every other mistake.
TEST(report_command_fault, gives_a_rule_of_the_tool_in_its_words_before_the_usage_line)
{
    std::FILE* err = scratch_stream();
    report_command_fault(broken_rule("%s goes with %s\n", "-i", "--match"), "Usage: tool <in> <out>\n", err);
    report_command_fault(broken_rule("invalid entry: %s (%s)\n", "Random", "a number or random"),
                         "Usage: tool <in> <out>\n", err);
    EXPECT_EQ(stream_text(err),
              "-i goes with --match\nUsage: tool <in> <out>\n"
              "invalid entry: Random (a number or random)\nUsage: tool <in> <out>\n");
    std::fclose(err);
}

}  // namespace
