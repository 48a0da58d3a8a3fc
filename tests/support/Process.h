#pragma once
// Running our programs as a user would, for the end-to-end tests.

#include <string>
#include <vector>

namespace capsule::testing {

class TempDir;

struct ProcessResult {
    int status = -1;  // the exit status, or -1 when killed by a signal
    std::string out, err;
};

std::string ShellQuote(const std::string& s);

// Runs `program args...` through the shell with `env` (NAME=value words)
// before it; stderr goes through `scratchFile`.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& scratchFile, const std::string& env = "");

// `capsule args...` as a user runs it, with `env` before it (by default only
// the offscreen Qt platform) and stderr through `dir`'s scratch file. A run
// that hangs is stopped after two minutes (status 124), so that the test
// fails instead of waiting for the test runner's own limit.
ProcessResult Tool(const TempDir& dir, const std::vector<std::string>& args,
                   const std::string& env = "QT_QPA_PLATFORM=offscreen");

}  // namespace capsule::testing
