#pragma once
// A headless Wayland compositor (weston) for the tests that run the real
// player as a Wayland client. Weston's headless back end has no input
// devices, so a small module of ours, built when the compositor starts, adds
// a seat with a pointer and answers the test on a socket: which windows are
// mapped where, a click at a point, a close request to a window.

#include <string>
#include <sys/types.h>
#include <vector>

namespace capsule::testing {

class WaylandScreen {
public:
    // An output of width x height pixels.
    explicit WaylandScreen(int width = 1024, int height = 768);
    ~WaylandScreen();
    WaylandScreen(const WaylandScreen&) = delete;
    WaylandScreen& operator=(const WaylandScreen&) = delete;

    bool ready() const { return ready_; }
    // Why the compositor is not ready (a tool or a header missing, weston's log).
    const std::string& failure() const { return failure_; }

    // The session's private runtime folder and the compositor's socket name
    // in it: a client's XDG_RUNTIME_DIR and WAYLAND_DISPLAY.
    const std::string& runtimeDir() const { return runtimeDir_; }
    const std::string& display() const { return display_; }

    // A mapped window (or popup) as the compositor holds it: its window
    // geometry in output coordinates (client-side decorations included,
    // shadows not) and its title.
    struct Window {
        int x = 0, y = 0, width = 0, height = 0;
        std::string title;
        bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    };
    // Topmost first.
    std::vector<Window> windows() const;
    // The topmost window whose title contains `part` (width 0 when none).
    Window find(const std::string& part) const;
    // The left button pressed and released at (x, y), the pointer moved there first.
    void click(int x, int y) const;
    // The compositor asks the first window whose title contains `part` to
    // close, as its close box or a key of the desktop would.
    void close(const std::string& part) const;

private:
    std::string ask(const std::string& line) const;

    std::string dir_, runtimeDir_, display_, control_;
    pid_t weston_ = -1;
    bool ready_ = false;
    std::string failure_;
};

// Runs `program` as a client of the compositor (no X display, no platform
// chosen for Qt: it finds Wayland itself) with the dummy sound driver and its
// stderr in `errFile`. Returns its process id.
pid_t StartOnWayland(const WaylandScreen& screen, const std::string& program, const std::string& errFile);

// The exit status of `pid`, waiting up to `seconds` (then it is killed: -1).
int WaitForExitWithin(pid_t pid, int seconds);

}  // namespace capsule::testing
