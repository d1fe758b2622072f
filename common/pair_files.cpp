// SPDX-License-Identifier: MIT
#include "pair_files.h"

#include "check_report.h"
#include "file_messages.h"
#include "files.h"
#include "index_change.h"
#include "open_file.h"
#include "pair_statuses.h"
#include "text_blocks.h"
#include "verdict_report.h"

namespace {

constexpr const char* tp_read_message = ".tp file read error: %s\n";

}  // namespace

void close_pair(file_pair& files)
{
    if (files.text >= 0)
        close_file(files.text);
    if (files.tp >= 0)
        close_file(files.tp);
    files = file_pair{};
}

long read_tp_file(int fd, index_check_memory& memory)
{
    std::size_t length = 0;
    const settled_read read = read_settled_index(fd, memory.tp_file, length);
    if (read == settled_read::no_index)
        return tp_file_missing;
    return read == settled_read::read ? static_cast<long>(length) : -1;
}

std::optional<index_verdict> check_index(int text, std::span<const unsigned char> tp_file,
                                         std::uint16_t count, index_check_memory& memory)
{
    index_walk walk = start_index_walk(tp_file, count, memory);
    const scan_end end = read_text_blocks(
        text, memory.block, [&walk](std::span<const unsigned char> bytes, std::uint64_t position) {
            walk_text_block(walk, bytes, position);
            return true;
        });
    if (end != scan_end::finished)
        return std::nullopt;
    return finish_index_walk(walk, count);
}

int read_pair_index(file_pair& files, const char* tp_name, index_check_memory& memory, pair_index& index,
                    std::FILE* err)
{
    const long size = read_tp_file(files.tp, memory);
    close_file(files.tp);
    files.tp = -1;
    // A file that a build made and was killed in holds no index: as if it had not been made.
    if (size == tp_file_missing) {
        note_refusal(refusal::no_index);
        report_open_error(err, tp_open_message, tp_name);
        return pair_status::open_failed;
    }
    if (size < 0) {
        std::fprintf(err, tp_read_message, tp_name);
        return pair_status::read_failed;
    }
    index.tp_file = std::span<const unsigned char>(memory.tp_file, static_cast<std::size_t>(size));
    if (!size_matches_count(index.tp_file, index.count))
        return report_size_mismatch(tp_name, err);
    return 0;
}

int open_pair(const pair_names& names, text_source source, file_pair& files, index_check_memory& memory,
              pair_index& index, std::FILE* err)
{
    int status = open_text(names.text, source, files.text, err) ? 0 : pair_status::open_failed;
    if (status == 0)
        status = open_tp_file(names.tp, file_use::read, {pair_status::open_failed, pair_status::open_failed},
                              files.tp, err);
    if (status == 0)
        status = read_pair_index(files, names.tp, memory, index, err);
    return status;
}
