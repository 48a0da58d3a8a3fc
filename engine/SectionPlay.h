#pragma once
// The section being played: its playhead, the frame bitmap its records are
// applied to, the frame counter, the cursor (where the frame has it and where
// the next frame will) and the range asked for. It decodes and counts; what
// is drawn over the frame and when it is shown are the engine's.

#include "payload/Bitmap.h"
#include "payload/FrameCache.h"
#include "payload/Playhead.h"
#include "payload/Recording.h"
#include "engine/Playback.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

namespace capsule {

class SectionPlay {
public:
    // The section being played (chosen before it is prepared).
    void choose(int section) { section_ = section; }
    int section() const { return section_; }
    // Opens a playhead on section `s`; `range` is kept when it fits the
    // section's frames. Nothing is decoded yet.
    void begin(Recording& recording, const Section& s, std::optional<PlayRangeSpec> range, Notify problem);
    // Lets the section go (a close, another section).
    void end() { playhead_.reset(); }
    bool active() const { return playhead_ != nullptr; }
    Playhead& playhead() { return *playhead_; }
    const Playhead* playheadIfAny() const { return playhead_.get(); }

    // The first frame, or the range's, into the frame bitmap; the counter
    // stands after it and the cursor where the frame has it. Throws Error
    // when the stream is damaged.
    void first(int section);

    // Applies the next record (frame counter()) to the frame bitmap; the
    // cursor goes where the look-ahead put it. The caller counts it once it
    // is shown.
    CursorState step();
    void counted() { ++counter_; }
    // How many of `count` records can be passed over without showing them:
    // never the last frame of the section (or the range), which is always shown.
    int32_t passable(int32_t count) const;
    // Applies `count` records (passable()) without showing them.
    void pass(int32_t count);
    // Passes over up to `count` records that change nothing, never closer
    // than two frames to the end; returns how many.
    int32_t skipUnchanged(int32_t count);
    // The cursor position of the next frame, where the glide heads; kept
    // as it is after the last frame or without cursor data.
    void readAhead();

    // Makes frame n the next a step shows: frame n - 1 rebuilt into the frame
    // bitmap from `cache` (or from the key frame before it without one).
    // False when n is no frame of the section; throws Error on damage.
    bool goToFrame(int32_t n, FrameCache* cache, const RenderProgress& progress, int section);
    // The same from the frame on screen to the one before it; the frame
    // (0-based) a step then shows, -1 when there is none before.
    int32_t stepBack(FrameCache* cache, const RenderProgress& progress, int section);
    // Makes key point k's frame the next a step shows.
    bool goToKeyPoint(int k);

    // Whether the section (or the range) has been played to its end.
    bool atEnd() const { return counter_ >= count_ || (range_ && counter_ >= range_->end); }
    // The next frame a step shows (1 once the first is on screen).
    int32_t counter() const { return counter_; }
    int32_t count() const { return count_; }
    // The frame on screen, 0-based (0 before any).
    int32_t shown() const { return std::clamp(counter_ - 1, 0, std::max(count_ - 1, 0)); }
    const std::optional<PlayRangeSpec>& range() const { return range_; }

    Bitmap& frame() { return frame_; }
    const Bitmap& frame() const { return frame_; }
    float cursorX() const { return cursorX_; }
    float cursorY() const { return cursorY_; }
    float nextCursorX() const { return nextCursorX_; }
    float nextCursorY() const { return nextCursorY_; }
    const std::shared_ptr<const CursorIcon>& cursorIcon() const { return cursorIcon_; }
    void forgetCursorIcon() { cursorIcon_.reset(); }

private:
    int section_ = 0;
    std::unique_ptr<Playhead> playhead_;
    Bitmap frame_;
    int32_t counter_ = 0, count_ = 0;
    std::optional<PlayRangeSpec> range_;
    float cursorX_ = 0, cursorY_ = 0, nextCursorX_ = 0, nextCursorY_ = 0;
    std::shared_ptr<const CursorIcon> cursorIcon_;
};

}  // namespace capsule
