// Damaged frame records: the format's own image errors are reported and the
// image skipped; anything else is refused without reading outside the data.

#include "demo/Scene.h"
#include "payload/Errors.h"
#include "payload/Playhead.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

// Frame 0 black; frame 1 with two white squares far apart (two rectangles).
std::vector<uint8_t> TwoSquares(int coding) {
    SectionWriter w(PlainSpec(coding, false), 170, 80);
    Bitmap picture(170, 80, kBlack);
    w.addFrame(picture, 0, 0);
    for (int y = 5; y < 65; ++y)
        for (int x = 0; x < 60; ++x) picture.at(5 + x, y) = picture.at(100 + x, y + 10) = kWhite;
    w.addFrame(picture, 0, 0);
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(w));
    return BuildRecordingFile({}, sections);
}

// The file offset of frame 1's first rectangle (its marker).
int64_t FirstRectOfFrameOne(Recording& rec, const Section& s) {
    Playhead reader(rec.file(), s, {});
    Bitmap b(160, 80);
    CursorState c;
    reader.next(b, c);
    return reader.offset();
}

TEST(DamagedImages, AreReportedSkippedAndReadingGoesOn) {
    const struct {
        const char* name;
        int coding;
        std::function<void(std::vector<uint8_t>&, size_t rect)> damage;
        std::string_view message;
    } cases[] = {
        {"zlib stream broken", 2,
         [](auto& b, size_t rect) { b[rect + 24 + 4] = 0xFF, b[rect + 24 + 5] = 0xFF; }, kMsgInflateFailed},
        {"zlib image too short for its length word", 3,
         [](auto& b, size_t rect) {
             // ImageLength 2: the image keeps two bytes; the tail is read from the end.
             const int32_t old = LoadI32(b.data() + rect + 20);
             StoreU32(b.data() + rect + 20, 2);
             b.erase(b.begin() + long(rect + 24 + 2), b.begin() + long(rect + 24 + size_t(old)));
         },
         kMsgInflateFailed},
        {"rectangle smaller than its image", 1,
         [](auto& b, size_t rect) {
             StoreU32(b.data() + rect + 12, LoadU32(b.data() + rect + 4) + 1);   // Right = Left + 1
             StoreU32(b.data() + rect + 16, LoadU32(b.data() + rect + 8) + 1);   // Bottom = Top + 1
         },
         kMsgRleOverflow},
        {"JPEG broken", 0, [](auto& b, size_t rect) { b[rect + 24 + 2] = 0x00; b[rect + 24 + 3] = 0x00; }, ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto bytes = TwoSquares(c.coding);
        WriteFile(dir.file("r"), bytes);
        auto probe = OpenFile(dir.file("r"));
        const size_t rect = size_t(FirstRectOfFrameOne(*probe, probe->section(0)));
        c.damage(bytes, rect);
        WriteFile(dir.file("r"), bytes);
        auto rec = OpenFile(dir.file("r"));
        const Section s = rec->section(0);
        std::vector<std::string> messages;
        Bitmap last;
        DecodeSequentially(*rec, s, [&](std::string_view m) { messages.emplace_back(m); },
                           [&](int64_t, const Bitmap& b, const CursorState&) {
                               last = b;
                               return true;
                           });
        ASSERT_EQ(messages.size(), 1u) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(messages[0], c.message) << c.name;
        }
        EXPECT_EQ(last.at(30, 30), kBlack) << c.name << ": the damaged image was painted";
        EXPECT_EQ(last.at(120, 40), kWhite) << c.name << ": the next rectangle was lost";
    }
}

TEST(DamagedRecords, LengthsOutsideTheRecordsAreRefused) {
    TempDir dir;
    const auto good = TwoSquares(2);
    WriteFile(dir.file("r"), good);
    auto probe = OpenFile(dir.file("r"));
    const size_t rect = size_t(FirstRectOfFrameOne(*probe, probe->section(0)));
    const struct {
        const char* name;
        size_t at;
        int32_t value;
    } cases[] = {
        {"negative image length", rect + 20, -1},
        {"image length past the records", rect + 20, 1 << 30},
        {"rectangle with no width", rect + 12, 0},
        {"frame end of another frame", size_t(probe->section(0).recordsEnd) - 4, -7},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        StoreU32(bytes.data() + c.at, uint32_t(c.value));
        WriteFile(dir.file("r"), bytes);
        auto rec = OpenFile(dir.file("r"));
        EXPECT_THROW(DecodeSequentially(*rec, rec->section(0), {},
                                        [](int64_t, const Bitmap&, const CursorState&) { return true; }),
                     PayloadError)
            << c.name;
    }
}

// Random damage anywhere in the frame records: every run ends in a picture or
// a PayloadError, never outside a buffer (the sanitizer build checks that).
TEST(DamagedRecords, RandomDamageIsContained) {
    TempDir dir;
    std::mt19937 rng(42);
    for (int coding : {0, 1, 2}) {
        std::vector<SectionWriter> w;
        w.push_back(demo::MakeSceneSection(PlainSpec(coding), 64, 48, 120, 5));
        const auto good = BuildRecordingFile({}, w);
        WriteFile(dir.file("r"), good);
        const Section s = OpenFile(dir.file("r"))->section(0);
        for (int round = 0; round < 60; ++round) {
            auto bytes = good;
            const int hits = 1 + int(rng() % 4);
            for (int h = 0; h < hits; ++h) {
                const size_t at = size_t(s.videoStart + 160) + rng() % size_t(s.recordsEnd - s.videoStart - 160);
                bytes[at] = uint8_t(rng() % 3 == 0 ? 0xFF : rng());
            }
            WriteFile(dir.file("r"), bytes);
            auto rec = OpenFile(dir.file("r"));
            try {
                const Section d = rec->section(0);
                DecodeSequentially(*rec, d, [](std::string_view) {},
                                   [](int64_t, const Bitmap&, const CursorState&) { return true; });
                Playhead reader(rec->file(), d, [](std::string_view) {});
                Bitmap target(64, 48);
                CursorState cursor;
                reader.RenderToFrame(119, target, cursor);
            } catch (const PayloadError&) {
            }
        }
    }
}

}  // namespace
}  // namespace capsule::testing
