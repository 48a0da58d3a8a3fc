// capsule thumbnail, as a file manager calls it: the real binary on real files.

#include "demo/DemoRecording.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/Process.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

// `capsule thumbnail ARGS` and `capsule-thumbnailer ARGS` must answer alike;
// the result is capsule's, after checking the thumbnailer's against it.
ProcessResult Thumbnail(const TempDir& dir, const std::vector<std::string>& args) {
    // The thumbnailer takes the arguments without a command word and runs first, writing to the
    // same output path that capsule is given below.
    ProcessResult lean = RunProgram(CAPSULE_THUMBNAILER_PATH, args, dir.file("stderr"));
    std::vector<uint8_t> leanPicture;
    if (args.size() == 3 && std::filesystem::exists(args[1])) {
        // The picture is kept in memory and its file removed, so that whatever is at this path
        // after the second run was written by capsule.
        leanPicture = ReadFile(args[1]);
        std::filesystem::remove(args[1]);
    }
    std::vector<std::string> all{"thumbnail"};
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult r = RunProgram(CAPSULE_TOOL_PATH, all, dir.file("stderr"));
    EXPECT_EQ(lean.status, r.status) << lean.err;
    // Only a successful run has a picture to compare. If the thumbnailer wrote none, leanPicture
    // is empty and the comparison fails.
    if (r.status == 0) {
        EXPECT_EQ(leanPicture, ReadFile(args[1])) << "the two programs drew different pictures";
    }
    return r;
}

Bitmap ReadPng(const std::string& path) {
    // Format_RGB32 holds a pixel as 0xFFRRGGBB in four bytes, the form the films are painted in,
    // so pixels can be compared directly. An image Qt cannot load comes out as 0 x 0.
    const QImage image = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    Bitmap b(image.width(), image.height());
    for (int y = 0; y < b.height; ++y) std::memcpy(b.row(y), image.constScanLine(y), size_t(b.width) * 4);
    return b;
}

