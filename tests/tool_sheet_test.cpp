// capsule sheet: the real binary on the demo and on small recordings, each tile
// compared with `capsule frame` of the frame it should show.

#include "demo/DemoRecording.h"
#include "files/Thumbnail.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/Process.h"

#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

QImage LoadPng(const std::string& path) {
    return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
}

// Frame `frame` of section `section` as `capsule frame` writes it, scaled as
// the thumbnail scales (longer side `longer`).
Bitmap FrameScaled(const TempDir& dir, const std::string& file, int section, int frame, int longer) {
    const std::string png = dir.file("frame.png");
    std::filesystem::remove(png);
    const ProcessResult r = RunProgram(CAPSULE_TOOL_PATH,
                                       {"frame", file, "--section", std::to_string(section), "--frame",
                                        std::to_string(frame), "-o", png},
                                       dir.file("stderr"));
    EXPECT_EQ(r.status, 0) << r.err;
    const QImage image = LoadPng(png);
    Bitmap b(image.width(), image.height());
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) b.at(x, y) = image.pixel(x, y);
    return ScaleToLongerSide(b, longer);
}

// The tile whose top-left corner is (x, y) shows `expected`: its upper half,
// clear of the time written at its foot, matches pixel for pixel (give or take
// a step of colour).
void ExpectTile(const QImage& sheet, int x, int y, const Bitmap& expected, const std::string& what) {
    int differing = 0;
    for (int ty = 0; ty < expected.height / 2; ++ty)
        for (int tx = 0; tx < expected.width; ++tx) {
            const QRgb got = sheet.pixel(x + tx, y + ty);
            const uint32_t want = expected.at(tx, ty);
            if (std::abs(qRed(got) - int(want >> 16 & 0xFF)) > 2 || std::abs(qGreen(got) - int(want >> 8 & 0xFF)) > 2 ||
                std::abs(qBlue(got) - int(want & 0xFF)) > 2)
                ++differing;
        }
    EXPECT_EQ(differing, 0) << what;
}

ProcessResult RunSheet(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "sheet");
    return RunProgram(CAPSULE_TOOL_PATH, args, dir.file("stderr"));
}

// Three sections of 64 x 48 frames of 100, 200 and 500 ms (1 s, 5 s and 3 s):
// each frame's colour and bar tell its section and number.
std::string ThreeSections(const TempDir& dir) {
    const struct {
        const char* name;
        int frames, interval;
    } parts[] = {{"one", 10, 100}, {"two", 25, 200}, {"three", 6, 500}};
    std::vector<SectionWriter> writers;
    for (int s = 0; s < 3; ++s) {
        SectionSpec spec = PlainSpec(2);
        spec.name = parts[s].name;
        spec.frameInterval = parts[s].interval;
        spec.settings.Title = "Sheet";
        SectionWriter w(spec, 64, 48);
        for (int n = 0; n < parts[s].frames; ++n) {
            Bitmap b(64, 48, 0xFF000000u | uint32_t(s * 100) << 16 | uint32_t(n * 9) << 8 | 0x40u);
            for (int x = 0; x < 2 * n; ++x)
                for (int y = 0; y < 6; ++y) b.at(x, y) = 0xFFFFFFFFu;
            w.addFrame(b, 4, 4, n == 0 ? MarkIcon() : nullptr);
        }
        writers.push_back(std::move(w));
    }
    WriteFile(dir.file("three"), BuildRecordingFile(FakeProgram(), writers));
    return dir.file("three");
}

TEST(ToolSheet, EachTileShowsTheFrameOnScreenAtItsTime) {
    TempDir dir;
    const std::string file = ThreeSections(dir);
    // 9000 ms in all; tile i at i * 9000 / tiles ms. Gap max(4, W / 200) = 4;
    // tiles (W - 4 * (C + 1)) / C wide, 4:3.
    const struct {
        int cols, rows, width, tileWidth, tileHeight;
        std::vector<std::pair<int, int>> shown;  // section, frame of each tile
    } cases[] = {
        // 0, 1500, 3000, 4500, 6000, 7500 ms
        {3, 2, 400, 128, 96, {{0, 0}, {1, 2}, {1, 10}, {1, 17}, {2, 0}, {2, 3}}},
        // 0, 2250, 4500, 6750 ms
        {2, 2, 300, 144, 108, {{0, 0}, {1, 6}, {1, 17}, {2, 1}}},
        // 0, 900, ..., 8100 ms; section 1 starts at 1000, section 2 at 6000
        {10, 1, 700, 65, 49, {{0, 0}, {0, 9}, {1, 4}, {1, 8}, {1, 13}, {1, 17}, {1, 22}, {2, 0}, {2, 2}, {2, 4}}},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.cols) + " x " + std::to_string(c.rows);
        std::filesystem::remove(dir.file("sheet.png"));
        const ProcessResult r = RunSheet(dir, {file, "-o", dir.file("sheet.png"), "--cols", std::to_string(c.cols),
                                               "--rows", std::to_string(c.rows), "--width", std::to_string(c.width)});
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        const QImage sheet = LoadPng(dir.file("sheet.png"));
        ASSERT_EQ(sheet.width(), c.width) << what;
        const int grid = c.rows * (c.tileHeight + 4) + 4;
        ASSERT_GT(sheet.height(), grid + 10) << what << ": no band for the title";
        for (size_t i = 0; i < c.shown.size(); ++i) {
            const int column = int(i) % c.cols, row = int(i) / c.cols;
            const int x = 4 + column * (c.tileWidth + 4), y = sheet.height() - grid + 4 + row * (c.tileHeight + 4);
            const Bitmap expected = FrameScaled(dir, file, c.shown[i].first, c.shown[i].second, c.tileWidth);
            ASSERT_EQ(expected.height, c.tileHeight) << what;
            ExpectTile(sheet, x, y, expected,
                       what + " tile " + std::to_string(i) + ": section " + std::to_string(c.shown[i].first) +
                           " frame " + std::to_string(c.shown[i].second));
        }
    }
}

