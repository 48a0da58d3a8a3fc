// capsule export: the command line, the output (a video file, or a PNG per
// picture), the progress shown, and stopping cleanly on Ctrl-C.

#include "app/media/ExportCommand.h"

#include "app/tool/Options.h"
#include "engine/Playback.h"
#include "export/Export.h"
#include "export/Pngs.h"
#include "files/ExitStatus.h"
#include "files/Output.h"
#include "files/Printable.h"
#include "payload/Text.h"

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <unistd.h>

namespace capsule {

namespace {

// gStop is the flag the exporters get a pointer to; gSignal remembers which signal came, 0 while
// none has. Both are atomic because a signal handler writes them while the export is running.
std::atomic<bool> gStop{false};
std::atomic<int> gSignal{0};

// The exchange succeeds only while gSignal is still 0, so the first signal is the one kept: a
// SIGTERM after a SIGINT leaves SIGINT there. The number is stored before gStop is raised, so code
// that sees the flag also finds the number.
void OnSignal(int sig) {
    int none = 0;
    gSignal.compare_exchange_strong(none, sig);
    gStop = true;
}

// Ctrl-C, termination, a closed terminal and SIGQUIT ask the export to stop;
// it then removes what it wrote and ends with 128 + the signal.
struct StopOnSignals {
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    // The handlers found at construction, in the order of kSignals; the destructor puts them back
    // by the same index.
    struct sigaction old[std::size(kSignals)] {};
    StopOnSignals() {
        // Both are cleared before the handlers go in; done afterwards, this could wipe out a
        // signal that had just arrived. It also keeps an earlier stop from ending a later export
        // in the same process.
        gStop = false;
        gSignal = 0;
        // sa_flags stays 0, without SA_RESTART, so a blocking system call can return early with
        // EINTR when one of these signals arrives.
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &old[i]);
    }
    ~StopOnSignals() {
        for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old[i], nullptr);
    }
};

Error Usage(const std::string& what) { return Error(ErrorKind::Usage, what); }

// Both bounds are themselves allowed. Callers that cast the result to int rely on passing a high
// bound that fits one.
int64_t Number(const std::string& flag, const std::string& text, int64_t low, int64_t high) {
    const auto v = ParseDecimal(text);
    if (!v || *v < low || *v > high)
        throw Usage(flag + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) +
                    ", not \"" + text + "\"");
    return *v;
}

// fpsGiven is kept beside the options because the rate alone does not tell whether the user gave
// it, and the check against --vfr needs to know.
struct ExportArgs {
    std::string output;
    ExportOptions options;
    bool progressLines = false;
    bool fpsGiven = false;
    std::vector<std::string> operands;  // the FILE, when it follows the options
};

