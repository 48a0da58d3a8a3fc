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
    if (!clock_.started() || play_.counter() > play_.count()) return;
    const Transport::State from = transport_.state();
    if (Transport::After(from, Transport::Intent::TogglePause) == from) return;
    if (from == Transport::Playing) {
        transport_.apply(Transport::Intent::TogglePause);
        if (soundOn_ == 1) services_.sound->stop();
    } else {
        if (soundOn_ == 1 && !clock_.muted()) services_.sound->playFrom(SoundPosition(clock_.frameInterval(), play_.counter()));
        transport_.apply(Transport::Intent::TogglePause);
        chooseClock();
    }
    notify([&](EngineListener& l) { l.transportChanged(transport_.shown()); });
}

void Engine::toggleFastPlay() {
    // Not without a running clock; the transport refuses it while paused.
    const Transport::State from = transport_.state();
    if (!clock_.started() || Transport::After(from, Transport::Intent::ToggleFastPlay) == from) return;
    clock_.killFrameTimer();
    transport_.apply(Transport::Intent::ToggleFastPlay);
    decideClock();
    if (from == Transport::Playing) {
        clock_.startFrameTimer(clock_.fastPeriod());
        if (soundOn_ == 1) services_.sound->stop();  // fast play is silent
    } else {
        clock_.startFrameTimer(clock_.tickPeriod());
        if (soundOn_ == 1) {
            services_.sound->stop();
            if (!clock_.muted()) services_.sound->playFrom(SoundPosition(clock_.frameInterval(), play_.counter()));
        }
    }
    notify([&](EngineListener& l) { l.transportChanged(transport_.shown()); });
}

Clock::Sound Engine::soundState() const {
    return {soundOn_ == 1, clock_.muted(), transport_.is(Transport::FastPlay),
            services_.sound && services_.sound->tellsPosition()};
}

void Engine::restartFrameTimer() {
    if (stopped() || transport_.is(Transport::FastPlay)) return;
    clock_.retimeFrame();
}

bool Engine::decideClock() {
    const Clock::Sound sound = soundState();
    if (Clock::SoundLeads(sound)) clock_.sawUnderruns(services_.sound->underruns());
    return clock_.choose(sound);
}

void Engine::chooseClock() {
    const bool changed = decideClock();
    // The sound has just started at the picture's time (or goes on from
    // where it was): the next frame comes when it is heard.
    if (clock_.soundLeads() && transport_.is(Transport::Playing))
        wakeBySound();
    else if (changed)
        restartFrameTimer();
    // Playing again: what is left of the frame's glide goes on.
    paceCursor();
}

void Engine::wakeBySound() {
    if (stopped() || !clock_.soundLeads()) return;
    const std::optional<int64_t> heard = services_.sound->heardMs();
    if (!heard) {
        restartFrameTimer();  // the next tick finds out why
        return;
    }
    clock_.wakeBySound(*heard, int64_t(play_.counter()) * clock_.frameInterval());
}

