// The timers and the named event.
//
// What fires when is checked against a clock the test moves by hand: the schedule is driven
// directly with chosen times, and the timer thread runs on ManualTimerClock, which lets the
// test step time and wait until the thread has served everything due. No test here depends on
// how fast the machine is; bench_clock measures how closely the real clock is kept.
//
// In each test the service is declared after everything its callbacks touch, so it is
// destroyed (and its thread joined) first.

#include "platform/Platform.h"
#include "platform/ThreadTimer.h"
#include "platform/TimerSchedule.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace capsule {
namespace CAPSULE_TEST_FILE {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Where the hand-moved times start; any moment will do, as long as it is not the epoch.
const Clock::time_point kStart = Clock::time_point(1h);

Clock::time_point At(int ms) { return kStart + std::chrono::milliseconds(ms); }

// Runs every callback due at `now`, as the timer thread does when it comes back late.
int RunDue(TimerSchedule& schedule, Clock::time_point now) {
    int ran = 0;
    while (auto callback = schedule.takeDue(now)) {
        (*callback)();
        if (++ran == 1000) break;  // a storm: the counts below tell
    }
    return ran;
}

// A 30 ms timer started at 0 and first looked at `nowMs` later: how many ticks it owes then,
// and when its next one is due.
struct Overdue {
    int nowMs;
    int ticks;
    int nextMs;
};

TEST(TimerCatchUp, OverdueTicksAreMadeUpOneByOneOrSkippedPast) {
    const Overdue cases[] = {
        {29, 0, 30},     // the first tick comes one period after the start
        {30, 1, 60},     // due this very moment
        {59, 1, 60},     // late, but the next deadline has not come
        {150, 5, 180},   // 4 periods behind: the deadlines 30, 60, ..., 150
        {330, 11, 360},  // exactly 10 periods behind: still made up, 30 ... 330
        {331, 0, 360},   // further behind: no stale tick, on to the first deadline after now
        {360, 0, 390},   // a deadline falling on now is stale too
        {510, 0, 540},
    };
    for (const Overdue& c : cases) {
        SCOPED_TRACE("now " + std::to_string(c.nowMs) + " ms");
        TimerSchedule schedule;
        int ticks = 0;
        ASSERT_NE(schedule.add(At(0), 30ms, [&] { ++ticks; }), 0u);
        EXPECT_EQ(RunDue(schedule, At(c.nowMs)), c.ticks);
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_EQ(schedule.nextDeadline(), At(c.nextMs));
    }
}

// Two timers of 10 and 25 ms started together and not served for 100 ms: their overdue ticks
// come in the order of their deadlines, f = fast and s = slow. At 50 and 100 ms both are due;
// the timer started first goes first.
TEST(TimerCatchUp, OverdueTicksOfSeveralTimersComeInDeadlineOrder) {
    struct Order {
        bool fastFirst;
        std::string ticks;
    };
    const Order cases[] = {
        // 10 20 25 30 40 50 50 60 70 75 80 90 100 100
        {true, "ffsfffsffsfffs"},
        {false, "ffsffsfffsffsf"},
    };
    for (const Order& c : cases) {
        SCOPED_TRACE(c.fastFirst ? "fast timer first" : "slow timer first");
        TimerSchedule schedule;
        std::string ticks;
        auto addFast = [&] { return schedule.add(At(0), 10ms, [&] { ticks += 'f'; }); };
        auto addSlow = [&] { return schedule.add(At(0), 25ms, [&] { ticks += 's'; }); };
        if (c.fastFirst) {
            ASSERT_NE(addFast(), 0u);
            ASSERT_NE(addSlow(), 0u);
        } else {
            ASSERT_NE(addSlow(), 0u);
            ASSERT_NE(addFast(), 0u);
        }
        EXPECT_EQ(RunDue(schedule, At(100)), 14);
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_EQ(schedule.nextDeadline(), At(110));
    }
}

// Each tick is taken a little late, by a different amount each time; the deadlines stay on
// start + k * period all the same.
TEST(TimerSchedule, LateTicksDoNotMoveLaterDeadlines) {
    TimerSchedule schedule;
    int ticks = 0;
    ASSERT_NE(schedule.add(At(0), 10ms, [&] { ++ticks; }), 0u);
    const int takenAt[] = {13, 29, 30, 47, 58};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("taken at " + std::to_string(takenAt[i]) + " ms");
        EXPECT_EQ(RunDue(schedule, At(takenAt[i])), 1);
        EXPECT_EQ(schedule.nextDeadline(), At(10 * (i + 2)));
    }
    EXPECT_EQ(ticks, 5);
}

