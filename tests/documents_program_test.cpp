// SPDX-License-Identifier: MIT
// The README and the pages under docs/ as a reader follows them: every relative link
// leads to a file that exists, and to a heading of that file when it names one; every
// page is reached from the README; the README's summary of the benchmarks shows the
// figures of their page. (The sessions they show are run in making_text_program_test.)
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>

#include "program_fixtures.h"
#include "test_support.h"

namespace {

constexpr const char* source = TP_SOURCE_DIR;

// The lines of a Markdown text, and whether each is inside a fenced block (``` lines
// included), where nothing is a link or a heading.
std::vector<std::pair<std::string, bool>> lines_of(const std::string& text)
{
    std::vector<std::pair<std::string, bool>> lines;
    bool fenced = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        const bool fence = line.starts_with("```");
        lines.emplace_back(line, fenced || fence);
        if (fence)
            fenced = !fenced;
        start = end + 1;
    }
    return lines;
}

// The text outside fenced blocks and code spans (a run of backticks to the next run as
// long, across line ends too), each piece of code left as a space: the prose, where
// links are.
std::string prose_of(const std::string& text)
{
    std::string outside;
    for (const auto& [line, fenced] : lines_of(text))
        outside += (fenced ? std::string() : line) + "\n";
    std::string prose;
    for (std::size_t at = 0; at < outside.size();) {
        if (outside[at] != '`') {
            prose += outside[at++];
            continue;
        }
        const std::size_t run = outside.find_first_not_of('`', at) - at;
        const std::string ticks(run, '`');
        std::size_t close = outside.find(ticks, at + run);
        while (close != std::string::npos && close + run < outside.size() && outside[close + run] == '`')
            close = outside.find(ticks, outside.find_first_not_of('`', close));
        if (close == std::string::npos) {
            prose += outside.substr(at, run);
            at += run;
            continue;
        }
        prose += ' ';
        at = close + run;
    }
    return prose;
}

// A heading's anchor as the Markdown hosts make it: lower case, letters, digits, '-'
// and '_' kept, each space a '-', everything else dropped.
std::string anchor_of(const std::string& heading)
{
    std::string anchor;
    for (const char c : heading) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '_' || byte >= 0x80)
            anchor += static_cast<char>(std::tolower(byte));
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

// The anchors of a Markdown document's headings; a heading met again gets -1, -2...
std::set<std::string> anchors_of(const std::string& document)
{
    static const std::regex heading(R"(^#{1,6} +(.*?) *#* *$)");
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    for (const auto& [line, fenced] : lines_of(document_text(document))) {
        std::smatch match;
        if (fenced || !std::regex_match(line, match, heading))
            continue;
        const std::string anchor = anchor_of(match[1].str());
        const int times = seen[anchor]++;
        anchors.insert(times == 0 ? anchor : anchor + "-" + std::to_string(times));
    }
    return anchors;
}

struct document_link {
    std::string target;  // as written
    std::string file;  // from the source's top, "" for a link out of the source
    std::string anchor;  // after '#', "" for none
};

// The inline links of a document's prose, each file resolved from the document's folder.
std::vector<document_link> links_of(const std::string& document)
{
    static const std::regex inline_link(R"(\]\(([^()\s]+)\))");
    const std::string prose = prose_of(document_text(document));
    std::vector<document_link> links;
    for (auto at = std::sregex_iterator(prose.begin(), prose.end(), inline_link);
         at != std::sregex_iterator(); ++at) {
        const std::string target = (*at)[1].str();
        if (target.find("://") != std::string::npos || target.starts_with("mailto:")) {
            links.push_back({target, "", ""});
            continue;
        }
        const std::size_t hash = target.find('#');
        const std::string path = target.substr(0, hash);
        const std::string anchor = hash == std::string::npos ? "" : target.substr(hash + 1);
        const std::filesystem::path folder = std::filesystem::path(document).parent_path();
        const std::string file
            = path.empty() ? document : (folder / path).lexically_normal().generic_string();
        links.push_back({target, file, anchor});
    }
    return links;
}

