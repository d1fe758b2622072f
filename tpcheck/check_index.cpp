// SPDX-License-Identifier: MIT
#include "check_index.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform.h"
#include "text_scan.h"
#include "tool_support.h"
#include "tp_format.h"

namespace {

constexpr const char* usage_message = "Usage: tpcheck <infile> <.tp file>\n";
constexpr const char* about_message
    = "Tells whether a .tp file still indexes its text, and how far its table is from text order.\n";
constexpr const char* version_message = "tpcheck (tptools) %s\n";
constexpr const char* input_open_message = "input file open error: %s\n";
constexpr const char* tp_open_message = ".tp file open error: %s\n";
constexpr const char* input_read_message = "input file read error: %s\n";
constexpr const char* tp_read_message = ".tp file read error: %s\n";
constexpr const char* size_message = ".tp file size does not match its string count: %s\n";
constexpr const char* count_message
    = "string count does not match the text: %u in the index, %llu in the text\n";
constexpr const char* stray_message = "entry %u points at byte %u, where no string begins\n";
constexpr const char* duplicate_message = "entries %u and %u both point at byte %u\n";
constexpr const char* match_message = "index matches its text: total strings %u, out of text order %u\n";
constexpr const char* standard_output_message = "write error on standard output\n";

constexpr int status_usage = 1;
constexpr int status_open = 2;
constexpr int status_read = 3;
constexpr int status_mismatch = 4;
constexpr int status_standard_output = 5;

// An entry and its number in one integer, so that sorting orders by value, then number.
using numbered_entry = std::uint64_t;

// k must fit in the low 16 bits, which holds because the count is a 16-bit number. Value 300 in
// entry 2 becomes 300 * 65536 + 2 = 19660802.
constexpr numbered_entry number_entry(std::uint32_t value, std::uint32_t k)
{
    // Widened before the shift: in 32 bits the top half of the value would be lost.
    return std::uint64_t{value} << 16U | k;
}

constexpr std::uint32_t value_of(numbered_entry entry)
{
    return static_cast<std::uint32_t>(entry >> 16U);
}

constexpr std::uint32_t number_of(numbered_entry entry)
{
    return static_cast<std::uint32_t>(entry & 0xFFFFU);
}

// Equal values end up side by side, lowest entry number first, which find_duplicate relies on. A
// table of 7, 0, 7 gives value 0 of entry 1, then value 7 of entry 0, then value 7 of entry 2.
std::vector<numbered_entry> entries_by_value(std::span<const unsigned char> entries, std::uint16_t count)
{
    std::vector<numbered_entry> sorted(count);
    for (std::uint32_t k = 0; k < count; ++k)
        sorted[k] = number_entry(entry_value(&entries[std::size_t{k} * entry_size]), k);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Walks the sorted entries along the string starts as the scan finds them, so that any
// entry passed over without meeting a start is stray.
struct start_walk {
    // A reference, so the vector must outlive the walk and stay unchanged during it.
    const std::vector<numbered_entry>& sorted;
    // Entries before this position are settled: they met a start or were noted as stray.
    std::size_t next = 0;
    std::uint64_t starts = 0;
    bool stray_found = false;
    // Holds an entry only once stray_found is true.
    numbered_entry lowest_stray = 0;

    // Settles the entries whose value is less than `below`. Of the strays it keeps the one with
    // the lowest entry number, not the lowest value: with 5 in entry 9 and 8 in entry 3, entry 3
    // is kept.
    void pass_over(std::uint64_t below)
    {
        for (; next < sorted.size() && value_of(sorted[next]) < below; ++next) {
            if (!stray_found || number_of(sorted[next]) < number_of(lowest_stray))
                lowest_stray = sorted[next];
            stray_found = true;
        }
    }

    // Needs the starts in rising order, since `next` never moves back. With sorted values 0, 7, 7,
    // 9 and starts 0, 7, 12, both sevens are met at 7, and 9 becomes stray when 12 arrives. Taking
    // all equal entries at once leaves repeats to find_duplicate.
    bool meet(std::uint64_t start)
    {
        ++starts;
        pass_over(start);
        while (next < sorted.size() && value_of(sorted[next]) == start)
            ++next;
        // Going on even after a stray or past the index's count lets `starts` reach the text's
        // full total, which the count message prints.
        return true;
    }
};

// The later entry of the lowest number whose value an earlier entry holds, paired with
// the first entry that holds it. False when all values differ.
bool find_duplicate(const std::vector<numbered_entry>& sorted, index_verdict& verdict)
{
    bool found = false;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        // Only the second holder of a value qualifies, so sorted[i - 1] is the first. With 7 in
        // entries 1, 4 and 6, the pair is 1 and 4. The test for i == 1 keeps i - 2 from wrapping
        // round.
        const bool second_of_its_value = value_of(sorted[i]) == value_of(sorted[i - 1])
            && (i == 1 || value_of(sorted[i - 2]) != value_of(sorted[i]));
        if (second_of_its_value && (!found || number_of(sorted[i]) < verdict.entry)) {
            verdict.entry = number_of(sorted[i]);
            verdict.earlier_entry = number_of(sorted[i - 1]);
            verdict.value = value_of(sorted[i]);
            found = true;
        }
    }
    return found;
}

// In a permutation the i-th smallest value is the start of string i.
std::uint32_t count_out_of_order(const std::vector<numbered_entry>& sorted)
{
    // Means something only after strays and duplicates are ruled out. A table of 0, 9, 5 sorts to
    // entry numbers 0, 2, 1, so two are out of order.
    std::uint32_t moved = 0;
    for (std::uint32_t i = 0; i < sorted.size(); ++i)
        moved += number_of(sorted[i]) != i ? 1U : 0U;
    return moved;
}

// The whole .tp file, as far as it can matter: a file longer than the largest .tp file
// does not match its count whatever it holds, so reading stops there.
bool read_tp_file(int fd, std::vector<unsigned char>& bytes)
{
    // The extra byte makes an overlong file fail the size check instead of passing as the largest
    // one, cut short.
    bytes.resize(max_tp_file_size + 1);
    std::size_t filled = 0;
    // A read may bring fewer bytes than asked for, so only a result of 0 is taken as the end of
    // the file.
    for (;;) {
        const long got = read_next(fd, {bytes.data() + filled, bytes.size() - filled});
        if (got < 0)
            return false;
        filled += static_cast<std::size_t>(got);
        if (got == 0 || filled == bytes.size())
            break;
    }
    bytes.resize(filled);
    return true;
}

// Low byte first: bytes 2 and 1 give 258. The caller makes sure both bytes are there.
std::uint16_t count_of(const std::vector<unsigned char>& tp_file)
{
    return static_cast<std::uint16_t>(tp_file[0] | tp_file[1] << 8U);
}

bool size_matches_count(const std::vector<unsigned char>& tp_file)
{
    // The first test guards count_of against an empty or one-byte file, which is then reported as
    // a size mismatch.
    return tp_file.size() >= count_size && tp_file.size() == tp_file_size(count_of(tp_file));
}

// A verdict that does not reach standard output is a failure of its own.
int standard_output_status(std::FILE* out, std::FILE* err)
{
    if (output_complete(out))
        return 0;
    std::fputs(standard_output_message, err);
    return status_standard_output;
}

int report_verdict(const index_verdict& verdict, std::uint16_t count, const char* text_name, std::FILE* out,
                   std::FILE* err)
{
    switch (verdict.kind) {
    case verdict_kind::text_read_failed:
        std::fprintf(err, input_read_message, text_name);
        return status_read;
    case verdict_kind::count_differs:
        std::fprintf(err, count_message, unsigned{count},
                     static_cast<unsigned long long>(verdict.strings_in_text));
        return status_mismatch;
    case verdict_kind::stray_entry:
        std::fprintf(err, stray_message, verdict.entry, verdict.value);
        return status_mismatch;
    case verdict_kind::duplicate_entry:
        std::fprintf(err, duplicate_message, verdict.earlier_entry, verdict.entry, verdict.value);
        return status_mismatch;
    case verdict_kind::matches:
        break;
    }
    std::fprintf(out, match_message, unsigned{count}, verdict.out_of_order);
    return standard_output_status(out, err);
}

// The .tp file is read whole under a shared lock, so a build or a mix of it in progress
// is waited for rather than judged half-written.
int check_files(int text, const char* text_name, int tp_fd, const char* tp_name, std::FILE* out,
                std::FILE* err)
{
    lock_shared(tp_fd);
    std::vector<unsigned char> tp_file;
    const bool read = read_tp_file(tp_fd, tp_file);
    // Closed before the text is scanned: the check goes on with the copy in memory, so the file is
    // not held for the length of the scan.
    close_file(tp_fd);
    if (!read) {
        std::fprintf(err, tp_read_message, tp_name);
        return status_read;
    }
    if (!size_matches_count(tp_file)) {
        std::fprintf(err, size_message, tp_name);
        return status_mismatch;
    }
    const std::uint16_t count = count_of(tp_file);
    advise_sequential(text);
    const index_verdict verdict
        = check_index(text, std::span<const unsigned char>(tp_file).subspan(count_size), count);
    return report_verdict(verdict, count, text_name, out, err);
}

int print_info(info_request request, std::FILE* out, std::FILE* err)
{
    if (request == info_request::help)
        std::fprintf(out, "%s%s", usage_message, about_message);
    else
        std::fprintf(out, version_message, tools_version());
    return standard_output_status(out, err);
}

}  // namespace

