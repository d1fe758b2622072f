// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <string_view>

namespace {

constexpr const char* unknown_option_message = "unknown option: %s\n";
constexpr const char* option_alone_message = "option stands alone: %s\n";
constexpr const char* option_after_names_message = "options go before the file names: %s\n";
constexpr const char* missing_value_message = "missing %s after %s\n";
constexpr const char* value_not_taken_message = "option takes no value: %s\n";
constexpr const char* invalid_value_message = "invalid %s: %s\n";
constexpr const char* missing_name_message = "missing file name:";
constexpr const char* missing_names_message = "missing file names:";
constexpr const char* too_many_message = "too many arguments: %s\n";

// "-" alone is a name, as a lone dash is for most tools.
bool is_option(std::string_view argument)
{
    return argument.size() > 1 && argument[0] == '-';
}

bool is_info_option(std::string_view argument)
{
    return argument == "--help" || argument == "--version";
}

// An option as typed: its name, and the value that follows `=` in a long option's argument
// (`--seed=5`), nullptr when none does.
struct option_word {
    std::string_view name;
    const char* value = nullptr;
};

option_word split_option(const char* argument)
{
    const std::string_view word(argument);
    const std::size_t equals = word.find('=');
    if (!word.starts_with("--") || equals == std::string_view::npos)
        return {word};
    return {word.substr(0, equals), argument + equals + 1};
}

const option_form* find_option(const command_form& form, std::string_view name, std::size_t& place)
{
    for (place = 0; place < form.options.size(); ++place) {
        const option_form& option = form.options[place];
        if (name == option.name || (option.short_name != nullptr && name == option.short_name))
            return &option;
    }
    return nullptr;
}

command_fault fault_of(command_fault_kind kind, const char* argument, const option_form* option = nullptr)
{
    return {kind, argument, option, {}};
}

// An option where none can stand: after a name, or one the tool does not take.
command_fault misplaced_option(const command_form& form, const char* argument)
{
    std::size_t place = 0;
    if (is_info_option(argument))
        return fault_of(command_fault_kind::option_alone, argument);
    if (std::string_view(argument) != "--"
        && find_option(form, split_option(argument).name, place) == nullptr)
        return fault_of(command_fault_kind::unknown_option, argument);
    return fault_of(command_fault_kind::option_after_names, argument);
}

// Takes the option at `arguments[at]`, and its value after `=` or in the next argument;
// advances `at` past them.
command_fault take_option(std::span<const char* const> arguments, std::size_t& at, const command_form& form,
                          command_line& line)
{
    const char* const argument = arguments[at++];
    const option_word word = split_option(argument);
    std::size_t place = 0;
    const option_form* const option = find_option(form, word.name, place);
    if (option == nullptr)
        return misplaced_option(form, argument);
    if (option->value_name == nullptr) {
        if (word.value != nullptr)
            return fault_of(command_fault_kind::value_not_taken, argument, option);
        line.options[place] = argument;
        return {};
    }
    const char* value = word.value;
    if (value == nullptr) {
        if (at == arguments.size())
            return fault_of(command_fault_kind::missing_value, argument, option);
        value = arguments[at++];
    }
    // Read once, here: what the tool goes on with is the number kept in `line`.
    if (option->parse != nullptr && !option->parse(value, line.numbers[place]))
        return fault_of(command_fault_kind::invalid_value, value, option);
    line.options[place] = value;
    return {};
}

// How many names a form takes at most when `given` are there: its names, or for names
// that repeat, the whole groups among them and as many of the names after a group as are
// left.
std::size_t names_taken(const command_form& form, std::size_t given)
{
    if (!form.names_repeat || given < form.needed_names)
        return form.names.size();
    const std::size_t groups = given / form.needed_names;
    const std::size_t left = given - groups * form.needed_names;
    const std::size_t after = form.names.size() - form.needed_names;
    return groups * form.needed_names + (left <= after ? left : 0);
}

// The names after the options: none that looks like an option unless `--` came before
// them, as many as the form has at most and at least those it needs.
command_fault check_names(std::span<const char* const> names, bool options_ended, const command_form& form)
{
    const std::size_t taken = names_taken(form, names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (!options_ended && is_option(names[k]))
            return misplaced_option(form, names[k]);
        if (k == taken)
            return fault_of(command_fault_kind::too_many_arguments, names[k]);
    }
    if (names.size() < form.needed_names)
        return {command_fault_kind::missing_names, nullptr, nullptr,
                form.names.subspan(names.size(), form.needed_names - names.size())};
    return {};
}

void report_missing_names(std::span<const char* const> names, std::FILE* err)
{
    std::fputs(names.size() == 1 ? missing_name_message : missing_names_message, err);
    for (const char* const name : names)
        std::fprintf(err, " %s", name);
    std::fputc('\n', err);
}

}  // namespace

command_fault read_command_line(std::span<const char* const> arguments, const command_form& form,
                                command_line& line)
{
    line = {};
    std::size_t at = 0;
    bool options_ended = false;
    while (at < arguments.size() && is_option(arguments[at])) {
        if (std::string_view(arguments[at]) == "--") {
            options_ended = true;
            ++at;
            break;
        }
        const command_fault fault = take_option(arguments, at, form, line);
        if (fault.kind != command_fault_kind::none)
            return fault;
    }
    const std::span<const char* const> names = arguments.subspan(at);
    const command_fault fault = check_names(names, options_ended, form);
    if (fault.kind == command_fault_kind::none)
        line.names = names;
    return fault;
}

command_fault broken_rule(const char* rule, const char* argument, const char* other)
{
    command_fault fault = fault_of(command_fault_kind::broken_rule, argument);
    fault.rule = rule;
    fault.other = other;
    return fault;
}

void report_command_fault(const command_fault& fault, const char* usage, std::FILE* err)
{
    switch (fault.kind) {
    case command_fault_kind::none:
        break;
    case command_fault_kind::unknown_option:
        std::fprintf(err, unknown_option_message, fault.argument);
        break;
    case command_fault_kind::option_alone:
        std::fprintf(err, option_alone_message, fault.argument);
        break;
    case command_fault_kind::option_after_names:
        std::fprintf(err, option_after_names_message, fault.argument);
        break;
    case command_fault_kind::missing_value:
        std::fprintf(err, missing_value_message, fault.option->value_name, fault.argument);
        break;
    case command_fault_kind::value_not_taken:
        std::fprintf(err, value_not_taken_message, fault.argument);
        break;
    case command_fault_kind::invalid_value:
        std::fprintf(err, invalid_value_message, fault.option->value_name, fault.argument);
        break;
    case command_fault_kind::missing_names:
        report_missing_names(fault.missing_names, err);
        break;
    case command_fault_kind::too_many_arguments:
        std::fprintf(err, too_many_message, fault.argument);
        break;
    case command_fault_kind::broken_rule:
        std::fprintf(err, fault.rule, fault.argument, fault.other);
        break;
    }
    std::fputs(usage, err);
}