TEST(ToolThumbnail, TheDemoShowsAScreenWithSomethingOnIt) {
    TempDir dir;
    testing::EnsureQtApp();  // the demo is drawn with Qt
    WriteFile(dir.file("demo.exe"), demo::MakeDemoRecording(FakeProgram(4096)));
    const ProcessResult r = Thumbnail(dir, {dir.file("demo.exe"), dir.file("t.png"), "256"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bitmap t = ReadPng(dir.file("t.png"));
    EXPECT_EQ(t.width, 256);
    EXPECT_EQ(t.height, 192);  // 800 x 600, aspect kept
    // Counts distinct pixel values; a screen of one plain colour would give 1.
    std::set<uint32_t> colours(t.pixels.begin(), t.pixels.end());
    EXPECT_GT(colours.size(), 20u) << "a blank frame";
}

// A film whose frame i shows a bar i pixels long on a screen that stays
// black until frame `blankUntil`: the bar tells which frame was chosen.
Film BarFilm(int frames, int blankUntil) {
    Film f;
    f.frames = frames;
    // blankUntil is captured by value because the function outlives this call inside the returned
    // Film. Every call repaints the whole bitmap, so a frame does not depend on what `b` held
    // before.
    f.paint = [blankUntil](int i, Bitmap& b) {
        for (uint32_t& p : b.pixels) p = 0xFF000000u;
        if (i < blankUntil) return;
        // A colour gradient behind the bar, so that even frame 0, whose bar has no length, is not
        // blank when blankUntil is 0.
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x) b.at(x, y) = 0xFF000000u | uint32_t(x * 4 % 256) << 16 | uint32_t(y * 5 % 256) << 8;
        // The minimum keeps the bar inside the row when the frame number exceeds the width.
        for (int x = 0; x < std::min(i, b.width); ++x) b.at(x, b.height / 2) = 0xFFFFFFFFu;
    };
    return f;
}

TEST(ToolThumbnail, SkipsBlankFramesWhereTheyCan) {
    // The expected frames follow from trying a tenth, a half and three quarters of the way in.
    // With 200 frames these are 20, 100 and 150: blank until 60 rules out 20, blank until 140
    // rules out 100 too. When all are blank the tenth is used again, 150 / 10 = 15, and a single
    // frame gives 1 / 10 = 0.
    const struct {
        const char* what;
        int frames, blankUntil, expected;
    } cases[] = {
        {"something on screen from the start: a tenth in", 250, 0, 25},
        {"blank for a quarter: half-way", 200, 60, 100},
        {"blank until the last quarter", 200, 140, 150},
        {"blank throughout: a tenth in", 150, 1000, 15},
        {"a single frame", 1, 0, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<Bitmap> drawn;
        // `drawn` receives the painted frames in order and serves as the reference, indexed by
        // frame number.
        const std::string file = WriteFilm(dir, PlainSpec(2), BarFilm(c.frames, c.blankUntil), "r", &drawn);
        // The film's own size: no scaling, so the picture must be the frame itself.
        const ProcessResult r = Thumbnail(dir, {file, dir.file("t.png"), "64"});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        const Bitmap t = ReadPng(dir.file("t.png"));
        EXPECT_TRUE(t.pixels == drawn[size_t(c.expected)].pixels) << c.what;
    }
}

TEST(ToolThumbnail, KeepsTheAspect) {
    // The longer side becomes `size` and the other follows, enlarging as well as shrinking: 48 x
    // 64 at 100 gives 48 * 100 / 64 = 75. For 200 x 2 at 50 the height would be half a pixel and
    // is held at 1.
    const struct {
        int width, height, size, expectedWidth, expectedHeight;
    } cases[] = {
        {64, 48, 32, 32, 24}, {48, 64, 100, 75, 100}, {64, 64, 10, 10, 10}, {200, 8, 50, 50, 2}, {200, 2, 50, 50, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Film f = BarFilm(5, 0);
        // The size has to be set before WriteFilm, which paints the frames.
        f.width = c.width;
        f.height = c.height;
        const std::string file = WriteFilm(dir, PlainSpec(1), f);
        const ProcessResult r = Thumbnail(dir, {file, dir.file("t.png"), std::to_string(c.size)});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bitmap t = ReadPng(dir.file("t.png"));
        EXPECT_EQ(t.width, c.expectedWidth) << c.width << " x " << c.height << " at " << c.size;
        EXPECT_EQ(t.height, c.expectedHeight) << c.width << " x " << c.height << " at " << c.size;
    }
}

TEST(ToolThumbnail, RefusesWhatItCannotShowAndLeavesNoFile) {
    TempDir dir;
    WriteFile(dir.file("program.exe"), FakeProgram(20000));
    WriteFile(dir.file("empty"), {});
    testing::EnsureQtApp();  // the demo is drawn with Qt
    auto demo = demo::MakeDemoRecording(FakeProgram(4096));
    WriteFile(dir.file("demo"), demo);
    // The first section's stream head claims no frames at all.
    {
        // The intact file is opened only to learn where the stream head lies. The change goes into
        // the bytes in memory, so "demo" stays good for the cases that fail on their arguments
        // alone.
        auto rec = OpenFile(dir.file("demo"));
        StoreU32(demo.data() + rec->section(0).videoStart + 12, 0);
    }
    WriteFile(dir.file("damaged"), demo);
    // The SIZE cases use the intact recording, so nothing but the argument can be the reason for
    // the 64.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{dir.file("program.exe"), dir.file("t.png"), "128"}, 66, "holds no recording"},
        {{dir.file("empty"), dir.file("t.png"), "128"}, 66, "holds no recording"},
        {{dir.file("missing"), dir.file("t.png"), "128"}, 66, "missing"},
        {{dir.file("damaged"), dir.file("t.png"), "128"}, 65, "frames"},
        {{dir.file("demo"), dir.file("t.png"), "0"}, 64, "SIZE"},
        {{dir.file("demo"), dir.file("t.png"), "big"}, 64, "SIZE"},
        {{dir.file("demo"), dir.file("t.png"), "100000"}, 64, "SIZE"},
        {{dir.file("demo"), dir.file("t.png")}, 64, "FILE OUT.png SIZE"},
        {{dir.file("demo"), dir.file("no/dir/t.png"), "64"}, 73, "cannot create"},
    };
    for (const auto& c : cases) {
        // Thumbnail also requires the separate thumbnailer to end with the same status in each
        // case.
        const ProcessResult r = Thumbnail(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[0] << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("t.png"))) << c.args[0];
    }
}

TEST(ToolVersion, NamesTheProgramAndItsVersion) {
    TempDir dir;
    const ProcessResult r = RunProgram(CAPSULE_TOOL_PATH, {"--version"}, dir.file("stderr"));
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(r.out.rfind("capsule ", 0), 0u) << r.out;
    // Any digit will do, so a new version number needs no change here.
    EXPECT_NE(r.out.find_first_of("0123456789"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace capsule::testing
