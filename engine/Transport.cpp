// The transport: pause and resume, fast play, seeking to a key point or to
// any frame, stepping, restart and the switch between sections. Each keeps
// the sound in step with the picture.

#include "engine/Engine.h"

#include <algorithm>

namespace capsule {

void Engine::togglePause() {
    // No pause during fast play, after the end, or without a running clock.
    if (fastPlay_ || !clockStarted_ || stopped_ || closed_ || frameCounter_ > frameCount_) return;
    if (playing_) {
        playing_ = false;
        pauseChecked_ = true;
        if (soundOn_ == 1) services_.sound->stop();
    } else {
        if (soundOn_ == 1) services_.sound->playFrom(SoundPosition(frameInterval_, frameCounter_));
        pauseChecked_ = false;
        playing_ = true;
    }
    notify([&](EngineListener& l) { l.transportChanged(transport()); });
}

void Engine::toggleFastPlay() {
    // No fast play while paused.
    if (pauseChecked_ || !clockStarted_ || stopped_ || closed_) return;
    TimerService& t = *services_.timers;
    t.killEvent(frameTimer_);
    if (!fastPlay_) {
        frameTimer_ = t.setEvent(std::max(frameInterval_ / 5, 1), [this] { FrameTimerTick(); });
        if (soundOn_ == 1) services_.sound->stop();  // fast play is silent
        fastPlay_ = true;
    } else {
        frameTimer_ = t.setEvent(frameInterval_, [this] { FrameTimerTick(); });
        if (soundOn_ == 1) {
            services_.sound->stop();
            services_.sound->playFrom(SoundPosition(frameInterval_, frameCounter_));
        }
        fastPlay_ = false;
    }
    notify([&](EngineListener& l) { l.transportChanged(transport()); });
}

void Engine::syncSoundAfterSeek() {
    if (soundOn_ != 1 || fastPlay_ || pauseChecked_) return;
    services_.sound->stop();
    services_.sound->playFrom(SoundPosition(frameInterval_, frameCounter_));
}

void Engine::seekToKeyPoint(int k) {
    if (!playhead_ || stopped_ || closed_) return;
    const auto& keys = section_->keys;
    if (k < 0 || size_t(k) >= keys.size()) return;
    waitForIdle();
    stepState_ = -2;  // the clock neither counts nor acts while the seek runs
    playhead_->goToKeyPoint(k);
    frameCounter_ = int32_t(keys[size_t(k)].frame);
    FrameStep();
    // No glide from wherever the cursor was before the seek.
    subStepCount_ = subStepLimit_;
    syncSoundAfterSeek();
    if (stepState_ == -2) stepState_ = 0;
    notify([&](EngineListener& l) { l.keyPointShown(k); });
}

void Engine::restart() { seekToKeyPoint(0); }

void Engine::goToFrame(int32_t n, const RenderProgress& progress) {
    if (!playhead_ || stopped_ || closed_ || n < 0 || n >= frameCount_) return;
    try {
        CursorState cursor{0, 0, cursorIcon_};
        if (!playhead_->RenderToFrame(n - 1, frameBitmap_, cursor, progress))
            throw PayloadError("frame " + std::to_string(n - 1) + " cannot be rebuilt from its key frame", -1,
                               currentSection_);
        // The rebuilt frame carries no read-out.
        timeOverlayDrawn_ = false;
        cursorIcon_ = cursor.icon;
        // Frame n is drawn with its own cursor position.
        readAhead();
    } catch (const Error& e) {
        damaged(e);
        return;
    }
    frameCounter_ = n;
    FrameStep();
}

void Engine::pauseForStep() {
    if (!pauseChecked_) togglePause();
}

void Engine::stepForward() {
    pauseForStep();
    if (frameCounter_ < frameCount_) FrameStep();
}

int32_t Engine::stepBack(const RenderProgress& progress) {
    pauseForStep();
    const int32_t target = frameCounter_ - 2;  // the frame before the one on screen
    if (target < 0) return -1;
    goToFrame(target, progress);
    return target;
}

void Engine::playSection(int index) {
    if (!recording_ || closed_ || index < 0 || index >= recording_->sectionCount()) return;
    if (clockStarted_) stopClock(false);
    playing_ = false;
    stepState_ = 0;
    if (soundOn_ == 1) {
        services_.sound->close(false);
        soundOn_ = 0;
    }
    stopped_ = false;
    notify([&](EngineListener& l) { l.sectionChosen(index); });
    currentSection_ = index;
    repareplay2(index);
}

}  // namespace capsule