// The handlers write into `a` through references while parse runs, and the words that parse
// returns become the operands. The words pass through SplitSkipIdle first, or the "=" form of
// --skip-idle would not be understood.
ExportArgs ParseExportArgs(const std::vector<std::string>& words) {
    ExportArgs a;
    ExportOptions& o = a.options;
    const std::vector<std::string> others =
        OptionParser("export")
            .value("-o", [&](const std::string& v) { a.output = v; }, "--output")
            .value("--fps",
                   [&](const std::string& v) {
                       o.timing.fps = int(Number("--fps", v, 1, 120));
                       a.fpsGiven = true;
                   })
            .flag("--vfr", [&] { o.timing.perFrame = true; })
            .value("--section", [&](const std::string& v) { o.section = int(Number("--section", v, 0, 1000)); })
            .value("--range",
                   [&](const std::string& v) {
                       // Only the first comma splits: "10,20" is stored as the pair 10 and 20,
                       // which covers frames 10 to 19.
                       const size_t comma = v.find(',');
                       if (comma == std::string::npos)
                           throw Usage("--range needs a,b (frames a to b - 1), not \"" + v + "\"");
                       o.range = std::pair{Number("--range", v.substr(0, comma), 0, INT32_MAX),
                                           Number("--range", v.substr(comma + 1), 0, INT32_MAX)};
                   })
            .value("--scale",
                   [&](const std::string& v) {
                       const size_t colon = v.find(':');
                       // The percent form is tried first: "50%" loses its last character and sets
                       // percent to 50, while "1280:720" is cut at the colon into width 1280 and
                       // height 720. The test for an empty text must come first, as back() on an
                       // empty string is undefined.
                       if (!v.empty() && v.back() == '%') {
                           o.percent = int(Number("--scale", v.substr(0, v.size() - 1), 1, 400));
                       } else if (colon != std::string::npos) {
                           o.width = int(Number("--scale", v.substr(0, colon), 2, kMaxSide));
                           o.height = int(Number("--scale", v.substr(colon + 1), 2, kMaxSide));
                       } else {
                           throw Usage("--scale needs W:H or a percentage like 50%, not \"" + v + "\"");
                       }
                   })
            .value("--crf", [&](const std::string& v) { o.crf = int(Number("--crf", v, 0, 63)); })
            .value("--preset",
                   [&](const std::string& v) {
                       static const char* const presets[] = {"ultrafast", "superfast", "veryfast",
                                                             "faster",    "fast",      "medium",
                                                             "slow",      "slower",    "veryslow"};
                       // The comparison is exact and case counts, so "Fast" is refused.
                       if (std::find_if(std::begin(presets), std::end(presets),
                                        [&](const char* p) { return v == p; }) == std::end(presets))
                           throw Usage("--preset " + v + " is not one of ultrafast, superfast, veryfast, faster, "
                                       "fast, medium, slow, slower, veryslow");
                       o.preset = v;
                   })
            .value("--threads", [&](const std::string& v) { o.threads = int(Number("--threads", v, 1, 64)); })
            .flag("--no-cursor", [&] { o.overlays.cursor = false; })
            .flag("--no-clicks", [&] { o.overlays.clicks = false; })
            .flag("--no-caption", [&] { o.overlays.caption = false; })
            .flag("--no-time", [&] { o.overlays.time = false; })
            .flag("--progress", [&] { a.progressLines = true; })
            .value("--speed",
                   [&](const std::string& v) {
                       const auto speed = ParseSpeed(v);
                       if (!speed) throw Usage("--speed " + v + " is not offered; the speeds are " + SpeedList());
                       o.pace.speed = *speed;
                   })
            .flag("--skip-idle", [&] { o.pace.idleLimitMs = kDefaultSkipLimitMs; })
            .value("--skip-idle-limit", [&](const std::string& v) { o.pace.idleLimitMs = IdleLimitMs(v); })
            .parse(SplitSkipIdle(words));
    a.operands = others;
    if (a.output.empty()) throw Usage("export needs -o OUT");
    // Checked after parsing, since the two options can come in either order.
    if (a.fpsGiven && a.options.timing.perFrame)
        throw Usage("--fps does not apply with --vfr, which writes one picture per recorded frame at its own time");
    return a;
}

// Refuses options that the output would silently ignore (or clamp).
void CheckOptionsFit(const ExportOptions& o, std::optional<Container> container) {
    // A crf of 0 is a value like the others and counts as given; a negative crf or an empty preset
    // means the option was not used.
    const bool crf = o.crf >= 0, preset = !o.preset.empty();
    // ExportCommand has already refused a name that is neither a PNG pattern nor a known
    // container, so having no container means PNG pictures here.
    if (!container) {
        if (crf) throw Usage("--crf does not apply to PNG pictures, which are lossless");
        if (preset) throw Usage("--preset does not apply to PNG pictures: it is the H.264 encoder's speed, for .mp4");
        return;
    }
    switch (*container) {
        case Container::Mp4:
            // The parser admits 0 to 63 whatever the output is, and the tighter limit is applied
            // here: 55 is refused for .mp4 but stands for .webm.
            if (crf && o.crf > 51) throw Usage("--crf for .mp4 (H.264) is 0 to 51, not " + std::to_string(o.crf));
            break;
        case Container::WebM:
            if (preset) throw Usage("--preset does not apply to .webm: it is the H.264 encoder's speed, for .mp4");
            break;
        case Container::Mkv:
            if (crf) throw Usage("--crf does not apply to .mkv, which is lossless");
            if (preset) throw Usage("--preset does not apply to .mkv: it is the H.264 encoder's speed, for .mp4");
            break;
        case Container::Gif:
            if (crf) throw Usage("--crf does not apply to .gif, whose colours come from its palette");
            if (preset) throw Usage("--preset does not apply to .gif: it is the H.264 encoder's speed, for .mp4");
            break;
    }
}

