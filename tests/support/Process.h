#pragma once
// Running our programs as a user would, for the end-to-end tests.

#include <string>
#include <vector>

namespace capsule::testing {

struct ProcessResult {
    int status = -1;  // the exit status, or -1 when killed by a signal
    std::string out, err;
};

std::string ShellQuote(const std::string& s);

// Runs `program args...` through the shell with `env` (NAME=value words)
// before it; stderr goes through `scratchFile`.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& scratchFile, const std::string& env = "");

}  // namespace capsule::testing
