#pragma once
// Reads everything a player would read in a recording (every section's tail,
// its sound in its form, every frame record, every image and cursor image),
// without drawing anything for anyone, and lists what is wrong. Reading goes
// on after a problem wherever the structure still allows it: the next
// section, or the next key point after damaged frame records.

#include <cstdint>
#include <string>
#include <vector>

namespace capsule {

struct VerifyProblem {
    int section = -1;      // -1: the file as a whole
    int64_t frame = -1;    // -1: not in a frame record
    int64_t offset = -1;   // -1: no particular place
    std::string message;   // UTF-8
};

struct VerifyReport {
    int sections = 0;
    int64_t frames = 0;        // frame records read
    int64_t images = 0;        // frame images decoded or found undecodable
    int64_t cursorImages = 0;  // cursor images read
    int64_t soundBytes = 0;    // sound decoded, over all sections
    std::vector<VerifyProblem> problems;
    bool ok() const { return problems.empty(); }
};

// Throws FileAccessError when the file cannot be read at all; everything
// wrong inside it goes into the report.
VerifyReport VerifyRecording(const std::string& path);

}  // namespace capsule
