// The intents of the transport: pause and resume, fast play, seeking to a key point or to
// any frame, stepping, restart and the switch between sections. Each keeps
// the sound in step with the picture.

#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace capsule {

void Engine::togglePause() {
    // Not without a running clock or after the last frame; the transport
    // refuses it during fast play, after the end and after a failure.
    if (!clockStarted_ || frameCounter_ > frameCount_) return;
    const Transport::State from = transport_.state();
    if (Transport::After(from, Transport::Intent::TogglePause) == from) return;
    if (from == Transport::Playing) {
        transport_.apply(Transport::Intent::TogglePause);
        if (soundOn_ == 1) services_.sound->stop();
    } else {
        if (soundOn_ == 1 && !muted_) services_.sound->playFrom(SoundPosition(clock_.frameInterval(), frameCounter_));
        transport_.apply(Transport::Intent::TogglePause);
        chooseClock();
    }
    notify([&](EngineListener& l) { l.transportChanged(transport()); });
}

void Engine::toggleFastPlay() {
    // Not without a running clock; the transport refuses it while paused.
    const Transport::State from = transport_.state();
    if (!clockStarted_ || Transport::After(from, Transport::Intent::ToggleFastPlay) == from) return;
    TimerService& t = *services_.timers;
    t.killEvent(frameTimer_);
    transport_.apply(Transport::Intent::ToggleFastPlay);
    decideClock();
    if (from == Transport::Playing) {
        frameTimer_ = t.setEvent(std::max(clock_.frameInterval() / 5, 1), [this] { FrameTimerTick(); });
        if (soundOn_ == 1) services_.sound->stop();  // fast play is silent
    } else {
        frameTimer_ = t.setEvent(clock_.tickPeriod(), [this] { FrameTimerTick(); });
        if (soundOn_ == 1) {
            services_.sound->stop();
            if (!muted_) services_.sound->playFrom(SoundPosition(clock_.frameInterval(), frameCounter_));
        }
    }
    notify([&](EngineListener& l) { l.transportChanged(transport()); });
}

Clock::Sound Engine::soundState() const {
    return {soundOn_ == 1, muted_, transport_.is(Transport::FastPlay),
            services_.sound && services_.sound->tellsPosition()};
}

void Engine::restartFrameTimer() {
    if (!clockStarted_ || stopped() || frameTimer_ == 0 || transport_.is(Transport::FastPlay)) return;
    TimerService& t = *services_.timers;
    t.killEvent(frameTimer_);
    frameTimer_ = t.setEvent(clock_.tickPeriod(), [this] { FrameTimerTick(); });
}

bool Engine::decideClock() {
    const Clock::Sound sound = soundState();
    if (Clock::SoundLeads(sound)) underrunsSeen_ = services_.sound->underruns();
    return clock_.choose(sound);
}

void Engine::chooseClock() {
    if (decideClock()) restartFrameTimer();
}

void Engine::paceBySound() {
    SoundDevice& sound = *services_.sound;
    if (const uint64_t runs = sound.underruns(); runs != underrunsSeen_) {
        // The output ran dry: what it plays is no longer where its count
        // says. The sound starts again at the picture's time.
        underrunsSeen_ = runs;
        sound.playFrom(SoundPosition(clock_.frameInterval(), frameCounter_));
        return;
    }
    const std::optional<int64_t> heard = sound.heardMs();
    if (!heard) {
        // The sound has ended before the pictures: the timer keeps the time.
        clock_.timerLeads();
        restartFrameTimer();
        FrameStep();
        return;
    }
    // Shown when the sound is within half a poll of the frame's time.
    const int64_t due = int64_t(frameCounter_) * clock_.frameInterval();
    const int64_t slack = std::lround(kSoundPollMs * clock_.speed() / 2);
    if (*heard + slack < due) return;
    const int64_t heardFrame = *heard / clock_.frameInterval();
    if (heardFrame > frameCounter_) passFrames(int32_t(std::min<int64_t>(heardFrame - frameCounter_, INT32_MAX)));
    if (!stopped()) FrameStep();
}

