#pragma once
// The clock: the section's frame interval, the speed chosen, the two timers
// (the frame's and the cursor's) at their periods for that speed, which clock
// leads the pictures (the sound's played position while it can tell it, the
// frame timer otherwise, and never while muted), and the step gate the frame
// timer's ticks pass.

#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>

namespace capsule {

// Whether the clock may start a frame step. Open, a tick may post one; while
// a step runs the gate counts the ticks that come (1 + the ticks missed), for
// the step to catch up on; a seek holds it for its own step, and a close or
// a re-layout holds it shut. The timer thread only reads it and counts; every
// other change comes from the engine's thread.
class StepGate {
public:
    static constexpr int32_t kOpen = 0, kRunning = 1, kHeld = -1, kSeeking = -2;

    int32_t state() const { return state_.load(); }
    bool isOpen() const { return state() == kOpen; }
    bool running() const { return state() > 0; }
    // The ticks that came while the step ran.
    int32_t missed() const { return std::max(state() - 1, 0); }

    // A frame step begins: false when the gate is held shut. Within a seek
    // the step runs and the gate stays the seek's.
    bool enter() {
        if (state_ >= 0) state_ = kRunning;
        return state_ != kHeld;
    }
    // The step is over: open again, unless a seek or a close holds the gate.
    void leave() {
        if (state_ >= 0) state_ = kOpen;
    }
    void open() { state_ = kOpen; }
    void hold() { state_ = kHeld; }
    void seek() { state_ = kSeeking; }
    // The seek is over; a close during it keeps the gate shut.
    void seekDone() {
        int32_t seeking = kSeeking;
        state_.compare_exchange_strong(seeking, kOpen);
    }
    // A frame-timer tick (timer thread): true when it may post a step, the
    // gate being open and the picture `moving`. One that comes while a step
    // runs is counted.
    bool tick(bool moving) {
        int32_t s = state_.load();
        if (s == kOpen && moving) return true;
        while (s > 0 && !state_.compare_exchange_weak(s, s + 1)) {
        }
        return false;
    }

private:
    std::atomic<int32_t> state_{kOpen};
};

class Clock {
public:
    // What the choice of the leading clock depends on.
    struct Sound {
        bool playing = false;        // a track is open and was started
        bool muted = false;
        bool fastPlay = false;       // fast play is silent
        bool tellsPosition = false;  // the device can say what was heard
    };
    // Whether the sound leads the pictures: it plays, is heard and can tell
    // where it is.
    static bool SoundLeads(const Sound& s) {
        return s.playing && !s.muted && !s.fastPlay && s.tellsPosition;
    }

    // A new section's interval (ms); the cursor's sub-steps follow from it.
    void setFrameInterval(int32_t ms);
    int32_t frameInterval() const { return frameInterval_; }
    // Cursor-timer ticks per frame.
    int32_t subStepsPerFrame() const { return subStepsPerFrame_; }

    double speed() const { return speed_; }
    // Takes `speed` when it is one of kSpeeds and not the speed already;
    // true when it was taken.
    bool setSpeed(double speed);
    // The speed one step faster (direction > 0) or slower in kSpeeds; the
    // same at either end.
    double nextSpeed(int direction) const;

    // The timers' periods at the chosen speed: a frame's, a cursor sub-step's,
    // and the frame timer's own: once a frame, whichever clock leads (while
    // the sound leads, wakeBySound places the ticks).
    int32_t framePeriod() const;
    int32_t cursorPeriod() const;
    int32_t tickPeriod() const { return framePeriod(); }
    // While the sound leads: how long (ms) until the sound, heard at
    // `heardMs`, reaches `dueMs` at `speed`; at least 1, and at most a
    // frame's `period`, so that a device that stalls or jumps is looked at
    // again within a frame.
    static int32_t SoundWait(int64_t heardMs, int64_t dueMs, double speed, int32_t period);

    bool soundLeads() const { return soundLeads_; }
    // Takes the clock SoundLeads says; true when that is a change.
    bool choose(const Sound& s);
    // The sound switched off by the user (the picture plays on).
    bool muted() const { return muted_; }
    void setMuted(bool muted) { muted_ = muted; }
    // The sound has ended before the pictures: the timer keeps the time.
    void timerLeads() { soundLeads_ = false; }
    // The sound device's count of underruns when it took the lead.
    void sawUnderruns(uint64_t count) { underrunsSeen_ = count; }
    // Whether the output ran dry since the count was last seen (`count`
    // differs from it); the count is kept.
    bool ranDry(uint64_t count) {
        if (count == underrunsSeen_) return false;
        underrunsSeen_ = count;
        return true;
    }

    // --- the timers
    // What the ticks do: `moving` says (on the timer thread) whether the
    // picture moves, `postStep` hands a frame step to the engine's thread,
    // `cursorTick` is the cursor timer's own callback.
    struct Ticks {
        std::function<bool()> moving;
        std::function<void()> postStep;
        TimerService::Callback cursorTick;
    };
    void attach(TimerService* timers, Ticks ticks) {
        timers_ = timers;
        ticks_ = std::move(ticks);
    }
    // From here on the timers belong to this section, even when the system
    // refuses them: the stop then says what it cannot stop. False when the
    // timer service cannot be used at all.
    bool claim();
    bool started() const { return started_; }
    // Sets the frame timer at `period`, its first tick `first` ms from now (a
    // period when 0), or the cursor timer at its period; the id, 0 when it
    // was refused.
    uint32_t startFrameTimer(int32_t period, int32_t first = 0);
    uint32_t startCursorTimer();
    void killFrameTimer();
    // The frame timer again at the tick period, when it runs.
    void retimeFrame();
    // The frame timer, when it runs, again: its next tick when the sound,
    // heard at `heardMs`, reaches `dueMs`, then once a frame. The sound is
    // asked where it is only when a frame may be due, not every few ms.
    void wakeBySound(int64_t heardMs, int64_t dueMs);
    // The cursor timer again at its period (woken if it rested).
    void retimeCursor();
    // The cursor timer is held back while the cursor has nowhere to glide,
    // and let go, on its own deadlines, when a frame gives it a glide: a
    // still cursor costs no wake-ups, and the sub-steps keep their phase.
    void restCursor();
    void wakeCursor();
    bool cursorResting() const { return cursorResting_; }
    uint32_t frameTimer() const { return frameTimer_; }
    uint32_t cursorTimer() const { return cursorTimer_; }
    // Fast play: five times the recording's pace.
    int32_t fastPeriod() const { return std::max(frameInterval_ / 5, 1); }
    // What stop() could not stop (a timer, the timer resolution).
    struct Unstopped {
        bool frame = false, cursor = false, period = false;
    };
    Unstopped stop();
    // The frame timer's callback (timer thread): posts a step through the
    // gate, or counts the tick missed while one runs.
    void frameTick() {
        if (gate_.tick(ticks_.moving())) ticks_.postStep();
    }

    StepGate& gate() { return gate_; }
    const StepGate& gate() const { return gate_; }

private:
    TimerService* timers_ = nullptr;
    Ticks ticks_;
    uint32_t frameTimer_ = 0, cursorTimer_ = 0;
    bool cursorResting_ = false;  // held back by restCursor
    bool started_ = false;
    StepGate gate_;
    uint64_t underrunsSeen_ = 0;
    int32_t frameInterval_ = 0;
    int32_t subStepsPerFrame_ = 1;
    double speed_ = 1.0;
    bool soundLeads_ = false;
    bool muted_ = false;
};

}  // namespace capsule
