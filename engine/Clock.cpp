/*
 * Derives timer periods from the frame interval and speed, and starts, re-times, holds and stops
 * the frame and cursor timers with them. attach() must supply the timer service first, and
 * setFrameInterval() must precede any period; re-timing the frame does nothing before claim().
 * Frame ticks pass through the step gate, while cursor ticks go straight to their callback.
 */
#include "engine/Clock.h"

#include "engine/Playback.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace capsule {

void Clock::setFrameInterval(int32_t ms) {
    frameInterval_ = ms;
    subStepsPerFrame_ = SubStepsPerFrame(ms);
}

bool Clock::setSpeed(double speed) {
    if (speed < kSpeeds[0] || speed > kSpeeds[std::size(kSpeeds) - 1] || speed == speed_) return false;
    speed_ = speed;
    return true;
}

double Clock::nextSpeed(int direction) const {
    const auto* begin = std::begin(kSpeeds);
    const auto* end = std::end(kSpeeds);
    if (direction > 0) {
        // The small margin makes a speed that differs from a table entry only by rounding count as
        // that entry, so the search moves on to its neighbour. This relies on kSpeeds being in
        // ascending order.
        const auto* next = std::upper_bound(begin, end, speed_ + 1e-9);
        return next == end ? speed_ : *next;
    }
    const auto* at = std::lower_bound(begin, end, speed_ - 1e-9);
    return at == begin ? speed_ : *(at - 1);
}

int32_t Clock::framePeriod() const {
    // An interval of 200 ms at speed 2 gives 100; the floor of 1 keeps a fast speed from rounding
    // to zero.
    return speed_ == 1.0 ? frameInterval_ : std::max(int32_t(std::lround(frameInterval_ / speed_)), 1);
}

int32_t Clock::cursorPeriod() const {
    const int32_t step = frameInterval_ / subStepsPerFrame_;
    return speed_ == 1.0 ? step : std::max(int32_t(std::lround(step / speed_)), 1);
}

int32_t Clock::SoundWait(int64_t heardMs, int64_t dueMs, double speed, int32_t period) {
    const double wait = double(dueMs - heardMs) / speed;
    // Sound heard at 1000 ms and due at 1100 gives 50 ms at speed 2. A due time already past gives
    // 1.
    return int32_t(std::clamp<double>(std::floor(wait), 1, std::max(period, 1)));
}

bool Clock::claim() {
    started_ = true;
    return timers_->getDevCaps() && timers_->beginPeriod(1) != kTimerNoCanDo;
}

uint32_t Clock::startFrameTimer(int32_t period, int32_t first) {
    // The callback holds this, so the clock must outlive the running timer.
    auto tick = [this] { frameTick(); };
    frameTimer_ = first > 0 ? timers_->setEventAfter(first, period, tick) : timers_->setEvent(period, tick);
    return frameTimer_;
}

uint32_t Clock::startCursorTimer() {
    cursorTimer_ = timers_->setEvent(cursorPeriod(), ticks_.cursorTick);
    return cursorTimer_;
}

void Clock::killFrameTimer() { timers_->killEvent(frameTimer_); }

void Clock::retimeFrame() {
    if (!started_ || frameTimer_ == 0) return;
    killFrameTimer();
    startFrameTimer(tickPeriod());
}

void Clock::wakeBySound(int64_t heardMs, int64_t dueMs) {
    if (!started_ || frameTimer_ == 0) return;
    killFrameTimer();
    startFrameTimer(framePeriod(), SoundWait(heardMs, dueMs, speed_, framePeriod()));
}

void Clock::retimeCursor() {
    timers_->killEvent(cursorTimer_);
    // The new timer starts unheld, so the flag must not carry over from the old one.
    cursorResting_ = false;
    startCursorTimer();
}

void Clock::restCursor() {
    if (!started_ || cursorResting_ || cursorTimer_ == 0) return;
    // A refused hold leaves the flag false: the timer keeps ticking and a later call tries again.
    cursorResting_ = timers_->holdEvent(cursorTimer_, true) == 0;
}

void Clock::wakeCursor() {
    if (!started_ || !cursorResting_) return;
    timers_->holdEvent(cursorTimer_, false);
    cursorResting_ = false;
}

Clock::Unstopped Clock::stop() {
    Unstopped u;
    u.frame = timers_->killEvent(frameTimer_) != 0;
    u.cursor = timers_->killEvent(cursorTimer_) != 0;
    u.period = timers_->endPeriod(1) != 0;
    // The ids are cleared even if a kill failed; the returned flags are then the only trace of it.
    frameTimer_ = cursorTimer_ = 0;
    cursorResting_ = false;
    started_ = false;
    return u;
}

bool Clock::choose(const Sound& s) {
    const bool want = SoundLeads(s);
    const bool changed = want != soundLeads_;
    soundLeads_ = want;
    return changed;
}

}  // namespace capsule
