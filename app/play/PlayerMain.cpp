// Running the player: the application object, the real services, and a
// headless mode for machines without a display.

#include "audio/SdlSoundDevice.h"
#include "audio/TempDir.h"
#include "files/Printable.h"
#include "payload/Recording.h"
#include "app/play/PlayerWindows.h"
#include "app/play/FrameTrace.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capsule {

namespace {

class QtMessageBoxes : public MessageBoxes {
public:
    void show(const std::string& text) override {
        QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), QString::fromStdString(text),
                        QMessageBox::Ok);
        // Wide enough for its title: a box as narrow as a short text leaves
        // the window manager a title cut to one letter.
        box.setStyleSheet(QStringLiteral("QLabel { min-width: 220px; }"));
        box.exec();
    }
};

// Without a display nobody can see a message box: the terminal's English
// line, which every box that matters has, is all that is said.
class NoBoxes : public MessageBoxes {
public:
    void show(const std::string&) override {}
};

// What the boxes say goes to stderr as one English line naming the file,
// with or without a window: the boxes' own texts are short and Chinese, and
// whoever started the player from a terminal is told there what went wrong
// and where. Damage that playback went on after still decides the status.
struct TerminalLines {
    std::string path;
    bool damage = false;
    void operator()(const std::string& line, bool damaged) {
        std::fprintf(stderr, "capsule: %s\n", Printable(path + ": " + line).c_str());
        damage = damage || damaged;
    }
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

// The platforms Qt tries when the session names one display, X11's or
// Wayland's, with the offscreen one last: a display that has gone away, or a
// Qt without the plugin for it, then means playing headless, not an abort.
// With both named (a Wayland desktop that also runs X programs) Qt chooses:
// it knows the desktops on which X serves it better. Null: leave it to Qt.
const char* PlatformsToTry() {
    if (std::getenv("QT_QPA_PLATFORM")) return nullptr;
    const bool x11 = std::getenv("DISPLAY"), wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && !x11) return "wayland;offscreen";
    if (x11 && !wayland) return "xcb;offscreen";
    return nullptr;
}

// True while Qt looks for a platform that works: what it says about one that
// does not is replaced by our own line.
bool gChoosingPlatform = false;

// Qt's notes about the session (a platform plugin that cannot raise a window,
// no runtime directory, fonts) mean nothing to the person watching; only its
// errors are passed on.
void KeepQtErrorsOnly(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg || (type == QtCriticalMsg && !gChoosingPlatform))
        std::fprintf(stderr, "capsule: %s\n", qPrintable(text));
}

// Wayland lets no program place its windows or keep one above the others:
// the desktop places each where it likes (the control window's corner and
// the player's centred or stored place are wishes it does not hear) and
// stacks them. What a program may say is that a window belongs to another,
// and desktops keep such a window above its owner. So the control window
// belongs to the player there. The tie is made with the control window's
// surface, which needs the player's: the control window first shows while
// the player's first show runs, before the player has one, and a player that
// leaves or enters full screen gets a new one. Each time, once the player's
// show is done, the control window is shown anew.
void TieControlWindowToPlayer(TControlForm& control, TPlayForm& player) {
    player.winId();
    control.winId();
    QWindow* const playerWindow = player.windowHandle();
    control.windowHandle()->setTransientParent(playerWindow);
    QObject::connect(
        playerWindow, &QWindow::visibleChanged, &control,
        [&control](bool visible) {
            if (!visible || !control.isVisible()) return;
            control.hide();
            control.show();
        },
        Qt::QueuedConnection);
}

// Why a file cannot be played, found before anything reads it.
struct Refusal {
    std::string line;  // for stderr, naming the file
    std::string box;   // the message box a window shows
};

const char* KindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown kind";
}

// Only a regular file is read. Anything else is refused without being opened
// (opening a device may do something by itself); the file is then opened
// without blocking and looked at again, so that a FIFO that took its place
// meanwhile is refused, not waited on. A file that holds no recording at all
// is refused too.
std::optional<Refusal> RefusalOf(const std::string& path) {
    const std::string failed = "failed1";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Refusal{path + ": cannot be opened (" + std::strerror(errno) + ")", failed};
    if (!S_ISREG(st.st_mode))
        return Refusal{path + ": not a regular file (" + KindOfFile(st.st_mode) + ")", failed};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Refusal{path + ": cannot be opened (" + std::strerror(errno) + ")", failed};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return Refusal{path + ": not a regular file (" + KindOfFile(st.st_mode) + ")", failed};
    try {
        if (!HoldsRecording(path))
            return Refusal{path + ": this file holds no recording", "this file holds no recording: " + path};
    } catch (const Error& e) {
        return Refusal{path + ": cannot be read (" + e.what() + ")", failed};
    }
    return std::nullopt;
}

