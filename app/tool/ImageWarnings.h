#pragma once
// What the inspecting commands share: damaged images reported as they are
// met, and text written to a file or standard output.

#include "payload/Errors.h"
#include "payload/Layout.h"
#include "payload/Playhead.h"

#include <string>

namespace capsule {

// Damaged images are reported as they are met, left unpainted, and decoding
// goes on; the command then ends as for a damaged recording, its output
// written all the same.
class ImageWarnings {
public:
    // `frame` is where the caller keeps the number of the frame being read.
    ImageWarnings(std::string file, const Section& s, const int64_t* frame)
        : file_(std::move(file)), section_(s.index), frame_(frame) {}

    Notify notify();
    // The playhead whose images are reported: their offsets go with them.
    void watch(const Playhead& playhead) { playhead_ = &playhead; }
    // 0, or 65 after a closing line when anything was damaged.
    int status() const;

private:
    std::string file_;
    int section_;
    const int64_t* frame_;
    const Playhead* playhead_ = nullptr;
    int count_ = 0;
};

// Text for an output: standard output when `output` is empty or "-", else a
// file written whole.
void WriteText(const std::string& output, const std::string& text);

}  // namespace capsule
