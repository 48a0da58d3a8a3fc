#include "export/Plan.h"

#include <string>

namespace capsule {

ExportPlan MakeExportPlan(Recording& recording, std::optional<int> section,
                          std::optional<std::pair<int64_t, int64_t>> range) {
    const int count = recording.sectionCount();
    if (section && (*section < 0 || *section >= count))
        throw Error(ErrorKind::Usage, "--section " + std::to_string(*section) + ": the recording has " +
                                          std::to_string(count) + " section" + (count == 1 ? "" : "s") +
                                          " (0 to " + std::to_string(count - 1) + ")");
    if (range && !section && count > 1)
        throw Error(ErrorKind::Usage, "--range needs --section S: the recording has " + std::to_string(count) +
                                          " sections");
    ExportPlan plan;
    const int from = section.value_or(0), to = section ? *section + 1 : count;
    for (int i = from; i < to; ++i) {
        const Section s = recording.section(i);
        ExportPiece p;
        p.section = i;
        p.end = s.header.FrameCount();
        if (range) {
            if (range->first < 0 || range->first >= range->second || range->second > p.end)
                throw Error(ErrorKind::Usage, "--range " + std::to_string(range->first) + "," +
                                                  std::to_string(range->second) + ": section " + std::to_string(i) +
                                                  " has frames 0 to " + std::to_string(p.end - 1) +
                                                  "; a range a,b needs 0 <= a < b <= " + std::to_string(p.end));
            p.first = int32_t(range->first);
            p.end = int32_t(range->second);
        }
        p.interval = s.header.FrameInterval();
        if (p.interval <= 0)
            throw PayloadError("section " + std::to_string(i) + " has a frame interval of " +
                                   std::to_string(p.interval) + " ms",
                               s.videoStart, i);
        p.width = s.header.FrameWidth();
        p.height = s.header.FrameHeight();
        p.sound = s.hasSound();
        p.startMs = plan.durationMs;
        plan.durationMs = p.endMs();
        plan.frames += p.end - p.first;
        plan.sound = plan.sound || p.sound;
        plan.pieces.push_back(p);
    }
    plan.width = plan.pieces.front().width;
    plan.height = plan.pieces.front().height;
    return plan;
}

}  // namespace capsule