TEST(TimerSchedule, IdsAreFreshAndNeverWrapAround) {
    TimerSchedule schedule;
    const TimerSchedule::Callback nothing = [] {};
    EXPECT_EQ(schedule.add(At(0), 0ms, nothing), 0u);
    EXPECT_EQ(schedule.add(At(0), -40ms, nothing), 0u);
    EXPECT_EQ(schedule.add(At(0), 10ms, TimerSchedule::Callback()), 0u);
    EXPECT_EQ(schedule.nextDeadline(), Clock::time_point::max());  // refused ones are not kept

    const uint32_t first = schedule.add(At(0), 10ms, nothing);
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(schedule.remove(first));
    const uint32_t second = schedule.add(At(0), 10ms, nothing);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_FALSE(schedule.remove(first));  // a stale id does not reach the newer timer
    EXPECT_EQ(schedule.nextDeadline(), At(10));

    // When the ids run out, no more timers rather than an id handed out twice.
    constexpr uint32_t kLast = std::numeric_limits<uint32_t>::max();
    TimerSchedule nearTheEnd(kLast - 1);
    EXPECT_EQ(nearTheEnd.add(At(0), 10ms, nothing), kLast);
    EXPECT_TRUE(nearTheEnd.remove(kLast));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(nearTheEnd.add(At(0), 10ms, nothing), 0u);
    EXPECT_EQ(nearTheEnd.nextDeadline(), Clock::time_point::max());
}

TEST(TimerSchedule, RemovedTimerStopsButATakenCallbackStaysValid) {
    TimerSchedule schedule;
    std::vector<std::string> ticks;
    const std::string fastName(40, 'f');  // big enough to live on the heap with its callback
    const uint32_t fast = schedule.add(At(0), 10ms, [&, fastName] { ticks.push_back(fastName); });
    const uint32_t slow = schedule.add(At(0), 25ms, [&] { ticks.push_back("slow"); });
    ASSERT_NE(fast, 0u);
    ASSERT_NE(slow, 0u);

    auto running = schedule.takeDue(At(10));
    ASSERT_TRUE(running);
    EXPECT_TRUE(schedule.remove(fast));  // while its tick is being served
    EXPECT_FALSE(schedule.remove(fast));
    EXPECT_FALSE(schedule.remove(slow + 1000));
    (*running)();
    running.reset();
    EXPECT_EQ(ticks, std::vector<std::string>{fastName});

    EXPECT_EQ(schedule.nextDeadline(), At(25));
    EXPECT_EQ(RunDue(schedule, At(100)), 4);  // 25, 50, 75, 100
    EXPECT_EQ(ticks.size(), 5u);
    EXPECT_TRUE(schedule.remove(slow));
    EXPECT_EQ(schedule.nextDeadline(), Clock::time_point::max());
    EXPECT_EQ(RunDue(schedule, At(1000)), 0);
}

// Time that moves only when the test moves it. The timer thread reads it and sleeps on it;
// advance() wakes the thread, and waitIdle() waits until the thread has run everything due and
// gone back to sleep. One service per clock; advance and destroy that service from the same
// thread.
class ManualTimerClock final : public TimerClock {
public:
    Clock::time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   Clock::time_point deadline) override {
        {
            std::lock_guard guard(mutex_);
            if (deadline <= now_) return;
            asleep_ = true;
            sleeper_ = &wake;
            sleeperMutex_ = lock.mutex();
        }
        idle_.notify_all();
        wake.wait(lock);
        std::lock_guard guard(mutex_);
        asleep_ = false;
    }

    // Moves time on and wakes the thread if it sleeps; returns at once. A callback may call it
    // to stand for the time it keeps the thread blocked.
    void advance(Clock::duration by) {
        std::condition_variable* sleeper = nullptr;
        std::mutex* sleeperMutex = nullptr;
        {
            std::lock_guard lock(mutex_);
            now_ += by;
            if (asleep_) {
                sleeper = sleeper_;
                sleeperMutex = sleeperMutex_;
                asleep_ = false;  // not idle again until it has looked at the new time
            }
        }
        if (sleeper) {
            // Taking the thread's lock means it is inside its wait, not about to enter it.
            std::lock_guard lock(*sleeperMutex);
            sleeper->notify_all();
        }
    }

    // The timeout only keeps a broken timer thread from hanging the test.
    ::testing::AssertionResult waitIdle() {
        std::unique_lock lock(mutex_);
        if (idle_.wait_for(lock, 10s, [&] { return asleep_; })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the timer thread never went back to sleep";
    }

    // Moves time on 1 ms at a time up to `ms` after the start, letting the thread serve each
    // step before the next, as it would on the steady clock if it kept up.
    ::testing::AssertionResult runUntil(int ms) {
        while (elapsedMs() < ms) {
            advance(1ms);
            if (auto idle = waitIdle(); !idle) return idle << " at " << elapsedMs() << " ms";
        }
        return ::testing::AssertionSuccess();
    }

    int elapsedMs() { return int((now() - kStart) / 1ms); }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    Clock::time_point now_ = kStart;
    bool asleep_ = false;
    std::condition_variable* sleeper_ = nullptr;
    std::mutex* sleeperMutex_ = nullptr;
};

