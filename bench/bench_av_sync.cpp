// Sound and pictures over a long recording played in real time by the real
// window, engine and SDL sound device: at every frame shown, how far the
// sound heard is from that frame's time span.
//   bench_av_sync [SECONDS] [sound|timer]   (defaults: 600, sound)
// "timer" hides the device's position from the engine, so the frame timer
// keeps its own time as it did before the sound became the clock.
//
// What is heard is taken two ways: the device's own account (handed out less
// its buffer), and, with SDL_AUDIODRIVER=disk, the size of the file the disk
// driver writes as the sound is played (it flushes whole 4096-byte blocks, so
// that figure is known to within a block).

#include "audio/SdlSoundDevice.h"
#include "demo/DemoRecording.h"
#include "demo/Scene.h"
#include "payload/SoundBlock.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "RealPlayer.h"

#include <QApplication>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace capsule;
using namespace capsule::testing;

namespace {

// The real device, with or without its position.
class Device : public SoundDevice {
public:
    explicit Device(bool tells) : tells_(tells) {}
    SdlSoundDevice real;
    int open(const std::string& path) override { return real.open(path); }
    int playFrom(int64_t ms) override { return real.playFrom(ms); }
    int stop() override { return real.stop(); }
    int close(bool wait) override { return real.close(wait); }
    int setSpeed(double speed) override { return real.setSpeed(speed); }
    bool tellsPosition() const override { return tells_; }
    std::optional<int64_t> heardMs() override { return tells_ ? real.heardMs() : std::nullopt; }
    uint64_t underruns() override { return real.underruns(); }

private:
    bool tells_;
};

struct Sample {
    double wall, gapDevice, gapFile;
};

double Gap(double heard, double start, double length) { return std::max({0.0, start - heard, heard - (start + length)}); }

void Report(const char* what, std::vector<double> gaps) {
    if (gaps.empty()) return;
    std::sort(gaps.begin(), gaps.end());
    std::printf("%-28s frames %6zu  p50 %6.1f  p99 %6.1f  max %7.1f ms\n", what, gaps.size(), gaps[gaps.size() / 2],
                gaps[gaps.size() * 99 / 100], gaps.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const bool soundClock = !(argc > 2 && std::strcmp(argv[2], "timer") == 0);
    ::setenv("SDL_AUDIODRIVER", std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "dummy", 1);
    const bool disk = std::strcmp(std::getenv("SDL_AUDIODRIVER"), "disk") == 0;
    EnsureQtApp();
    TempDir dir;
    const std::string heardFile = dir.file("heard.raw");
    if (disk) {
        ::setenv("SDL_DISKAUDIOFILE", heardFile.c_str(), 1);
        ::unsetenv("SDL_DISKAUDIODELAY");
    }
    const int interval = 40;
    const int frames = seconds * 1000 / interval + 10;
    SectionSpec spec = PlainSpec(2, true, kSoundStored);
    spec.frameInterval = interval;
    constexpr int kRate = 48000, kChannels = 2;  // 192 bytes a millisecond
    spec.wav = demo::MakeToneWav(frames * interval / 1000.0, kRate, kChannels);
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(spec, 320, 240, frames, 3));
    WriteFile(dir.file("r"), BuildRecordingFile({}, sections));

    Device sound(soundClock);
    RealPlayer player(dir.file("r"), sound, dir.file("wumb.wav"), QSize(1024, 768));
    TPlayForm* form = &player.form();

    std::vector<Sample> samples;
    const auto start = std::chrono::steady_clock::now();
    FrameProbe probe;
    probe.shown = [&](int32_t frame) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double at = double(frame) * interval;
        const std::optional<int64_t> heard = sound.real.heardMs();
        if (!heard) return;  // before the sound began, or after it ended
        double gapFile = -1;
        if (disk) {
            struct stat st {};
            if (::stat(heardFile.c_str(), &st) == 0 && st.st_size > 0) {
                // Flushed: S bytes; written: up to a block more; heard: up to a buffer less.
                const double flushed = double(st.st_size) / 192.0;
                const double buffer = double(sound.real.obtainedSpec().samples) * 1000.0 / kRate;
                gapFile = std::max({0.0, at - (flushed + 4096 / 192.0), (flushed - buffer) - (at + interval)});
            }
        }
        samples.push_back({wall, Gap(double(*heard), at, interval), gapFile});
    };
    form->engine().addListener(&probe);
    form->show();
    // Closed from the event loop, not from inside a frame step.
    QTimer::singleShot(seconds * 1000, form, [form] { form->close(); });
    QApplication::exec();
    form->engine().removeListener(&probe);

    std::printf("%d s played, the %s as the clock, SDL driver %s\n", seconds, soundClock ? "sound" : "timer",
                std::getenv("SDL_AUDIODRIVER"));
    for (const double upTo : {60.0, 300.0, 1e9}) {
        std::vector<double> device, file;
        for (const Sample& s : samples)
            if (s.wall <= upTo) {
                device.push_back(s.gapDevice);
                if (s.gapFile >= 0) file.push_back(s.gapFile);
            }
        char label[64];
        std::snprintf(label, sizeof label, "first %.0f s, device", std::min<double>(upTo, seconds));
        Report(label, device);
        std::snprintf(label, sizeof label, "first %.0f s, disk file", std::min<double>(upTo, seconds));
        Report(label, file);
    }
    for (const auto& m : player.messages.texts) std::printf("message: %s\n", m.c_str());
    return 0;
}
