#pragma once
// The one description of the tool's commands and options, from which both
// `capsule --help` and the manual page capsule(1) are made, so that the two
// cannot drift apart.

#include <span>
#include <string>

namespace capsule {

struct OptionHelp {
    const char* flag;  // "--section S"
    const char* text;
};

struct CommandHelp {
    const char* name;
    const char* synopsis;  // after "capsule NAME "
    const char* summary;   // one line for --help
    const char* text;      // the manual page's paragraph (plain text)
    std::span<const OptionHelp> options;
};

std::span<const CommandHelp> CommandHelps();

// `capsule --help`.
std::string HelpText();

// `capsule COMMAND --help` and `capsule help COMMAND`: its usage, what it
// does and its options; empty for a name that is no command.
std::string CommandHelpText(const std::string& name);

// capsule(1) in roff.
std::string ManualPage(const std::string& version);

}  // namespace capsule
