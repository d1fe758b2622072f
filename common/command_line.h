// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

// The command line as every tool reads it: options first, `--` ends them, then the names
// its usage line gives, in that order. An option the tool knows is an option on a command
// line of any length (`tpmix --full` is a mix that lacks its file name), as other tools
// read theirs; a file whose name begins with - comes after `--` or as ./-name. A long
// option's value may follow it after `=` in the same argument (`--seed=5`).
// --help and --version are answered before this (requested_info, tool_support.h).

// An option of a tool: its long name, its short one or nullptr, and for an option that
// takes the next argument as its value, what the value is called in a message ("seed")
// and how it is read; then what --help shows of it: what stands for its value ("S"), and
// what it does, each line after the first of it to be indented.
struct option_form {
    const char* name;
    const char* short_name;
    const char* value_name;
    // For a value that is a number: reads it into `number`, false for a value that is not
    // one. The command line keeps the number (command_line::numbers), so that no tool
    // reads the value again. nullptr for a value taken as it is typed, whatever it holds.
    bool (*parse)(const char* value, std::uint64_t& number);
    const char* placeholder;
    const char* help;
};

// What a tool takes: its options, and the names of its usage line ("<infile>"), of which
// the first `needed_names` cannot be left out. When `names_repeat`, those first names come
// as a group any number of times (a text and its .tp file, pair after pair), and the
// names after them in the usage line may end the command line once; a name left over
// that completes neither is too many.
struct command_form {
    std::span<const option_form> options;
    std::span<const char* const> names;
    std::size_t needed_names;
    bool names_repeat = false;
};

inline constexpr std::size_t max_options = 5;

// A command line as read: for each option of the form, in the form's order, its value or,
// for an option without one, the argument that gave it; nullptr when it was not given.
// An option whose value is a number has that number in `numbers`, as its form's parse
// read it (0 when it was not given); the last of an option given twice counts.
struct command_line {
    std::array<const char*, max_options> options{};
    std::array<std::uint64_t, max_options> numbers{};
    std::span<const char* const> names;
};

enum class command_fault_kind {
    none,
    unknown_option,
    option_alone,  // --help or --version among other arguments
    option_after_names,
    missing_value,
    value_not_taken,  // `--quiet=x`: a value after `=` for an option that takes none
    invalid_value,
    missing_names,
    too_many_arguments,
    // A rule of the tool's own between words that its form takes each alone (tpshow's
    // entry and the options that go with it): `rule`, one of the tool's lines, with two
    // %s for `argument` and `other`.
    broken_rule,
};

// The first mistake of a command line, and the argument it names: the option, or the
// value that is not one, or the first argument past the names.
struct command_fault {
    command_fault_kind kind = command_fault_kind::none;
    const char* argument = nullptr;
    const option_form* option = nullptr;  // for a value: whose value it is
    std::span<const char* const> missing_names;  // as the usage line calls them
    const char* rule = nullptr;
    const char* other = nullptr;
};

// A mistake of a rule of the tool's own (command_fault_kind::broken_rule).
command_fault broken_rule(const char* rule, const char* argument, const char* other);

command_fault read_command_line(std::span<const char* const> arguments, const command_form& form,
                                command_line& line);

// The mistake on a line of its own, then `usage` as it always was.
void report_command_fault(const command_fault& fault, const char* usage, std::FILE* err);
