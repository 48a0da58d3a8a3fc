#include "engine/Transport.h"

namespace capsule {

Transport::State Transport::After(State from, Intent intent) {
    // Nothing brings a closed engine back.
    if (from == Ended) return Ended;
    switch (intent) {
    case Intent::Prepare:
        return Stopped;
    case Intent::Start:
        // A preparation that met damage stays stopped for good.
        return from == Failed ? Failed : Playing;
    case Intent::TogglePause:
        if (from == Playing) return Paused;
        if (from == Paused) return Playing;
        return from;  // not in fast play, nor without a clock
    case Intent::ToggleFastPlay:
        if (from == Playing) return FastPlay;
        if (from == FastPlay) return Playing;
        return from;  // not while paused
    case Intent::Fail:
        return Failed;
    case Intent::Close:
        return Ended;
    }
    return from;
}

bool Transport::apply(Intent intent) {
    const State from = state();
    const State to = After(from, intent);
    state_.store(to, std::memory_order_release);
    return to != from;
}

}  // namespace capsule
