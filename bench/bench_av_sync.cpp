// Sound and pictures over a long recording played in real time: the gap
// between the frame clock (FrameCounter x FrameInterval) and the sound
// device's position, at the start and as the run goes on.
//   bench_av_sync [SECONDS]   (default 300; SDL_AUDIODRIVER defaults to dummy)

#include "audio/SdlSoundDevice.h"
#include "audio/TempDir.h"
#include "demo/DemoRecording.h"
#include "demo/Scene.h"
#include "payload/SoundBlock.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace capsule;
using namespace capsule::testing;

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    ::setenv("SDL_AUDIODRIVER", std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "dummy", 1);
    EnsureQtApp();
    TempDir dir;
    const int interval = 40;
    const int frames = seconds * 1000 / interval + 10;
    SectionSpec spec = PlainSpec(2, true, kSoundStored);
    spec.frameInterval = interval;
    // 16 kHz: the dummy driver paces whole milliseconds, and a power-of-two
    // buffer at this rate is a whole number of them, so its clock stays true.
    spec.wav = demo::MakeToneWav(frames * interval / 1000.0, 16000);
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(spec, 320, 240, frames, 3));
    WriteFile(dir.file("r"), BuildRecordingFile({}, sections));

    auto timers = MakeThreadTimerService();
    SdlSoundDevice sound;
    RecordedMessages messages;
    PlayerServices services;
    services.timers = timers.get();
    services.sound = &sound;
    services.messages = &messages;
    services.soundPath = [&](std::string*) { return dir.file("wumb.wav"); };
    services.screenSize = [] { return QSize(1024, 768); };
    auto* form = new TPlayForm(dir.file("r"), "", services);
    form->show();

    std::printf("%8s %10s %10s %10s\n", "wall s", "clock ms", "sound ms", "gap ms");
    QTimer probe;
    const auto start = std::chrono::steady_clock::now();
    auto report = [&] {
        const double clock = double(form->engine().FrameCounter()) * interval;
        const double heard = double(sound.position()) * 1000.0 / sound.sampleRate();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%8.1f %10.0f %10.1f %10.1f\n", wall, clock, heard, heard - clock);
        std::fflush(stdout);
        if (wall > seconds) form->close();
    };
    QObject::connect(&probe, &QTimer::timeout, report);
    probe.start(seconds >= 60 ? 15000 : 1000);
    QTimer::singleShot(500, report);
    QApplication::exec();
    form->engine().abandonSends();
    timers.reset();
    delete form;
    for (const auto& m : messages.texts) std::printf("message: %s\n", m.c_str());
    return 0;
}
