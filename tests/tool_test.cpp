// The capsule tool as a user runs it: the real binary on real files.

#include "demo/DemoRecording.h"
#include "demo/Scene.h"
#include "payload/Playhead.h"
#include "payload/Text.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/Process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

// Runs the built capsule program as a child process and checks its exit status, its output and the
// files it writes against what the library reads from the same recording. The fixture draws one
// demo recording for the whole suite, and the tests only read it or change copies of it in memory.
// Tests that write output files make a TempDir of their own. RunTool gives every run the path
// "stderr" inside the directory it is handed, so that name has to be allowed for when a test looks
// for files left behind.
ProcessResult RunTool(const TempDir& dir, const std::vector<std::string>& args) {
    return RunProgram(CAPSULE_TOOL_PATH, args, dir.file("stderr"));
}

class ToolTest : public ::testing::Test {
protected:
    // gtest calls this once, before the first test of the suite, so the recording is drawn a
    // single time. The 4096 bytes of FakeProgram in front of it are what the info test expects as
    // payload_start.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        testing::EnsureQtApp();  // the demo is drawn with Qt
        WriteFile(dir_->file("demo"), demo::MakeDemoRecording(FakeProgram(4096)));
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::string demoPath() { return dir_->file("demo"); }
    // Allocated in SetUpTestSuite and freed in TearDownTestSuite, so demoPath() may only be called
    // between the two.
    static TempDir* dir_;
};
TempDir* ToolTest::dir_ = nullptr;

TEST_F(ToolTest, InfoJsonDescribesEverySection) {
    const ProcessResult r = RunTool(*dir_, {"info", demoPath(), "--json"});
    // A failed run stops the test here, before its output reaches the JSON parser, which throws on
    // anything else.
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["multi_section"], true);
    ASSERT_EQ(j["sections"].size(), 3u);
    auto rec = OpenFile(demoPath());
    for (int i = 0; i < 3; ++i) {
        const auto& js = j["sections"][size_t(i)];
        const Section s = rec->section(i);
        // The stored name is converted before comparing, because JSON text is UTF-8.
        EXPECT_EQ(js["name"], GbkToUtf8(s.entry.name));
        EXPECT_EQ(js["start"], s.entry.start);
        EXPECT_EQ(js["end"], s.entry.end);
        EXPECT_EQ(js["payload_start"], 4096);
        EXPECT_EQ(js["video_start"], s.videoStart);
        EXPECT_EQ(js["has_sound"], s.hasSound());
        EXPECT_EQ(js["settings"]["Title"], "Capsule 演示");
        EXPECT_EQ(js["settings"]["ImageCoding"], s.settings.ImageCoding);
        // An exact count: a setting added to or dropped from the JSON fails here even when the
        // fields checked by name still match.
        EXPECT_EQ(js["settings"].size(), 20u);
        EXPECT_EQ(js["stream"]["FrameWidth"], s.header.FrameWidth());
        EXPECT_EQ(js["stream"]["FrameCount"], s.header.FrameCount());
        EXPECT_EQ(js["stream"]["HasCursor"], 1);
        EXPECT_EQ(js["caption"]["FontName"], "宋体");
        EXPECT_EQ(js["caption"]["Bold"], 1);
        EXPECT_EQ(js["caption"].size(), 10u);
        EXPECT_EQ(js["seek_index"][0], nlohmann::json::array({0, 160}));
        EXPECT_EQ(js["seek_index"].size(), s.keys.size());
        // clickLines is one flat array with eight values to a click, so 16 values make 2 entries.
        // The JSON entry holds only the first four of each eight.
        ASSERT_EQ(js["clicks"].size(), s.clickLines.size() / 8);
        if (!s.clickLines.empty()) {
            EXPECT_EQ(js["clicks"][0], nlohmann::json::array({s.clickLines[0], s.clickLines[1],
                                                              s.clickLines[2], s.clickLines[3]}));
        }
    }
    // Without --json the same command prints plain text, in which a Chinese section name must
    // still be readable as UTF-8.
    const ProcessResult text = RunTool(*dir_, {"info", demoPath()});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("第二节 窗口"), std::string::npos);
}

