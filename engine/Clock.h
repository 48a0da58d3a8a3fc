#pragma once
// The clock's arithmetic: the section's frame interval, the speed chosen, the
// periods of the two timers at that speed, and which clock leads the
// pictures: the sound's played position while it can tell it, the frame
// timer otherwise.

#include <cstdint>

namespace capsule {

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
    // and the frame timer's own (the sound's poll while the sound leads).
    int32_t framePeriod() const;
    int32_t cursorPeriod() const;
    int32_t tickPeriod() const;

    bool soundLeads() const { return soundLeads_; }
    // Takes the clock SoundLeads says; true when that is a change.
    bool choose(const Sound& s);
    // The sound has ended before the pictures: the timer keeps the time.
    void timerLeads() { soundLeads_ = false; }

private:
    int32_t frameInterval_ = 0;
    int32_t subStepsPerFrame_ = 1;
    double speed_ = 1.0;
    bool soundLeads_ = false;
};

}  // namespace capsule
