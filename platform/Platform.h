#pragma once
// The services the player needs from the system, each behind a small
// interface with one real implementation and a test double: periodic timers,
// message boxes, the named event and the sound device.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace capsule {

// Periodic timers on a thread of their own. Callbacks run on that thread and
// must only test flags, count and pass a message on.
inline constexpr int kTimerNoCanDo = 97;

class TimerService {
public:
    using Callback = std::function<void()>;
    virtual ~TimerService() = default;

    virtual bool getDevCaps() = 0;              // false: the timer service is unusable
    virtual int beginPeriod(int ms) = 0;        // 0, or kTimerNoCanDo
    virtual int endPeriod(int ms) = 0;          // 0, or kTimerNoCanDo
    // Starts a periodic timer; returns its id, or 0 when it cannot be made.
    virtual uint32_t setEvent(int periodMs, Callback callback) = 0;
    // The same, its first tick `firstMs` from now (at least 1) and the others
    // a period apart from there. A service that cannot place the first tick
    // ticks a period from now.
    virtual uint32_t setEventAfter(int firstMs, int periodMs, Callback callback) {
        (void)firstMs;
        return setEvent(periodMs, std::move(callback));
    }
    // Stops a timer: no new callback starts once this returns (one already
    // running may still finish). Returns 0, or kTimerNoCanDo for an unknown id.
    virtual int killEvent(uint32_t id) = 0;
    // Holds a timer's ticks back (`held`), or lets them come again at its own
    // deadlines from the next one on, those held back not made up: a timer
    // with nothing to do costs no wake-ups, and keeps its phase. Returns 0, or
    // kTimerNoCanDo for an unknown id or a service that cannot hold.
    virtual int holdEvent(uint32_t id, bool held) {
        (void)id;
        (void)held;
        return kTimerNoCanDo;
    }
};

// Timers with absolute deadlines on one thread, on the steady clock.
// Destroying the service joins its thread: first make sure no callback is blocked.
// (platform/ThreadTimer.h makes one that runs on a clock of the caller's.)
std::unique_ptr<TimerService> MakeThreadTimerService();

// Modal message boxes with the program's short fixed texts.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void show(const std::string& text) = 0;
};

// Opens the named event only if another process created it, and signals it.
// Returns whether it existed.
bool SignalNamedEventIfExists(const std::string& name);

// The sound device: opened on a WAV file, plays from a millisecond position.
// Results are 0 for success and non-zero for failure.
class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    virtual int open(const std::string& path) = 0;
    virtual int playFrom(int64_t ms) = 0;
    virtual int stop() = 0;
    virtual int close(bool wait) = 0;
    // Plays on at `speed` (0.25 .. 4) with the pitch kept, from where it is.
    // A device that cannot stretch the sound says so with a non-zero result.
    virtual int setSpeed(double speed) { return speed == 1.0 ? 0 : -1; }
    // Whether the device can say what is being heard (heardMs below).
    virtual bool tellsPosition() const { return false; }
    // The place in the file heard at this moment, in milliseconds: what was
    // handed to the output less what its buffer still holds. Empty while
    // stopped, once everything has been heard, or when the device cannot tell.
    virtual std::optional<int64_t> heardMs() { return std::nullopt; }
    // How often the output ran dry since the device was opened: after one,
    // what is heard no longer follows what was handed out.
    virtual uint64_t underruns() { return 0; }
};

}  // namespace capsule
