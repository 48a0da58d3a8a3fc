// capsule export: the command line, the output (a video file, or a PNG per
// picture), the progress shown, and stopping cleanly on Ctrl-C.

#include "app/tool/Export.h"

#include "app/tool/Output.h"
#include "app/tool/Png.h"
#include "export/Export.h"
#include "payload/Text.h"

#include <QGuiApplication>
#include <QImage>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace capsule {

namespace {

// Raised by the signal handler and polled while exporting: ExportPngs looks at it before each
// picture, and ExportVideo is given its address.
std::atomic<bool> gStop{false};

// Only stores the flag, since very little else is allowed inside a signal handler. The clean-up
// runs later, in ordinary code, once the export has noticed the flag.
void OnSignal(int) { gStop = true; }

// Ctrl-C and termination ask the export to stop; it then removes what it wrote.
struct StopOnSignals {
    // The handlers found at construction, which the destructor puts back.
    struct sigaction oldInt {}, oldTerm {};
    StopOnSignals() {
        // A flag still set from an earlier export would stop this one at its first picture.
        gStop = false;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt);
        sigaction(SIGTERM, &sa, &oldTerm);
    }
    ~StopOnSignals() {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
    }
};

Error Usage(const std::string& what) { return Error(ErrorKind::Usage, what); }

// Both bounds are inclusive, and flag serves only the message. Callers that narrow the result to
// int rely on high fitting into one.
int64_t Number(const std::string& flag, const std::string& text, int64_t low, int64_t high) {
    const auto v = ParseDecimal(text);
    if (!v || *v < low || *v > high)
        throw Usage(flag + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) +
                    ", not \"" + text + "\"");
    return *v;
}

struct ExportArgs {
    std::string output;
    ExportOptions options;
    bool progressLines = false;
};

// Reads the words from left to right, so when an option that takes a value is repeated, the later
// value replaces the earlier one.
ExportArgs ParseExportArgs(const std::vector<std::string>& words) {
    ExportArgs a;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Takes the word after the option and moves i onto it, so the loop's own ++i then steps
        // past it. w stays bound to the option itself, which keeps the messages right. The value
        // is taken as it stands, even when it begins with a dash.
        auto value = [&]() -> std::string {
            if (i + 1 >= words.size()) throw Usage(w + " needs a value");
            return words[++i];
        };
        ExportOptions& o = a.options;
        if (w == "-o" || w == "--output") {
            a.output = value();
            if (a.output.empty()) throw Usage(w + " needs a path");
        } else if (w == "--fps") {
            o.timing.fps = int(Number(w, value(), 1, 120));
        } else if (w == "--vfr") {
            o.timing.perFrame = true;
        } else if (w == "--section") {
            o.section = int(Number(w, value(), 0, 1000));
        } else if (w == "--range") {
            const std::string v = value();
            const size_t comma = v.find(',');
            if (comma == std::string::npos) throw Usage("--range needs a,b (frames a to b - 1), not \"" + v + "\"");
            // For "10,20" the comma is at 2, which gives 10 and 20: frames 10 to 19. Each number
            // is checked by itself; how the two compare is not looked at here.
            o.range = std::pair{Number(w, v.substr(0, comma), 0, INT32_MAX), Number(w, v.substr(comma + 1), 0, INT32_MAX)};
        } else if (w == "--scale") {
            const std::string v = value();
            const size_t colon = v.find(':');
            // The percent sign is tested before the colon. "50%" loses its last character and
            // gives 50; "640:360" has its colon at 3 and gives width 640 and height 360.
            if (!v.empty() && v.back() == '%') {
                o.percent = int(Number(w, v.substr(0, v.size() - 1), 1, 400));
            } else if (colon != std::string::npos) {
                o.width = int(Number(w, v.substr(0, colon), 2, kMaxSide));
                o.height = int(Number(w, v.substr(colon + 1), 2, kMaxSide));
            } else {
                throw Usage("--scale needs W:H or a percentage like 50%, not \"" + v + "\"");
            }
        } else if (w == "--crf") {
            o.crf = int(Number(w, value(), 0, 63));
        } else if (w == "--preset") {
            o.preset = value();
            static const char* const presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                  "medium",    "slow",      "slower",   "veryslow"};
            if (std::find_if(std::begin(presets), std::end(presets), [&](const char* p) { return o.preset == p; }) ==
                std::end(presets))
                throw Usage("--preset " + o.preset + " is not one of ultrafast, superfast, veryfast, faster, fast, "
                            "medium, slow, slower, veryslow");
        } else if (w == "--no-cursor") {
            o.overlays.cursor = false;
        } else if (w == "--no-clicks") {
            o.overlays.clicks = false;
        } else if (w == "--no-caption") {
            o.overlays.caption = false;
        } else if (w == "--no-time") {
            o.overlays.time = false;
        } else if (w == "--progress") {
            a.progressLines = true;
        } else {
            // A lone "-" is reported as an unexpected word, not as an option.
            throw Usage(w.size() > 1 && w[0] == '-' ? "unknown option " + w : "unexpected \"" + w + "\"");
        }
    }
    // Can be checked only after the loop, because -o may stand anywhere among the words.
    if (a.output.empty()) throw Usage("export needs -o OUT");
    return a;
}

