// SPDX-License-Identifier: MIT
#include "check_files.h"

#include "check_statuses.h"
#include "command_line.h"
#include "index_check.h"
#include "open_file.h"
#include "pair_files.h"
#include "reading.h"
#include "tool_support.h"
#include "verdict_report.h"

namespace {

constexpr const char* usage_message = "Usage: tpcheck <infile> <.tp file>\n";
constexpr const char* about_message
    = "Tells whether a .tp file still indexes its text, and how far its table is from text order; "
      "several texts, each followed by its .tp file, are told one line each, which names them "
      "(tpcheck <infile> <.tp file> [<infile> <.tp file>]...).\n"
      "Options, before the file names:\n";
constexpr const char* match_message = "index matches its text: total strings %llu, out of text order %llu\n";

constexpr const char* check_names[] = {"<infile>", "<.tp file>"};
constexpr command_form check_form{{}, check_names, 2, true};

// What every pair of a run is checked with. A pair of a run of several is named in its
// lines, so that each line tells which it is.
struct check_run {
    index_check_memory& memory;
    bool named;
    std::FILE* out;
    std::FILE* err;
};

int judge_pair(const file_pair& files, const pair_names& names, const pair_index& index, const check_run& run)
{
    advise_sequential(files.text);
    // Nothing of the file's bytes is wanted once the sort has them: it borrows their room too.
    const std::optional<index_verdict> verdict
        = check_index(files.text, index, run.memory, sort_scratch(run.memory, true));
    if (!verdict)
        return report_text_read_error(names.text, run.err);
    const pair_names* const label = run.named ? &names : nullptr;
    if (verdict->kind != verdict_kind::matches)
        return report_mismatch(*verdict, index.count, label, run.err);
    print_pair_label(label, run.out);
    std::fprintf(run.out, match_message, static_cast<unsigned long long>(index.count),
                 static_cast<unsigned long long>(verdict->out_of_order));
    return standard_output_status(run.out, run.err, check_status::standard_output);
}

int check_pair(const pair_names& names, const check_run& run)
{
    file_pair files;
    pair_index index;
    // A pipe of the command's own pipeline is read as a text too: the check reads front to back.
    int status = open_pair(names, text_source::file_or_pipe, files, run.memory, index, run.err,
                           table_reading::whole, run.named ? &names : nullptr);
    if (status == 0)
        status = judge_pair(files, names, index, run);
    close_pair(files);
    return status;
}

}  // namespace

int run_tpcheck(std::span<const char* const> arguments, std::FILE* out, std::FILE* err)
{
    // Fixed before any file is opened: a memory limit stops the run from starting, never
    // halfway.
    static index_check_memory memory;
    static constexpr tool_info info{"tpcheck",
                                    usage_message,
                                    about_message,
                                    {},
                                    file_names_end,
                                    check_status::usage,
                                    check_status::standard_output};
    command_line command;
    if (const std::optional<int> ended = begin_run(arguments, info, check_form, command, out, err))
        return *ended;
    // Every pair is told in its turn, whatever the one before; the first that does not
    // match gives the status. Standard output that fails tells no more.
    int first_status = 0;
    const check_run run{memory, command.names.size() > 2, out, err};
    // The line of a pair told would land in a later pair's file that standard output
    // writes: such a file is refused before any pair is read.
    for (std::size_t k = 0; run.named && k < command.names.size(); ++k)
        if (refuse_standard_output_name(command.names[k], k % 2 == 0 ? named_file::text : named_file::tp_file,
                                        err))
            return check_status::open_failed;
    for (std::size_t p = 0; p + 1 < command.names.size(); p += 2) {
        const int status = check_pair({command.names[p], command.names[p + 1]}, run);
        if (first_status == 0)
            first_status = status;
        if (status == check_status::standard_output)
            break;
    }
    return first_status;
}
