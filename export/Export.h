#pragma once
// `capsule export` without its command line: plays the chosen part of a
// recording through the player's engine and writes what the player shows,
// with the sound, into a video file.

#include "export/MediaWriter.h"
#include "export/Player.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace capsule {

struct ExportOptions {
    std::optional<int> section;                          // none: every section in play order
    std::optional<std::pair<int64_t, int64_t>> range;   // frames a .. b - 1
    ExportPace pace;                                     // the speed, idle parts shortened
    ExportTiming timing;
    OverlayChoice overlays;
    int width = 0, height = 0;  // 0: the first section's frame size
    int percent = 0;            // or this percentage of it
    int crf = -1;
    std::string preset;
    int threads = 0;  // the encoder's threads; 0: its own choice, from the cores
};

// The size of the pictures written for a plan.
std::pair<int, int> OutputSize(const ExportOptions& options, const ExportPlan& plan);

// How far an export has come.
struct ExportProgress {
    int64_t done = 0, total = 0;  // pictures
    int64_t mediaMs = 0;          // of the export's time line, written
    int64_t durationMs = 0;
    bool palette = false;         // still looking at the pictures for a GIF palette
};
using ExportProgressFn = std::function<void(const ExportProgress&)>;

// Thrown out of an export that was asked to stop.
struct ExportStopped {};

// Writes the video to `writePath` (whatever its name: the container is
// `container`). Images and sound that cannot be decoded go to `warn` (from
// either of two threads, one at a time) and the export goes on; a damaged
// recording throws PayloadError, a size the container cannot take
// Error(Usage), the output's failures Error (CannotCreate, CannotWrite);
// `stop` set (e.g. by a signal) throws ExportStopped at the next picture.
void ExportVideo(Recording& recording, const ExportPlan& plan, const ExportOptions& options, Container container,
                 const std::string& writePath, const ExportWarn& warn, const ExportProgressFn& progress,
                 const std::atomic<bool>* stop);

}  // namespace capsule
