#pragma once
// The player's clock on time of our own. The engine sets and kills its two
// timers as it does on the timer thread; the export moves time forward and
// each tick runs at its deadline, in the order the timer thread runs them
// (the same schedule: equal deadlines in the order the timers were set).

#include "platform/Platform.h"
#include "platform/TimerSchedule.h"

#include <cstdint>

namespace capsule {

class Engine;

class ExportClock : public TimerService {
public:
    // The frame steps that the ticks post are delivered to `engine` at once.
    void attach(Engine* engine) { engine_ = engine; }

    bool getDevCaps() override { return true; }
    int beginPeriod(int) override { return 0; }
    int endPeriod(int) override { return 0; }
    uint32_t setEvent(int periodMs, Callback callback) override;
    uint32_t setEventAfter(int firstMs, int periodMs, Callback callback) override;
    int killEvent(uint32_t id) override;
    int holdEvent(uint32_t id, bool held) override;

    // Milliseconds since the export began.
    int64_t now() const { return now_; }
    // Runs every tick due at or before `ms`, then stands at `ms`.
    void advanceTo(int64_t ms);
    // Moves to `ms` running no tick (a new section's clock starts there).
    void jumpTo(int64_t ms) { now_ = ms; }
    // Runs the engine's frame tick alone, as if it came now.
    void tickFrame();

private:
    TimerSchedule::Clock::time_point at(int64_t ms) const;
    void deliver();

    TimerSchedule schedule_;
    int64_t now_ = 0;
    Engine* engine_ = nullptr;
};

}  // namespace capsule
