/*
 * Computes deadlines from a start, a period and a tick number, so hold and takeDue reschedule a
 * timer by changing its tick number alone. A driver calls takeDue until it gives null, then sleeps
 * until nextDeadline. Both pass over held timers.
 */
#include "platform/TimerSchedule.h"

#include <limits>
#include <utility>

namespace capsule {

uint32_t TimerSchedule::add(Clock::time_point now, Clock::duration period, Callback callback) {
    return add(now, period, period, std::move(callback));
}

uint32_t TimerSchedule::add(Clock::time_point now, Clock::duration first, Clock::duration period, Callback callback) {
    if (period <= Clock::duration::zero() || first <= Clock::duration::zero() || !callback) return 0;
    // Ids are never reused, so a stale id can never remove a newer timer.
    if (lastId_ == std::numeric_limits<uint32_t>::max()) return 0;
    // With `first` 30 ms and `period` 100 ms the start lies 70 ms before now, and tick 1 falls 30
    // ms after it.
    Timer timer;
    // Tick k is due at start + k * period: the first, at `first` from now.
    timer.start = now + first - period;
    timer.period = period;
    timer.callback = std::make_shared<const Callback>(std::move(callback));
    const uint32_t id = ++lastId_;
    timers_.emplace(id, std::move(timer));
    return id;
}

bool TimerSchedule::remove(uint32_t id) { return timers_.erase(id) != 0; }

bool TimerSchedule::hold(uint32_t id, bool held, Clock::time_point now) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    Timer& timer = it->second;
    // Start 0, period 100, released at 250: tick 3, due at 300. A deadline still ahead is kept.
    if (timer.held && !held && now >= timer.due()) timer.nextTick = (now - timer.start) / timer.period + 1;
    timer.held = held;
    return true;
}

TimerSchedule::Timers::iterator TimerSchedule::earliest() {
    auto earliest = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        // Ids ascend in the map, so the strict comparison leaves equal deadlines to the lowest id.
        if (!it->second.held && (earliest == timers_.end() || it->second.due() < earliest->second.due())) earliest = it;
    }
    return earliest;
}

TimerSchedule::Clock::time_point TimerSchedule::nextDeadline() const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [id, timer] : timers_) {
        if (!timer.held && timer.due() < next) next = timer.due();
    }
    return next;
}

std::shared_ptr<const TimerSchedule::Callback> TimerSchedule::takeDue(Clock::time_point now) {
    for (auto it = earliest(); it != timers_.end(); it = earliest()) {
        Timer& timer = it->second;
        const Clock::time_point due = timer.due();
        if (due > now) return nullptr;
        // Period 100, tick due at 100: at 1100 it is still handed out, at 1101 the timer skips to
        // tick 12, due at 1200.
        if (now - due > kMaxCatchUpPeriods * timer.period) {
            // The first deadline after now; then look again, another timer may be due.
            timer.nextTick = (now - timer.start) / timer.period + 1;
            continue;
        }
        ++timer.nextTick;
        return timer.callback;
    }
    return nullptr;
}

}  // namespace capsule
