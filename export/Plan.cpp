/*
 * Lays the chosen sections end to end on the export's time line and converts between its times and
 * the recording's. MakeExportPlan checks the choice, then fills one piece per section in an order
 * that matters: frame bounds and interval first, the dropped idle spans from those, the length
 * from what is kept, and the next piece's start from that length. The ExportPiece methods only
 * read these fields, and their walks over `dropped` rely on its spans being in order and inside
 * the piece.
 */
#include "export/Plan.h"

#include "engine/Playback.h"
#include "payload/Text.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace capsule {

namespace {

// Rounds up for either sign of `a`, given b > 0: 7 over 4 gives 2, and -7 over 4 gives -1, because
// integer division cuts towards zero.
int64_t CeilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -(-a / b); }

// The idle spans of frames first + 1 .. end - 1 shortened to the limit. The
// first frame of a range paints the whole picture, as frame 0 does.
std::vector<FrameRange> DroppedFrames(Recording& recording, const Section& s, const ExportPiece& p,
                                      int64_t limitMs, std::vector<std::string>& problems) {
    IdleSpans idle = FindIdleSpans(recording, s);
    for (const std::string& why : idle.problems)
        problems.push_back("section " + std::to_string(p.section) + ": " + why);
    std::vector<FrameRange> inside;
    for (const FrameRange& span : idle.spans) {
        // Clipping comes before the limit is applied, so only idle time inside the piece counts
        // against it. A piece of frames 10 to 49 and a span from 5 up to 20 leave 11 up to 20; a
        // span wholly outside ends with a >= b and is passed over.
        const int64_t a = std::max<int64_t>(span.firstFrame, p.first + 1), b = std::min<int64_t>(span.endFrame, p.end);
        if (a < b) inside.push_back({a, b, a * p.interval, b * p.interval});
    }
    idle.spans = std::move(inside);
    return PlanSkips(idle, limitMs).dropped;
}

}  // namespace

int64_t ExportPiece::keptMs() const {
    int64_t ms = recordedMs();
    for (const FrameRange& d : dropped) ms -= d.lengthMs();
    return ms;
}

bool ExportPiece::shown(int32_t frame) const {
    if (frame < first || frame >= end) return false;
    return std::none_of(dropped.begin(), dropped.end(),
                        [&](const FrameRange& d) { return frame >= d.firstFrame && frame < d.endFrame; });
}

int64_t ExportPiece::shownFrames() const {
    int64_t n = end - first;
    for (const FrameRange& d : dropped) n -= d.frames();
    return n;
}

int64_t ExportPiece::exportMs(int32_t frame) const {
    int64_t kept = int64_t(frame - first) * interval;
    for (const FrameRange& d : dropped) {
        if (d.firstFrame >= frame) break;
        // The min takes off only the part of a span before `frame`. With 100 ms frames from 0 and
        // frames 5 to 7 dropped, frame 10 has 1000 - 300 = 700 ms kept before it.
        kept -= (std::min<int64_t>(frame, d.endFrame) - d.firstFrame) * interval;
    }
    // Rounding up here pairs with rounding down in recordedAt. At speed 1.5 (6 quarters) a 100 ms
    // frame 1 begins at 400 / 6, so 67; recordedAt(67) gives 100, recordedAt(66) still 99.
    return startMs + CeilDiv(kept * 4, quarters);
}

int64_t ExportPiece::recordedAt(int64_t numerator, int64_t denominator) const {
    const int64_t into = std::max<int64_t>(numerator - startMs * denominator, 0);
    int64_t ms = int64_t(first) * interval + into * quarters / (4 * denominator);
    for (const FrameRange& d : dropped) {
        // `ms` has already moved past the earlier spans, so it compares in recorded time. Landing
        // exactly on a start jumps too: 500 with 500 to 800 dropped becomes 800.
        if (ms < d.startMs) break;
        ms += d.lengthMs();
    }
    return ms;
}

ExportPlan MakeExportPlan(Recording& recording, std::optional<int> section,
                          std::optional<std::pair<int64_t, int64_t>> range, const ExportPace& pace) {
    const int count = recording.sectionCount();
    if (section && (*section < 0 || *section >= count))
        throw Error(ErrorKind::Usage, "--section " + std::to_string(*section) + ": the recording has " +
                                          std::to_string(count) + " section" + (count == 1 ? "" : "s") +
                                          " (0 to " + std::to_string(count - 1) + ")");
    if (range && !section && count > 1)
        throw Error(ErrorKind::Usage, "--range needs --section S: the recording has " + std::to_string(count) +
                                          " sections");
    if (std::find(std::begin(kSpeeds), std::end(kSpeeds), pace.speed) == std::end(kSpeeds))
        throw Error(ErrorKind::Usage, "the speed " + std::to_string(pace.speed) + " is not offered; the speeds are " +
                                          SpeedList());
    ExportPlan plan;
    plan.speed = pace.speed;
    const int from = section.value_or(0), to = section ? *section + 1 : count;
    for (int i = from; i < to; ++i) {
        const Section s = recording.section(i);
        ExportPiece p;
        p.section = i;
        p.title = std::to_string(i + 1) + ". " + GbkToUtf8(recording.entry(i).name);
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
        if (pace.idleLimitMs) p.dropped = DroppedFrames(recording, s, p, *pace.idleLimitMs, plan.idleProblems);
        p.quarters = int(std::lround(pace.speed * 4));
        p.startMs = plan.durationMs;
        // Rounded up so that the next piece starts on a whole millisecond: 1000 ms kept at speed
        // 1.5 lasts 667.
        p.lengthMs = CeilDiv(p.keptMs() * 4, p.quarters);
        plan.durationMs = p.endMs();
        plan.frames += p.shownFrames();
        plan.sound = plan.sound || p.sound;
        plan.pieces.push_back(p);
    }
    plan.width = plan.pieces.front().width;
    plan.height = plan.pieces.front().height;
    return plan;
}

}  // namespace capsule
