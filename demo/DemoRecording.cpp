/*
 * Builds whole recording files in memory, for the demo and for benchmarks. Each maker fills
 * section specs with settings and a sound track, lets a section maker draw the frames into a
 * SectionWriter, and hands the writers with the program's bytes to BuildRecordingFile. The demo's
 * sound is synthesized here to last as long as its section's frames, while the benchmark takes its
 * sound from the caller.
 */
#include "demo/DemoRecording.h"

#include "demo/Desktop.h"
#include "demo/Scene.h"
#include "payload/FileSource.h"
#include "payload/SoundBlock.h"

#include <cmath>
#include <cstring>

namespace capsule::demo {

std::vector<uint8_t> MakeToneWav(double seconds, int rate, int channels) {
    const size_t frames = size_t(seconds * rate);
    const size_t dataBytes = frames * size_t(channels) * 2;
    std::vector<uint8_t> wav(44 + dataBytes);
    uint8_t* h = wav.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file, so the 44 header bytes count as 36.
    StoreU32(h + 4, uint32_t(36 + dataBytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    StoreU32(h + 16, 16);
    StoreU16(h + 20, 1);
    StoreU16(h + 22, uint16_t(channels));
    StoreU32(h + 24, uint32_t(rate));
    StoreU32(h + 28, uint32_t(rate * channels * 2));
    StoreU16(h + 32, uint16_t(channels * 2));
    StoreU16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    StoreU32(h + 40, uint32_t(dataBytes));
    static const double notes[] = {261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88, 523.25};
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // Two notes a second, the eight repeating every 4 seconds: t = 4.25 gives int(8.5) % 8 =
        // 0, the first note, halfway through.
        const int note = int(t * 2) % 8;
        const double within = std::fmod(t * 2, 1.0);
        // The attack takes the first twentieth of a note, 25 ms, and the decay leaves about 5% at
        // its end; starting from zero avoids a click.
        const double envelope = std::min(1.0, within * 20) * std::exp(-within * 3);
        const double v = 0.3 * envelope * std::sin(2 * M_PI * notes[note] * t);
        const auto sample = int16_t(std::lround(v * 32767));
        for (int c = 0; c < channels; ++c) StoreU16(h + 44 + (i * size_t(channels) + size_t(c)) * 2, uint16_t(sample));
    }
    return wav;
}

namespace {

SectionSpec DemoSpec(const char* name, int coding, int soundCoding, int frames, int interval) {
    SectionSpec spec;
    spec.name = name;
    spec.frameInterval = interval;
    spec.settings.ImageCoding = coding;
    spec.settings.SoundCoding = soundCoding;
    spec.settings.Title = "Capsule 演示";
    spec.settings.BackColor = 0x00404040;
    spec.settings.Sizeable = 1;
    spec.settings.Maximized = 0;
    spec.settings.FullScreen = 0;
    spec.settings.AutoScale = 1;
    spec.settings.ShowTime = 1;
    spec.settings.HasClickList = 1;
    spec.settings.ShowClicks = 1;
    spec.settings.ControlEnabled = 1;
    spec.settings.MenuEnabled = 1;
    spec.settings.LoopPlay = 0;
    spec.settings.AutoExit = 1;
    spec.caption.Text = name;
    spec.caption.X = 12;
    spec.caption.Y = 8;
    spec.caption.FontSize = 14;
    spec.caption.FontName = "宋体";
    spec.caption.FontColor = 0x0000FFFF;  // yellow (0x00BBGGRR)
    spec.caption.Bold = 1;
    // The sound lasts as long as the pictures: 75 frames of 200 ms give 15 seconds. A sound coding
    // of 0 leaves spec.wav as it was.
    if (soundCoding > 0) spec.wav = MakeToneWav(frames * interval / 1000.0);
    return spec;
}

}  // namespace

std::vector<uint8_t> MakeDemoRecording(const std::vector<uint8_t>& program, bool fullScreen, ShownTexts* shown) {
    // 200 ms frames: slow enough for the cursor to glide between them.
    SectionSpec specs[] = {DemoSpec("第一节 写字", 2, kSoundZlibChunks, 75, 200),
                           DemoSpec("第二节 窗口", 0, kSoundHuffman, 60, 200),
                           DemoSpec("第三节 安静", 1, 0, 60, 200)};
    for (SectionSpec& spec : specs) spec.settings.FullScreen = fullScreen ? 1 : 0;
    std::vector<SectionWriter> sections;
    // Sized before texts() hands out pointers into it and not resized afterwards, so they stay
    // valid; what the caller had in it is dropped.
    if (shown) shown->assign(3, {});
    auto texts = [&](size_t i) { return shown ? &(*shown)[i] : nullptr; };
    // The frame counts repeat those given to DemoSpec, which made the sound from them; change both
    // together.
    sections.push_back(MakeDesktopSection(specs[0], 800, 600, 75, DesktopStory::Terminal, texts(0)));
    sections.push_back(MakeDesktopSection(specs[1], 640, 480, 60, DesktopStory::Editor, texts(1)));
    sections.push_back(MakeDesktopSection(specs[2], 800, 600, 60, DesktopStory::BothWindows, texts(2)));
    return BuildRecordingFile(program, sections);
}

std::vector<uint8_t> MakeBenchmarkRecording(int imageCoding, int frames,
                                            const std::vector<uint8_t>& program, std::vector<uint8_t> wav) {
    SectionSpec spec;
    spec.wav = std::move(wav);
    spec.settings.SoundCoding = kSoundHuffman;
    spec.frameInterval = 333;
    spec.settings.ImageCoding = imageCoding;
    spec.settings.HasClickList = 1;
    spec.settings.ShowClicks = 1;
    std::vector<SectionWriter> sections;
    // Frame 2192 exists only in a recording of at least 2193 frames; a shorter one passes -1
    // instead.
    sections.push_back(MakeSceneSection(spec, 800, 600, frames, 2354, frames > 2192 ? 2192 : -1));
    return BuildRecordingFile(program, sections);
}

}  // namespace capsule::demo