// The command line the player did not act on, said once: it is not an
// error (the whole recording plays, as it always has), but a mistyped range
// should not pass unnoticed. Empty when every word was understood.
std::string UnusedWordsNote(const std::string& commandLine, const Engine& engine) {
    if (engine.play().range().has_value()) {
        // A range is read up to its ")": whatever follows it is not.
        const size_t first = commandLine.find_first_not_of(' ');
        const size_t close = commandLine.find(')');
        if (close == std::string::npos) return {};
        const size_t from = commandLine.find_first_not_of(' ', close + 1);
        if (from == std::string::npos) return {};
        const std::string range = commandLine.substr(first, close + 1 - first);
        const std::string rest = commandLine.substr(from, commandLine.find_last_not_of(' ') + 1 - from);
        std::string note = "\"";
        note += rest;
        note += "\" not understood (after ";
        note += range;
        note += "); frames " + std::to_string(engine.play().range()->start) + " to " + std::to_string(engine.play().range()->end - 1) +
                " play";
        return note;
    }
    if (commandLine.empty() || IsNoWav(commandLine)) return {};
    std::string lower = commandLine;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (engine.recording() && engine.recording()->multi()) {
        if (lower.find("playfromto(") != std::string::npos)
            return "\"" + commandLine + "\": ranges apply to single recordings only; every section of this file plays";
        return "\"" + commandLine + "\" not understood (the word is \"nowav\"); every section plays";
    }
    return "\"" + commandLine + "\" not understood (the words are \"nowav\" or playfromto(a,b) with 0 <= a < b <= " +
           std::to_string(engine.play().count()) + "); the whole recording plays";
}

// Takes the word `word` out of the command line; true when it was there. A
// line without it is left exactly as it was: "nowav" counts only alone.
bool TakeWord(std::string& commandLine, const std::string& word) {
    std::string rest;
    bool found = false;
    size_t from = 0;
    while (from <= commandLine.size()) {
        size_t end = commandLine.find(' ', from);
        if (end == std::string::npos) end = commandLine.size();
        const std::string w = commandLine.substr(from, end - from);
        if (w == word)
            found = true;
        else if (!w.empty())
            rest += (rest.empty() ? "" : " ") + w;
        from = end + 1;
    }
    if (found) commandLine = rest;
    return found;
}

// A message box waits inside the engine's own work (a preparation, a frame
// step); closing the window from within it would pull the recording away
// from under that work. The window closes once no box is waiting.
void CloseWhenNoBoxWaits(TPlayForm* form) {
    if (QApplication::activeModalWidget()) {
        QTimer::singleShot(20, form, [form] { CloseWhenNoBoxWaits(form); });
        return;
    }
    form->close();
}

// A stop signal asks for an end, not for a dialogue: every box is answered
// for the user, the ones the close itself shows included, and the window
// closes as soon as no box waits inside the engine's work.
void StopOnSignal(TPlayForm* form) {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else if (modal)
        modal->close();
    QTimer::singleShot(20, form, [form] { StopOnSignal(form); });
    if (!modal) form->close();
}

}  // namespace