// What the callbacks saw, in order; they run on the timer thread.
class TickLog {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

using Entries = std::vector<std::string>;

// A callback that logs `name` and the time it ran at.
TimerService::Callback Logger(TickLog& log, ManualTimerClock& clock, std::string name) {
    return [&log, &clock, name] { log.add(name + " " + std::to_string(clock.elapsedMs())); };
}

TEST(TimerService, AnswersResolutionRequestsAndHandsOutFreshIds) {
    auto timers = MakeThreadTimerService();
    EXPECT_TRUE(timers->getDevCaps());
    EXPECT_EQ(timers->endPeriod(1), kTimerNoCanDo);
    EXPECT_EQ(timers->beginPeriod(0), kTimerNoCanDo);
    EXPECT_EQ(timers->beginPeriod(1), 0);
    EXPECT_EQ(timers->beginPeriod(1), 0);
    EXPECT_EQ(timers->endPeriod(5), kTimerNoCanDo);  // ends only what was begun
    EXPECT_EQ(timers->endPeriod(1), 0);
    EXPECT_EQ(timers->endPeriod(1), 0);
    EXPECT_EQ(timers->endPeriod(1), kTimerNoCanDo);

    EXPECT_EQ(timers->setEvent(0, [] {}), 0u);
    EXPECT_EQ(timers->setEvent(-40, [] {}), 0u);
    EXPECT_EQ(timers->setEvent(10, TimerService::Callback()), 0u);
    const uint32_t first = timers->setEvent(3'600'000, [] {});
    ASSERT_NE(first, 0u);
    EXPECT_EQ(timers->killEvent(first), 0);
    const uint32_t second = timers->setEvent(3'600'000, [] {});
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    // The service goes with a timer an hour from its first tick, on the steady clock:
    // shutdown has to wake the thread rather than let it sleep out that deadline.
}

TEST(TimerService, TwoTimersTickAtTheirOwnPeriods) {
    ManualTimerClock clock;
    TickLog log;
    auto timers = MakeThreadTimerService(clock);
    ASSERT_NE(timers->setEvent(10, Logger(log, clock, "fast")), 0u);
    ASSERT_NE(timers->setEvent(25, Logger(log, clock, "slow")), 0u);

    ASSERT_TRUE(clock.runUntil(100));
    EXPECT_EQ(log.entries(), (Entries{"fast 10", "fast 20", "slow 25", "fast 30", "fast 40",
                                      "fast 50", "slow 50", "fast 60", "fast 70", "slow 75",
                                      "fast 80", "fast 90", "fast 100", "slow 100"}));
}

TEST(TimerService, KillStopsTicksAndRefusesUnknownIds) {
    ManualTimerClock clock;
    TickLog log;
    auto timers = MakeThreadTimerService(clock);
    const uint32_t killed = timers->setEvent(5, Logger(log, clock, "killed"));
    ASSERT_NE(killed, 0u);
    ASSERT_NE(timers->setEvent(20, Logger(log, clock, "kept")), 0u);
    ASSERT_TRUE(clock.runUntil(15));

    EXPECT_EQ(timers->killEvent(killed), 0);
    ASSERT_TRUE(clock.runUntil(60));
    EXPECT_EQ(log.entries(),
              (Entries{"killed 5", "killed 10", "killed 15", "kept 20", "kept 40", "kept 60"}));

    EXPECT_EQ(timers->killEvent(killed), kTimerNoCanDo);
    EXPECT_EQ(timers->killEvent(0), kTimerNoCanDo);
    EXPECT_EQ(timers->killEvent(killed + 1000), kTimerNoCanDo);
}

// The cursor tick waits for the GUI thread, and the GUI thread may be the one killing the
// timer: waiting there for the callback would never end.
TEST(TimerService, KillDoesNotWaitForABlockedCallback) {
    ManualTimerClock clock;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls = 0;
    auto timers = MakeThreadTimerService(clock);
    const uint32_t id = timers->setEvent(5, [&] {
        if (calls++ == 0) {
            entered.set_value();
            released.wait();
        }
    });
    ASSERT_NE(id, 0u);
    clock.advance(5ms);  // the first tick, which blocks: the thread does not go idle

    // The timeouts only keep a failure from hanging the test; the callback is released in
    // any case, so that the service can be destroyed.
    const bool enteredInTime = entered.get_future().wait_for(10s) == std::future_status::ready;
    std::future<int> kill;
    bool killReturned = false;
    if (enteredInTime) {
        kill = std::async(std::launch::async, [&] { return timers->killEvent(id); });
        killReturned = kill.wait_for(10s) == std::future_status::ready;
    }
    release.set_value();
    ASSERT_TRUE(enteredInTime);
    ASSERT_TRUE(killReturned);
    EXPECT_EQ(kill.get(), 0);

    ASSERT_TRUE(clock.runUntil(100));
    EXPECT_EQ(calls, 1);
}

TEST(TimerService, CallbacksMayKillAndStartTimers) {
    ManualTimerClock clock;
    TickLog log;
    std::atomic<uint32_t> firstId = 0;
    int firstTicks = 0;  // touched on the timer thread only
    auto timers = MakeThreadTimerService(clock);
    firstId = timers->setEvent(5, [&] {
        log.add("first " + std::to_string(clock.elapsedMs()));
        // Replaces itself, as fast play replaces the frame timer.
        if (++firstTicks == 3) {
            EXPECT_EQ(timers->killEvent(firstId), 0);
            EXPECT_NE(timers->setEvent(5, Logger(log, clock, "second")), 0u);
        }
    });
    ASSERT_NE(firstId, 0u);

    ASSERT_TRUE(clock.runUntil(30));
    EXPECT_EQ(log.entries(), (Entries{"first 5", "first 10", "first 15", "second 20",
                                      "second 25", "second 30"}));
}

// Once the service is gone, so is anything its thread was running.
TEST(TimerService, DestroyingWaitsForARunningCallback) {
    ManualTimerClock clock;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished = false;
    auto timers = MakeThreadTimerService(clock);
    ASSERT_NE(timers->setEvent(5, [&] {
        entered.set_value();
        released.wait();
        finished = true;
    }), 0u);
    clock.advance(5ms);

    const bool enteredInTime = entered.get_future().wait_for(10s) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(enteredInTime);
    timers.reset();
    EXPECT_TRUE(finished);
}

// A 30 ms timer whose second tick keeps the thread for some periods (the callback moves the
// clock on by that much), then three more periods: the times its ticks ran at.
struct Blocked {
    int periods;
    std::vector<int> tickMs;
};

TEST(TimerCatchUp, ABlockedCallbackIsFollowedByTheMissedTicksOrASkip) {
    const Blocked cases[] = {
        // Back at 210 ms, 4 periods behind: the deadlines 90 ... 210 are made up at once, one
        // tick each, and then the timer is on time again: 10 ticks for 10 deadlines.
        {5, {30, 60, 210, 210, 210, 210, 210, 240, 270, 300}},
        // Back at 510 ms, 14 periods behind: nothing stale, the next tick comes at 540.
        {15, {30, 60, 540, 570, 600}},
    };
    for (const Blocked& c : cases) {
        SCOPED_TRACE("blocked for " + std::to_string(c.periods) + " periods");
        ManualTimerClock clock;
        std::mutex mutex;
        std::vector<int> tickMs;
        auto timers = MakeThreadTimerService(clock);
        ASSERT_NE(timers->setEvent(30, [&] {
            std::lock_guard lock(mutex);
            tickMs.push_back(clock.elapsedMs());
            if (tickMs.size() == 2) clock.advance(c.periods * 30ms);
        }), 0u);

        ASSERT_TRUE(clock.runUntil(60 + c.periods * 30 + 3 * 30));
        std::lock_guard lock(mutex);
        EXPECT_EQ(tickMs, c.tickMs);
    }
}

class NamedEvent : public ::testing::Test {
protected:
    NamedEvent() {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        name_ = "capsule-test-" + std::to_string(::getpid()) + "-" + test;
        ::sem_unlink(path().c_str());
    }
    ~NamedEvent() override { ::sem_unlink(path().c_str()); }

    std::string path() const { return "/" + name_; }

    std::string name_;
};

TEST_F(NamedEvent, SignalsAnEventAnotherProcessCreated) {
    sem_t* event = ::sem_open(path().c_str(), O_CREAT | O_EXCL, 0600, 0);
    ASSERT_NE(event, SEM_FAILED) << "errno " << errno;

    EXPECT_TRUE(SignalNamedEventIfExists(name_));
    EXPECT_EQ(::sem_trywait(event), 0);
    EXPECT_NE(::sem_trywait(event), 0);  // signalled once
    ::sem_close(event);
}

TEST_F(NamedEvent, MissingEventIsNeitherSignalledNorCreated) {
    EXPECT_FALSE(SignalNamedEventIfExists(name_));
    errno = 0;
    EXPECT_EQ(::sem_open(path().c_str(), 0), SEM_FAILED);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace capsule