// A PNG sequence is asked for by a name with one number in it: DIR/%06d.png.
bool IsPngPattern(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t pct = base.find('%');
    // The length is tested before substr because base.size() - 4 would wrap around for a shorter
    // name and substr would throw.
    if (pct == std::string::npos || base.size() < 4 || base.substr(base.size() - 4) != ".png") return false;
    // Skips the digits of the width. In "%06d.png" pct is 0 and i goes from 1 to 3, where the d
    // stands.
    size_t i = pct + 1;
    while (i < base.size() && std::isdigit(static_cast<unsigned char>(base[i]))) ++i;
    // Refuses any other conversion, such as %s, and a second percent sign in the name, "%%"
    // included.
    return i < base.size() && base[i] == 'd' && base.find('%', i) == std::string::npos;
}

std::string PngName(const std::string& pattern, int64_t n) {
    char name[4096];
    std::snprintf(name, sizeof name, pattern.c_str(), static_cast<long long>(n));  // checked by IsPngPattern
    return name;
}

// The progress: a bar on a terminal, key=value lines for scripts, or nothing.
class ProgressReport {
public:
    // The bar goes to stderr and needs a terminal there; the lines go to stdout and take
    // precedence over the bar.
    explicit ProgressReport(bool lines) : lines_(lines), bar_(!lines && ::isatty(2)) {}
    void operator()(const ExportProgress& p) {
        const auto now = std::chrono::steady_clock::now();
        // All pictures being done is not enough: the media time must also have reached the
        // duration. That is why ExportPngs reports once more after its last picture, with the time
        // set to the full duration.
        const bool end = p.done == p.total && !p.palette && p.mediaMs >= p.durationMs;
        // Limits reports to one per 500 ms for lines and one per 100 ms for the bar. The final one
        // is let through regardless, so scripts get their progress=end and the bar its newline.
        if (!end && now - last_ < std::chrono::milliseconds(lines_ ? 500 : 100)) return;
        last_ = now;
        const double wall = std::chrono::duration<double>(now - start_).count();
        // Speed is media time over elapsed time. After 10 s with 20000 of 60000 ms done it is 2.0,
        // and the remaining 40 s of media need another 20 s. The zero checks avoid a division by
        // zero at the very start.
        const double speed = wall > 0 ? p.mediaMs / 1000.0 / wall : 0;
        const double left = speed > 0 ? (p.durationMs - p.mediaMs) / 1000.0 / speed : 0;
        if (lines_) {
            std::printf("frame=%lld\ntotal_frames=%lld\nout_time_ms=%lld\nduration_ms=%lld\nspeed=%.2fx\n"
                        "stage=%s\nprogress=%s\n",
                        static_cast<long long>(p.done), static_cast<long long>(p.total),
                        static_cast<long long>(p.mediaMs), static_cast<long long>(p.durationMs), speed,
                        p.palette ? "palette" : "pictures", end ? "end" : "continue");
            std::fflush(stdout);
        } else if (bar_) {
            const int width = 30;
            // With 15 of 60 pictures done, part is 0.25 and filled is 7 (7.5 cut down), followed
            // by 23 spaces. The palette stage shows an empty bar, and the max keeps a total of
            // zero from dividing.
            const double part = p.palette ? 0 : double(p.done) / std::max<int64_t>(1, p.total);
            const int filled = int(part * width);
            std::fprintf(stderr, "\r%s [%.*s%*s] %lld/%lld  %.1fx  %d:%02d left ",
                         p.palette ? "palette" : "export ", filled, "==============================",
                         width - filled, "", static_cast<long long>(p.done), static_cast<long long>(p.total), speed,
                         int(left) / 60, int(left) % 60);
            if (end) std::fputc('\n', stderr);
        }
    }

private:
    bool lines_, bar_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_{};
};

void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Qt's notes about the session (no runtime directory, no screen) mean nothing to an export.
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "capsule: %s\n", qPrintable(text));
}

void EnsureGuiApplication(const char* argv0) {
    if (QCoreApplication::instance()) return;
    // Installed before the application is created, so that what Qt says while starting up is
    // filtered too.
    qInstallMessageHandler(QuietQt);
    // The export needs fonts, not a screen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // must outlast this function.
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(argv0 ? argv0 : "capsule"), nullptr};
    new QGuiApplication(argc, argv);
}