TEST(ToolSheet, TheDemoInItsDefaultGrid) {
    TempDir dir;
    testing::EnsureQtApp();  // the demo is drawn with Qt
    WriteFile(dir.file("demo.exe"), demo::MakeDemoRecording(FakeProgram(4096)));
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = RunSheet(dir, {dir.file("demo.exe"), "-o", dir.file("sheet.png")});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(took, std::chrono::seconds(20));
    const QImage sheet = LoadPng(dir.file("sheet.png"));
    // 1600 wide, gap 8: tiles 390 x 293 (800 x 600 and 640 x 480 alike).
    ASSERT_EQ(sheet.width(), 1600);
    const int grid = 5 * (293 + 8) + 8;
    ASSERT_GT(sheet.height(), grid + 20);
    // 15 s + 12 s + 12 s: tile i at i * 1950 ms, frames of 200 ms.
    const struct {
        int tile, section, frame;
    } tiles[] = {{0, 0, 0}, {7, 0, 68}, {8, 1, 3}, {13, 1, 51}, {19, 2, 50}};
    for (const auto& t : tiles) {
        const int x = 8 + t.tile % 4 * (390 + 8), y = sheet.height() - grid + 8 + t.tile / 4 * (293 + 8);
        ExpectTile(sheet, x, y, FrameScaled(dir, dir.file("demo.exe"), t.section, t.frame, 390),
                   "tile " + std::to_string(t.tile));
    }
}

// A name ending in .jpg (any case) is written as JPEG, the frames still in
// their tiles (give or take the coding's loss).
TEST(ToolSheet, WritesJpegForAJpgName) {
    TempDir dir;
    const std::string file = ThreeSections(dir);
    const ProcessResult r = RunSheet(dir, {file, "-o", dir.file("sheet.JPG"), "--cols", "3", "--rows", "1",
                                           "--width", "400"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> bytes = ReadFile(dir.file("sheet.JPG"));
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF}));
    const QImage sheet = LoadPng(dir.file("sheet.JPG"));
    ASSERT_EQ(sheet.width(), 400);
    // Gap 4, tiles 128 x 96; tile 1 at 3 s: section two's frame 10, green 90
    // over red 100, blue 0x40 (the bar and the cursor near the top).
    const QRgb middle = sheet.pixel(4 + 132 + 64, sheet.height() - 100 + 60);
    EXPECT_NEAR(qRed(middle), 100, 12);
    EXPECT_NEAR(qGreen(middle), 90, 12);
    EXPECT_NEAR(qBlue(middle), 0x40, 12);
}

TEST(ToolSheet, RefusesWhatItCannotDrawAndLeavesNoFile) {
    TempDir dir;
    const std::string file = ThreeSections(dir);
    WriteFile(dir.file("program.exe"), FakeProgram(20000));
    const std::string out = dir.file("sheet.png");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{file, "-o", out, "--cols", "0"}, 64, "--cols must lie between 1 and"},
        {{file, "-o", out, "--cols", "21"}, 64, "--cols must lie between 1 and"},
        {{file, "-o", out, "--rows", "0"}, 64, "--rows must lie between 1 and"},
        {{file, "-o", out, "--rows", "many"}, 64, "--rows needs a number"},
        {{file, "-o", out, "--width", "100000"}, 64, "--width must lie between"},
        {{file, "-o", out, "--width", "90", "--cols", "5"}, 64, "leaves tiles of 13 pixels"},
        {{file, "-o", out, "--cols", "2", "--cols", "3"}, 64, "--cols is given twice"},
        {{file, "-o", out, "--height", "5"}, 64, "--height"},
        {{file}, 64, "sheet needs -o SHEET.png"},
        {{file, file, "-o", out}, 64, "sheet needs one FILE"},
        {{file, "-o", file}, 73, "three"},
        {{dir.file("program.exe"), "-o", out}, 66, "holds no recording"},
        {{dir.file("missing"), "-o", out}, 66, "missing"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = RunSheet(dir, c.args);
        std::string words;
        for (const std::string& w : c.args) words += " " + w;
        EXPECT_EQ(r.status, c.status) << words << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << words << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << words;
    }
}

}  // namespace
}  // namespace capsule::testing
