#pragma once
// The player's window on the real timer thread, with a sound device of the
// caller's, for benchmarks that play in real time; and a listener told of
// each frame shown.

#include "support/PlayerDoubles.h"

#include <functional>
#include <memory>
#include <string>

namespace capsule::testing {

struct RealPlayer {
    std::unique_ptr<TimerService> timers = MakeThreadTimerService();
    RecordedMessages messages;
    std::unique_ptr<PlayerWindows> windows;

    // Opens `recording`; its sound is extracted to `soundFile`.
    RealPlayer(const std::string& recording, SoundDevice& sound, const std::string& soundFile, QSize screen) {
        PlayerServices services;
        services.timers = timers.get();
        services.sound = &sound;
        services.messages = &messages;
        services.soundPath = [soundFile](std::string*) { return soundFile; };
        services.screenSize = [screen] { return screen; };
        windows = std::make_unique<PlayerWindows>(recording, PlayRequest{}, services);
    }
    // The timer thread stops before the windows go: none of its ticks may
    // wait for a window that is gone.
    ~RealPlayer() {
        windows->player().engine().abandonSends();
        timers.reset();
        windows.reset();
    }
    TPlayForm& form() { return windows->player(); }
};

struct FrameProbe : EngineListener {
    std::function<void(int32_t)> shown;
    void frameShown(int32_t frame) override { shown(frame); }
};

}  // namespace capsule::testing