Bitmap Scaled(const Bitmap& b, int w, int h) {
    if (b.width == w && b.height == h) return b;
    // The QImage borrows the pixels of b without copying them, so b must stay alive and unchanged
    // until the scaling is done.
    const QImage image(reinterpret_cast<const uchar*>(b.pixels.data()), b.width, b.height, b.width * 4,
                       QImage::Format_RGB32);
    // Smooth scaling may return another pixel format; converting back guarantees the four bytes
    // per pixel that the row copy counts on.
    const QImage s = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    Bitmap out(w, h);
    for (int y = 0; y < h; ++y) std::memcpy(out.row(y), s.constScanLine(y), size_t(w) * 4);
    return out;
}

// One PNG per picture. Each file appears whole; when the export fails or is
// stopped, the files it wrote are removed again.
void ExportPngs(Recording& recording, const ExportPlan& plan, const ExportOptions& options,
                const std::string& pattern, const std::function<void(const std::string&)>& warn,
                const ExportProgressFn& progress) {
    std::vector<std::string> written;
    try {
        const auto [w, h] = OutputSize(options, plan);
        ExportProgress state;
        // One picture per recorded frame with --vfr, otherwise as many as the duration holds at
        // the chosen rate.
        state.total = options.timing.perFrame ? plan.frames : ConstantRatePictures(plan.durationMs, options.timing.fps);
        state.durationMs = plan.durationMs;
        std::vector<uint8_t> png;
        ExportPlayer player(recording.path(), options.overlays, warn);
        player.run(plan, options.timing, [&](const ExportPicture& p) {
            // Thrown out of player.run and through the catch below, which removes the files, up to
            // ExportCommand, which turns it into the exit status.
            if (gStop) throw ExportStopped{};
            // An unchanged picture reuses the bytes already encoded, which saves scaling and
            // compressing it again. The empty test makes sure the first picture is encoded
            // whatever its changed flag says.
            if (p.changed || png.empty()) png = EncodePng(Scaled(p.image, w, h));
            const std::string name = PngName(pattern, p.index);
            WriteFileAtomically(name, png);
            // Noted only after the write succeeded, so the clean-up never touches a name whose
            // write failed.
            written.push_back(name);
            // Indexes start at 0: after picture 99, 100 are done.
            state.done = p.index + 1;
            state.mediaMs = p.ms;
            progress(state);
        });
        state.mediaMs = plan.durationMs;
        progress(state);
    } catch (...) {
        // The result of unlink is ignored so that the first error is the one passed on.
        for (const std::string& name : written) ::unlink(name.c_str());
        throw;
    }
}

}  // namespace

// The words and the output name are checked before the recording is opened, so a mistake in them
// is reported without any work done. A PNG pattern takes precedence over a container.
int ExportCommand(const char* argv0, const std::string& file, const std::vector<std::string>& words) {
    const ExportArgs a = ParseExportArgs(words);
    const bool pngs = IsPngPattern(a.output);
    const std::optional<Container> container = ContainerForName(a.output);
    if (!pngs && !container)
        throw Usage("cannot export to \"" + a.output + "\": the name must end in " + SupportedExtensions() +
                    ", or be DIR/%06d.png for one PNG per picture");
    auto recording = Recording::Open(file);
    const ExportPlan plan = MakeExportPlan(*recording, a.options.section, a.options.range);
    EnsureGuiApplication(argv0);

    auto warn = [&file](const std::string& text) { std::fprintf(stderr, "capsule: %s: %s\n", file.c_str(), text.c_str()); };
    ProgressReport report(a.progressLines);
    ExportProgressFn progress = [&](const ExportProgress& p) { report(p); };
    // From here to the end of the function signals only raise the flag; before this, Ctrl-C acts
    // as it did when the command began. The destructor restores the handlers on every way out,
    // exceptions included.
    StopOnSignals stopOnSignals;
    try {
        if (pngs) {
            ExportPngs(*recording, plan, a.options, a.output, warn, progress);
        } else {
            AtomicOutput out(a.output);
            // The video is written under the temporary path and takes its real name only at
            // commit. An exception skips the commit. container holds a value here, because the
            // check above threw for a name that is neither a pattern nor a known container.
            ExportVideo(*recording, plan, a.options, *container, out.temporaryPath(), warn, progress, &gStop);
            out.commit();
        }
    } catch (const ExportStopped&) {
        std::fprintf(stderr, "\ncapsule: export stopped; nothing was written\n");
        // 130 is the shell's convention for a program ended by SIGINT, 128 + 2; a stop by SIGTERM
        // returns it as well.
        return 130;
    }
    return 0;
}

}  // namespace capsule
