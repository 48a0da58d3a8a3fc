// Rebuilding frames: sequential decoding from frame 0 and RenderToFrame from
// the key frame before each frame must agree everywhere, in every coding.

#include "demo/Scene.h"
#include "payload/Bmp.h"
#include "payload/Errors.h"
#include "payload/Playhead.h"
#include "support/Films.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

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
    // The rows each record changes, as applying the records in turn tells.
    std::vector<std::pair<int, int>> changed;
    Playhead inTurn(rec->file(), s, {});
    for (Bitmap b(96, 72); !inTurn.atEnd();) {
        CursorState c;
        inTurn.next(b, c);
        changed.emplace_back(inTurn.dirtyTop(), inTurn.dirtyBottom());
    }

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
        EXPECT_EQ(std::pair(reader.dirtyTop(), reader.dirtyBottom()), changed[size_t(n)]) << "frame " << n;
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

void Fill(Bitmap& b, int x0, int y0, int x1, int y1, uint32_t colour) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) b.at(x, y) = colour;
}

// A pattern that codes to more than its header, unlike a flat square.
void FillPattern(Bitmap& b, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) b.at(x, y) = 0xFF000000u | uint32_t(x * 2654435761u ^ y * 40503u) >> 8;
}

// Frame 1 paints a square of the given side, frame 2 paints a pattern over all
// of it, frame 3 its lower half.
Film Repainted(int side = 16) {
    Film film;
    film.width = std::max(64, 2 * side);
    film.height = std::max(48, side + 32);
    film.frames = 4;
    film.paint = [side](int i, Bitmap& b) {
        if (i == 1) Fill(b, 8, 8, 8 + side, 8 + side, kBlue);
        if (i == 2) FillPattern(b, 8, 8, 8 + side, 8 + side);
        if (i == 3) Fill(b, 8, 8 + side / 2, 8 + side, 8 + side, kMark);
    };
    return film;
}

// Frame 1 paints a square, frame 2 its top left quarter.
Film CornerRepainted() {
    Film film;
    film.frames = 3;
    film.paint = [](int i, Bitmap& b) {
        if (i == 1) Fill(b, 8, 8, 24, 24, kBlue);
        if (i == 2) FillPattern(b, 8, 8, 16, 16);
    };
    return film;
}

// Frame 1 paints the whole picture over the key frame.
Film AllRepainted() {
    Film film;
    film.frames = 3;
    film.paint = [](int i, Bitmap& b) {
        if (i == 1) b.reset(b.width, b.height, kBlue);
        if (i == 2) Fill(b, 8, 8, 24, 24, 0xFFFFFFFFu);
    };
    return film;
}

// The file offset of frame f's first rectangle, in records without cursor data.
size_t FirstRectOf(const std::string& path, int64_t f) {
    auto rec = OpenFile(path);
    const Section s = rec->section(0);
    Playhead reader(rec->file(), s, {});
    Bitmap b(s.header.FrameWidth(), s.header.FrameHeight());
    CursorState c;
    while (reader.position() < f) reader.next(b, c);
    return size_t(reader.offset());
}

// A rectangle is its frame number, left, top, right, bottom, image length, image.
using Patch = std::function<void(std::vector<uint8_t>&, size_t rect)>;
const Patch kBreakZlibCheck = [](auto& b, size_t rect) { b[rect + 24 + LoadU32(&b[rect + 20]) - 1] ^= 0x5A; };
const Patch kBreakJpegTable = [](auto& b, size_t rect) {
    // Two more one-bit codes in the first Huffman table than there can be (and
    // two fewer longer ones): the headers read, the data cannot be decoded.
    const uint8_t dht[] = {0xFF, 0xC4};
    uint8_t* counts = &*std::search(b.begin() + long(rect + 24), b.end(), dht, dht + 2) + 5;
    counts[0] += 2;
    *std::find_if(counts + 1, counts + 16, [](uint8_t n) { return n >= 2; }) -= 2;
};
const Patch kRectOfOnePixel = [](auto& b, size_t rect) {
    StoreU32(&b[rect + 12], LoadU32(&b[rect + 4]) + 1);
    StoreU32(&b[rect + 16], LoadU32(&b[rect + 8]) + 1);
};
const Patch kRectToTheSquare = [](auto& b, size_t rect) {  // reaching over all of (8, 8)-(24, 24)
    StoreU32(&b[rect + 12], 24);
    StoreU32(&b[rect + 16], 24);
};
const Patch kRectOnePixelShort = [](auto& b, size_t rect) {
    StoreU32(&b[rect + 12], LoadU32(&b[rect + 12]) - 1);
    StoreU32(&b[rect + 16], LoadU32(&b[rect + 16]) - 1);
};

