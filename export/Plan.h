#pragma once
// What an export covers: the sections (or one section's range of frames) in
// play order, each placed on the export's time line.
//
// The time line may differ from the recording's in two ways: the whole export
// plays at one of the player's speeds (each frame's time divided by it), and
// idle stretches longer than a limit may be shortened to that limit, their
// pictures and sound alike. Both are worked out here, once, and everything
// else (the pictures, the sound, the chapters) takes its times from the plan.

#include "payload/IdleSpans.h"
#include "payload/Recording.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace capsule {

// How the recording's time maps onto the export's.
struct ExportPace {
    double speed = 1;                   // one of kSpeeds
    std::optional<int64_t> idleLimitMs;  // shorten idle spans to this; none: keep them whole
};

struct ExportPiece {
    int section = 0;
    int32_t first = 0, end = 0;  // frames first .. end - 1
    int32_t interval = 0;        // ms per frame
    int width = 0, height = 0;
    bool sound = false;
    int64_t startMs = 0;   // where the piece begins in the export
    int64_t lengthMs = 0;  // how long it lasts there
    int quarters = 4;      // the speed in quarters: 4 plays as recorded, 8 twice as fast
    // Frames left out (idle beyond the limit), in order, after `first` and before `end`.
    std::vector<FrameRange> dropped = {};
    std::string title = {};  // as the player's section menu shows it, e.g. "2. B"

    int64_t endMs() const { return startMs + lengthMs; }
    // Frames first .. end - 1 as recorded, nothing left out.
    int64_t recordedMs() const { return int64_t(end - first) * interval; }
    // The recording's time that is kept.
    int64_t keptMs() const;
    bool shown(int32_t frame) const;
    int64_t shownFrames() const;
    // When frame `frame` (one that is shown) begins in the export: the first
    // whole millisecond at which the player would have it on screen.
    int64_t exportMs(int32_t frame) const;
    // Where the recording is (ms from the section's frame 0) when the export
    // has reached `numerator` / `denominator` ms; past a dropped part as soon
    // as the export reaches its place. Rounded down to a whole millisecond.
    int64_t recordedAt(int64_t numerator, int64_t denominator = 1) const;
};

struct ExportPlan {
    std::vector<ExportPiece> pieces;
    int width = 0, height = 0;  // the first piece's frame size
    int64_t durationMs = 0;     // of the export
    int64_t frames = 0;         // recording frames shown
    bool sound = false;         // some piece has sound
    double speed = 1;
    // What kept idle spans from being looked for in part of a section
    // (nothing there is skipped), in English, with the section.
    std::vector<std::string> idleProblems;
};

// Every section in play order, or section `section`; of a single section,
// frames [range.first, range.second) when a range is given (a recording of
// several sections needs the section named). Reads and checks each section
// chosen: a damaged one throws PayloadError, a choice that names nothing
// throws Error(Usage). With an idle limit, each section's idle spans are
// looked for (reading its records and its sound) before anything is written.
ExportPlan MakeExportPlan(Recording& recording, std::optional<int> section,
                          std::optional<std::pair<int64_t, int64_t>> range, const ExportPace& pace = {});

}  // namespace capsule
