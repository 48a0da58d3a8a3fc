#pragma once
// The player program's engine and its two windows: the player window and
// the control window. The engine is the program's, not a window's: it
// outlives both. Neither knows the other; what one
// asks of the other (the player's menu from the control window's button, the
// end of the program from its stop button, hiding it when the player closes)
// is connected here.

#include "control/ControlForm.h"
#include "player/PlayForm.h"

#include <string>

namespace capsule {

class PlayerWindows {
public:
    PlayerWindows(std::string path, PlayRequest request, PlayerServices services);

    TPlayForm& player() { return player_; }
    TControlForm& control() { return control_; }
    Engine& engine() { return engine_; }

private:
    Engine engine_;
    TPlayForm player_;
    TControlForm control_;
};

// Runs the player on `path` with the recording's words `commandLine` until
// its window closes; returns the exit status. `options` is what `capsule
// play` asked beyond those words (the speed, resuming, idle skipping, the
// cache); the words are read on top of it. Without a display it plays offscreen, says
// so, prints its progress and writes its messages to stderr; a recording that
// stops for good ends it with status 65. The word --no-resume in the command
// line (the self-playing file has no other options) is taken out of it and
// means what options.resume false does.
int RunPlayer(const char* argv0, const std::string& path, const std::string& commandLine,
              PlayRequest options = {});

}  // namespace capsule
