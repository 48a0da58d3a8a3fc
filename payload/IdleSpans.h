#pragma once
// Idle time in a section: runs of frames during which nothing on the screen
// changes and nothing is heard, and how skipping shortens them.
//
// A frame is idle when
//   - its record paints no rectangle and brings no cursor image, and leaves
//     the cursor where the frame before had it;
//   - the next record leaves the cursor there too (otherwise the cursor glides
//     toward its new place while this frame is shown);
//   - the click list names no click on it (its mark and the cursor's rest);
//   - the section's sound over the frame's time, if it has sound, stays below
//     the quiet level: every 20 ms window of it that the frame's time touches
//     has an RMS level under -45 dBFS (in every channel).
// Frame 0 paints the whole picture and is never idle. An idle span is a run
// of idle frames, as long as it goes.
//
// Why RMS over 20 ms windows rather than the peak: a track recorded through a
// microphone carries hiss whose RMS lies well under -45 dBFS but whose single
// samples now and then reach past it; by the peak such a track would never be
// quiet. Twenty milliseconds is short enough that a click, a key stroke or a
// syllable fills a window of its own and lifts it far above the level, and
// long enough to hold a whole cycle of anything audible (50 Hz and up).
//
// What is read: the records' headers (no image, no cursor image is decoded)
// and the sound, decoded once (or taken as the caller holds it) and measured
// as it comes, up to the last frame that could still be idle.
//
// Damage never widens a span. A record that cannot be read ends the search
// for spans there (the frames from the frame before it on are in none); a
// sound block that cannot be decoded leaves every frame heard from where it
// failed on out of the spans, and a sound whose samples cannot be measured
// (a coding other than PCM, float, A-law or mu-law, or no WAV file at all)
// leaves the whole section out. Each is said in IdleSpans::problems.

#include "payload/Recording.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace capsule {

// Frames [firstFrame, endFrame) and their time, [startMs, endMs) =
// frame x interval.
struct FrameRange {
    int64_t firstFrame = 0;
    int64_t endFrame = 0;
    int64_t startMs = 0;
    int64_t endMs = 0;

    int64_t frames() const { return endFrame - firstFrame; }
    int64_t lengthMs() const { return endMs - startMs; }
    bool operator==(const FrameRange&) const = default;
};

inline constexpr double kQuietDbfs = -45.0;
inline constexpr int kLevelWindowMs = 20;
inline constexpr int64_t kDefaultSkipLimitMs = 2000;

struct IdleOptions {
    // False when the sound is not played (the player's "nowav"): then what
    // the section's sound holds does not matter.
    bool withSound = true;
    // The section's sound already decoded (the WAV file's bytes), as the
    // player and the export hold it: measured instead of decoding the sound
    // block again, which is most of the work.
    std::optional<std::span<const uint8_t>> wav = {};
    double quietDbfs = kQuietDbfs;
    // Ends the search early: FindIdleSpans then throws IdleSearchStopped.
    std::stop_token stop = {};
};

struct IdleSpans {
    int64_t frameCount = 0;     // the section's frames
    int64_t frameInterval = 0;  // ms per frame
    std::vector<FrameRange> spans;  // in order, apart from one another
    // What kept part of the section from being looked at (damage, a sound
    // that cannot be measured), in English with the file offset; those parts
    // are in no span. Empty when everything was read.
    std::vector<std::string> problems;
};

// Thrown when IdleOptions::stop asks the search to end.
class IdleSearchStopped : public std::exception {
public:
    const char* what() const noexcept override { return "the search for idle spans was stopped"; }
};

// The idle spans of section s. Reads through `recording`'s handle: a search
// on a thread of its own takes a Recording::duplicate(). Throws only when the
// file cannot be read at all (FileAccessError) or when stopped.
IdleSpans FindIdleSpans(Recording& recording, const Section& s, const IdleOptions& options = {});

// How skipping shortens the spans to a limit: a span longer than the limit
// keeps its first frames, as many as it takes to last the limit (rounded up
// to a whole frame, so no span becomes shorter than the limit), and the rest
// of it is dropped, its pictures and its sound alike. A span no longer than
// the limit stays whole. Since every frame of a span looks and sounds like
// the one before it, the frame after the dropped part follows the last kept
// one just as it followed the last dropped one.
struct SkipPlan {
    int64_t frameInterval = 0;
    int64_t limitMs = 0;
    std::vector<FrameRange> dropped;  // in order
    int64_t fullMs = 0;    // the section's length: frameCount x interval
    int64_t lengthMs = 0;  // its length with the dropped parts left out

    int64_t droppedMs() const { return fullMs - lengthMs; }
    // Frame n, or the first frame after the dropped part that holds it.
    int64_t nextShown(int64_t n) const;
    // The time dropped before frame n: frame n starts at n x interval minus
    // this on the shortened clock.
    int64_t droppedBefore(int64_t n) const;
};

// A negative limit counts as 0 (every span dropped whole).
SkipPlan PlanSkips(const IdleSpans& idle, int64_t limitMs = kDefaultSkipLimitMs);

}  // namespace capsule
