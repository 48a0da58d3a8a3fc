#pragma once
// The bookkeeping of periodic timers with absolute deadlines, with no thread and no clock of
// its own: whoever drives it says what time it is. The timer thread asks it what is due and
// when to wake next; tests drive it with times of their choosing.
//
// Tick k of a timer is due at start + k * period, so a late tick never pushes the later ones
// back and the timer does not drift. When the driver comes late (a callback blocked the
// thread), each overdue tick is handed out in turn, one per missed deadline, unless the timer
// is more than kMaxCatchUpPeriods behind: then it skips to its next deadline in the future
// rather than firing a storm of stale ticks.
//
// Not thread-safe: the owner holds its own lock around every call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace capsule {

class TimerSchedule {
public:
    using Clock = std::chrono::steady_clock;
    using Callback = std::function<void()>;

    static constexpr int64_t kMaxCatchUpPeriods = 10;

    // Ids are handed out after `lastId`, one up each time, and never reused.
    explicit TimerSchedule(uint32_t lastId = 0) : lastId_(lastId) {}

    // Adds a timer whose first tick is due one period after `now`. Returns its id, or 0 when
    // the period is not positive, the callback is empty or the ids have run out.
    uint32_t add(Clock::time_point now, Clock::duration period, Callback callback);
    // The same, its first tick due `first` after `now` and the later ones a period apart.
    uint32_t add(Clock::time_point now, Clock::duration first, Clock::duration period, Callback callback);

    // Removes a timer; false for an id that is not (or no longer) here. A callback already
    // taken stays valid: see takeDue.
    bool remove(uint32_t id);

    // Holds a timer's ticks back, or lets them come again from its first deadline after
    // `now`: the ticks held back are not made up. False for an id that is not here.
    bool hold(uint32_t id, bool held, Clock::time_point now);

    // The earliest deadline among the timers not held; Clock::time_point::max() when there
    // are none.
    Clock::time_point nextDeadline() const;

    // Takes the earliest tick due at `now` (deadline <= now) and moves its timer on to its next
    // deadline. Returns the callback to run, or null when nothing is due. Timers found more
    // than kMaxCatchUpPeriods behind skip ahead first. Equal deadlines go in order of id.
    // The callback is shared so that it survives its timer being removed while it runs.
    std::shared_ptr<const Callback> takeDue(Clock::time_point now);

private:
    struct Timer {
        Clock::time_point start;
        Clock::duration period;
        int64_t nextTick = 1;  // the first tick comes one period after the start
        bool held = false;
        std::shared_ptr<const Callback> callback;

        Clock::time_point due() const { return start + nextTick * period; }
    };
    using Timers = std::map<uint32_t, Timer>;

    Timers::iterator earliest();

    Timers timers_;
    uint32_t lastId_;
};

}  // namespace capsule
