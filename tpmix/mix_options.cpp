// SPDX-License-Identifier: MIT
#include "mix_options.h"

#include <string_view>

#include "decimal.h"

namespace {

// Turns tpmix's arguments into a mix_command by way of one table of options, which is also what
// --help shows. read_command_line reports what it found by place in that table, and
// parse_mix_command copies it into the plan. The enumerators are those places, so they and the
// rows must keep the same order.
enum mix_option { option_full, option_seed, option_quiet };

constexpr option_form mix_options[] = {
    {"--full", nullptr, nullptr, nullptr, nullptr,
     "a full shuffle, in which every order of the entries can come out"},
    {"--seed", nullptr, "seed", parse_seed, "S",
     "draws made from S (0 to 18446744073709551615) instead of the clock or\n"
     "the system's random source: the same S, the same mix, on every host"},
    {"--quiet", "-q", nullptr, nullptr, nullptr, "nothing on standard output"},
};
// A row moved without its enumerator stops the build here, instead of making one option act as
// another.
static_assert(std::string_view(mix_options[option_full].name) == "--full"
              && std::string_view(mix_options[option_seed].name) == "--seed"
              && std::string_view(mix_options[option_quiet].name) == "--quiet");
constexpr const char* mix_names[] = {"<.tp file>"};
constexpr command_form mix_form{mix_options, mix_names, 1};

}  // namespace

const std::span<const option_form> mix_option_forms = mix_options;

command_fault parse_mix_command(std::span<const char* const> arguments, mix_command& command)
{
    command_line line;
    const command_fault fault = read_command_line(arguments, mix_form, line);
    if (fault.kind != command_fault_kind::none)
        return fault;
    // Without --full the kind stays as the caller's `command` had it, classic by default.
    if (line.options[option_full] != nullptr)
        command.plan.kind = mix_kind::full;
    // The seed as the command line read it: its value is not read again.
    command.plan.seeded = line.options[option_seed] != nullptr;
    // Copied whether or not --seed was given: `seeded` tells if it counts.
    command.plan.seed = line.numbers[option_seed];
    command.plan.quiet = line.options[option_quiet] != nullptr;
    command.name = line.names[0];
    return fault;
}

bool parse_seed(const char* argument, std::uint64_t& seed)
{
    return parse_decimal(argument, UINT64_MAX, seed);
}
