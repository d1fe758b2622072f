// SPDX-License-Identifier: MIT
// The examples of the README, the pages under docs/ and the manual pages as a user would
// follow them: each shell session is run by one sh, its commands one after the other, with the built tools
// first on PATH, beside the bundled text, and the session (each command after "$ " and
// what it printed, standard output and error alike) must stand in its document word for
// word; every session that a document shows is one of these. The bundled example is
// held to the layout that "Making a text" recommends.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

#include "program_fixtures.h"
#include "test_programs.h"
#include "test_support.h"

namespace {

constexpr const char* readme_path = TP_SOURCE_DIR "/README.md";
constexpr const char* readme_name = "README.md";
constexpr const char* manual_pages[]
    = {"tpbuild/tpbuild.1", "tpmix/tpmix.1", "tpcheck/tpcheck.1", "tpshow/tpshow.1"};

// A second of the clock for a classic mix, whose exchanges it draws: 2023-11-14 11:30 UTC.
constexpr std::int64_t mix_second = 1699961400;

struct session {
    const char* name;
    const char* document;  // README.md, a page under docs/ or a manual page, from the source's top
    std::vector<std::string> before;  // run first, not shown in the document
    std::vector<std::string> commands;
    std::optional<std::string> text{};  // text.txt at the end
    std::int64_t clock = 0;  // when not 0, the clock stands there (see mix_second)
};

std::vector<session> sessions()
{
    return {
        {"one string per line",
         readme_name,
         {},
         {R"(printf 'first\nsecond\nthird\n' > lines.txt)",
          R"(awk 'NR > 1 { printf "\f" } { print }' lines.txt > text.txt)", "tpbuild text.txt text.tp",
          "tpcheck text.txt text.tp", "tpshow text.txt text.tp 2"},
         "first\n\fsecond\n\fthird\n"},
        {"paragraphs",
         readme_name,
         {},
         {R"(printf 'A first paragraph\nof two lines.\n\n\nA second one.\n\nThe third\nand last.\n' > paragraphs.txt)",
          R"(awk 'BEGIN { RS = "" } NR > 1 { printf "\f" } { print }' paragraphs.txt > text.txt)",
          "tpbuild text.txt text.tp", "tpshow text.txt text.tp 0"},
         "A first paragraph\nof two lines.\n\fA second one.\n\fThe third\nand last.\n"},
        {"a form feed after the last string",
         readme_name,
         {R"(printf 'first\nsecond\nthird\n' > lines.txt)"},
         {R"(tr '\n' '\f' < lines.txt > text.txt)", "tpbuild text.txt text.tp", "tpcheck text.txt text.tp",
          "tpshow text.txt text.tp 3", "echo $?"},
         "first\fsecond\fthird\f"},
        {"a form feed on a line of its own",
         readme_name,
         {},
         {R"(printf 'first\n\f\nsecond\n\f\nthird\n' > own.txt)", "tpbuild own.txt own.tp",
          "tpcheck own.txt own.tp", "tpshow own.txt own.tp 1 | od -c",
          R"(awk '$0 == "\f" { separate = 1; next } separate { printf "\f"; separate = 0 } { print }' own.txt > text.txt)",
          "tpbuild text.txt text.tp", "tpshow text.txt text.tp 1"},
         "first\n\fsecond\n\fthird\n"},
        {"line ends of CR LF",
         "docs/making-a-text.md",
         {},
         {R"(printf 'A first paragraph\r\nof two lines.\r\n\r\nA second one.\r\n' > saved.txt)",
          "sed -n 3p saved.txt | od -c",
          R"(awk 'BEGIN { RS = "" } NR > 1 { printf "\f" } { print }' saved.txt > text.txt)",
          "tpbuild text.txt text.tp", R"(tr -d '\r' < saved.txt > paragraphs.txt)",
          R"(awk 'BEGIN { RS = "" } NR > 1 { printf "\f" } { print }' paragraphs.txt > text.txt)",
          "tpbuild text.txt text.tp", "tpshow text.txt text.tp 0 | od -c"},
         "A first paragraph\nof two lines.\n\fA second one.\n"},
        {"blank lines that hold spaces or tabs",
         "docs/making-a-text.md",
         {},
         {R"(printf 'A first paragraph\nof two lines.\n \t\nA second one.\n  \nThe third\nand last.\n' > spaced.txt)",
          "sed -n 3p spaced.txt | od -c",
          R"(awk 'BEGIN { RS = "" } NR > 1 { printf "\f" } { print }' spaced.txt > text.txt)",
          "tpbuild text.txt text.tp", R"(sed 's/^[[:blank:]]*$//' spaced.txt > paragraphs.txt)",
          R"(awk 'BEGIN { RS = "" } NR > 1 { printf "\f" } { print }' paragraphs.txt > text.txt)",
          "tpbuild text.txt text.tp", "tpshow text.txt text.tp 1"},
         "A first paragraph\nof two lines.\n\fA second one.\n\fThe third\nand last.\n"},
        {"a byte-order mark at the start",
         "docs/making-a-text.md",
         {},
         {R"(printf '\357\273\277A first paragraph\nof two lines.\n\nA second one.\n' > marked.txt)",
          R"(awk 'BEGIN { RS = "" } NR > 1 { printf "\f" } { print }' marked.txt > text.txt)",
          "tpbuild text.txt text.tp", "tpshow text.txt text.tp 0 | od -c",
          R"(awk 'BEGIN { RS = "" } NR == 1 { sub(/^\357\273\277/, "") } NR > 1 { printf "\f" } { print }' marked.txt > text.txt)",
          "tpbuild text.txt text.tp", "tpshow text.txt text.tp 0"},
         "A first paragraph\nof two lines.\n\fA second one.\n"},
        {"a file saved elsewhere, all three at once",
         "docs/making-a-text.md",
         {},
         {R"(printf '\357\273\277A first paragraph\r\nof two lines.\r\n \t\r\nA second one.\r\n' > saved.txt)",
          R"(tr -d '\r' < saved.txt | sed 's/^[[:blank:]]*$//' | awk 'BEGIN { RS = "" } NR == 1 { sub(/^\357\273\277/, "") } NR > 1 { printf "\f" } { print }' > text.txt)",
          "tpbuild text.txt text.tp", "tpshow text.txt text.tp 0"},
         "A first paragraph\nof two lines.\n\fA second one.\n"},
        {"a saying added, in daily use",
         readme_name,
         {"tpbuild --quiet sayings.txt sayings.tp", "tpmix --full --quiet sayings.tp"},
         {R"(printf '\fA new saying\nwaits for a new index.\n' >> sayings.txt)",
          "tpshow sayings.txt sayings.tp today", "echo $?", "tpbuild sayings.txt sayings.tp",
          "tpmix --full --quiet sayings.tp"}},
        {"several collections",
         readme_name,
         {},
         {R"(printf 'Measure twice,\ncut once.\n\fA kettle watched\nboils all the same.\n' > mine.txt)",
          R"(printf 'Rain on the roof\nis a free concert.\n\fSlow roads\nshow more.\n\fThe kettle sings first.\n' > friend.txt)",
          "tpbuild mine.txt mine.tp", "tpbuild friend.txt friend.tp", "tpbuild sayings.txt sayings.tp",
          "tpshow mine.txt mine.tp friend.txt friend.tp sayings.txt sayings.tp 3",
          "tpshow mine.txt mine.tp friend.txt friend.tp sayings.txt sayings.tp 42",
          R"(tpshow --shorter 24 mine.txt mine.tp friend.txt friend.tp sayings.txt sayings.tp | sed 's/\f/^L/')",
          R"(tpshow -i --match kettle mine.txt mine.tp friend.txt friend.tp sayings.txt sayings.tp | sed 's/\f/^L/')"}},
        {"several collections, a saying of the day",
         readme_name,
         {R"(printf 'Measure twice,\ncut once.\n\fA kettle watched\nboils all the same.\n' > mine.txt)",
          R"(printf 'Rain on the roof\nis a free concert.\n\fSlow roads\nshow more.\n\fThe kettle sings first.\n' > friend.txt)",
          "tpbuild -q mine.txt mine.tp", "tpbuild -q friend.txt friend.tp",
          "tpbuild -q sayings.txt sayings.tp"},
         {"TZ=UTC0 tpshow mine.txt mine.tp friend.txt friend.tp sayings.txt sayings.tp today",
          "TZ=UTC0 tpshow --shorter 24 mine.txt mine.tp friend.txt friend.tp sayings.txt sayings.tp today"},
         std::nullopt,
         mix_second},
        {"the bundled example, built",
         readme_name,
         {},
         {"build/release/bin/tpbuild examples/sayings.txt build/sayings.tp",
          "build/release/bin/tpmix --full --seed 2026 --quiet build/sayings.tp",
          "build/release/bin/tpcheck examples/sayings.txt build/sayings.tp",
          "build/release/bin/tpshow examples/sayings.txt build/sayings.tp 0"}},
        {"tpbuild's page",
         "tpbuild/tpbuild.1",
         {},
         {"tpbuild sayings.txt sayings.tp", "tpmix --full --quiet sayings.tp"}},
        {"tpmix's page, a classic mix",
         "tpmix/tpmix.1",
         {},
         {"tpbuild sayings.txt sayings.tp", "tpmix sayings.tp"},
         std::nullopt,
         mix_second},
        {"tpmix's page, a seeded shuffle",
         "tpmix/tpmix.1",
         {},
         {"tpbuild sayings.txt sayings.tp", "tpmix --full --seed 2026 sayings.tp",
          "tpshow sayings.txt sayings.tp 0"}},
        {"tpcheck's page",
         "tpcheck/tpcheck.1",
         {},
         {"tpbuild sayings.txt sayings.tp", "tpmix --full --seed 2026 --quiet sayings.tp",
          "tpcheck sayings.txt sayings.tp", "sed -i 's/Every ladder/Every wooden ladder/' sayings.txt",
          "tpcheck sayings.txt sayings.tp", "echo $?"}},
        {"tpshow's page, a seeded shuffle",
         "tpshow/tpshow.1",
         {},
         {"tpbuild sayings.txt sayings.tp", "tpmix --full --seed 2026 --quiet sayings.tp",
          "tpshow sayings.txt sayings.tp 0", "tpshow sayings.txt sayings.tp > mixed.txt",
          "tpbuild mixed.txt mixed.tp", "tpshow mixed.txt mixed.tp 0"}},
        {"tpshow's page, a saying added",
         "tpshow/tpshow.1",
         {"tpbuild sayings.txt sayings.tp"},
         {R"(printf '\fA new saying\nwaits for a new index.\n' >> sayings.txt)",
          "tpshow sayings.txt sayings.tp 0", "echo $?", "tpbuild sayings.txt sayings.tp",
          "tpshow sayings.txt sayings.tp 37"}},
    };
}

// A session by its name in the test's output.
void PrintTo(const session& s, std::ostream* out)
{
    *out << s.name;
}

// The directory of the tools under test: the built programs, or the launchers that hand
// them to QEMU.
std::filesystem::path tools_directory()
{
    return std::filesystem::path(tpbuild).parent_path();
}

// PATH with the tools under test first.
std::string path_to_tools()
{
    const char* path = std::getenv("PATH");
    return "PATH=" + tools_directory().string() + ":" + (path != nullptr ? path : "");
}

// What a session finds, as a user who has built the tools in the source tree does: the
// bundled text as sayings.txt and as examples/sayings.txt, and the tools in
// build/release/bin/.
void lay_out_a_source_tree(const scratch_dir& dir)
{
    const std::string example = read_file(example_path);
    write_file(dir / "sayings.txt", example);
    std::filesystem::create_directories(dir.path / "examples");
    write_file(dir / "examples/sayings.txt", example);
    std::filesystem::create_directories(dir.path / "build/release");
    std::filesystem::create_directory_symlink(tools_directory(), dir.path / "build/release/bin");
}

// Runs the commands in one sh, as typed at its prompt: each shown after "$ ", then what
// it printed on standard output and error, in the order printed, and $? is the status
// of the command before. The transcript.
std::string transcript_of(const scratch_dir& dir, const session& s)
{
    std::vector<std::string> environment = {path_to_tools()};
    if (s.clock != 0) {
        const std::vector<std::string> clock = clock_standing_at(s.clock);
        environment.insert(environment.end(), clock.begin(), clock.end());
    }
    std::vector<std::string> command = {"sh", "-c", R"(exec 2>&1
status() { return "$1"; }
last=0
for line do
    printf '$ %s\n' "$line"
    status "$last"
    eval "$line"
    last=$?
done)",
                                        "sh"};
    command.insert(command.end(), s.commands.begin(), s.commands.end());
    const program_run run = run_program(command, environment, "/dev/null", dir.path.string());
    EXPECT_EQ(run.err, "");
    return run.out;
}

