#pragma once
// The player program's two windows on one engine: the player window, which
// owns the engine, and the control window. Neither knows the other; what one
// asks of the other (the player's menu from the control window's button, the
// end of the program from its stop button, hiding it when the player closes)
// is connected here.

#include "control/ControlForm.h"
#include "player/PlayForm.h"

#include <string>

namespace capsule {

class PlayerWindows {
public:
    PlayerWindows(std::string path, std::string commandLine, PlayerServices services);

    TPlayForm& player() { return player_; }
    TControlForm& control() { return control_; }
    Engine& engine() { return player_.engine(); }

private:
    TPlayForm player_;
    TControlForm control_;
};

// What `capsule play` may ask of the player beyond the recording's own words.
struct PlayerOptions {
    double speed = 1.0;
    // Go on from where Shift+Q left this recording (false: from the
    // beginning, the place kept for later).
    bool resume = true;
    // Idle stretches shortened to this many ms; negative: not skipped.
    int64_t skipIdleMs = -1;
    // The bound on the decoded frames kept for seeking and stepping back.
    int64_t cacheMb = 256;
};

// Runs the player on `path` with the command line `commandLine` until its window
// closes; returns the exit status. Without a display it plays offscreen, says
// so, prints its progress and writes its messages to stderr; a recording that
// stops for good ends it with status 65. The word --no-resume in the command
// line (the self-playing file has no other options) is taken out of it and
// means what options.resume false does.
int RunPlayer(const char* argv0, const std::string& path, const std::string& commandLine,
              const PlayerOptions& options = {});

}  // namespace capsule
