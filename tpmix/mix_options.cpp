// SPDX-License-Identifier: MIT
#include "mix_options.h"

#include "decimal.h"

namespace {

// Turns tpmix's command line into a mix_command: read_command_line reads the arguments by the
// forms in mix_form, and parse_mix_command copies the outcome into the plan. A seed goes through
// parse_seed twice, once in is_seed to judge the argument and once to keep its value.
bool is_seed(const char* argument)
{
    std::uint64_t seed = 0;
    return parse_seed(argument, seed);
}

// Indexes into line.options, so these stay in the order of mix_options.
enum mix_option { option_full, option_seed, option_quiet };

constexpr option_form mix_options[] = {
    {"--full", nullptr, nullptr, nullptr},
    {"--seed", nullptr, "seed", is_seed},
    {"--quiet", "-q", nullptr, nullptr},
};
constexpr const char* mix_names[] = {"<.tp file>"};
constexpr command_form mix_form{mix_options, mix_names, 1};

}  // namespace

command_fault parse_mix_command(std::span<const char* const> arguments, mix_command& command)
{
    command_line line;
    const command_fault fault = read_command_line(arguments, mix_form, line);
    if (fault.kind != command_fault_kind::none)
        return fault;
    if (line.options[option_full] != nullptr)
        command.plan.kind = mix_kind::full;
    command.plan.seeded
        = line.options[option_seed] != nullptr && parse_seed(line.options[option_seed], command.plan.seed);
    command.plan.quiet = line.options[option_quiet] != nullptr;
    command.name = line.names[0];
    return fault;
}

bool parse_seed(const char* argument, std::uint64_t& seed)
{
    return parse_decimal(argument, UINT64_MAX, seed);
}
