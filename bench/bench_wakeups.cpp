// What playing costs the machine while it only shows a few frames a second:
// an 800x600 recording at 3 frames a second played by the real window,
// engine and SDL sound device, and how often each thread of the process woke
// meanwhile (its voluntary and involuntary context switches), the share of a
// core it used, and how far the sound heard was from each frame shown.
//   bench_wakeups [SECONDS] [sound|silent] [cursor|nocursor]   (defaults: 20, sound, cursor)
// "silent" plays a recording without a sound track, "nocursor" one without a
// cursor (the cursor otherwise moves in about half the frames, and glides
// between them). With the environment variable CAPSULE_WAKEUPS_KEEP=PATH the
// recording is also kept at PATH, to be played by the real program and
// counted from outside (/proc/PID/task/*/status).

#include "audio/SdlSoundDevice.h"
#include "demo/DemoRecording.h"
#include "demo/Scene.h"
#include "payload/SoundBlock.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "RealPlayer.h"

#include <QApplication>
#include <QTimer>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace capsule;
using namespace capsule::testing;

namespace {

struct ThreadCount {
    std::string name;
    long voluntary = 0, involuntary = 0;
};

// Every thread of this process: its name and its context switches so far.
std::map<int, ThreadCount> Threads() {
    std::map<int, ThreadCount> threads;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return threads;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        ThreadCount t;
        std::ifstream comm(base + "/comm");
        std::getline(comm, t.name);
        std::ifstream status(base + "/status");
        std::string line;
        while (std::getline(status, line)) {
            std::istringstream words(line);
            std::string key;
            long value = 0;
            if (!(words >> key >> value)) continue;
            if (key == "voluntary_ctxt_switches:") t.voluntary = value;
            if (key == "nonvoluntary_ctxt_switches:") t.involuntary = value;
        }
        threads[std::atoi(e->d_name)] = t;
    }
    ::closedir(dir);
    return threads;
}

// The process's user and system time so far, in seconds.
double CpuSeconds() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold blanks, in parentheses.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const bool withSound = !(argc > 2 && std::strcmp(argv[2], "silent") == 0);
    const bool withCursor = !(argc > 3 && std::strcmp(argv[3], "nocursor") == 0);
    ::setenv("SDL_AUDIODRIVER", std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "dummy", 1);
    EnsureQtApp();
    TempDir dir;
    // The disk driver's sound goes into the temporary folder, not the current one.
    if (std::strcmp(std::getenv("SDL_AUDIODRIVER"), "disk") == 0) ::setenv("SDL_DISKAUDIOFILE", dir.file("heard.raw").c_str(), 1);
    const int interval = 333;
    const int frames = (seconds + 5) * 1000 / interval;
    SectionSpec spec = PlainSpec(2, withCursor, withSound ? kSoundStored : 0);
    spec.frameInterval = interval;
    if (withSound) spec.wav = demo::MakeToneWav(frames * interval / 1000.0, 22050, 1);
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(spec, 800, 600, frames, 3));
    WriteFile(dir.file("r"), BuildRecordingFile({}, sections));
    if (const char* keep = std::getenv("CAPSULE_WAKEUPS_KEEP")) WriteFile(keep, ReadFile(dir.file("r")));

    SdlSoundDevice sound;
    RealPlayer player(dir.file("r"), sound, dir.file("wumb.wav"), QSize(1280, 1024));
    TPlayForm* form = &player.form();

    // The gap between each frame shown and the sound heard then.
    std::vector<double> gaps;
    FrameProbe probe;
    int shown = 0;
    probe.shown = [&](int32_t frame) {
        ++shown;
        const std::optional<int64_t> heard = sound.heardMs();
        if (!heard) return;
        const double start = double(frame) * interval;
        gaps.push_back(std::max({0.0, start - double(*heard), double(*heard) - (start + interval)}));
    };
    form->engine().addListener(&probe);
    form->show();

    // Counted from a second in, once the opening work is done, to the end.
    constexpr int kSettleMs = 1000;
    std::map<int, ThreadCount> before, after;
    double cpuBefore = 0, cpuAfter = 0;
    std::chrono::steady_clock::time_point from, to;
    int shownBefore = 0;
    QTimer::singleShot(kSettleMs, form, [&] {
        before = Threads();
        cpuBefore = CpuSeconds();
        from = std::chrono::steady_clock::now();
        shownBefore = shown;
    });
    QTimer::singleShot(seconds * 1000, form, [&, form] {
        after = Threads();
        cpuAfter = CpuSeconds();
        to = std::chrono::steady_clock::now();
        form->close();
    });
    QApplication::exec();
    form->engine().removeListener(&probe);

    const double wall = std::chrono::duration<double>(to - from).count();
    std::printf("%.1f s counted, %s, %s, SDL driver %s, %d frames shown (%.2f a second)\n", wall,
                withSound ? "with sound" : "no sound track", withCursor ? "a cursor" : "no cursor",
                std::getenv("SDL_AUDIODRIVER"), shown - shownBefore,
                (shown - shownBefore) / wall);
    double total = 0;
    for (const auto& [tid, a] : after) {
        const auto b = before.find(tid);
        const ThreadCount from = b == before.end() ? ThreadCount{} : b->second;
        const long voluntary = a.voluntary - from.voluntary, involuntary = a.involuntary - from.involuntary;
        total += voluntary + involuntary;
        std::printf("  thread %-7d %-16s %8.1f wake-ups/s (%.1f + %.1f involuntary)\n", tid, a.name.c_str(),
                    (voluntary + involuntary) / wall, voluntary / wall, involuntary / wall);
    }
    std::printf("  total                    %8.1f wake-ups/s\n", total / wall);
    std::printf("  CPU                      %8.2f %% of a core\n", 100.0 * (cpuAfter - cpuBefore) / wall);
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        std::printf("  A/V gap over %zu frames: p50 %.1f  p99 %.1f  max %.1f ms\n", gaps.size(), gaps[gaps.size() / 2],
                    gaps[gaps.size() * 99 / 100], gaps.back());
    }
    for (const auto& m : player.messages.texts) std::printf("message: %s\n", m.c_str());
    return 0;
}
