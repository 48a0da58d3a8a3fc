#include "support/WaylandScreen.h"

#include "support/VirtualScreen.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace capsule::testing {

using namespace std::chrono_literals;

namespace {

// The compositor's side of the test: a seat with a pointer, and a socket on
// which each connection sends one line and reads the answer. The functions
// that feed input to a seat are exported by libweston but declared only in
// its back-end header, which Debian does not install; their declarations
// are weston 10's.
constexpr const char* kSeatModule = R"C(
#define _GNU_SOURCE
#include <libweston/libweston.h>
#include <libweston-desktop/libweston-desktop.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

void weston_seat_init(struct weston_seat* seat, struct weston_compositor* ec, const char* seat_name);
int weston_seat_init_pointer(struct weston_seat* seat);
void notify_motion_absolute(struct weston_seat* seat, const struct timespec* time, double x, double y);
void notify_button(struct weston_seat* seat, const struct timespec* time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_pointer_frame(struct weston_seat* seat);

static struct weston_compositor* compositor;
static struct weston_seat seat;

/* The mapped desktop surfaces, topmost first: x y width height title. The
   layers are walked, not the list of the last repaint, which an idle output
   does not refresh. */
static void list_windows(FILE* out, const char* part) {
    struct weston_layer* layer;
    struct weston_view* view;
    wl_list_for_each(layer, &compositor->layer_list, link) {
        wl_list_for_each(view, &layer->view_list.link, layer_link.link) {
            struct weston_desktop_surface* ds = weston_surface_get_desktop_surface(view->surface);
            if (!ds || !weston_view_is_mapped(view)) continue;
            const char* title = weston_desktop_surface_get_title(ds);
            if (!title) title = "";
            if (part) {
                if (!strstr(title, part)) continue;
                weston_desktop_surface_close(ds);
                fprintf(out, "ok\n");
                return;
            }
            struct weston_geometry g = weston_desktop_surface_get_geometry(ds);
            fprintf(out, "%d %d %d %d %s\n", (int)view->geometry.x + g.x, (int)view->geometry.y + g.y, g.width,
                    g.height, title);
        }
    }
}

static void click(double x, double y) {
    struct timespec now;
    weston_compositor_get_time(&now);
    notify_motion_absolute(&seat, &now, x, y);
    notify_pointer_frame(&seat);
    notify_button(&seat, &now, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    notify_pointer_frame(&seat);
    notify_button(&seat, &now, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    notify_pointer_frame(&seat);
}

static int on_request(int listener, uint32_t mask, void* data) {
    (void)mask;
    (void)data;
    const int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) return 0;
    char line[512];
    size_t n = 0;
    while (n + 1 < sizeof line && read(fd, line + n, 1) == 1 && line[n] != '\n') ++n;
    line[n] = '\0';
    FILE* out = fdopen(fd, "w");
    if (!out) {
        close(fd);
        return 0;
    }
    double x, y;
    if (strcmp(line, "windows") == 0) {
        list_windows(out, NULL);
    } else if (strncmp(line, "close ", 6) == 0) {
        list_windows(out, line + 6);
    } else if (sscanf(line, "click %lf %lf", &x, &y) == 2) {
        click(x, y);
        fprintf(out, "ok\n");
    }
    fclose(out);
    return 0;
}

WL_EXPORT int wet_module_init(struct weston_compositor* ec, int* argc, char* argv[]) {
    (void)argc;
    (void)argv;
    const char* path = getenv("CAPSULE_WESTON_CONTROL");
    struct sockaddr_un addr = {.sun_family = AF_UNIX};
    if (!path || strlen(path) >= sizeof addr.sun_path) return -1;
    strcpy(addr.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 4) != 0) return -1;
    compositor = ec;
    weston_seat_init(&seat, ec, "capsule-test");
    weston_seat_init_pointer(&seat);
    wl_event_loop_add_fd(wl_display_get_event_loop(ec->wl_display), fd, WL_EVENT_READABLE, on_request, NULL);
    return 0;
}
)C";

}  // namespace

