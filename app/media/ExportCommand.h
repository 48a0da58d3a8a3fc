#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capsule {

// `capsule export FILE -o OUT [options]`: `words` are the words after FILE.
int ExportCommand(const char* argv0, const std::string& file, const std::vector<std::string>& words);

// The limit of --skip-idle=SECONDS ("2", "1.5") in milliseconds; a usage
// Error names what is wrong.
int64_t IdleLimitMs(const std::string& text);
// --skip-idle takes its limit after "=", which the option parser does not
// read: "--skip-idle=S" becomes "--skip-idle-limit S" before it sees it.
std::vector<std::string> SplitSkipIdle(const std::vector<std::string>& words);

}  // namespace capsule
