// Periodic timers served by one thread of their own, as the system's multimedia timers are.
//
// The deadlines and the catch-up rule live in TimerSchedule; this thread only asks it what is
// due, runs that, and otherwise sleeps until the next deadline. Time is read and waited on
// through a TimerClock: the steady clock, unless a caller supplies another.
//
// A callback may block for a long time (the cursor tick waits for the GUI thread); meanwhile
// the deadlines of every timer pass, and the schedule hands out the overdue ticks once the
// thread is free again.
//
// Callbacks run without the lock held, so they may start and kill timers themselves.
//
// Destroying the service stops and joins the thread. The owner must first make sure that no
// callback is blocked (the player pumps its messages until the cursor tick has been served)
// and must not destroy the service from inside a callback.

#include "platform/ThreadTimer.h"

#include "platform/TimerSchedule.h"

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace capsule {

namespace {

class SteadyClock final : public TimerClock {
public:
    Clock::time_point now() override { return Clock::now(); }

    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   Clock::time_point deadline) override {
        if (deadline == Clock::time_point::max()) {
            wake.wait(lock);  // a timed wait that far out would overflow
        } else {
            wake.wait_until(lock, deadline);
        }
    }
};

class ThreadTimerService final : public TimerService {
public:
    explicit ThreadTimerService(TimerClock& clock) : clock_(clock), thread_([this] { run(); }) {}
    ~ThreadTimerService() override;

    bool getDevCaps() override { return true; }
    int beginPeriod(int ms) override;
    int endPeriod(int ms) override;
    uint32_t setEvent(int periodMs, Callback callback) override;
    uint32_t setEventAfter(int firstMs, int periodMs, Callback callback) override;
    int killEvent(uint32_t id) override;
    int holdEvent(uint32_t id, bool held) override;

private:
    void run();

    TimerClock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    TimerSchedule schedule_;
    std::map<int, int> periodRequests_;  // resolution in ms -> beginPeriod calls not yet ended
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
    return setEventAfter(periodMs, periodMs, std::move(callback));
}

uint32_t ThreadTimerService::setEventAfter(int firstMs, int periodMs, Callback callback) {
    if (periodMs < 1 || firstMs < 1) return 0;
    uint32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = schedule_.add(clock_.now(), std::chrono::milliseconds(firstMs), std::chrono::milliseconds(periodMs),
                           std::move(callback));
    }
    if (id != 0) wake_.notify_all();
    return id;
}

// Never waits for a callback that is running: it may be blocked on the very thread that
// calls this. A callback the timer thread has already taken counts as running.
int ThreadTimerService::killEvent(uint32_t id) {
    {
        std::lock_guard lock(mutex_);
        if (!schedule_.remove(id)) return kTimerNoCanDo;
    }
    wake_.notify_all();
    return 0;
}

// A timer held back needs no wake-up: the thread finds it held when it next looks. One let
// go may be due before the deadline the thread sleeps until.
int ThreadTimerService::holdEvent(uint32_t id, bool held) {
    {
        std::lock_guard lock(mutex_);
        if (!schedule_.hold(id, held, clock_.now())) return kTimerNoCanDo;
    }
    if (!held) wake_.notify_all();
    return 0;
}

void ThreadTimerService::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        std::shared_ptr<const Callback> callback = schedule_.takeDue(clock_.now());
        if (!callback) {
            // Until the next deadline, or until setEvent, killEvent or shutdown wakes us.
            clock_.waitUntil(lock, wake_, schedule_.nextDeadline());
            continue;
        }
        lock.unlock();
        (*callback)();
        callback.reset();  // the last owner once the timer was killed: release it unlocked
        lock.lock();
    }
}

}  // namespace

std::unique_ptr<TimerService> MakeThreadTimerService(TimerClock& clock) {
    return std::make_unique<ThreadTimerService>(clock);
}

std::unique_ptr<TimerService> MakeThreadTimerService() {
    static SteadyClock steady;
    return MakeThreadTimerService(steady);
}

}  // namespace capsule