// Images painted over that would not decode, images that do not decode where
// they would be painted over, and rectangles that are not the size of their
// images: the picture is the image's own, at its own size, or nothing.
TEST(RenderToFrame, EqualsSequentialDecodingWhenImagesFailOrMisstateTheirSize) {
    struct Case {
        const char* name;
        Film film;
        std::vector<int> codings;
        int64_t patched;  // the frame whose first rectangle is patched, or -1
        Patch patch;
        // For a damaged image: a frame in which it is still seen, whose render
        // must report what sequential decoding reports for the records up to
        // it. -1 for images that decode.
        int64_t reportsAt;
    };
    const Case cases[] = {
        {"damaged image painted over", Repainted(), {2}, 1, kBreakZlibCheck, 1},
        {"damaged image over another", Repainted(), {2}, 2, kBreakZlibCheck, 3},
        {"damaged image over another", Repainted(), {0}, 2, kBreakJpegTable, 3},
        {"image over another beyond its limit", Repainted(64), {1}, 2, kRectOfOnePixel, 3},
        {"rectangle larger than its image", CornerRepainted(), {0, 1, 2}, 2, kRectToTheSquare, -1},
        {"rectangle smaller than its image", Repainted(), {0, 1, 2}, 2, kRectOnePixelShort, -1},
        {"key frame painted over", AllRepainted(), {0, 1, 2}, -1, {}, -1},
    };
    TempDir dir;
    for (const Case& c : cases)
        for (int coding : c.codings) {
            const std::string name = std::string(c.name) + ", coding " + std::to_string(coding);
            const std::string path = WriteFilm(dir, PlainSpec(coding, false), c.film);
            if (c.patched >= 0) {
                std::vector<uint8_t> bytes = ReadFile(path);
                c.patch(bytes, FirstRectOf(path, c.patched));
                WriteFile(path, bytes);
            }
            auto rec = OpenFile(path);
            const Section s = rec->section(0);

            std::vector<uint32_t> crcs;
            std::vector<std::pair<int64_t, std::string>> reported;  // by record
            DecodeSequentially(*rec, s, [&](std::string_view m) { reported.emplace_back(crcs.size(), m); },
                               [&](int64_t, const Bitmap& b, const CursorState&) {
                                   crcs.push_back(PixelCrc(b));
                                   return true;
                               });
            ASSERT_EQ(crcs.size(), size_t(c.film.frames)) << name;
            EXPECT_EQ(reported.empty(), c.reportsAt < 0) << name;

            std::vector<std::string> messages;
            Playhead reader(rec->file(), s, [&](std::string_view m) { messages.emplace_back(m); });
            for (int64_t n = 0; n < c.film.frames; ++n) {
                messages.clear();
                Bitmap target(c.film.width, c.film.height, 0xFF123456u);
                CursorState cursor;
                ASSERT_TRUE(reader.RenderToFrame(n, target, cursor)) << name << " frame " << n;
                EXPECT_EQ(PixelCrc(target), crcs[size_t(n)]) << name << " frame " << n;
                EXPECT_EQ(reader.position(), n + 1) << name;
                if (n == c.reportsAt) {
                    std::vector<std::string> expected;
                    for (const auto& [record, m] : reported)
                        if (record <= n) expected.push_back(m);
                    EXPECT_EQ(messages, expected) << name << " frame " << n;
                }
            }
        }
}

// Decoded frames are the recorded pictures// Decoded frames are the recorded pictures (5-6-5 exact for the RLE codings,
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
