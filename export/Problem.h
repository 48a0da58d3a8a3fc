#pragma once
// What the export goes on after: an image of the recording that cannot be
// decoded (left unpainted, as the player leaves it) or a sound that cannot be
// (silent from there). Whoever runs the export tells the user and ends with
// the status of a damaged recording once the output is written.

#include <cstdint>
#include <functional>
#include <string>

namespace capsule {

struct ExportProblem {
    int section = -1;         // -1: not known
    int64_t frame = -1;       // -1: no one frame
    bool rebuilding = false;  // met while frame `frame` was rebuilt from its key frame
    int64_t offset = -1;      // in the file; -1: not known
    std::string message;      // English, for the user
    bool sound = false;       // the sound, else an image
};

using ExportWarn = std::function<void(const ExportProblem&)>;

// "section 2, frame 40, offset 0x1f3a: " (whatever of it is known).
std::string ProblemPlace(const ExportProblem& problem);

}  // namespace capsule
