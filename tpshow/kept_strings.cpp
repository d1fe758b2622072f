// SPDX-License-Identifier: MIT
// The filters of lengths and words: the strings of a pair that a run keeps, counted,
// found by their place among them, or shown.
#include "kept_strings.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "files.h"
#include "gather.h"
#include "indexed_strings.h"
#include "text_scan.h"
#include "verdict_report.h"
#include "word_match.h"

namespace {

enum class word_search { found, not_found, read_failed, text_changed };

// The string read a block at a time, each read taking again the last bytes of the one
// before, as many as the words less one, so that words split between two reads are found.
word_search search_text(int text, std::uint64_t start, std::uint64_t length, const string_filter& filter,
                        std::span<unsigned char> block)
{
    const std::string_view words(filter.words);
    const std::size_t overlap = std::min(words.size(), block.size() / 2) - (words.empty() ? 0 : 1);
    for (std::uint64_t position = start;;) {
        const auto asked
            = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), start + length - position));
        const long got = read_at(text, block.data(), asked, position);
        if (got < 0)
            return word_search::read_failed;
        if (static_cast<std::size_t>(got) < asked)
            return word_search::text_changed;
        if (holds_words(block.first(asked), words, filter.ignore_case))
            return word_search::found;
        if (position + asked == start + length)
            return word_search::not_found;
        position += asked - overlap;
    }
}

// The room holds the text when it fitted; otherwise the string is read from the text
// through the room, which the text does not take then: the check's block may hold
// strings on their way out.
word_search search_string(const text_pair& pair, std::uint64_t start, std::uint64_t length,
                          const string_filter& filter, const gather_room& room)
{
    if (!room.holds_text)
        return search_text(pair.files.text, start, length, filter, room.bytes.first(text_block_size));
    if (start + length > room.held)
        return word_search::text_changed;
    const auto string = room.bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    return holds_words(string, filter.words, filter.ignore_case) ? word_search::found
                                                                 : word_search::not_found;
}

// Calls `take(k, length)` with each entry of the pair that the filter keeps, in table
// order, while it returns true: 0, or the status with its message. The strings from the
// sorted table; for words, after the pair's whole verdict, the room as it left it.
template <typename taker>
int walk_kept(const text_pair& pair, const indexed_strings& strings, const show_run& run,
              const gather_room& room, taker take)
{
    for (std::uint64_t k = 0; k < pair.index.count; ++k) {
        const std::uint64_t length = stored_length(strings, k);
        if (length < run.filter.shortest || length > run.filter.longest)
            continue;
        if (run.filter.words != nullptr) {
            const std::uint64_t start = start_of(strings, k);
            const word_search found = search_string(pair, start, length, run.filter, room);
            if (found == word_search::read_failed)
                return report_text_read_error(pair.text_name, run.err);
            if (found == word_search::text_changed)
                return report_text_changed(pair.text_name, run.err);
            if (found == word_search::not_found)
                continue;
        }
        if (!take(k, length))
            break;
    }
    return 0;
}

// What a filter needs of an open pair before its strings can be walked: for words, or
// when `whole` asks for it, the whole verdict (the room then keeps a text that fits it);
// for lengths alone, only the table, sorted, and the text's size. The strings, through
// `strings`.
int prepare_filter(const text_pair& pair, const show_run& run, bool whole, gather_room& room,
                   indexed_strings& strings)
{
    file_status status;
    if (!status_of(pair.files.text, status))
        return report_text_read_error(pair.text_name, run.err);
    room = room_of(run.memory);
    if (run.filter.words != nullptr || whole) {
        // The chosen pair may be the one whose text the count has just read.
        if (!rewind_file(pair.files.text))
            return report_text_read_error(pair.text_name, run.err);
        const int checked = check_pair(pair, run.memory, status.size, room, run.err);
        if (checked != 0)
            return checked;
    } else {
        // Sorts the table into the check's memory, as a check begins, without the text.
        start_pair_walk(pair.index, run.memory.check);
    }
    strings = strings_of(pair, run.memory, status.size);
    return 0;
}

}  // namespace

int count_kept(const text_pair& pair, const show_run& run, bool whole, std::uint64_t& kept)
{
    kept = 0;
    if (!run.filter.active()) {
        kept = pair.index.count;
        return 0;
    }
    gather_room room;
    indexed_strings strings;
    const int prepared = prepare_filter(pair, run, whole, room, strings);
    if (prepared != 0)
        return prepared;
    return walk_kept(pair, strings, run, room, [&kept](std::uint64_t, std::uint64_t) {
        ++kept;
        return true;
    });
}

int find_kept(const text_pair& pair, const show_run& run, std::uint64_t place, std::uint64_t& entry,
              std::optional<std::uint64_t>& length)
{
    if (!run.filter.active()) {
        if (place >= pair.index.count)
            return report_text_changed(pair.text_name, run.err);
        entry = place;
        return 0;
    }
    gather_room room;
    indexed_strings strings;
    int status = prepare_filter(pair, run, false, room, strings);
    std::uint64_t passed = 0;
    bool found = false;
    if (status == 0)
        status = walk_kept(pair, strings, run, room, [&](std::uint64_t k, std::uint64_t kept_length) {
            if (passed++ < place)
                return true;
            entry = k;
            length = kept_length;
            found = true;
            return false;
        });
    if (status == 0 && !found)
        status = report_text_changed(pair.text_name, run.err);
    if (!run.filter.by_length())
        length.reset();
    return status;
}

int show_kept_strings(const text_pair& pair, const show_run& run, string_output& output, bool& first)
{
    const bool started = first ? start_output(pair.files.text, run.memory.check.block, run.out, output)
                               : follow_text(pair.files.text, output);
    if (!started)
        return report_text_read_error(pair.text_name, run.err);
    // The whole verdict again, whatever the filter: the lengths it gives are those that
    // every string copied is held to.
    gather_room room = room_of(run.memory);
    const std::uint64_t text_size = output.text_as_checked.size;
    int status = check_pair(pair, run.memory, text_size, room, run.err);
    if (status != 0)
        return status;
    const indexed_strings strings = strings_of(pair, run.memory, text_size);
    copy_end end = copy_end::complete;
    status = walk_kept(pair, strings, run, room, [&](std::uint64_t k, std::uint64_t) {
        if (!first)
            end = put_separator(output);
        first = false;
        if (end == copy_end::complete)
            end = write_entry_string(strings, k, output);
        return end == copy_end::complete;
    });
    if (status != 0)
        return status;
    if (end == copy_end::complete)
        end = flush_output(output);
    return finish_output(end, pair.text_name, run.out, run.err);
}
