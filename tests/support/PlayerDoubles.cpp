#include "support/PlayerDoubles.h"

#include <cstdio>

#include <QApplication>

#include <cstdlib>

namespace capsule::testing {

void EnsureQtApp() {
    if (QApplication::instance()) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "capsule_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

uint32_t ManualTimers::setEvent(int periodMs, Callback cb) { return setEventAfter(periodMs, periodMs, std::move(cb)); }

uint32_t ManualTimers::setEventAfter(int firstMs, int periodMs, Callback cb) {
    if (failSetEvent || periodMs < 1 || firstMs < 1) return 0;
    timers_[next_] = {periodMs, firstMs, std::move(cb)};
    return next_++;
}

int ManualTimers::killEvent(uint32_t id) { return timers_.erase(id) ? 0 : kTimerNoCanDo; }

int ManualTimers::holdEvent(uint32_t id, bool held) {
    if (!timers_.count(id)) return kTimerNoCanDo;
    timers_[id].held = held;
    return 0;
}

void ManualTimers::fire(uint32_t id, int times) {
    for (int i = 0; i < times; ++i) {
        auto it = timers_.find(id);
        if (it == timers_.end() || it->second.held) return;
        Callback cb = it->second.callback;  // the callback may kill its timer
        cb();
    }
}

int RecordedSound::open(const std::string&) {
    commands.push_back("open");
    return openResult;
}
int RecordedSound::playFrom(int64_t ms) {
    commands.push_back("play " + std::to_string(ms));
    return playResult;
}
int RecordedSound::stop() {
    commands.push_back("stop");
    return 0;
}
int RecordedSound::setSpeed(double speed) {
    char text[32];
    std::snprintf(text, sizeof text, "speed %g", speed);
    commands.push_back(text);
    return 0;
}

int RecordedSound::close(bool wait) {
    commands.push_back(wait ? "close wait" : "close");
    return 0;
}

bool SamePixels(const QImage& image, const Bitmap& drawn) {
    if (image.width() != drawn.width || image.height() != drawn.height) return false;
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x)
            if (image.pixel(x, y) != drawn.at(x, y)) return false;
    return true;
}

PlayerServices PlayerRig::services() {
    PlayerServices s;
    s.timers = &timers;
    s.messages = &messages;
    s.sound = &sound;
    s.signalNamedEvent = [this](const std::string& name) {
        namedEvents.push_back(name);
        return false;
    };
    s.screenSize = [this] { return screen; };
    s.soundPath = [this](std::string*) { return soundPath; };
    s.progress = [this](int32_t f, int32_t c) {
        if (onStep) onStep(f, c);
    };
    return s;
}

TPlayForm& PlayerRig::open(const std::string& path, const std::string& commandLine) {
    EnsureQtApp();
    windows.reset();
    PlayRequest request = ParsePlayRequest(commandLine);
    if (!resumes) request.resume = false;
    windows = std::make_unique<PlayerWindows>(path, std::move(request), services());
    windows->player().show();
    return windows->player();
}

void PlayerRig::tick(int times) {
    for (int i = 0; i < times; ++i) {
        timers.fire(EngineProbe(windows->engine()).FrameTimer());
        QCoreApplication::sendPostedEvents(&windows->engine(), kFrameStepEvent);
    }
}

EngineRig::~EngineRig() {
    if (engine) {
        engine->close();
        engine->removeListener(this);
    }
}

Engine& EngineRig::open(const std::string& path, const std::string& commandLine) {
    EnsureQtApp();
    EngineServices s;
    s.timers = &timers;
    s.messages = &messages;
    s.sound = &sound;
    s.signalNamedEvent = [](const std::string&) { return false; };
    s.soundPath = [this](std::string*) { return soundPath; };
    s.displayArea = [this](int, int, bool) { return area; };
    engine = std::make_unique<Engine>(ParsePlayRequest(commandLine), s);
    engine->addListener(this);
    if (engine->open(path)) engine->start();
    return *engine;
}

void EngineRig::tick(int times) {
    for (int i = 0; i < times; ++i) {
        timers.fire(EngineProbe(*engine).FrameTimer());
        QCoreApplication::sendPostedEvents(engine.get(), kFrameStepEvent);
    }
}

}  // namespace capsule::testing