// A transcript as a manual page's example shows it: the characters that roff would take
// for its own escaped, and a line that begins with a period kept from being a request.
std::string as_roff(const std::string& transcript)
{
    std::string roff;
    bool line_start = true;
    for (const char c : transcript) {
        if (line_start && c == '.')
            roff += "\\&";
        switch (c) {
        case '\\':
            roff += "\\e";
            break;
        case '-':
            roff += "\\-";
            break;
        case '\'':
            roff += "\\(aq";
            break;
        case '~':
            roff += "\\(ti";
            break;
        default:
            roff += c;
        }
        line_start = c == '\n';
    }
    return roff;
}

// The README and the pages under docs/ are Markdown; the others are manual pages.
bool in_markdown(const std::string& document)
{
    return document.ends_with(".md");
}

// The session as its document shows it: a Markdown block, an example of a manual page.
std::string as_shown(const session& s, const std::string& transcript)
{
    return in_markdown(s.document) ? "```\n" + transcript + "```\n" : ".EX\n" + as_roff(transcript) + ".EE\n";
}

// Every document that may show a session: the README, each page under docs/ (whichever
// there are, so that a session moved there is still held to the tools), the manual pages.
std::vector<std::string> session_documents()
{
    std::vector<std::string> documents = markdown_documents(TP_SOURCE_DIR);
    documents.insert(documents.end(), std::begin(manual_pages), std::end(manual_pages));
    return documents;
}

