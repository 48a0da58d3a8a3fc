#pragma once
// The timer thread's view of time. The service reads the time and sleeps through a TimerClock,
// so that it can run on a clock other than the steady clock: tests move time by hand.

#include "platform/Platform.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace capsule {

class TimerClock {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~TimerClock() = default;

    virtual Clock::time_point now() = 0;

    // Called on the timer thread with `lock` held on the mutex that goes with `wake`. Returns,
    // with the lock held again, once `deadline` has come on this clock or `wake` has been
    // notified; returning early for no reason is allowed, the thread looks again.
    // Clock::time_point::max() means no deadline: only a notification ends the wait.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           Clock::time_point deadline) = 0;
};

// Like MakeThreadTimerService(), on `clock`, which must outlive the service.
std::unique_ptr<TimerService> MakeThreadTimerService(TimerClock& clock);

}  // namespace capsule
