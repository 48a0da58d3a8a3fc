// Running the player: the application object, the real services, and a
// headless mode for machines without a display.

#include "audio/SdlSoundDevice.h"
#include "audio/TempDir.h"
#include "payload/Recording.h"
#include "player/Unit1.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace capsule {

namespace {

class QtMessageBoxes : public MessageBoxes {
public:
    void show(const std::string& text) override {
        QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromStdString(text), QMessageBox::Ok);
        box.exec();
    }
};

// Without a display nobody can answer a message box: say it on stderr instead.
class StderrMessages : public MessageBoxes {
public:
    void show(const std::string& text) override { std::fprintf(stderr, "capsule: %s\n", text.c_str()); }
};

// Milliseconds since this process started (for the start-up measurement).
double MillisecondsSinceProcessStart() {
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return -1;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // Field 22, counted after the parenthesised command name.
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    unsigned long long start = 0;
    int field = 2;
    for (const char* q = p + 1; *q && field < 22; ++q)
        if (*q == ' ' && ++field == 22) start = std::strtoull(q + 1, nullptr, 10);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (double(now.tv_sec) + double(now.tv_nsec) / 1e9 - double(start) / ticks) * 1000.0;
}

// SIGINT and SIGTERM close the player window as its close box does: the
// handler only writes a byte, which the event loop reads.
int gSignalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

bool HaveDisplay() {
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

}  // namespace

int RunPlayer(const char* argv0, const std::string& path, const std::string& commandLine) {
    if (commandLine.size() > kCommandLineLimit) {
        std::fprintf(stderr, "capsule: the command line is %zu characters long; at most %zu are accepted\n",
                     commandLine.size(), kCommandLineLimit);
        return 64;
    }
    bool headless = false;
    if (!HaveDisplay()) {
        std::fprintf(stderr, "capsule: no display found; playing headless (offscreen)\n");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        headless = true;
    } else if (const char* qpa = std::getenv("QT_QPA_PLATFORM")) {
        headless = std::string(qpa) == "offscreen" || std::string(qpa) == "minimal";
    }
    // Qt reads no options of ours: the command line belongs to the recording.
    int qtArgc = 1;
    char* qtArgv[] = {const_cast<char*>(argv0 ? argv0 : "capsule-player"), nullptr};
    QApplication app(qtArgc, qtArgv);

    auto timers = MakeThreadTimerService();
    auto sound = MakeSdlSoundDevice();
    QtMessageBoxes boxes;
    StderrMessages printed;

    PlayerServices services;
    services.timers = timers.get();
    services.sound = sound.get();
    services.messages = headless ? static_cast<MessageBoxes*>(&printed) : &boxes;
    services.screenSize = [] { return QGuiApplication::primaryScreen()->size(); };
    services.soundPath = [](std::string* why) { return SoundTempPath(why); };
    // File managers offer us every Windows program, and most hold no
    // recording: say so once, before any window is made, and end. A file that
    // cannot be read at all is left to the window ("failed1").
    try {
        if (!HoldsRecording(path)) {
            services.messages->show("this file holds no recording: " + path);
            return 66;
        }
    } catch (const Error&) {
    }
    if (headless) {
        services.progress = [last = -1](int32_t frame, int32_t count) mutable {
            const int32_t percent = count > 0 ? int32_t(int64_t(frame + 1) * 100 / count) : 100;
            if (percent / 10 != last / 10 || frame + 1 == count) {
                std::printf("playing: frame %d of %d (%d%%)\n", frame + 1, count, percent);
                std::fflush(stdout);
                last = percent;
            }
        };
    }

    auto* form = new TPlayForm(path, commandLine, services);
    // Without a display nobody can look at a picture that stopped for good:
    // the player ends after its message.
    struct StopWatcher : EngineListener {
        bool headless = false;
        bool stopped = false;
        void stoppedForGood(const Error&) override {
            stopped = true;
            if (headless) QCoreApplication::exit(65);
        }
    } watcher;
    watcher.headless = headless;
    form->engine().addListener(&watcher);
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, form, [form] {
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &byte, 1);
            form->close();
        });
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    form->show();
    if (std::getenv("CAPSULE_REPORT_STARTUP")) {
        QCoreApplication::processEvents();  // the first frame reaches the screen
        std::printf("first frame on screen %.0f ms after the process started\n", MillisecondsSinceProcessStart());
        std::fflush(stdout);
    }
    int status = 0;
    if (!(headless && watcher.stopped) && !form->closed()) status = app.exec();
    // A recording that stopped for good ends the program with its status,
    // once the window is closed (at once without a display).
    if (watcher.stopped) status = 65;
    Engine& engine = form->engine();
    if (headless && engine.FrameCount() > 0)
        std::printf("stopped after frame %d of %d\n", engine.FrameCounter(), engine.FrameCount());
    form->engine().removeListener(&watcher);
    // The clock stops before the timers go away; no callback may outlive the engine it calls into.
    engine.close();
    engine.abandonSends();
    timers.reset();
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    stopNotifier.reset();
    delete form;
    return status;
}

}  // namespace capsule
