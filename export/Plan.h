#pragma once
// What an export covers: the sections (or one section's range of frames) in
// play order, each placed on the export's time line.

#include "payload/Recording.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace capsule {

struct ExportPiece {
    int section = 0;
    int32_t first = 0, end = 0;  // frames first .. end - 1
    int32_t interval = 0;        // ms per frame
    int width = 0, height = 0;
    bool sound = false;
    int64_t startMs = 0;  // where the piece begins in the export
    int64_t durationMs() const { return int64_t(end - first) * interval; }
    int64_t endMs() const { return startMs + durationMs(); }
};

struct ExportPlan {
    std::vector<ExportPiece> pieces;
    int width = 0, height = 0;  // the first piece's frame size
    int64_t durationMs = 0;
    int64_t frames = 0;  // recording frames shown
    bool sound = false;  // some piece has sound
};

// Every section in play order, or section `section`; of a single section,
// frames [range.first, range.second) when a range is given (a recording of
// several sections needs the section named). Reads and checks each section
// chosen: a damaged one throws PayloadError, a choice that names nothing
// throws Error(Usage).
ExportPlan MakeExportPlan(Recording& recording, std::optional<int> section,
                          std::optional<std::pair<int64_t, int64_t>> range);

}  // namespace capsule
