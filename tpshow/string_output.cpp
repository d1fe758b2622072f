// SPDX-License-Identifier: MIT
#include "string_output.h"

#include <algorithm>
#include <cstring>

#include "show_statuses.h"
#include "standard_streams.h"
#include "tool_support.h"
#include "tp_format.h"
#include "verdict_report.h"

// Strings gather in a block lent by the caller and reach `out` a blockful at a time. start_output
// and follow_text take the text's state, and each flush compares it again before writing.
// put_bytes and put_separator flush only when they need room in a full block, so the caller ends
// with a flush_output for the remainder.
bool start_output(int text, std::span<unsigned char> block, std::FILE* out, string_output& output)
{
    std::setvbuf(out, nullptr, _IONBF, 0);
    write_bytes_unchanged(out);
    output = string_output{block, out, 0, text, {}};
    return status_of(text, output.text_as_checked);
}

bool follow_text(int text, string_output& output)
{
    output.text = text;
    return status_of(text, output.text_as_checked);
}

copy_end flush_output(string_output& output)
{
    file_status now;
    const file_status& checked = output.text_as_checked;
    // Compared even when the block is empty, so a flush with nothing to write still reports a
    // changed text.
    if (!status_of(output.text, now) || now.size != checked.size || now.modified != checked.modified
        || now.changed != checked.changed)
        return copy_end::text_changed;
    const std::size_t filled = output.filled;
    // Emptied before the write, so bytes of a failed write are not sent again by a later flush.
    output.filled = 0;
    const bool written = filled == 0 || std::fwrite(output.block.data(), 1, filled, output.out) == filled;
    return written ? copy_end::complete : copy_end::write_failed;
}

copy_end make_room(string_output& output)
{
    return output.filled == output.block.size() ? flush_output(output) : copy_end::complete;
}

copy_end put_bytes(const unsigned char* bytes, std::size_t size, string_output& output)
{
    while (size > 0) {
        const copy_end room_made = make_room(output);
        if (room_made != copy_end::complete)
            return room_made;
        // With a block of 8 holding 6, 5 bytes go in as 2, a flush, then 3 that stay in the block.
        const std::size_t piece = std::min(size, output.block.size() - output.filled);
        std::memcpy(output.block.data() + output.filled, bytes, piece);
        output.filled += piece;
        bytes += piece;
        size -= piece;
    }
    return copy_end::complete;
}

copy_end put_separator(string_output& output)
{
    const copy_end room_made = make_room(output);
    if (room_made == copy_end::complete)
        output.block[output.filled++] = string_separator;
    return room_made;
}

int finish_output(copy_end end, const char* text_name, std::FILE* out, std::FILE* err)
{
    if (end == copy_end::read_failed)
        return report_text_read_error(text_name, err);
    if (end == copy_end::text_changed)
        return report_text_changed(text_name, err);
    // Both complete and write_failed come here.
    return standard_output_status(out, err, show_status::standard_output);
}
