// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <span>
#include <string>

#include "journal.h"

// The index that the bytes of an index file hold as every tool reads them: the bytes
// themselves, or, where a killed run left its journal at their end, the old index that
// the journal keeps; "(no index)" for a file a build made and never finished. For the
// tests, natively and inside Windows (file_helper), beside the tools' own reading.
inline std::string index_as_read(const std::string& bytes)
{
    if (!may_hold_journal(bytes.size()))
        return bytes;
    const auto* const raw = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::optional<journal_plan> plan
        = decode_trailer(std::span<const unsigned char, journal_trailer_size>(
                             raw + bytes.size() - journal_trailer_size, journal_trailer_size),
                         bytes.size());
    if (!plan)
        return bytes;
    if (plan->made_by_run)
        return "(no index)";
    const std::string saved = bytes.substr(plan->saved_position, plan->saved_length);
    std::string file_part = bytes.substr(0, plan->old_size);
    if (old_index_of(*plan, std::span(raw + plan->saved_position, plan->saved_length))
        == journalled_index::saved_then_file)
        return saved + file_part.substr(saved.size());
    return file_part;
}