WaylandScreen::WaylandScreen(int width, int height) {
    if (Shell("which weston cc pkg-config | wc -l") != "3") {
        failure_ = "needs weston, cc and pkg-config";
        return;
    }
    if (Shell("pkg-config --exists libweston-10 libweston-desktop-10 && echo yes") != "yes") {
        failure_ = "needs libweston-10-dev";
        return;
    }
    std::string base = (std::filesystem::temp_directory_path() / "capsule-wl-XXXXXX").string();
    if (!::mkdtemp(base.data())) {
        failure_ = "no temporary folder";
        return;
    }
    dir_ = base;
    runtimeDir_ = dir_ + "/run";
    std::filesystem::create_directory(runtimeDir_);
    std::filesystem::permissions(runtimeDir_, std::filesystem::perms::owner_all);
    display_ = "capsule-" + std::to_string(::getpid());
    control_ = runtimeDir_ + "/test-control";

    const std::string source = dir_ + "/capsule-seat.c", module = dir_ + "/capsule-seat.so";
    std::ofstream(source) << kSeatModule;
    const std::string built =
        Shell("cc -shared -fPIC -o '" + module + "' '" + source +
              "' $(pkg-config --cflags --libs libweston-10 libweston-desktop-10) 2>&1 && echo built");
    if (built.size() < 5 || built.substr(built.size() - 5) != "built") {
        failure_ = "the seat module does not build: " + built;
        return;
    }

    const std::string log = dir_ + "/weston.log";
    weston_ = ::fork();
    if (weston_ == 0) {
        ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        ::setenv("CAPSULE_WESTON_CONTROL", control_.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        const std::string size[] = {"--width=" + std::to_string(width), "--height=" + std::to_string(height)};
        const std::string socket = "--socket=" + display_, modules = "--modules=" + module;
        // No idle time: the desktop would lock itself in a long run.
        ::execlp("weston", "weston", "--backend=headless-backend.so", socket.c_str(), size[0].c_str(),
                 size[1].c_str(), "--idle-time=0", modules.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Up once both sockets exist and the module answers (30 s at most).
    for (int i = 0; i < 600 && !ready_; ++i) {
        std::this_thread::sleep_for(50ms);
        if (::waitpid(weston_, nullptr, WNOHANG) == weston_) {
            weston_ = -1;
            break;
        }
        ready_ = std::filesystem::exists(runtimeDir_ + "/" + display_) && std::filesystem::exists(control_) &&
                 ask("windows") != "?";
    }
    if (!ready_) {
        std::ifstream in(log);
        failure_ = "weston did not start: " + std::string(std::istreambuf_iterator<char>(in), {});
    }
}

WaylandScreen::~WaylandScreen() {
    if (weston_ > 0) {
        ::kill(weston_, SIGTERM);
        ::waitpid(weston_, nullptr, 0);
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::string WaylandScreen::ask(const std::string& line) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, control_.c_str(), sizeof addr.sun_path - 1);
    std::string answer = "?";
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = line + "\n";
        if (::write(fd, request.data(), request.size()) == ssize_t(request.size())) {
            answer.clear();
            char buf[1024];
            while (true) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                answer.append(buf, size_t(n));
            }
        }
    }
    if (fd >= 0) ::close(fd);
    return answer;
}

std::vector<WaylandScreen::Window> WaylandScreen::windows() const {
    std::vector<Window> list;
    std::istringstream in(ask("windows"));
    for (std::string line; std::getline(in, line);) {
        Window w;
        int used = 0;
        if (std::sscanf(line.c_str(), "%d %d %d %d %n", &w.x, &w.y, &w.width, &w.height, &used) < 4) continue;
        w.title = line.substr(size_t(used));
        list.push_back(w);
    }
    return list;
}

WaylandScreen::Window WaylandScreen::find(const std::string& part) const {
    for (const Window& w : windows())
        if (w.title.find(part) != std::string::npos) return w;
    return {};
}

void WaylandScreen::click(int x, int y) const { ask("click " + std::to_string(x) + " " + std::to_string(y)); }

void WaylandScreen::close(const std::string& part) const { ask("close " + part); }

namespace {

// Qt's Wayland plugin never destroys the protocol objects it binds when it
// connects (the compositor, the seat, the outputs and the like): in a
// sanitizer build the leak checker is told they are not ours, beside what
// the tests' own list (LSAN_OPTIONS' suppressions) says. Returns the
// options for the client.
std::string LeakOptionsForQtWayland(const std::string& folder) {
    const char* inherited = std::getenv("LSAN_OPTIONS");
    std::istringstream in(inherited ? inherited : "");
    // Mesa's EGL, which Qt's Wayland plugin starts, keeps a driver's table
    // that is gone (unloaded) by the time leaks are counted: only a full
    // unwind of its allocation reaches a library that is still there to name.
    std::string options, suppressions = "leak:libwayland-client.so\nleak:libEGL_mesa.so\n";
    for (std::string option; std::getline(in, option, ':');) {
        if (option.rfind("suppressions=", 0) == 0) {
            std::ifstream list(option.substr(13));
            suppressions += std::string(std::istreambuf_iterator<char>(list), {});
        } else if (!option.empty()) {
            options += option + ":";
        }
    }
    const std::string file = folder + "/lsan.supp";
    std::ofstream(file) << suppressions;
    // Nor is the count of what was left out worth a line on stderr.
    return options + "print_suppressions=0:suppressions=" + file;
}

}  // namespace

pid_t StartOnWayland(const WaylandScreen& screen, const std::string& program, const std::string& errFile) {
    const std::string leakOptions = LeakOptionsForQtWayland(screen.runtimeDir());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("LSAN_OPTIONS", leakOptions.c_str(), 1);
        // Allocations unwound in full, for the leak list's libEGL_mesa.so.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":fast_unwind_on_malloc=0").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("XDG_SESSION_TYPE");
        ::setenv("XDG_RUNTIME_DIR", screen.runtimeDir().c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", screen.display().c_str(), 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err >= 0) ::dup2(err, 2);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int WaitForExitWithin(pid_t pid, int seconds) {
    int status = -1;
    for (int i = 0; i < seconds * 10; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(100ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

}  // namespace capsule::testing
