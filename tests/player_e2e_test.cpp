// The real capsule-player with a recording appended, run as a user runs it.

#include "demo/DemoRecording.h"
#include "demo/Scene.h"
#include "payload/SoundBlock.h"
#include "support/Fixtures.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

TEST(PlayerEndToEnd, PlaysTheRangeAndExitsByItself) {
    TempDir dir;
    SectionSpec spec = PlainSpec(2);
    spec.frameInterval = 20;
    spec.settings.LoopPlay = 1;  // a range ends the player all the same
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(spec, 160, 120, 40, 4));
    const std::string recording = dir.file("recording");
    WriteFile(recording, BuildRecordingFile(ReadFile(CAPSULE_PLAYER_PATH), sections));
    ::chmod(recording.c_str(), 0755);

    const ProcessResult r =
        RunProgram(recording, {"playfromto(5,15)"}, dir.file("stderr"), "QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(r.status, 0) << r.err;
    // Headless, the player reports its progress: the range's frames and no others.
    int first = -1, last = -1;
    const std::string line = "playing: frame ";
    for (size_t at = r.out.find(line); at != std::string::npos; at = r.out.find(line, at + 1)) {
        int f = 0, total = 0;
        if (std::sscanf(r.out.c_str() + at + line.size(), "%d of %d", &f, &total) != 2 || total != 40) continue;
        if (first < 0) first = f;
        last = f;
    }
    EXPECT_EQ(first, 7) << r.out;  // 1-based: frame 6 is the first one stepped after frame 5
    EXPECT_LE(last, 15) << r.out;
    // Frames 5 to 14 were shown (the counter is the 1-based number of the last one).
    EXPECT_NE(r.out.find("stopped after frame 15 of 40"), std::string::npos) << r.out;
}

TEST(PlayerEndToEnd, TheRangesSoundComesOut) {
    TempDir dir;
    SectionSpec spec = PlainSpec(2, true, kSoundHuffman);
    spec.frameInterval = 40;
    spec.wav = demo::MakeToneWav(2.0, 8000);  // 16-bit mono
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(spec, 96, 64, 40, 4));
    const std::string recording = dir.file("recording");
    WriteFile(recording, BuildRecordingFile(ReadFile(CAPSULE_PLAYER_PATH), sections));
    ::chmod(recording.c_str(), 0755);

    const std::string raw = dir.file("out.raw");
    const ProcessResult r =
        RunProgram(recording, {"playfromto(5,15)"}, dir.file("stderr"),
                   "QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + ShellQuote(raw) +
                       " XDG_RUNTIME_DIR=" + ShellQuote(dir.path().string()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("失败"), std::string::npos) << r.err;
    // The device got the file's own format: 16-bit mono samples from 5 x 40 ms
    // on, after the silence the driver writes while the device waits paused.
    const auto out = ReadFile(raw);
    const auto& wav = spec.wav;
    const auto from = wav.begin() + 44 + 2 * 8000 * 200 / 1000;
    const auto found = std::search(out.begin(), out.end(), from, from + 800);
    ASSERT_NE(found, out.end()) << "the range's sound did not come out";
    EXPECT_TRUE(std::all_of(out.begin(), found, [](uint8_t b) { return b == 0; }));
    // Nothing from before the range was played.
    const auto before = wav.begin() + 44 + 2 * 8000 * 100 / 1000;
    EXPECT_EQ(std::search(out.begin(), out.end(), before, before + 400), out.end());
}

TEST(PlayerEndToEnd, StopsOnSigtermWhilePlayingSound) {
    TempDir dir;
    SectionSpec spec = PlainSpec(2, true, kSoundStored);
    spec.frameInterval = 100;
    spec.wav = demo::MakeToneWav(5.0, 8000);
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(spec, 64, 48, 50, 4));
    const std::string recording = dir.file("recording");
    WriteFile(recording, BuildRecordingFile(ReadFile(CAPSULE_PLAYER_PATH), sections));
    ::chmod(recording.c_str(), 0755);
    // timeout sends TERM after 1 s and KILL 5 s later: 124 means TERM was enough.
    const ProcessResult r = RunProgram("timeout", {"-k", "5", "1", recording}, dir.file("stderr"),
                                       "QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR=" +
                                           ShellQuote(dir.path().string()));
    EXPECT_EQ(r.status, 124) << r.err;
    // TERM and INT close the player as its close box does: a clean exit.
    for (const char* signal : {"TERM", "INT"}) {
        const ProcessResult clean = RunProgram(
            "timeout", {"--preserve-status", "-s", signal, "-k", "5", "1", recording}, dir.file("stderr"),
            "QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR=" + ShellQuote(dir.path().string()));
        EXPECT_EQ(clean.status, 0) << signal << ": " << clean.err;
    }
}

TEST(PlayerEndToEnd, CapsulePlayPlaysAFileWithoutRunningIt) {
    TempDir dir;
    SectionSpec spec = PlainSpec(1);
    spec.frameInterval = 20;
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(spec, 64, 48, 12, 2));
    // No program in front and no run bit: the file is only read.
    WriteFile(dir.file("plain.rec"), BuildRecordingFile({}, sections));
    const ProcessResult r = RunProgram(CAPSULE_TOOL_PATH, {"play", dir.file("plain.rec"), "playfromto(2,5)"},
                                       dir.file("stderr"), "QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("stopped after frame 5 of 12"), std::string::npos) << r.out;
}

TEST(PlayerEndToEnd, HeadlessPlayOfADamagedRecordingEndsWithItsMessage) {
    TempDir dir;
    SectionSpec spec = PlainSpec(2);
    spec.frameInterval = 20;
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(spec, 64, 48, 30, 2));
    auto bytes = BuildRecordingFile({}, sections);
    WriteFile(dir.file("bad.rec"), bytes);
    // Record 3's cursor-image length claims far more bytes than the file holds.
    {
        auto rec = OpenFile(dir.file("bad.rec"));
        auto playhead = rec->playhead(rec->section(0));
        Bitmap b(64, 48);
        CursorState c;
        for (int i = 0; i < 3; ++i) playhead->next(b, c);
        StoreU32(bytes.data() + playhead->offset() + 8, 0x7FFFFFF0u);
    }
    WriteFile(dir.file("bad.rec"), bytes);
    const ProcessResult r = RunProgram(CAPSULE_TOOL_PATH, {"play", dir.file("bad.rec")}, dir.file("stderr"),
                                       "QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(r.status, 65) << r.err;
    // One English line on the terminal with the place; the box's own text stays in the box.
    EXPECT_NE(r.err.find(dir.file("bad.rec") + ": section 0, frame 3, offset "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; playback stops here"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("录像文件已损坏"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("stopped after frame 3 of 30"), std::string::npos) << r.out;
}

TEST(PlayerEndToEnd, OverlongCommandLineIsRefusedNotCut) {
    TempDir dir;
    const ProcessResult r = RunProgram(CAPSULE_TOOL_PATH, {"play", dir.file("none"), std::string(1024, 'x')},
                                       dir.file("stderr"), "QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("1024 characters"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace capsule::testing