class document_session : public testing::TestWithParam<session> { };

TEST_P(document_session, prints_what_its_document_shows)
{
    SKIP_FOR_WINDOWS_PROGRAMS("a POSIX shell runs the documents' commands");
    const session& s = GetParam();
    // libfaketime preloaded into a shell and every sanitized tool it starts can hang in
    // its first clock_gettime ("unexpected recursive calls"): the session with a held
    // clock is left to the plain builds, which run the same commands.
    if (s.clock != 0 && is_address_sanitized(tool_path("tpmix")))
        GTEST_SKIP() << "a held clock in a shell of sanitized tools: left to the plain builds";
    const scratch_dir dir;
    lay_out_a_source_tree(dir);
    for (const std::string& command : s.before) {
        const program_run run
            = run_program({"sh", "-c", command}, {path_to_tools()}, "/dev/null", dir.path.string());
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.err, "") << command;
    }
    const std::string transcript = transcript_of(dir, s);
    if (s.text) {
        EXPECT_EQ(read_file(dir / "text.txt"), *s.text);
    }
    EXPECT_NE(document_text(s.document).find(as_shown(s, transcript)), std::string::npos)
        << "not in " << s.document << " as it runs:\n"
        << transcript;
}

INSTANTIATE_TEST_SUITE_P(documents, document_session, testing::ValuesIn(sessions()),
                         [](const testing::TestParamInfo<session>& param_info) {
                             return test_name(param_info.param.name);
                         });

