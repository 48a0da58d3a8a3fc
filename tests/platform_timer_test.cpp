// The timer thread and the named event, on the real clock. The machines that run these are
// shared and noisy, so time bounds are wide and the tests check behaviour (ticks stop, missed
// ticks are made up, a long stall does not end in a storm); bench_clock measures precision.
//
// In each test the service is declared after everything its callbacks touch, so it is
// destroyed (and its thread joined) first.

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace capsule {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts ticks and lets the test wait for a number of them.
class TickCounter {
public:
    int tick() {
        int count;
        {
            std::lock_guard lock(mutex_);
            count = ++count_;
        }
        changed_.notify_all();
        return count;
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    bool waitFor(int count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(TimerService, AnswersResolutionRequestsAndHandsOutFreshIds) {
    auto timers = MakeThreadTimerService();
    EXPECT_TRUE(timers->getDevCaps());
    EXPECT_EQ(timers->endPeriod(1), kTimerNoCanDo);
    EXPECT_EQ(timers->beginPeriod(1), 0);
    EXPECT_EQ(timers->beginPeriod(1), 0);
    EXPECT_EQ(timers->endPeriod(5), kTimerNoCanDo);  // ends only what was begun
    EXPECT_EQ(timers->endPeriod(1), 0);
    EXPECT_EQ(timers->endPeriod(1), 0);
    EXPECT_EQ(timers->endPeriod(1), kTimerNoCanDo);

    EXPECT_EQ(timers->setEvent(0, [] {}), 0u);
    EXPECT_EQ(timers->setEvent(-40, [] {}), 0u);
    const uint32_t first = timers->setEvent(3'600'000, [] {});
    ASSERT_NE(first, 0u);
    EXPECT_EQ(timers->killEvent(first), 0);
    const uint32_t second = timers->setEvent(3'600'000, [] {});
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    // The service goes with a timer an hour from its first tick: shutdown has to wake the
    // thread rather than let it sleep out that deadline.
}

TEST(TimerService, TwoTimersTickAtTheirOwnPeriods) {
    TickCounter fast;
    TickCounter slow;
    auto timers = MakeThreadTimerService();
    const Clock::time_point start = Clock::now();
    ASSERT_NE(timers->setEvent(10, [&] { fast.tick(); }), 0u);
    ASSERT_NE(timers->setEvent(25, [&] { slow.tick(); }), 0u);

    ASSERT_TRUE(fast.waitFor(20));
    const Clock::duration fastTime = Clock::now() - start;
    ASSERT_TRUE(slow.waitFor(8));
    const Clock::duration slowTime = Clock::now() - start;
    // Deadlines are absolute, so a tick is never early; the upper bound only catches a
    // timer that is far too slow.
    EXPECT_GE(fastTime, 200ms);
    EXPECT_LE(fastTime, 2s);
    EXPECT_GE(slowTime, 200ms);
    EXPECT_LE(slowTime, 2s);
}

TEST(TimerService, KillStopsTicksAndRefusesUnknownIds) {
    TickCounter ticks;
    auto timers = MakeThreadTimerService();
    const uint32_t id = timers->setEvent(5, [&] { ticks.tick(); });
    ASSERT_TRUE(ticks.waitFor(3));

    EXPECT_EQ(timers->killEvent(id), 0);
    const int atKill = ticks.count();
    std::this_thread::sleep_for(60ms);
    EXPECT_LE(ticks.count(), atKill + 1);  // at most the tick the thread had already picked

    EXPECT_EQ(timers->killEvent(id), kTimerNoCanDo);
    EXPECT_EQ(timers->killEvent(0), kTimerNoCanDo);
    EXPECT_EQ(timers->killEvent(id + 1000), kTimerNoCanDo);
}

// The cursor tick waits for the GUI thread, and the GUI thread may be the one killing the
// timer: waiting there for the callback would never end.
TEST(TimerService, KillDoesNotWaitForABlockedCallback) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls = 0;
    auto timers = MakeThreadTimerService();
    const uint32_t id = timers->setEvent(5, [&] {
        if (calls++ == 0) {
            entered.set_value();
            released.wait();
        }
    });
    entered.get_future().wait();

    auto kill = std::async(std::launch::async, [&] { return timers->killEvent(id); });
    const bool returned = kill.wait_for(5s) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(returned);
    EXPECT_EQ(kill.get(), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls, 1);
}

TEST(TimerService, CallbacksMayKillAndStartTimers) {
    TickCounter first;
    TickCounter second;
    std::atomic<uint32_t> firstId = 0;
    std::atomic<bool> replaced = false;
    auto timers = MakeThreadTimerService();
    firstId = timers->setEvent(5, [&] {
        // Replaces itself, as fast play replaces the frame timer.
        if (first.tick() >= 3 && firstId != 0 && !replaced.exchange(true)) {
            EXPECT_EQ(timers->killEvent(firstId), 0);
            EXPECT_NE(timers->setEvent(5, [&] { second.tick(); }), 0u);
        }
    });
    ASSERT_NE(firstId, 0u);

    ASSERT_TRUE(second.waitFor(3));
    const int firstTicks = first.count();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(first.count(), firstTicks);
    EXPECT_GT(second.count(), 3);
}

struct AfterBlock {
    int ticks;      // ticks so far
    int deadlines;  // deadlines passed so far
};

// Runs a 30 ms timer whose second tick blocks for `periods` periods, and counts a few
// periods after the timer has come back.
AfterBlock RunWithOneBlockedTick(int periods) {
    constexpr auto kPeriod = 30ms;
    TickCounter ticks;
    auto timers = MakeThreadTimerService();
    const Clock::time_point start = Clock::now();
    timers->setEvent(int(kPeriod.count()), [&] {
        if (ticks.tick() == 2) std::this_thread::sleep_for(periods * kPeriod);
    });
    EXPECT_TRUE(ticks.waitFor(3, 10s));
    std::this_thread::sleep_for(3 * kPeriod);
    const int count = ticks.count();
    return {count, int((Clock::now() - start) / kPeriod)};
}

TEST(TimerCatchUp, MissedTicksFireAfterAShortBlock) {
    const AfterBlock after = RunWithOneBlockedTick(5);
    // One tick per deadline, give or take a thread that is late right now.
    EXPECT_LE(after.ticks, after.deadlines);
    EXPECT_GE(after.ticks, after.deadlines - 2);
}

TEST(TimerCatchUp, LongBlockSkipsAheadWithoutAStorm) {
    const AfterBlock after = RunWithOneBlockedTick(15);
    // About 14 deadlines are dropped; a storm would make up every one of them.
    EXPECT_GE(after.ticks, 3);
    EXPECT_LE(after.ticks, after.deadlines - 8);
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
