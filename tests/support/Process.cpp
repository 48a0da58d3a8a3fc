#include "support/Process.h"

#include "support/Fixtures.h"

#include <cstdio>
#include <sys/wait.h>

namespace capsule::testing {

std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& scratchFile, const std::string& env) {
    std::string cmd = env.empty() ? "" : "env " + env + " ";
    cmd += ShellQuote(program);
    for (const auto& a : args) {
        cmd += ' ';
        cmd += ShellQuote(a);
    }
    cmd += " 2>";
    cmd += ShellQuote(scratchFile);
    cmd += " </dev/null";
    ProcessResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto err = ReadFile(scratchFile);
    r.err.assign(err.begin(), err.end());
    return r;
}

ProcessResult Tool(const TempDir& dir, const std::vector<std::string>& args, const std::string& env) {
    std::vector<std::string> words{"-k", "3", "120", CAPSULE_TOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram("timeout", words, dir.file("stderr"), env);
}

}  // namespace capsule::testing