TEST_F(ToolTest, FramesCrcMatchesTheDecoderAndFrameMatchesFrames) {
    const ProcessResult r = RunTool(*dir_, {"frames", demoPath(), "--section", "1", "--crc"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rec = OpenFile(demoPath());
    std::string expected;
    DecodeSequentially(*rec, rec->section(1), {}, [&](int64_t n, const Bitmap& b, const CursorState&) {
        char line[40];
        // One line per frame: the number, a comma and eight lower-case hex digits. The longest
        // possible number takes 20 characters, so 31 bytes with the newline and the terminator fit
        // the buffer.
        std::snprintf(line, sizeof line, "%lld,%08x\n", static_cast<long long>(n), PixelCrc(b));
        expected += line;
        return true;
    });
    // Comparing the whole text also catches a missing, extra or reordered line.
    EXPECT_EQ(r.out, expected);

    TempDir out;
    ASSERT_EQ(RunTool(out, {"frames", demoPath(), "--section", "2", "-o", out.file("all")}).status, 0);
    // Files are numbered from 0 with six digits, so 000059 present and 000060 absent means that
    // the export stopped after the 60th frame.
    EXPECT_TRUE(std::filesystem::exists(out.file("all/000059.png")));
    EXPECT_FALSE(std::filesystem::exists(out.file("all/000060.png")));
    // A frame fetched alone must give the same PNG, byte for byte, as the full export, at both
    // ends and at two neighbours in between. "39" is compared with all/000039.png.
    for (const char* n : {"0", "39", "40", "59"}) {
        ASSERT_EQ(RunTool(out, {"frame", demoPath(), "--section", "2", "--frame", n, "-o", out.file("one.png")}).status, 0);
        char name[32];
        std::snprintf(name, sizeof name, "all/%06d.png", std::atoi(n));
        EXPECT_EQ(ReadFile(out.file("one.png")), ReadFile(out.file(name))) << "frame " << n;
    }
    // Each round overwrote one.png, so it now holds frame 59.
    const auto png = ReadFile(out.file("one.png"));
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    // PNG stores the width big-endian in bytes 16 to 19: 00 00 03 20 is 3 * 256 + 32 = 800. The
    // size check above keeps these reads in range.
    EXPECT_EQ(png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19], 800);  // IHDR width
}

TEST_F(ToolTest, AudioIsTheStoredWav) {
    TempDir out;
    // Section 2 is left out because it has no sound track; the error cases below rely on that.
    for (int s : {0, 1}) {
        ASSERT_EQ(RunTool(out, {"audio", demoPath(), "--section", std::to_string(s), "-o", out.file("a.wav")}).status, 0);
        const auto wav = ReadFile(out.file("a.wav"));
        EXPECT_EQ(wav, demo::MakeToneWav(s == 0 ? 15.0 : 12.0)) << "section " << s;
    }
}

TEST_F(ToolTest, HelpListsEveryCommand) {
    const ProcessResult r = RunTool(*dir_, {"--help"});
    EXPECT_EQ(r.status, 0);
    // The space after the name matters: without it "capsule frame" would also be found in "capsule
    // frames".
    for (const char* command : {"play", "info", "frame", "frames", "audio", "thumbnail"})
        EXPECT_NE(r.out.find(std::string("capsule ") + command + " "), std::string::npos) << command;
}

TEST_F(ToolTest, ErrorsHaveTheirExitStatusAndLeaveNoFile) {
    TempDir out;
    auto damaged = ReadFile(demoPath());
    damaged.resize(damaged.size() / 2);
    WriteFile(out.file("half"), damaged);
    // Marked as a recording of several sections, but with far more of them than the file holds.
    auto misplaced = ReadFile(demoPath());
    // Writes FF FF FF 7F, which is 2147483647 when read as a little-endian word. The place is
    // counted from the end of the file, so it does not depend on the length of the sections.
    for (int i = 0; i < 4; ++i) misplaced[misplaced.size() - 68 + 12 + size_t(i)] = i == 3 ? 0x7f : 0xff;
    WriteFile(out.file("misplaced"), misplaced);
    // The statuses follow sysexits.h: 64 for wrong usage, 65 for bad data, 66 for input that
    // cannot be used, 73 for output that cannot be created. `says` needs to be only a part of the
    // error text.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{}, 64, "usage"},
        {{"dance", demoPath()}, 64, "unknown command"},
        {{"play"}, 64, "needs a FILE"},
        {{"frame", demoPath(), "-o", out.file("x.png")}, 64, "--frame"},
        {{"frame", demoPath(), "--frame", "75", "-o", out.file("x.png")}, 64, "no frame 75"},
        {{"frame", demoPath(), "--frame", "-1", "-o", out.file("x.png")}, 64, "--frame"},
        {{"info", demoPath(), "--section", "x"}, 64, "--section"},
        {{"audio", demoPath(), "--section", "3", "-o", out.file("x.wav")}, 64, "no section 3"},
        {{"info", out.file("missing")}, 66, "missing"},
        {{"info", out.path().string()}, 66, "folder"},
        {{"info", out.file("half")}, 66, "holds no recording"},
        {{"info", out.file("misplaced")}, 65, "offset"},
        {{"audio", demoPath(), "--section", "2", "-o", out.file("x.wav")}, 64, "no sound track"},
        {{"frame", demoPath(), "--frame", "1", "-o", out.file("no/such/dir/x.png")}, 73, "cannot create"},
        {{"frames", demoPath(), "-o", out.file("no/such")}, 73, "cannot create"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = RunTool(out, c.args);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
    }
    // Checked once after all cases: an x.png, an x.wav or a folder "no" made by any failed command
    // would show up here.
    for (const auto& e : std::filesystem::directory_iterator(out.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "half" || name == "misplaced" || name == "stderr") << "left behind: " << name;
    }
}

}  // namespace
}  // namespace capsule::testing
