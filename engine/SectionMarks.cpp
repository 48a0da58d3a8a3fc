/*
 * Gathers the frames that a section's bars mark into one SectionMarks, which the caller draws.
 */
#include "engine/SectionMarks.h"

#include "payload/Text.h"

#include <algorithm>

namespace capsule {

SectionMarks MarksOf(const Section& s, const std::vector<FrameRange>& idle) {
    SectionMarks marks;
    marks.frameCount = std::max<int64_t>(s.header.FrameCount(), 0);
    for (const KeyPoint& k : s.keys) marks.keyFrames.push_back(k.frame);
    // An entry takes eight items of the list, its frame on the first: items 0, 8 and 16 are read.
    for (size_t at = 0; at < s.clickLines.size(); at += 8)
        if (const auto frame = ParseDecimal(s.clickLines[at]); frame && *frame >= 0 && *frame < marks.frameCount)
            marks.clicks.push_back(*frame);
    std::sort(marks.clicks.begin(), marks.clicks.end());
    // unique() drops only equal neighbours, hence the sort before.
    marks.clicks.erase(std::unique(marks.clicks.begin(), marks.clicks.end()), marks.clicks.end());
    marks.idle = idle;
    return marks;
}

}  // namespace capsule