TEST(document_links, lead_to_files_and_headings_that_exist)
{
    for (const std::string& document : markdown_documents(source)) {
        for (const document_link& found : links_of(document)) {
            if (found.file.empty())
                continue;
            EXPECT_FALSE(found.file.starts_with(".."))
                << document << ": " << found.target << " leads out of the source";
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(source) / found.file))
                << document << ": " << found.target << " leads to no file";
            if (found.anchor.empty())
                continue;
            EXPECT_TRUE(found.file.ends_with(".md"))
                << document << ": " << found.target << ": a heading of no Markdown";
            if (found.file.ends_with(".md")
                && std::filesystem::is_regular_file(std::filesystem::path(source) / found.file)) {
                EXPECT_TRUE(anchors_of(found.file).contains(found.anchor))
                    << document << ": " << found.target << " names no heading of " << found.file;
            }
        }
    }
}

TEST(document_links, reach_every_page_under_docs_from_the_readme)
{
    std::set<std::string> linked;
    for (const document_link& found : links_of("README.md"))
        linked.insert(found.file);
    const std::vector<std::string> documents = markdown_documents(source);
    ASSERT_GT(documents.size(), 1U) << "no page under docs/";
    for (const std::string& document : documents) {
        if (document != "README.md") {
            EXPECT_TRUE(linked.contains(document)) << "the README does not link " << document;
        }
    }
}

// The anchors themselves, as the links above rely on them.
TEST(document_links, name_headings_as_the_markdown_hosts_do)
{
    EXPECT_EQ(anchor_of("Build and run every test"), "build-and-run-every-test");
    EXPECT_EQ(anchor_of("Reading a text: tpbuild, tpcheck and tpshow"),
              "reading-a-text-tpbuild-tpcheck-and-tpshow");
    EXPECT_EQ(anchor_of("`tpmix --full`"), "tpmix---full");
    EXPECT_EQ(prose_of("a `[x](y.md)` b\n```\n[z](w.md)\n```\n[v](u.md)\n"), "a   b\n\n\n\n[v](u.md)\n");
}

// A section of a Markdown text: from its heading to the next heading of its level.
std::string section_of(const std::string& text, const std::string& heading)
{
    const std::size_t start = text.find("\n" + heading + "\n");
    if (start == std::string::npos)
        return "";
    const std::size_t end = text.find("\n## ", start + 1);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Every number in the README's summary of the benchmarks is one their page shows, so
// that figures measured again are not left behind in the summary.
TEST(readme, shows_figures_of_the_benchmarks_page)
{
    const std::string summary = section_of(document_text("README.md"), "## Benchmarks");
    ASSERT_NE(summary, "") << "the README has no Benchmarks section";
    const std::string page = document_text("docs/benchmarks.md");
    static const std::regex number(R"(\d+(?:[.,]\d+)*)");
    int figures = 0;
    for (auto at = std::sregex_iterator(summary.begin(), summary.end(), number); at != std::sregex_iterator();
         ++at) {
        ++figures;
        EXPECT_NE(page.find(at->str()), std::string::npos) << at->str() << " is not on docs/benchmarks.md";
    }
    EXPECT_GT(figures, 0) << "no figure in the README's Benchmarks section";
}

// The README says where every message and exit status is.
TEST(readme, links_usage_with_every_message_and_status)
{
    std::set<std::string> linked;
    for (const document_link& found : links_of("README.md"))
        linked.insert(found.file);
    EXPECT_TRUE(linked.contains("docs/usage.md"));
    const std::string usage = document_text("docs/usage.md");
    for (const char* tool : {"tpbuild", "tpmix", "tpcheck", "tpshow"}) {
        const std::string section = section_of(usage, std::string("## ") + tool);
        EXPECT_NE(section.find("| status | when | standard error |"), std::string::npos) << tool;
    }
}

}  // namespace
