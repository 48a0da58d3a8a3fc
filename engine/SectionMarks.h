#pragma once
// What a section's bars mark besides their own pointers: its clicks as small
// dots, its idle spans as grey stretches, and the places a search found as
// orange ticks. Kept here so that every window marks the same frames in the
// same colours; how each draws them is its own business.

#include "payload/IdleSpans.h"
#include "payload/Layout.h"

#include <QColor>

#include <cstdint>
#include <vector>

namespace capsule {

inline const QColor kIdleGrey(150, 150, 150);
inline const QColor kClickDot(200, 0, 0);
inline const QColor kFoundMark(255, 140, 0);

struct SectionMarks {
    int64_t frameCount = 0;
    std::vector<int64_t> keyFrames;  // the key points' frames, in order
    std::vector<int64_t> clicks;     // frames with a click, ascending, each once
    std::vector<FrameRange> idle;    // as the engine found them
    std::vector<int64_t> found;      // frames a search of the words on screen found, ascending
};

// The marks of section s: its key points, the frames its click list names
// (entries whose frame is not a number, or not one of the section's, are left
// out) and the idle spans given.
SectionMarks MarksOf(const Section& s, const std::vector<FrameRange>& idle);

}  // namespace capsule
