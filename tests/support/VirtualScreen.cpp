#include "support/VirtualScreen.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace capsule::testing {

using namespace std::chrono_literals;

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

VirtualScreen::VirtualScreen(int width, int height, bool windowManager) {
    // The server picks a free display itself and writes its number once it
    // accepts connections: tests running side by side, or a stale socket
    // left in /tmp, cannot give two tests one display or a dead one.
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    int fds[2];
    if (::pipe(fds) != 0) return;
    server_ = ::fork();
    if (server_ == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&wait, 1, 100) <= 0) continue;
        char buf[16];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;  // the server ended without a display
        number.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return;
    display_ = ":" + number.substr(0, number.find('\n'));
    ready_ = true;
    if (!windowManager) return;
    manager_ = ::fork();
    if (manager_ == 0) {
        ::setenv("DISPLAY", display_.c_str(), 1);
        std::freopen("/dev/null", "w", stderr);
        ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The manager is up once it has named itself on the root window.
    ready_ = false;
    for (int i = 0; i < 100 && !ready_; ++i) {
        std::this_thread::sleep_for(50ms);
        ready_ = run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
    }
}

VirtualScreen::~VirtualScreen() {
    for (pid_t pid : {manager_, server_}) {
        if (pid <= 0) continue;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

std::string VirtualScreen::run(const std::string& command) const {
    return Shell("DISPLAY=" + display_ + " " + command);
}

pid_t StartOn(const VirtualScreen& screen, const std::string& program, const std::string& home,
              const std::string& heardFile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", screen.display().c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
        ::setenv("SDL_AUDIODRIVER", heardFile.empty() ? "dummy" : "disk", 1);
        if (!heardFile.empty()) ::setenv("SDL_DISKAUDIOFILE", heardFile.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int WaitForExit(pid_t player) {
    int status = -1;
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(player, &status, WNOHANG) == player) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(100ms);
    }
    ::kill(player, SIGKILL);
    ::waitpid(player, &status, 0);
    return -1;
}

std::string FindControlWindow(const VirtualScreen& screen) {
    std::string control;
    for (int i = 0; i < 100 && control.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        control = screen.run("xdotool search --name '^控制' 2>/dev/null | head -1");
    }
    return control;
}

}  // namespace capsule::testing