// The commands of every session a document shows, a block that begins with "$ ": in
// Markdown between ``` lines, in a manual page between .EX and .EE, there with roff's
// escapes.
std::vector<std::vector<std::string>> shown_sessions(const std::string& document)
{
    const std::string text = document_text(document);
    const std::string open = in_markdown(document) ? "```\n$ " : ".EX\n$ ";
    const std::string close = in_markdown(document) ? "```\n" : ".EE\n";
    std::vector<std::vector<std::string>> shown;
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const std::size_t begin = at + open.size() - 2;
        const std::size_t end = text.find(close, begin);
        std::vector<std::string> commands;
        for (std::size_t line = begin; line < end; line = text.find('\n', line) + 1) {
            if (text.compare(line, 2, "$ ") == 0)
                commands.push_back(text.substr(line + 2, text.find('\n', line) - line - 2));
        }
        shown.push_back(commands);
    }
    return shown;
}

TEST(documents, show_only_sessions_that_are_run)
{
    for (const std::string& document : session_documents()) {
        std::vector<std::vector<std::string>> run;
        for (const session& s : sessions()) {
            if (s.document != document)
                continue;
            std::vector<std::string> commands;
            for (const std::string& command : s.commands)
                commands.push_back(in_markdown(document) ? command : as_roff(command));
            run.push_back(commands);
        }
        const std::vector<std::vector<std::string>> shown = shown_sessions(document);
        // The README and every manual page show sessions; a page under docs/ may show none.
        if (!document.starts_with("docs/")) {
            EXPECT_FALSE(shown.empty()) << document;
        }
        for (const std::vector<std::string>& commands : shown)
            EXPECT_NE(std::find(run.begin(), run.end(), commands), run.end())
                << document << " shows a session no test runs, beginning $ " << commands.front();
    }
}

