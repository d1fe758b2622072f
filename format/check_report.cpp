// SPDX-License-Identifier: MIT
#include "check_report.h"

#include "file_messages.h"

namespace {

// Turns a failed check into one line on `err` and the status that goes with it. Trouble reading
// the text, or a text that changed, gives status_pair_read_failed; a table that disagrees with its
// text gives status_pair_mismatch. report_mismatch chooses by the verdict's kind and passes two
// kinds on to the single-line routines.
constexpr const char* text_changed_message = "input file changed while it was read: %s\n";
constexpr const char* count_message
    = "string count does not match the text: %u in the index, %llu in the text\n";
constexpr const char* stray_message = "entry %u points at byte %u, where no string begins\n";
constexpr const char* duplicate_message = "entries %u and %u both point at byte %u\n";

}  // namespace

int report_size_mismatch(const char* tp_name, std::FILE* err)
{
    std::fprintf(err, size_mismatch_message, tp_name);
    return status_pair_mismatch;
}

int report_text_read_error(const char* text_name, std::FILE* err)
{
    std::fprintf(err, text_read_message, text_name);
    return status_pair_read_failed;
}

int report_text_changed(const char* text_name, std::FILE* err)
{
    std::fprintf(err, text_changed_message, text_name);
    return status_pair_read_failed;
}

int report_stray_entry(std::uint32_t entry, std::uint32_t value, std::FILE* err)
{
    std::fprintf(err, stray_message, entry, value);
    return status_pair_mismatch;
}

int report_mismatch(const index_verdict& verdict, std::uint16_t count, const char* text_name, std::FILE* err)
{
    switch (verdict.kind) {
    case verdict_kind::text_read_failed:
        return report_text_read_error(text_name, err);
    case verdict_kind::count_differs:
        // The casts fit the arguments to %u and %llu, whatever type std::uint64_t is on the
        // platform.
        std::fprintf(err, count_message, unsigned{count},
                     static_cast<unsigned long long>(verdict.strings_in_text));
        break;
    case verdict_kind::stray_entry:
        return report_stray_entry(verdict.entry, verdict.value, err);
    case verdict_kind::duplicate_entry:
        // Earlier entry first: entries 2 and 5 both holding 40 print as "entries 2 and 5 both
        // point at byte 40".
        std::fprintf(err, duplicate_message, verdict.earlier_entry, verdict.entry, verdict.value);
        break;
    // A match prints nothing.
    case verdict_kind::matches:
        return 0;
    }
    return status_pair_mismatch;
}
