#pragma once
// A virtual X server for the tests that run the real player, optionally with
// a window manager on it (the windows' frames and their places are its work).

#include <string>
#include <sys/types.h>

namespace capsule::testing {

// What `command` prints, without its trailing blanks.
std::string Shell(const std::string& command);

class VirtualScreen {
public:
    // width x height pixels; `windowManager` starts openbox on it too.
    explicit VirtualScreen(int width = 1024, int height = 768, bool windowManager = false);
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    bool ready() const { return ready_; }
    // Runs a shell command on this screen; returns what it printed.
    std::string run(const std::string& command) const;
    const std::string& display() const { return display_; }

private:
    std::string display_;
    pid_t server_ = -1;
    pid_t manager_ = -1;
    bool ready_ = false;
};

// Runs `program` on the screen; `home` holds its runtime files. Its sound goes
// to SDL's dummy driver, or with `heardFile` to the disk driver writing there.
// Returns its process id.
pid_t StartOn(const VirtualScreen& screen, const std::string& program, const std::string& home,
              const std::string& heardFile = "");

// The player's exit status, waiting up to 5 s (then it is killed: -1).
int WaitForExit(pid_t player);

// The control window's id, once it has appeared ("" after 10 s).
std::string FindControlWindow(const VirtualScreen& screen);

}  // namespace capsule::testing
