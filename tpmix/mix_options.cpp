// SPDX-License-Identifier: MIT
#include "mix_options.h"

#include <cstring>
#include <string_view>

#include "decimal.h"

namespace {

bool is_option(std::string_view argument)
{
    return argument.size() > 1 && argument[0] == '-';
}

// Takes the option at `arguments[at]`, and its value after it; advances `at` past both.
bool take_option(std::span<const char* const> arguments, std::size_t& at, mix_plan& plan)
{
    const std::string_view option = arguments[at++];
    if (option == "--full") {
        plan.kind = mix_kind::full;
        return true;
    }
    if (option == "--quiet" || option == "-q") {
        plan.quiet = true;
        return true;
    }
    if (option == "--seed") {
        plan.seeded = at < arguments.size() && parse_seed(arguments[at], plan.seed);
        ++at;
        return plan.seeded;
    }
    return false;
}

}  // namespace

bool parse_mix_command(std::span<const char* const> arguments, mix_command& command)
{
    if (arguments.size() == 1) {
        command.name = arguments[0];
        return true;
    }
    std::size_t at = 0;
    while (at < arguments.size() && is_option(arguments[at])) {
        if (std::strcmp(arguments[at], "--") == 0) {
            ++at;
            break;
        }
        if (!take_option(arguments, at, command.plan))
            return false;
    }
    if (at + 1 != arguments.size())
        return false;
    command.name = arguments[at];
    return true;
}

bool parse_seed(const char* argument, std::uint64_t& seed)
{
    return parse_decimal(argument, UINT64_MAX, seed);
}