int RunPlayer(const char* argv0, const std::string& path, const std::string& wholeCommandLine,
              PlayRequest options) {
    if (wholeCommandLine.size() > kCommandLineLimit) {
        std::fprintf(stderr, "capsule: the command line is %zu characters long; at most %zu are accepted\n",
                     wholeCommandLine.size(), kCommandLineLimit);
        return 64;
    }
    // The self-playing file takes its one option in its command line; what
    // is left is the recording's.
    std::string commandLine = wholeCommandLine;
    if (TakeWord(commandLine, "--no-resume")) options.resume = false;
    const PlayRequest request = ParsePlayRequest(commandLine, options);
    qInstallMessageHandler(KeepQtErrorsOnly);
    const bool display = HaveDisplay();
    bool headless = !display;
    if (const char* qpa = std::getenv("QT_QPA_PLATFORM"); display && qpa)
        headless = std::string(qpa) == "offscreen" || std::string(qpa) == "minimal";
    // File managers offer us every Windows program, and most hold no
    // recording; a hostile command line offers directories, devices and
    // FIFOs. Each is refused once, before anything reads it, and the player
    // ends: there is nothing to show.
    const std::optional<Refusal> refusal = RefusalOf(path);
    if (refusal) std::fprintf(stderr, "capsule: %s\n", Printable(refusal->line).c_str());
    if (refusal && headless) return 66;
    const char* const platforms = display ? PlatformsToTry() : nullptr;
    if (!display) {
        std::fprintf(stderr, "capsule: no display found; playing headless (offscreen)\n");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else if (platforms) {
        ::setenv("QT_QPA_PLATFORM", platforms, 1);
    }

    // Qt reads no options of ours: the command line belongs to the recording.
    int qtArgc = 1;
    char* qtArgv[] = {const_cast<char*>(argv0 ? argv0 : "capsule-player"), nullptr};
    gChoosingPlatform = platforms != nullptr;
    QApplication app(qtArgc, qtArgv);
    gChoosingPlatform = false;
    const QString platform = QGuiApplication::platformName();
    if (platforms && platform == QLatin1String("offscreen")) {
        const char* x11 = std::getenv("DISPLAY");
        std::fprintf(stderr, "capsule: no window can be shown on the %s display \"%s\"; playing headless (offscreen)\n",
                     x11 ? "X" : "Wayland", x11 ? x11 : std::getenv("WAYLAND_DISPLAY"));
        headless = true;
    }
    QtMessageBoxes boxes;
    if (refusal) {
        if (!headless) boxes.show(refusal->box);
        return 66;
    }

    auto timers = MakeThreadTimerService();
    auto sound = MakeSdlSoundDevice();
    NoBoxes noBoxes;
    TerminalLines terminal{path};

    PlayerServices services;
    services.timers = timers.get();
    services.sound = sound.get();
    services.messages = headless ? static_cast<MessageBoxes*>(&noBoxes) : &boxes;
    services.terminal = [&terminal](const std::string& line, bool damage) { terminal(line, damage); };
    services.screenSize = [] { return QGuiApplication::primaryScreen()->size(); };
    services.soundPath = [](std::string* why) { return SoundTempPath(why); };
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

    auto windows = std::make_unique<PlayerWindows>(path, request, services);
    TPlayForm* form = &windows->player();
    // Whatever leaves nothing to show, or stops playback for good, decides
    // the exit status, however the window is closed afterwards (a signal
    // included). Without a display nobody can look at a picture that stopped:
    // the player ends after its message. A clock that cannot run ends it in a
    // window too, once its messages have been answered: its picture can never
    // move.
    struct Watcher : EngineListener {
        TPlayForm* form = nullptr;
        std::string path, commandLine;
        bool headless = false;
        bool started = false;
        int status = 0;
        void sectionStarted(int) override {
            if (started) return;
            started = true;
            const std::string note = UnusedWordsNote(commandLine, form->engine());
            if (!note.empty()) std::fprintf(stderr, "capsule: %s\n", Printable(note).c_str());
        }
        void stoppedForGood(const Error&) override {
            if (status == 0) status = 65;
            if (headless) QCoreApplication::exit(status);
        }
        void clockFailed(const std::string& why, bool recordingAtFault) override {
            std::fprintf(stderr, "capsule: %s\n", Printable(path + ": " + why).c_str());
            if (status == 0) status = recordingAtFault ? 65 : 70;
            if (headless) {
                QCoreApplication::exit(status);
            } else {
                // Not from inside the engine's own call: the close waits for it.
                QMetaObject::invokeMethod(form, [f = form] { CloseWhenNoBoxWaits(f); }, Qt::QueuedConnection);
            }
        }
    } watcher;
    watcher.form = form;
    watcher.path = path;
    watcher.commandLine = commandLine;
    watcher.headless = headless;
    Engine& engine = windows->engine();
    engine.addListener(&watcher);
    std::unique_ptr<FrameTrace> trace = FrameTrace::FromEnvironment(engine);
    // The file went away or turned out damaged after it was looked at: its
    // message was given and there is no window worth showing.
    if (!engine.recording()) watcher.status = engine.transport().is(Transport::Failed) ? 65 : 66;

    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, form, [form] {
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &byte, 1);
            StopOnSignal(form);
        });
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    int status = 0;
    if (platform.startsWith(QLatin1String("wayland"))) TieControlWindowToPlayer(windows->control(), *form);
    if (engine.recording()) {
        form->show();
        if (std::getenv("CAPSULE_REPORT_STARTUP")) {
            QCoreApplication::processEvents();  // the first frame reaches the screen
            std::printf("first frame on screen %.0f ms after the process started\n", MillisecondsSinceProcessStart());
            std::fflush(stdout);
        }
        if (!(headless && watcher.status != 0) && !form->closed()) status = app.exec();
    }
    if (watcher.status != 0) status = watcher.status;
    if (status == 0 && terminal.damage) status = 65;
    if (headless && engine.play().count() > 0)
        std::printf("stopped after frame %d of %d\n", engine.play().counter(), engine.play().count());
    // The clock stops before the timers go away; no callback may outlive the
    // engine it calls into. A clock that was refused is reported here, as the
    // window's close reports it.
    engine.close();
    engine.removeListener(&watcher);
    trace.reset();  // it listens to the engine, which goes with the windows
    engine.abandonSends();
    timers.reset();
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    stopNotifier.reset();
    windows.reset();
    return status;
}

}  // namespace capsule
