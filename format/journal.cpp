// SPDX-License-Identifier: MIT
#include "journal.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char signature[8] = {'T', 'P', 'J', 'R', 'N', 'L', '0', '1'};
constexpr std::uint32_t flag_made_by_run = 1;
constexpr std::size_t checked_length = journal_trailer_size - 8;

// The saved bytes start on an 8-byte boundary, the trailer on a 64-byte one: within one
// page, so that one write puts it whole.
constexpr std::uint64_t round_up(std::uint64_t value, std::uint64_t step)
{
    return (value + step - 1) / step * step;
}

void put_u64(unsigned char* bytes, std::uint64_t value)
{
    for (int k = 0; k < 8; ++k)
        bytes[k] = static_cast<unsigned char>(value >> (8 * k));
}

std::uint64_t get_u64(const unsigned char* bytes)
{
    std::uint64_t value = 0;
    for (int k = 7; k >= 0; --k)
        value = value << 8U | bytes[k];
    return value;
}

void put_u32(unsigned char* bytes, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[k] = static_cast<unsigned char>(value >> (8 * k));
}

std::uint32_t get_u32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(get_u64(bytes) & 0xFFFF'FFFFU);
}

// SplitMix64's finaliser: every bit of a word moves every bit of the sum.
constexpr std::uint64_t mixed(std::uint64_t value)
{
    value = (value ^ (value >> 30U)) * 0xBF58'476D'1CE4'E5B9U;
    value = (value ^ (value >> 27U)) * 0x94D0'49BB'1331'11EBU;
    return value ^ (value >> 31U);
}

}  // namespace

journal_plan plan_journal(std::uint64_t old_size, std::uint64_t new_size, bool made_by_run)
{
    journal_plan plan;
    plan.old_size = old_size;
    plan.new_size = new_size;
    plan.saved_length = made_by_run ? 0 : std::min(old_size, new_size);
    plan.saved_position = round_up(std::max(old_size, new_size), 8);
    plan.made_by_run = made_by_run;
    plan.trailer_position = round_up(plan.saved_position + plan.saved_length, journal_trailer_size);
    return plan;
}

std::uint64_t journal_checksum(std::span<const unsigned char> bytes)
{
    journal_sum sum = start_journal_sum(bytes.size());
    add_to_journal_sum(sum, bytes);
    return journal_sum_value(sum);
}

// Each whole word of 8 bytes, at its offset k: the sum becomes mixed(sum ^ word) + k. The
// bytes after the last whole word are the tail, folded in at the end.
journal_sum start_journal_sum(std::uint64_t length)
{
    journal_sum sum;
    sum.sum = mixed(length);
    return sum;
}

void add_to_journal_sum(journal_sum& sum, std::span<const unsigned char> bytes)
{
    std::size_t k = 0;
    // A word that the last block began is finished first, a byte at a time.
    for (; k < bytes.size() && sum.word_bytes != 0 && sum.word_bytes < 8; ++k)
        sum.word |= std::uint64_t{bytes[k]} << (8 * sum.word_bytes++);
    if (sum.word_bytes == 8) {
        sum.sum = mixed(sum.sum ^ sum.word) + sum.at;
        sum.at += 8;
        sum.word = 0;
        sum.word_bytes = 0;
    }
    for (; k + 8 <= bytes.size(); k += 8, sum.at += 8)
        sum.sum = mixed(sum.sum ^ get_u64(&bytes[k])) + sum.at;
    for (; k < bytes.size(); ++k)
        sum.word |= std::uint64_t{bytes[k]} << (8 * sum.word_bytes++);
}

std::uint64_t journal_sum_value(const journal_sum& sum)
{
    return mixed(sum.sum ^ sum.word ^ 0x9E37'79B9'7F4A'7C15U);
}

void encode_trailer(const journal_plan& plan, std::span<unsigned char, journal_trailer_size> trailer)
{
    std::memcpy(trailer.data(), signature, sizeof signature);
    put_u64(&trailer[8], plan.old_size);
    put_u64(&trailer[16], plan.new_size);
    put_u64(&trailer[24], plan.saved_position);
    put_u64(&trailer[32], plan.saved_length);
    put_u64(&trailer[40], plan.saved_checksum);
    put_u32(&trailer[48], plan.made_by_run ? flag_made_by_run : 0);
    put_u32(&trailer[52], plan.permissions);
    put_u64(&trailer[56], journal_checksum(trailer.first(checked_length)));
}

std::optional<journal_plan> decode_trailer(std::span<const unsigned char, journal_trailer_size> trailer,
                                           std::uint64_t file_size)
{
    if (std::memcmp(trailer.data(), signature, sizeof signature) != 0
        || get_u64(&trailer[56]) != journal_checksum(trailer.first(checked_length)))
        return std::nullopt;
    const std::uint32_t flags = get_u32(&trailer[48]);
    if ((flags & ~flag_made_by_run) != 0)
        return std::nullopt;
    journal_plan plan
        = plan_journal(get_u64(&trailer[8]), get_u64(&trailer[16]), (flags & flag_made_by_run) != 0);
    plan.saved_checksum = get_u64(&trailer[40]);
    plan.permissions = get_u32(&trailer[52]);
    // Every position follows from the two sizes: a trailer that says otherwise, or that
    // does not end the file, is not one this file was given.
    if (plan.saved_position != get_u64(&trailer[24]) || plan.saved_length != get_u64(&trailer[32])
        || plan.journalled_size() != file_size)
        return std::nullopt;
    return plan;
}

journalled_index old_index_of(const journal_plan& plan, std::span<const unsigned char> saved)
{
    if (plan.made_by_run)
        return journalled_index::none;
    if (saved.size() == plan.saved_length && journal_checksum(saved) == plan.saved_checksum)
        return journalled_index::saved_then_file;
    return journalled_index::file_as_it_was;
}
