/*
 * Steps through one section by applying its records in order to a single frame bitmap. begin()
 * opens the playhead, first() puts up the opening frame, and then step() and the caller's
 * counted() take turns. The counter names the next record to apply, so the bitmap normally holds
 * the frame before it, and jumps rebuild that earlier frame to keep this so.
 */
#include "engine/SectionPlay.h"

#include <algorithm>

namespace capsule {

void SectionPlay::begin(Recording& recording, const Section& s, std::optional<PlayRangeSpec> range,
                        Notify problem) {
    playhead_ = recording.playhead(s, std::move(problem));
    count_ = s.header.FrameCount();
    // b may be the frame count: frames a to b - 1 are the last ones then.
    range_.reset();
    // With 100 frames, 90 to 100 is kept, while 90 to 101 is dropped and the whole section plays.
    if (range && range->start >= 0 && range->start < range->end && range->end <= count_) range_ = range;
}

void SectionPlay::first(int section) {
    const auto& h = playhead_->section().header;
    CursorState cursor{0, 0, cursorIcon_};
    frame_.reset(h.FrameWidth(), h.FrameHeight());
    if (range_) {
        if (!playhead_->RenderToFrame(range_->start, frame_, cursor))
            throw PayloadError("frame " + std::to_string(range_->start) + " cannot be rebuilt", -1, section);
        counter_ = range_->start + 1;
    } else {
        playhead_->next(frame_, cursor);
        counter_ = 1;
    }
    cursorX_ = float(cursor.x);
    cursorY_ = float(cursor.y);
    cursorIcon_ = cursor.icon;
}

CursorState SectionPlay::step() {
    // The cursor is drawn where the look-ahead put it.
    if (playhead_->section().header.HasCursor()) {
        cursorX_ = nextCursorX_;
        cursorY_ = nextCursorY_;
    }
    // The icon held so far goes in with the state and is taken back after the record, so it
    // carries from frame to frame.
    CursorState state{0, 0, cursorIcon_};
    playhead_->next(frame_, state);
    cursorIcon_ = state.icon;
    return state;
}

int32_t SectionPlay::passable(int32_t count) const {
    // The last frame (of the range) is always shown.
    int32_t last = count_ - 1;
    if (range_) last = std::min(last, range_->end - 1);
    // With 100 frames and the counter at 95, at most 4 records pass (95 to 98), leaving frame 99
    // for a step to show. Without a playhead the answer is 0.
    return playhead_ ? std::max(std::min(count, last - counter_), 0) : 0;
}

void SectionPlay::pass(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        CursorState state{0, 0, cursorIcon_};
        playhead_->next(frame_, state);
        cursorIcon_ = state.icon;
        ++counter_;
    }
}

int32_t SectionPlay::skipUnchanged(int32_t count) {
    const int64_t passed = playhead_->skipUnchanged(count, count_ - 2);
    counter_ += int32_t(passed);
    return int32_t(passed);
}

void SectionPlay::readAhead() {
    if (const auto next = playhead_->nextCursor()) {
        nextCursorX_ = float(next->x);
        nextCursorY_ = float(next->y);
    }
}

bool SectionPlay::goToFrame(int32_t n, FrameCache* cache, const RenderProgress& progress, int section) {
    if (!playhead_ || n < 0 || n >= count_) return false;
    CursorState cursor{0, 0, cursorIcon_};
    bool rebuilt = false;
    if (!cache || n <= 0) {
        rebuilt = playhead_->RenderToFrame(n - 1, frame_, cursor, progress);
    } else {
        // The cache is told where the playhead is heading before it is asked for the frame before
        // that.
        cache->setPlayheadFrame(n);
        rebuilt = cache->frame(n - 1, *playhead_, frame_, cursor, progress);
    }
    if (!rebuilt)
        throw PayloadError("frame " + std::to_string(n - 1) + " cannot be rebuilt from its key frame", -1, section);
    cursorIcon_ = cursor.icon;
    // Frame n is drawn with its own cursor position.
    readAhead();
    counter_ = n;
    return true;
}

int32_t SectionPlay::stepBack(FrameCache* cache, const RenderProgress& progress, int section) {
    // With the counter at 10, frame 9 is on screen: the target is 8, frame 7 is rebuilt and the
    // next step shows 8. At counter 1 the target is -1 and nothing moves.
    const int32_t target = counter_ - 2;  // the frame before the one on screen
    if (target < 0 || !goToFrame(target, cache, progress, section)) return -1;
    return target;
}

bool SectionPlay::goToKeyPoint(int k) {
    if (!playhead_) return false;
    const auto& keys = playhead_->section().keys;
    if (k < 0 || size_t(k) >= keys.size()) return false;
    // Only the playhead and the counter move here; the bitmap keeps its old picture until the next
    // step.
    playhead_->goToKeyPoint(k);
    counter_ = int32_t(keys[size_t(k)].frame);
    return true;
}

}  // namespace capsule