// What the export meets in the recording and goes on after: each said as it
// comes; the command then ends with the status of a damaged recording.
class DamageReport {
public:
    explicit DamageReport(const std::string& file) : file_(Printable(file)) {}

    // The callback holds a pointer to this object, so the report must outlive the export that
    // calls it. Each call counts one problem, as sound or as image, and status() turns the counts
    // into the closing line.
    ExportWarn warn() {
        return [this](const ExportProblem& p) {
            (p.sound ? sounds_ : images_)++;
            // The bar is redrawn with a carriage return and leaves the cursor at its end, hence
            // the leading newline when one is shown.
            std::fprintf(stderr, "%scapsule: %s: %s%s\n", progressShown_ ? "\n" : "", file_.c_str(),
                         ProblemPlace(p).c_str(), Printable(p.message).c_str());
        };
    }
    // A progress bar is on the terminal's last line: a message starts a line of its own.
    void progressShown(bool shown) { progressShown_ = shown; }

    // 0, or 65 after a closing line when anything was damaged.
    int status(const std::string& output) const {
        // This prints as well as returns, so it is to be called once, after the export. One image
        // and two sections give "1 image could not be decoded and was left unpainted; the sound of
        // 2 sections could not be decoded whole and is partly silent".
        if (images_ == 0 && sounds_ == 0) return 0;
        std::string what;
        if (images_ > 0)
            what = std::to_string(images_) + (images_ == 1 ? " image could not be decoded and was"
                                                            : " images could not be decoded and were") +
                   " left unpainted";
        if (sounds_ > 0)
            what += (what.empty() ? "" : "; ") + std::string("the sound of ") + std::to_string(sounds_) +
                    (sounds_ == 1 ? " section" : " sections") + " could not be decoded whole and is partly silent";
        std::fprintf(stderr, "capsule: %s: damaged: %s; %s was written all the same\n", file_.c_str(), what.c_str(),
                     Printable(output).c_str());
        return ExitStatus(ErrorKind::Damaged);
    }

private:
    std::string file_;
    int images_ = 0, sounds_ = 0;
    bool progressShown_ = false;
};


