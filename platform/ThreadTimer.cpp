// Periodic timers served by one thread of their own, as the system's multimedia timers are.
//
// Deadlines are absolute on the steady clock: tick k of a timer is due at start + k * period,
// so a late tick never pushes the later ones back and the clock does not drift. A callback may
// block for a long time (the cursor tick waits for the GUI thread); meanwhile the deadlines of
// every timer pass. When the thread is free again each overdue tick fires at once, one per
// missed deadline, unless the timer is more than kMaxCatchUpPeriods behind: then it skips to
// its next deadline in the future rather than firing a storm of stale ticks.
//
// Callbacks run without the lock held, so they may start and kill timers themselves.
//
// Destroying the service stops and joins the thread. The owner must first make sure that no
// callback is blocked (the player pumps its messages until the cursor tick has been served)
// and must not destroy the service from inside a callback.

#include "platform/Platform.h"

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace capsule {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kMaxCatchUpPeriods = 10;

struct Timer {
    Clock::time_point start;
    Clock::duration period;
    int64_t nextTick = 1;  // the first tick comes one period after the start
    // Shared so that a callback being run survives its timer being killed meanwhile.
    std::shared_ptr<const TimerService::Callback> callback;

    Clock::time_point due() const { return start + nextTick * period; }
};

class ThreadTimerService final : public TimerService {
public:
    ThreadTimerService() : thread_([this] { run(); }) {}
    ~ThreadTimerService() override;

    bool getDevCaps() override { return true; }
    int beginPeriod(int ms) override;
    int endPeriod(int ms) override;
    uint32_t setEvent(int periodMs, Callback callback) override;
    int killEvent(uint32_t id) override;

private:
    using Timers = std::map<uint32_t, Timer>;

    void run();
    Timers::iterator earliestDue();

    std::mutex mutex_;
    std::condition_variable wake_;
    Timers timers_;
    std::map<int, int> periodRequests_;  // resolution in ms -> beginPeriod calls not yet ended
    uint32_t lastId_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts running once everything above exists
};

ThreadTimerService::~ThreadTimerService() {
    assert(std::this_thread::get_id() != thread_.get_id() && "destroyed from its own callback");
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// Resolution requests change nothing here (the steady clock and wait_until are as fine as
// the system gets), but they are paired as the system pairs them.
int ThreadTimerService::beginPeriod(int ms) {
    if (ms < 1) return kTimerNoCanDo;
    std::lock_guard lock(mutex_);
    ++periodRequests_[ms];
    return 0;
}

int ThreadTimerService::endPeriod(int ms) {
    std::lock_guard lock(mutex_);
    auto request = periodRequests_.find(ms);
    if (request == periodRequests_.end()) return kTimerNoCanDo;
    if (--request->second == 0) periodRequests_.erase(request);
    return 0;
}

uint32_t ThreadTimerService::setEvent(int periodMs, Callback callback) {
    if (periodMs < 1 || !callback) return 0;
    uint32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        // Ids are never reused, so a stale id can never kill a newer timer.
        if (lastId_ == std::numeric_limits<uint32_t>::max()) return 0;
        Timer timer;
        timer.start = Clock::now();
        timer.period = std::chrono::milliseconds(periodMs);
        timer.callback = std::make_shared<const Callback>(std::move(callback));
        id = ++lastId_;
        timers_.emplace(id, std::move(timer));
    }
    wake_.notify_all();
    return id;
}

// Never waits for a callback that is running: it may be blocked on the very thread that
// calls this. A callback the timer thread has already picked counts as running.
int ThreadTimerService::killEvent(uint32_t id) {
    {
        std::lock_guard lock(mutex_);
        if (timers_.erase(id) == 0) return kTimerNoCanDo;
    }
    wake_.notify_all();
    return 0;
}

ThreadTimerService::Timers::iterator ThreadTimerService::earliestDue() {
    auto earliest = timers_.begin();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due() < earliest->second.due()) earliest = it;
    }
    return earliest;
}

void ThreadTimerService::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (timers_.empty()) {
            wake_.wait(lock);
            continue;
        }
        Timer& timer = earliestDue()->second;
        const Clock::time_point now = Clock::now();
        const Clock::time_point due = timer.due();
        if (due > now) {
            // Woken early by setEvent, killEvent or shutdown: look again.
            wake_.wait_until(lock, due);
            continue;
        }
        if (now - due > kMaxCatchUpPeriods * timer.period) {
            timer.nextTick = (now - timer.start) / timer.period + 1;
            continue;
        }
        ++timer.nextTick;
        std::shared_ptr<const Callback> callback = timer.callback;
        lock.unlock();
        (*callback)();
        callback.reset();  // the last owner once the timer was killed: release it unlocked
        lock.lock();
    }
}

}  // namespace

std::unique_ptr<TimerService> MakeThreadTimerService() {
    return std::make_unique<ThreadTimerService>();
}

}  // namespace capsule