// The strings of a text, found by their form feeds.
std::vector<std::string> sayings_in(const std::string& text)
{
    std::vector<std::string> sayings;
    std::size_t start = 0;
    for (std::size_t end = text.find('\f'); end != std::string::npos; end = text.find('\f', start)) {
        sayings.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    sayings.push_back(text.substr(start));
    return sayings;
}

// Each saying ends with its own line end and has one inside; none begins with one, and
// no form feed follows the last.
TEST(bundled_example, is_laid_out_as_the_readme_recommends)
{
    const std::vector<std::string> sayings = sayings_in(read_file(example_path));
    EXPECT_EQ(sayings.size(), 37U);
    for (const std::string& saying : sayings) {
        EXPECT_TRUE(saying.ends_with("\n")) << saying;
        EXPECT_FALSE(saying.starts_with("\n")) << saying;
        EXPECT_NE(saying.find('\n'), saying.size() - 1) << "no line end inside: " << saying;
        EXPECT_EQ(saying.find('\r'), std::string::npos) << saying;
    }
}

// The README shows the example's first lines, each form feed as ^L, and one saying as
// tpshow prints it, at the end of a session.
TEST(bundled_example, is_shown_in_the_readme_as_it_is)
{
    const std::string example = read_file(example_path);
    const std::string readme = read_file(readme_path);
    std::string opening;
    std::size_t line_start = 0;
    for (int line = 0; line < 5; ++line) {
        const std::size_t end = example.find('\n', line_start) + 1;
        opening += example.substr(line_start, end - line_start);
        line_start = end;
    }
    std::string shown;
    for (const char c : opening)
        shown += c == '\f' ? std::string("^L") : std::string(1, c);
    EXPECT_NE(readme.find("```\n" + shown + "```\n"), std::string::npos) << shown;
    bool a_saying_is_shown = false;
    for (const std::string& saying : sayings_in(example))
        a_saying_is_shown = a_saying_is_shown || readme.find("\n" + saying + "```\n") != std::string::npos;
    EXPECT_TRUE(a_saying_is_shown);
}

TEST(bundled_example, is_indexed_and_checked_by_the_tools)
{
    const scratch_dir dir;
    const program_run build = run_program({tpbuild, example_path, dir / "sayings.tp"});
    EXPECT_EQ(build.status, 0);
    EXPECT_EQ(build.out, "total strings: 37\n");
    const program_run check = run_program({tpcheck, example_path, dir / "sayings.tp"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "index matches its text: total strings 37, out of text order 0\n");
}

}  // namespace
