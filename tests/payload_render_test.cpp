// Rebuilding frames: sequential decoding from frame 0 and RenderToFrame from
// the key frame before each frame must agree everywhere, in every coding.

#include "demo/Scene.h"
#include "payload/Bmp.h"
#include "payload/Playhead.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace capsule::testing {
namespace {

struct Seen {
    uint32_t crc;
    int32_t x, y;
    std::shared_ptr<const CursorIcon> icon;
};

std::vector<Seen> DecodeAll(Recording& rec, const Section& s, std::vector<std::string>* messages = nullptr) {
    std::vector<Seen> seen;
    Notify notify = [&](std::string_view m) {
        if (messages) messages->emplace_back(m);
        else ADD_FAILURE() << "unexpected message " << m;
    };
    DecodeSequentially(rec, s, notify, [&](int64_t, const Bitmap& b, const CursorState& c) {
        seen.push_back({PixelCrc(b), c.x, c.y, c.icon});
        return true;
    });
    return seen;
}

bool SameIcon(const CursorIcon* a, const CursorIcon* b) {
    if (!a || !b) return a == b;
    return a->width == b->width && a->color == b->color && a->mask == b->mask;
}

struct Case {
    int coding;
    bool cursor;
};

class RenderToFrameTest : public ::testing::TestWithParam<Case> {};

TEST_P(RenderToFrameTest, EqualsSequentialDecodingForEveryFrame) {
    const Case c = GetParam();
    TempDir dir;
    SectionSpec spec = PlainSpec(c.coding, c.cursor);
    spec.rectsOverreach = true;  // rectangles at the right edge reach one pixel past the frame
    std::vector<SectionWriter> sections;
    // Two recording runs: key frames at 0, 100 and 170 (the second run's start), 270.
    sections.push_back(demo::MakeSceneSection(spec, 96, 72, 290, 3, 170));
    WriteFile(dir.file("r"), BuildRecordingFile(FakeProgram(), sections));
    auto rec = OpenFile(dir.file("r"));
    const Section s = rec->section(0);
    ASSERT_EQ(s.keys.size(), 4u);
    EXPECT_EQ(s.keys[0].frame, 0);
    EXPECT_EQ(s.keys[0].offset, 160);
    EXPECT_EQ(s.keys[2].frame, 170);
    EXPECT_EQ(s.keys[3].frame, 270);

    const std::vector<Seen> expected = DecodeAll(*rec, s);
    ASSERT_EQ(expected.size(), 290u);

    Playhead reader(rec->file(), s, [](std::string_view m) { ADD_FAILURE() << m; });
    for (int64_t n = 0; n < 290; ++n) {
        Bitmap target(96, 72, 0xFF123456u);
        CursorState cursor;
        ASSERT_TRUE(reader.RenderToFrame(n, target, cursor)) << n;
        EXPECT_EQ(PixelCrc(target), expected[size_t(n)].crc) << "frame " << n;
        if (c.cursor) {
            EXPECT_EQ(cursor.x, expected[size_t(n)].x) << n;
            EXPECT_EQ(cursor.y, expected[size_t(n)].y) << n;
            EXPECT_TRUE(SameIcon(cursor.icon.get(), expected[size_t(n)].icon.get())) << n;
        }
        // The playhead stands just after frame n: the next record follows.
        EXPECT_EQ(reader.position(), n + 1);
        if (n + 1 < 290) {
            Bitmap next = target;
            reader.next(next, cursor);
            EXPECT_EQ(PixelCrc(next), expected[size_t(n + 1)].crc) << "after " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllCodings, RenderToFrameTest,
                         ::testing::Values(Case{0, true}, Case{1, true}, Case{2, true}, Case{3, true},
                                           Case{1, false}, Case{2, false}),
                         [](const auto& info) {
                             return "coding" + std::to_string(info.param.coding) +
                                    (info.param.cursor ? "_cursor" : "_nocursor");
                         });

TEST(RenderToFrame, SpecialTargets) {
    TempDir dir;
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(PlainSpec(2), 64, 48, 130));
    WriteFile(dir.file("r"), BuildRecordingFile({}, sections));
    auto rec = OpenFile(dir.file("r"));
    const Section s = rec->section(0);
    Playhead reader(rec->file(), s, {});
    Bitmap target(64, 48, 0xFF00FF00u);
    const uint32_t untouched = PixelCrc(target);
    CursorState cursor;

    EXPECT_FALSE(reader.RenderToFrame(130, target, cursor));
    EXPECT_TRUE(reader.RenderToFrame(-1, target, cursor));
    EXPECT_EQ(reader.offset(), s.videoStart + 160);
    EXPECT_EQ(PixelCrc(target), untouched);

    // A key frame is painted without applying any record.
    std::vector<int64_t> reported;
    ASSERT_TRUE(reader.RenderToFrame(100, target, cursor, [&](int64_t f, int64_t, int64_t) { reported.push_back(f); }));
    EXPECT_TRUE(reported.empty());
    // One below the next key point applies 99 records, reporting each.
    std::vector<std::array<int64_t, 3>> progress;
    ASSERT_TRUE(reader.RenderToFrame(99, target, cursor, [&](int64_t f, int64_t k, int64_t n) {
        progress.push_back({f, k, n});
    }));
    ASSERT_EQ(progress.size(), 99u);
    EXPECT_EQ(progress.front(), (std::array<int64_t, 3>{1, 0, 99}));
    EXPECT_EQ(progress.back(), (std::array<int64_t, 3>{99, 0, 99}));

    EXPECT_FALSE(reader.DecodeKeyFrame(2, target, cursor));
}

// Decoded frames are the recorded pictures (5-6-5 exact for the RLE codings,
// close for JPEG): the writer found every changed pixel.
TEST(RenderToFrame, DecodedFramesAreTheRecordedPictures) {
    for (int coding : {0, 1, 2}) {
        TempDir dir;
        demo::Scene scene(120, 90, 9);
        SectionWriter writer(PlainSpec(coding), 120, 90);
        std::vector<Bitmap> pictures;
        for (int i = 0; i < 60; ++i) {
            const auto f = scene.next();
            pictures.push_back(*f.picture);
            writer.addFrame(*f.picture, f.cursorX, f.cursorY, f.icon);
        }
        std::vector<SectionWriter> sections;
        sections.push_back(std::move(writer));
        WriteFile(dir.file("r"), BuildRecordingFile({}, sections));
        auto rec = OpenFile(dir.file("r"));
        DecodeSequentially(*rec, rec->section(0), {}, [&](int64_t n, const Bitmap& b, const CursorState&) {
            const Bitmap& want = pictures[size_t(n)];
            int64_t worst = 0, total = 0;
            for (size_t i = 0; i < b.pixels.size(); ++i) {
                const uint32_t w = coding == 0 ? want.pixels[i] : From565(To565(want.pixels[i]));
                for (int shift : {0, 8, 16}) {
                    const int64_t d = std::abs(int(w >> shift & 0xFF) - int(b.pixels[i] >> shift & 0xFF));
                    worst = std::max(worst, d);
                    total += d;
                }
            }
            if (coding == 0)
                EXPECT_LT(double(total) / double(b.pixels.size() * 3), 6.0) << "frame " << n;
            else
                EXPECT_EQ(worst, 0) << "coding " << coding << " frame " << n;
            return true;
        });
    }
}

}  // namespace
}  // namespace capsule::testing
