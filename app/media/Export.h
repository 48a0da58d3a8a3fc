#pragma once

#include <string>
#include <vector>

namespace capsule {

// `capsule export FILE -o OUT [options]`: `words` are the words after FILE.
int ExportCommand(const char* argv0, const std::string& file, const std::vector<std::string>& words);

}  // namespace capsule
