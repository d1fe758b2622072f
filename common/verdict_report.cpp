// SPDX-License-Identifier: MIT
#include "verdict_report.h"

#include "check_report.h"
#include "file_messages.h"
#include "pair_statuses.h"

namespace {

// Turns each way a text and its .tp file can fail into one line on `err` and the status to end
// with. The small reporters each print a fixed message, while report_mismatch picks the wording by
// the verdict's kind. They only return the status, so the caller has to pass it on.
constexpr const char* tp_read_message = ".tp file read error: %s\n";

// The messages use %llu, and std::uint64_t may be unsigned long on some hosts, which would not
// match it.
unsigned long long printed(std::uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

}  // namespace

int report_size_mismatch(const char* tp_name, std::FILE* err)
{
    std::fprintf(err, size_mismatch_message, tp_name);
    return pair_status::mismatch;
}

int report_text_read_error(const char* text_name, std::FILE* err)
{
    std::fprintf(err, text_read_message, text_name);
    return pair_status::read_failed;
}

int report_tp_read_error(const char* tp_name, std::FILE* err)
{
    std::fprintf(err, tp_read_message, tp_name);
    return pair_status::read_failed;
}

int report_text_changed(const char* text_name, std::FILE* err)
{
    std::fprintf(err, text_changed_message, text_name);
    return pair_status::read_failed;
}

void print_pair_label(const pair_names* pair, std::FILE* stream)
{
    if (pair != nullptr)
        std::fprintf(stream, pair_label_message, pair->text, pair->tp);
}

int report_mismatch(const index_verdict& verdict, std::uint64_t count, const pair_names* pair, std::FILE* err)
{
    // Returns before the label, so a matching pair prints nothing at all.
    if (verdict.kind == verdict_kind::matches)
        return 0;
    print_pair_label(pair, err);
    switch (verdict.kind) {
    case verdict_kind::count_differs:
        std::fprintf(err, count_message, printed(count), printed(verdict.strings_in_text));
        break;
    case verdict_kind::stray_entry:
        std::fprintf(err, stray_message, printed(verdict.entry), printed(verdict.value));
        break;
    case verdict_kind::duplicate_entry:
        // The arguments follow the order of the message: the two entries, earlier first, then the
        // byte they share.
        std::fprintf(err, duplicate_message, printed(verdict.earlier_entry), printed(verdict.entry),
                     printed(verdict.value));
        break;
    case verdict_kind::beyond_numbering:
        std::fprintf(err, beyond_numbering_message, printed(count), printed(numbering_of(count).value_limit));
        // Leaves the switch with its own status, as the check could not tell whether the index is
        // wrong.
        return pair_status::read_failed;
    // Already returned above; listed so that the switch names this kind too.
    case verdict_kind::matches:
        break;
    }
    return pair_status::mismatch;
}