index_verdict check_index(int text, std::span<const unsigned char> entries, std::uint16_t count)
{
    const std::vector<numbered_entry> sorted = entries_by_value(entries, count);
    start_walk walk{sorted};
    // Even an empty text has this string, so an index with a count of 0 cannot match.
    walk.meet(0);  // string 0, which no separator announces
    // Left uninitialised, as the scan fills it before reading it.
    const auto block = std::make_unique_for_overwrite<unsigned char[]>(text_block_size);
    const scan_end end = scan_string_starts(text, {block.get(), text_block_size},
                                            [&walk](std::uint64_t start) { return walk.meet(start); });
    // Entries up to max_string_offset that lie beyond the last start are noted as stray here,
    // since no later start will pass them.
    walk.pass_over(max_string_offset + 1);

    index_verdict verdict;
    verdict.strings_in_text = walk.starts;
    // The order matters. After a failed read the starts are incomplete and prove nothing. Once the
    // counts agree and no entry is stray or repeated, the entries are as many different starts as
    // the text has, hence a permutation, which count_out_of_order needs.
    if (end == scan_end::read_failed)
        verdict.kind = verdict_kind::text_read_failed;
    else if (walk.starts != count)
        verdict.kind = verdict_kind::count_differs;
    else if (walk.stray_found) {
        verdict.kind = verdict_kind::stray_entry;
        verdict.entry = number_of(walk.lowest_stray);
        verdict.value = value_of(walk.lowest_stray);
    } else if (find_duplicate(sorted, verdict))
        verdict.kind = verdict_kind::duplicate_entry;
    else
        verdict.out_of_order = count_out_of_order(sorted);
    return verdict;
}

int run_tpcheck(std::span<const char* const> arguments, std::FILE* out, std::FILE* err)
{
    const info_request request = requested_info(arguments);
    if (request != info_request::none)
        return print_info(request, out, err);
    if (arguments.size() != 2) {
        std::fputs(usage_message, err);
        return status_usage;
    }
    const char* const text_name = arguments[0];
    const char* const tp_name = arguments[1];
    const int text = open_text(text_name);
    if (text < 0) {
        std::fprintf(err, input_open_message, text_name);
        return status_open;
    }
    const int tp_fd = open_text(tp_name);
    // Stands when the .tp file cannot be opened; otherwise check_files replaces it.
    int status = status_open;
    if (tp_fd < 0)
        std::fprintf(err, tp_open_message, tp_name);
    else
        status = check_files(text, text_name, tp_fd, tp_name, out, err);
    // The text is closed here on both paths, while check_files closes the .tp file itself.
    close_file(text);
    return status;
}
