/*
 * Runs the engine's timers on a counted time in milliseconds that moves only when the export says
 * so. Each tick's callback is followed by deliver(), so the frame step it posted is done before
 * the next tick runs.
 */
#include "export/Clock.h"

#include "engine/Engine.h"

#include <QCoreApplication>

#include <chrono>

namespace capsule {

TimerSchedule::Clock::time_point ExportClock::at(int64_t ms) const {
    return TimerSchedule::Clock::time_point{} + std::chrono::milliseconds(ms);
}

uint32_t ExportClock::setEvent(int periodMs, Callback callback) {
    // An id of 0 means no timer was set.
    if (periodMs < 1) return 0;
    return schedule_.add(at(now_), std::chrono::milliseconds(periodMs), std::move(callback));
}

uint32_t ExportClock::setEventAfter(int firstMs, int periodMs, Callback callback) {
    if (periodMs < 1 || firstMs < 1) return 0;
    return schedule_.add(at(now_), std::chrono::milliseconds(firstMs), std::chrono::milliseconds(periodMs),
                         std::move(callback));
}

int ExportClock::killEvent(uint32_t id) { return schedule_.remove(id) ? 0 : kTimerNoCanDo; }

int ExportClock::holdEvent(uint32_t id, bool held) { return schedule_.hold(id, held, at(now_)) ? 0 : kTimerNoCanDo; }

void ExportClock::deliver() {
    // A frame tick posts its step; the cursor tick runs its step itself.
    if (engine_) QCoreApplication::sendPostedEvents(engine_, kFrameStepEvent);
}

void ExportClock::advanceTo(int64_t ms) {
    const auto until = at(ms);
    while (schedule_.nextDeadline() <= until) {
        const auto deadline = schedule_.nextDeadline();
        // Time stands at the tick's own deadline while its callback runs: in a move from 0 to 100,
        // a timer set by the tick at 40 counts from 40. The loop then asks for the next deadline
        // afresh.
        now_ = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()).count();
        const auto callback = schedule_.takeDue(deadline);
        if (!callback) break;
        (*callback)();
        deliver();
    }
    now_ = ms;
}

void ExportClock::tickFrame() {
    if (!engine_) return;
    engine_->clock_.frameTick();
    deliver();
}

}  // namespace capsule
