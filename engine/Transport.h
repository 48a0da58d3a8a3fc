#pragma once
// The transport: whether the recording plays, is paused, plays fast, has
// ended or has stopped for good, as one state. Every change of it goes
// through After(), so what an intent does in each state is read in one place.
// The GUI thread changes it; the timer thread only reads it.

#include <atomic>
#include <cstdint>

namespace capsule {

class Transport {
public:
    enum class State : uint8_t {
        Stopped,   // nothing prepared yet, or a section being prepared
        Playing,   // the clock's ticks step the frames
        Paused,
        FastPlay,  // five times the recording's pace, silent
        Ended,     // the engine was closed (the end reached, or the window gone)
        Failed,    // a damaged stream stopped playback for good
    };
    using enum State;

    enum class Intent : uint8_t {
        Prepare,         // a section is about to be prepared
        Start,           // its first frame is shown and its clock set
        TogglePause,
        ToggleFastPlay,
        Fail,            // the stream turned out damaged
        Close,
    };
    static constexpr int kStates = 6;
    static constexpr int kIntents = 6;

    // The state `intent` leads to from `from`; `from` itself where the
    // intent does not apply (no fast play while paused, nothing after the end).
    static State After(State from, Intent intent);

    State state() const { return state_.load(std::memory_order_acquire); }
    bool is(State s) const { return state() == s; }
    // Whether the clock's ticks move the picture: playing or playing fast.
    bool moving() const {
        const State s = state();
        return s == Playing || s == FastPlay;
    }
    // What the menus and buttons show: the end and a failure are a stop to them.
    State shown() const {
        const State s = state();
        return s == Ended || s == Failed ? Stopped : s;
    }
    // Applies `intent`; true when the state changed.
    bool apply(Intent intent);

private:
    std::atomic<State> state_{Stopped};
};

}  // namespace capsule
