#pragma once
// Doubles for the player's tests: a clock that ticks when the test says so,
// a sound device and message boxes that record what they are asked.

#include "platform/Platform.h"
#include "app/play/PlayerWindows.h"
#include "engine/EngineProbe.h"

#include <QImage>

#include <map>
#include <string>
#include <vector>

namespace capsule::testing {

// The one QApplication of the test process (offscreen).
void EnsureQtApp();

class ManualTimers : public TimerService {
public:
    bool devCapsOk = true;
    int beginResult = 0;
    bool failSetEvent = false;

    int periodsHeld = 0;  // beginPeriod calls not yet ended

    bool getDevCaps() override { return devCapsOk; }
    int beginPeriod(int) override {
        if (beginResult == 0) ++periodsHeld;
        return beginResult;
    }
    int endPeriod(int) override {
        if (periodsHeld == 0) return kTimerNoCanDo;
        --periodsHeld;
        return 0;
    }
    uint32_t setEvent(int periodMs, Callback cb) override;
    uint32_t setEventAfter(int firstMs, int periodMs, Callback cb) override;
    int killEvent(uint32_t id) override;
    int holdEvent(uint32_t id, bool held) override;

    // Runs the timer's callback now, on the calling thread, unless it is held.
    void fire(uint32_t id, int times = 1);
    bool held(uint32_t id) const { return timers_.count(id) && timers_.at(id).held; }
    int period(uint32_t id) const { return timers_.count(id) ? timers_.at(id).period : -1; }
    // How long after it was set the timer's first tick is due (its period
    // unless it was set to tick first at another time).
    int first(uint32_t id) const { return timers_.count(id) ? timers_.at(id).first : -1; }
    bool alive(uint32_t id) const { return timers_.count(id) > 0; }

private:
    struct Timer {
        int period;
        int first;
        Callback callback;
        bool held = false;
    };
    std::map<uint32_t, Timer> timers_;
    uint32_t next_ = 1;
};

class RecordedMessages : public MessageBoxes {
public:
    std::vector<std::string> texts;
    void show(const std::string& text) override { texts.push_back(text); }
};

class RecordedSound : public SoundDevice {
public:
    std::vector<std::string> commands;
    int openResult = 0, playResult = 0;
    int open(const std::string&) override;
    int playFrom(int64_t ms) override;
    int stop() override;
    int close(bool wait) override;
    int setSpeed(double speed) override;

    // The clock a test drives: when `tells`, heardMs gives `heard`.
    bool tells = false;
    std::optional<int64_t> heard;
    uint64_t underrunCount = 0;
    bool tellsPosition() const override { return tells; }
    std::optional<int64_t> heardMs() override { return heard; }
    uint64_t underruns() override { return underrunCount; }
};

// A player window on `path` with the doubles, not yet shown.
struct PlayerRig {
    ManualTimers timers;
    RecordedMessages messages;
    RecordedSound sound;
    std::vector<std::string> namedEvents;
    QSize screen{1024, 768};
    std::function<void(int32_t, int32_t)> onStep;  // called inside each frame step
    std::string soundPath;
    std::unique_ptr<PlayerWindows> windows;

    PlayerServices services();
    // The player window; the control window is control(). It goes on from a
    // remembered place, and remembers its own when closed, only while
    // `resumes` is set (the tests of that set it); otherwise it starts as
    // with --no-resume, so that no test finds another's place.
    TPlayForm& open(const std::string& path, const std::string& commandLine = "");
    static inline bool resumes = false;
    TControlForm& control() { return windows->control(); }
    // One frame-timer tick, and the frame step it posts.
    void tick(int times = 1);
};

// Whether a picture Qt made (a preview) is the bitmap drawn, pixel for pixel.
bool SamePixels(const QImage& image, const Bitmap& drawn);

// The engine alone, with no window: the picture is laid out in `area`.
struct EngineRig : EngineListener {
    ManualTimers timers;
    RecordedMessages messages;
    RecordedSound sound;
    QSize area{1024, 768};
    std::string soundPath;
    std::unique_ptr<Engine> engine;
    // What the engine told.
    std::vector<int> sectionsStarted;
    int closeRequests = 0;
    int stops = 0;
    std::function<void(int32_t)> onStep;  // called as each frame step starts

    ~EngineRig() override;
    Engine& open(const std::string& path, const std::string& commandLine = "");
    // One frame-timer tick, and the frame step it posts.
    void tick(int times = 1);
    void cursorTick(int times = 1) { timers.fire(EngineProbe(*engine).CursorTimer(), times); }

    void sectionStarted(int section) override { sectionsStarted.push_back(section); }
    void frameStepping(int32_t frame) override {
        if (onStep) onStep(frame);
    }
    void closeRequested() override { ++closeRequests; }
    void stoppedForGood(const Error&) override { ++stops; }
};

}  // namespace capsule::testing