void Engine::paceBySound() {
    SoundDevice& sound = *services_.sound;
    if (clock_.ranDry(sound.underruns())) {
        // What the output plays is no longer where its count says. The
        // sound starts again at the picture's time.
        sound.playFrom(SoundPosition(clock_.frameInterval(), play_.counter()));
        wakeBySound();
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
    const int64_t due = int64_t(play_.counter()) * clock_.frameInterval();
    const int64_t early = std::lround(kSoundEarlyMs * clock_.speed());
    if (*heard + early < due) {
        // Woken before the sound got there (it drifted, or stood still):
        // again when it should.
        clock_.wakeBySound(*heard, due);
        return;
    }
    const int64_t heardFrame = *heard / clock_.frameInterval();
    const bool passing = heardFrame > play_.counter();
    if (passing) passFrames(int32_t(std::min<int64_t>(heardFrame - play_.counter(), INT32_MAX)));
    if (stopped()) return;
    FrameStep();
    // A tick that came with its frame's sound is followed, a frame later,
    // by the next one's: the timer keeps its phase. Only when the sound has
    // drifted from it is the timer set again, from where the sound is after
    // the step (which took time of its own).
    if (passing || *heard > due + early) wakeBySound();
}

void Engine::passFrames(int32_t count) {
    count = play_.passable(count);
    if (count <= 0) return;
    try {
        restoreTimeCorner();
        play_.pass(count);
        play_.readAhead();
    } catch (const Error& e) {
        damaged(e);
    }
}

void Engine::setSpeed(double speed) {
    if (closed() || !clock_.setSpeed(speed)) return;
    // The pictures at the new pace from the next tick on; fast play keeps its own.
    if (clock_.started() && !stopped() && clock_.frameTimer() != 0) {
        restartFrameTimer();
        clock_.retimeCursor();
    }
    // The sound is stretched where it is, without starting again.
    notify([](EngineListener& l) { l.readoutsChanged(); });
    if (soundOn_ == 1 && services_.sound->setSpeed(speed) != 0) message("变速失败 (the sound cannot change its speed)", "the sound cannot change its speed");
}

void Engine::syncSoundAfterSeek() {
    if (soundOn_ != 1 || transport_.is(Transport::FastPlay) || transport_.is(Transport::Paused) || clock_.muted()) return;
    services_.sound->stop();
    services_.sound->playFrom(SoundPosition(clock_.frameInterval(), play_.counter()));
    chooseClock();
}

void Engine::seekToKeyPoint(int k) {
    if (!play_.active() || stopped() || closed()) return;
    if (k < 0 || size_t(k) >= section_->keys.size()) return;
    waitForIdle();
    clock_.gate().seek();  // the clock neither counts nor acts while the seek runs
    play_.goToKeyPoint(k);
    FrameStep();
    // No glide from wherever the cursor was before the seek.
    subStepCount_ = subStepLimit_;
    syncSoundAfterSeek();
    clock_.gate().seekDone();
    notify([&](EngineListener& l) { l.keyPointShown(k); });
}

void Engine::goToFrame(int32_t n, const RenderProgress& progress) {
    if (!play_.active() || stopped() || closed()) return;
    // Every jump to a frame moves the sound along: while the sound leads,
    // one left behind would pull the picture back to where it is heard.
    if (showRebuilt([&] { return play_.goToFrame(n, background_.cache(), progress, play_.section()); }))
        syncSoundAfterSeek();
}

void Engine::seekTo(int section, int32_t frame, const RenderProgress& progress) {
    if (!recording_ || closed() || section < 0 || section >= recording_->sectionCount()) return;
    if (section != play_.section() || !play_.active()) {
        // A section is prepared playing; the state the user left comes back
        // before the frame is shown, so that a paused jump stays silent.
        const Transport::State before = transport_.shown();
        playSection(section);
        if (!play_.active() || stopped() || closed()) return;
        if (before == Transport::Paused && transport_.shown() == Transport::Playing) togglePause();
        if (before == Transport::FastPlay && transport_.shown() == Transport::Playing) toggleFastPlay();
        if (frame == play_.shown()) return;  // the section's first frame is on screen
    }
    goToFrame(frame, progress);
}

bool Engine::showRebuilt(const std::function<bool()>& rebuild) {
    try {
        if (!rebuild()) return false;
        // The rebuilt frame carries no read-out.
        picture_.timeGone();
    } catch (const Error& e) {
        damaged(e);
        return false;
    }
    FrameStep();
    return !stopped();
}

void Engine::seekBy(int64_t ms) {
    if (!play_.active() || clock_.frameInterval() <= 0 || play_.count() <= 0) return;
    // From the frame on screen, to the frame of that time, within the section.
    const int64_t shown = std::max(play_.counter() - 1, 0);
    const int64_t target = std::clamp<int64_t>(shown + ms / clock_.frameInterval(), 0, play_.count() - 1);
    if (target == shown && play_.counter() > 0) return;
    goToFrame(int32_t(target));
}

void Engine::goToPart(int tenths) {
    if (play_.count() <= 0) return;
    goToFrame(int32_t(int64_t(play_.count()) * std::clamp(tenths, 0, 9) / 10));
}

void Engine::toggleMute() {
    if (closed()) return;
    clock_.setMuted(!clock_.muted());
    if (soundOn_ == 1) {
        if (clock_.muted())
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
    if (play_.counter() < play_.count()) FrameStep();
}

int32_t Engine::stepBack(const RenderProgress& progress) {
    pauseForStep();
    const int32_t target = play_.counter() - 2;  // the frame before the one on screen
    if (target < 0) return -1;
    if (play_.active() && !stopped() && !closed())
        showRebuilt([&] { return play_.stepBack(background_.cache(), progress, play_.section()) >= 0; });
    return target;
}

void Engine::playSection(int index) {
    if (!recording_ || closed() || index < 0 || index >= recording_->sectionCount()) return;
    if (clock_.started()) stopClock(false);
    stopBackground();  // the idle search reads the sound file the next section replaces
    transport_.apply(Transport::Intent::Prepare);
    clock_.gate().open();
    if (soundOn_ == 1) {
        services_.sound->close(false);
        soundOn_ = 0;
    }
    notify([&](EngineListener& l) { l.sectionChosen(index); });
    play_.choose(index);
    repareplay2(index);
}

}  // namespace capsule
