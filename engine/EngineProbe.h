#pragma once
// The engine's inner state as the tests and benchmarks look at it: the clock's
// gate and counters, the timers, the bitmaps behind the picture. Nothing in
// the program includes this.

#include "engine/Engine.h"

namespace capsule {

class EngineProbe {
public:
    explicit EngineProbe(const Engine& e) : e_(e) {}
    // The transport's own state (the menus see the end and a failure as a stop).
    Transport::State State() const { return e_.transport_.state(); }
    // The timer callbacks, called as the timer thread calls them.
    static void FrameTimerTick(Engine& e) { e.clock_.frameTick(); }
    static void CursorTimerTick(Engine& e) { e.CursorTimerTick(); }
    int32_t StepState() const { return e_.clock_.gate().state(); }
    int32_t SubStepLimit() const { return e_.subStepLimit_; }
    int32_t SubStepCount() const { return e_.subStepCount_; }
    int32_t CursorStepBusy() const { return e_.cursorStepBusy_; }
    // What the program sets from its request, set by a test in between.
    static void SetSkipLimit(Engine& e, int64_t ms) { e.background_.setSkipLimit(ms); }
    static void SetCacheBytes(Engine& e, int64_t bytes) { e.background_.setCacheBytes(bytes); }
    int32_t ClickMarkShown() const { return e_.picture_.clickMarkShown(); }
    bool PauseChecked() const { return e_.transport_.is(Transport::Paused); }
    bool StretchMode() const { return e_.picture_.stretched(); }
    uint8_t SoundOn() const { return e_.soundOn_; }
    uint32_t FrameTimer() const { return e_.clock_.frameTimer(); }
    uint32_t CursorTimer() const { return e_.clock_.cursorTimer(); }
    const Bitmap& FrameBitmap() const { return e_.play_.frame(); }
    const Bitmap& TimeBackground() const { return e_.picture_.timeBackground(); }

private:
    const Engine& e_;
};

}  // namespace capsule