void Engine::passFrames(int32_t count) {
    // The last frame (of the range) is always shown.
    int32_t last = frameCount_ - 1;
    if (playRange_) last = std::min(last, rangeEnd_ - 1);
    count = std::min(count, last - frameCounter_);
    if (count <= 0 || !playhead_) return;
    try {
        restoreTimeCorner();
        for (int32_t i = 0; i < count; ++i) {
            CursorState state{0, 0, cursorIcon_};
            playhead_->next(frameBitmap_, state);
            cursorIcon_ = state.icon;
            ++frameCounter_;
        }
        readAhead();
    } catch (const Error& e) {
        damaged(e);
    }
}

void Engine::setSpeed(double speed) {
    if (closed() || !clock_.setSpeed(speed)) return;
    // The pictures at the new pace from the next tick on; fast play keeps its own.
    if (clockStarted_ && !stopped() && frameTimer_ != 0) {
        restartFrameTimer();
        TimerService& t = *services_.timers;
        t.killEvent(cursorTimer_);
        cursorTimer_ = t.setEvent(clock_.cursorPeriod(), [this] { CursorTimerTick(); });
    }
    // The sound is stretched where it is, without starting again.
    if (soundOn_ == 1 && services_.sound->setSpeed(speed) != 0) message("变速失败 (the sound cannot change its speed)", "the sound cannot change its speed");
}

void Engine::syncSoundAfterSeek() {
    if (soundOn_ != 1 || transport_.is(Transport::FastPlay) || transport_.is(Transport::Paused) || muted_) return;
    services_.sound->stop();
    services_.sound->playFrom(SoundPosition(clock_.frameInterval(), frameCounter_));
    chooseClock();
}

void Engine::seekToKeyPoint(int k) {
    if (!playhead_ || stopped() || closed()) return;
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
    if (!playhead_ || stopped() || closed() || n < 0 || n >= frameCount_) return;
    try {
        CursorState cursor{0, 0, cursorIcon_};
        if (!renderBefore(n, cursor, progress))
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

void Engine::seekBy(int64_t ms) {
    if (!playhead_ || clock_.frameInterval() <= 0 || frameCount_ <= 0) return;
    // From the frame on screen, to the frame of that time, within the section.
    const int64_t shown = std::max(frameCounter_ - 1, 0);
    const int64_t target = std::clamp<int64_t>(shown + ms / clock_.frameInterval(), 0, frameCount_ - 1);
    if (target == shown && frameCounter_ > 0) return;
    goToFrame(int32_t(target));
    syncSoundAfterSeek();
}

void Engine::goToPart(int tenths) {
    if (frameCount_ <= 0) return;
    goToFrame(int32_t(int64_t(frameCount_) * std::clamp(tenths, 0, 9) / 10));
    syncSoundAfterSeek();
}

void Engine::toggleMute() {
    if (closed()) return;
    muted_ = !muted_;
    if (soundOn_ == 1) {
        if (muted_)
            services_.sound->stop();
        else
            syncSoundAfterSeek();  // heard again from the picture's time
        chooseClock();
    }
}

void Engine::pauseForStep() {
    if (!transport_.is(Transport::Paused)) togglePause();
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
    if (!recording_ || closed() || index < 0 || index >= recording_->sectionCount()) return;
    if (clockStarted_) stopClock(false);
    stopBackground();  // the idle search reads the sound file the next section replaces
    transport_.apply(Transport::Intent::Prepare);
    stepState_ = 0;
    if (soundOn_ == 1) {
        services_.sound->close(false);
        soundOn_ = 0;
    }
    notify([&](EngineListener& l) { l.sectionChosen(index); });
    currentSection_ = index;
    repareplay2(index);
}

}  // namespace capsule
