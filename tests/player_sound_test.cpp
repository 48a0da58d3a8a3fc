// The sound commands the player sends while it prepares, plays, restarts,
// switches sections and closes, with a device that records them.

#include "demo/DemoRecording.h"
#include "demo/Scene.h"
#include "payload/SoundBlock.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"

#include <gtest/gtest.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

using Commands = std::vector<std::string>;

// Builds a recording of `sections` sections, each with 10 frames of 40 ms, and returns its path.
// The path is always "r" in `dir`, so tests that call this twice with one TempDir reuse the same
// file name and must be done with the first recording.
std::string SoundRecording(const TempDir& dir, int soundCoding, int32_t loop = 0, int sections = 1) {
    std::vector<SectionWriter> writers;
    for (int i = 0; i < sections; ++i) {
        SectionSpec spec = PlainSpec(2, true, soundCoding);
        spec.frameInterval = 40;
        spec.settings.LoopPlay = loop;
        spec.name = std::string(1, 's') + char('0' + i);
        // The tone grows with the section: 0.4 s for section 0, which is exactly its 10 frames of
        // 40 ms, and 0.5 s for section 1. The differing lengths let a test tell from the extracted
        // file whose sound it holds.
        spec.wav = demo::MakeToneWav(0.4 + 0.1 * i, 8000);
        writers.push_back(demo::MakeSceneSection(spec, 48, 32, 10, uint32_t(i + 1)));
    }
    const std::string path = dir.file("r");
    WriteFile(path, BuildRecordingFile(FakeProgram(), writers));
    return path;
}

TEST(PlayerSound, PreparationExtractsOpensAndPlaysThenShutdownCloses) {
    TempDir dir;
    for (int coding : {kSoundStored, kSoundZlibChunks, kSoundHuffman}) {
        const std::string path = SoundRecording(dir, coding);
        PlayerRig rig;
        rig.soundPath = dir.file("wumb.wav");
        TPlayForm& form = rig.open(path);
        EXPECT_EQ(rig.sound.commands, (Commands{"open", "play 0"})) << coding;
        EXPECT_EQ(EngineProbe(form.engine()).SoundOn(), 1);
        // The extracted file must match the original WAV byte for byte, whichever way the block
        // was coded.
        EXPECT_EQ(ReadFile(rig.soundPath), demo::MakeToneWav(0.4, 8000)) << coding;
        form.close();
        // The recorder keeps the whole history, so the close shows up as one more entry after the
        // two from the opening.
        EXPECT_EQ(rig.sound.commands, (Commands{"open", "play 0", "close wait"}));
        EXPECT_TRUE(rig.messages.texts.empty());
    }
}

TEST(PlayerSound, FailuresAndNowavLeaveTheVideoPlayingSilently) {
    TempDir dir;
    const std::string path = SoundRecording(dir, kSoundStored);
    const struct {
        const char* name;
        std::string commandLine;
        std::string soundPath;
        int openResult, playResult;
        // Compared after the form has closed, so a row whose device opened ends in "close wait",
        // while a failed open leaves nothing to close. The range row starts at frame 3, hence 3 *
        // 40 ms = "play 120".
        Commands commands;
        std::vector<std::string> messages;
    } cases[] = {
        {"nowav", "nowav", "wumb.wav", 0, 0, {}, {}},
        {"no place for the file", "", "", 0, 0, {}, {"failed2", "读取声音失败"}},
        {"open fails", "", "wumb.wav", 1, 0, {"open"}, {"打开声音设备失败"}},
        {"first play fails", "", "wumb.wav", 0, 1, {"open", "play 0", "close wait"}, {"播放声音失败"}},
        {"range", "playfromto(3,8)", "wumb.wav", 0, 0, {"open", "play 120", "close wait"}, {}},
    };
    for (const auto& c : cases) {
        PlayerRig rig;
        // An empty name has to stay empty; joined to the folder it would become a path, and the
        // row without a place for the file would test something else.
        rig.soundPath = c.soundPath.empty() ? "" : dir.file(c.soundPath);
        rig.sound.openResult = c.openResult;
        rig.sound.playResult = c.playResult;
        TPlayForm& form = rig.open(path, c.commandLine);
        EXPECT_EQ(rig.messages.texts, c.messages) << c.name;
        rig.tick(2);
        // Opening leaves the counter at 1 or more, so two ticks bring it to at least 3; the range
        // row begins further on, which is why this is a lower bound.
        EXPECT_GE(form.engine().play().counter(), 3) << c.name << ": the video stopped";
        form.close();
        EXPECT_EQ(rig.sound.commands, c.commands) << c.name;  // including what the close sent
    }
}

TEST(PlayerSound, DamagedSoundBlockIsRefusedAndTheVideoPlays) {
    TempDir dir;
    auto bytes = ReadFile(SoundRecording(dir, kSoundZlibChunks));
    // The first chunk's length (after VideoOffset and the chunk count) made too large.
    StoreU32(bytes.data() + 1000 + 8, 100001);
    WriteFile(dir.file("bad"), bytes);
    PlayerRig rig;
    rig.soundPath = dir.file("wumb.wav");
    TPlayForm& form = rig.open(dir.file("bad"));
    // ASSERT rather than EXPECT, because the lines below index both messages.
    ASSERT_EQ(rig.messages.texts.size(), 2u);
    EXPECT_NE(rig.messages.texts[0].find("damaged sound block"), std::string::npos) << rig.messages.texts[0];
    EXPECT_EQ(rig.messages.texts[1], "读取声音失败");
    // The block is refused before the device is even opened.
    EXPECT_TRUE(rig.sound.commands.empty());
    EXPECT_EQ(EngineProbe(form.engine()).SoundOn(), 0);
    rig.tick();
    EXPECT_EQ(form.engine().play().counter(), 2);
}

TEST(PlayerSound, RestartAndSectionSwitchKeepTheSoundInStep) {
    TempDir dir;
    {
        PlayerRig rig;
        rig.soundPath = dir.file("wumb.wav");
        TPlayForm& form = rig.open(SoundRecording(dir, kSoundStored, 1));
        rig.tick(10);  // frames 1..9, then the end restarts at frame 0
        EXPECT_EQ(form.engine().play().counter(), 1);
        // A restart keeps the device open and only stops it. The sound resumes at the counter's
        // frame, 1 * 40 ms, not at 0.
        EXPECT_EQ(rig.sound.commands, (Commands{"open", "play 0", "stop", "play 40"}));
    }
    {
        PlayerRig rig;
        rig.soundPath = dir.file("wumb.wav");
        TPlayForm& form = rig.open(SoundRecording(dir, kSoundHuffman, 0, 2));
        rig.tick(10);  // the end of section 0 switches to section 1
        EXPECT_EQ(form.engine().play().section(), 1);
        // A new section brings a new sound file, so the device is closed and opened again, and
        // play begins at 0.
        EXPECT_EQ(rig.sound.commands, (Commands{"open", "play 0", "close", "open", "play 0"}));
        EXPECT_EQ(ReadFile(rig.soundPath), demo::MakeToneWav(0.5, 8000));  // replaced, not appended
    }
}

}  // namespace
}  // namespace capsule::testing