// The progress: a bar on a terminal, key=value lines for scripts, or nothing.
class ProgressReport {
public:
    // The bar needs standard error (descriptor 2) to be a terminal, and asking for lines rules it
    // out. With neither, operator() prints nothing.
    explicit ProgressReport(bool lines) : lines_(lines), bar_(!lines && ::isatty(2)) {}
    bool drawsBar() const { return bar_; }
    void operator()(const ExportProgress& p) {
        const auto now = std::chrono::steady_clock::now();
        // The palette stage does not count as the end even when its done equals its total, and the
        // media time must have reached the duration too. An end report skips the rate limit below,
        // so the final state is not lost.
        const bool end = p.done == p.total && !p.palette && p.mediaMs >= p.durationMs;
        // Other reports are dropped until 500 ms have passed for lines, or 100 ms for the bar.
        if (!end && now - last_ < std::chrono::milliseconds(lines_ ? 500 : 100)) return;
        last_ = now;
        // Speed is media time over wall time, and the time left follows from it: 30 s of a 90 s
        // export done in 10 s gives 3.0x and 60 / 3 = 20 s left. A wall time or speed of 0 gives 0
        // instead of a division by zero.
        const double wall = std::chrono::duration<double>(now - start_).count();
        const double speed = wall > 0 ? p.mediaMs / 1000.0 / wall : 0;
        const double left = speed > 0 ? (p.durationMs - p.mediaMs) / 1000.0 / speed : 0;
        if (lines_) {
            std::printf("frame=%lld\ntotal_frames=%lld\nout_time_ms=%lld\nduration_ms=%lld\nspeed=%.2fx\n"
                        "stage=%s\nprogress=%s\n",
                        static_cast<long long>(p.done), static_cast<long long>(p.total),
                        static_cast<long long>(p.mediaMs), static_cast<long long>(p.durationMs), speed,
                        p.palette ? "palette" : "pictures", end ? "end" : "continue");
            // Standard output is block-buffered on a pipe; without the flush a script would get
            // its reports late and in bursts.
            std::fflush(stdout);
        } else if (bar_) {
            const int width = 30;
            // 150 of 600 pictures is 0.25 of 30 cells, cut from 7.5 to 7 signs and followed by 23
            // blanks. The max keeps a total of 0 from dividing by zero, and the bar stays empty
            // during the palette stage.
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

// An application object that already exists is used as it is.
void EnsureGuiApplication(const char* argv0) {
    if (QCoreApplication::instance()) return;
    // The export needs fonts, not a screen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt keeps referring to argc and argv for as long as the application lives, so they are
    // static. The object is never deleted here and lasts as long as the process, and the text
    // behind argv0 must last as long too.
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(argv0 ? argv0 : "capsule"), nullptr};
    new QGuiApplication(argc, argv);
}


// The largest percentage of the plan's size that `container` takes (0: none).
int LargestScaleThatFits(Container container, const ExportPlan& plan) {
    // Fresh options, so that a size the user asked for plays no part. The search goes down from
    // 100 one percent at a time and returns the first size accepted: when 67% is still refused and
    // 66% is not, the answer is 66. It never proposes enlarging.
    ExportOptions o;
    for (o.percent = 100; o.percent > 0; --o.percent) {
        const auto [w, h] = OutputSize(o, plan);
        if (SizeRefusal(container, w, h).empty()) return o.percent;
    }
    return 0;
}

}  // namespace

// "2" or "1.5" seconds, to the millisecond.
int64_t IdleLimitMs(const std::string& text) {
    // "1.5" gives whole "1" and part "5". Without a point, substr takes the entire text as whole
    // and part is empty.
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string part = point == std::string::npos ? "" : text.substr(point + 1);
    const auto seconds = ParseDecimal(whole);
    const bool digits = std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Both sides of a point need digits, so ".5" and "1." are refused, and so is "1.2345" with its
    // four decimals.
    if (whole.empty() || !seconds || *seconds < 0 || *seconds > 86400 || !digits || part.size() > 3 ||
        (point != std::string::npos && part.empty()))
        throw Error(ErrorKind::Usage, "--skip-idle=SECONDS needs a number of seconds from 0 to 86400 (to the millisecond, like 1.5), "
                    "not \"" + text + "\"");
    int64_t ms = *seconds * 1000;
    // The first decimal is worth 100 ms, the second 10 and the third 1: "1.05" gives 1000 + 0 + 50
    // = 1050.
    for (size_t i = 0, scale = 100; i < part.size(); ++i, scale /= 10) ms += int64_t(part[i] - '0') * int64_t(scale);
    return ms;
}

// --skip-idle takes its limit after "=", which the option parser does not
// read: "--skip-idle=S" becomes "--skip-idle-limit S" before it sees it.
std::vector<std::string> SplitSkipIdle(const std::vector<std::string>& words) {
    const std::string flag = "--skip-idle=";
    std::vector<std::string> out;
    // Cleared at "--": the words after it are operands and pass unchanged, even a file called
    // --skip-idle=2.
    bool options = true;
    int given = 0;
    for (const std::string& w : words) {
        if (w == "--") options = false;
        // Both spellings count as one option, so "--skip-idle --skip-idle=3" is refused instead of
        // one limit quietly replacing the other.
        if (options && (w == "--skip-idle" || w.compare(0, flag.size(), flag) == 0) && ++given > 1)
            throw Error(ErrorKind::Usage, "--skip-idle is given twice");
        if (options && w.compare(0, flag.size(), flag) == 0) {
            if (w.size() == flag.size()) throw Error(ErrorKind::Usage, "--skip-idle= needs a number of seconds, like --skip-idle=1.5");
            out.push_back("--skip-idle-limit");
            out.push_back(w.substr(flag.size()));
            continue;
        }
        out.push_back(w);
    }
    return out;
}


// Checks that need only the command line come before the recording is opened; the size check comes
// after, because it needs the plan. A refusal is thrown as an Error, while a return value is the
// exit status: 0, the status for damage, or 128 + the signal.
int ExportCommand(const char* argv0, const std::string& fileFirst, const std::vector<std::string>& words) {
    const ExportArgs a = ParseExportArgs(words);
    // FILE comes before the options, or after them (then after "--" when it starts with '-').
    if (!a.operands.empty() && (!fileFirst.empty() || a.operands.size() > 1))
        throw Usage("unexpected \"" + a.operands[fileFirst.empty() ? 1 : 0] + "\": export reads one FILE");
    if (fileFirst.empty() && a.operands.empty()) throw Usage("export needs a FILE");
    const std::string file = fileFirst.empty() ? a.operands[0] : fileFirst;
    const bool pngs = IsPngPattern(a.output);
    const std::optional<Container> container = ContainerForName(a.output);
    if (!pngs && !container)
        throw Usage("cannot export to \"" + a.output + "\": the name must end in " + SupportedExtensions() +
                    ", or be DIR/%06d.png for one PNG per picture");
    CheckOptionsFit(a.options, container);
    // For PNG pictures a.output is a pattern and not the name of one file, so this check is left
    // out.
    if (!pngs) CheckOutputFile(a.output, {file});
    auto recording = Recording::Open(file);
    const ExportPlan plan = MakeExportPlan(*recording, a.options.section, a.options.range, a.options.pace);
    // Where idle spans could not be looked for, nothing is skipped: said, and the export goes on.
    for (const std::string& why : plan.idleProblems)
        std::fprintf(stderr, "capsule: %s: --skip-idle: %s; nothing there is skipped\n", Printable(file).c_str(),
                     Printable(why).c_str());
    // The size rules belong to the containers; PNG pictures skip them.
    if (container) {
        const auto [w, h] = OutputSize(a.options, plan);
        if (const std::string why = SizeRefusal(*container, w, h); !why.empty()) {
            const int fits = LargestScaleThatFits(*container, plan);
            throw Usage("cannot export to " + ContainerName(*container) + ": " + why +
                        (fits > 0 ? "; --scale " + std::to_string(fits) + "% fits" : std::string()) +
                        ", and .mkv takes every size");
        }
        // A coded size that differs is no error: the user is told, and the export goes on with the
        // same options.
        if (const auto coded = EncodableSize(*container, w, h); coded != std::pair(w, h))
            std::fprintf(stderr, "capsule: %s: H.264 takes only even sides: the %d x %d pictures are coded as %d x %d, "
                         "their last column or row repeated\n",
                         Printable(a.output).c_str(), w, h, coded.first, coded.second);
    }
    EnsureGuiApplication(argv0);

    DamageReport damage(file);
    ProgressReport report(a.progressLines);
    damage.progressShown(report.drawsBar());
    ExportProgressFn progress = [&](const ExportProgress& p) { report(p); };
    // Declared outside the try block, so the handlers are still in place while the catch block
    // runs, and the old ones come back when the function is left.
    StopOnSignals stopOnSignals;
    try {
        if (pngs) {
            ExportPngs(*recording, plan, a.options, a.output, damage.warn(), progress, &gStop);
        } else {
            // The video is written to a temporary path, and commit is reached only when
            // ExportVideo returns. An exception passes it by and destroys `out` before the catch
            // block runs.
            AtomicOutput out(a.output);
            ExportVideo(*recording, plan, a.options, *container, out.temporaryPath(), damage.warn(), progress, &gStop);
            out.commit();
        }
    } catch (const ExportStopped&) {
        std::fprintf(stderr, "\ncapsule: export stopped; nothing was written\n");
        // Ctrl-C gives 128 + 2 = 130. SIGINT is assumed when the export stopped without a recorded
        // signal.
        return 128 + (gSignal != 0 ? gSignal.load() : SIGINT);
    }
    // Damage does not take the output back; it only changes the exit status.
    return damage.status(a.output);
}

}  // namespace capsule
