// The frame cache: every frame it gives is the frame rebuilt from the key
// frame before it (sequential decoding from frame 0 says what that is), in
// every coding, with and without a cursor, with one key point or several,
// with memory for everything or for almost nothing; stepping back is served
// by the ring; damaged recordings behave as RenderToFrame does.

#include "demo/Scene.h"
#include "payload/FrameCache.h"
#include "payload/Playhead.h"
#include "support/Films.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

struct Seen {
    uint32_t crc;
    int32_t x, y;
    const CursorIcon* icon;  // kept alive by `icons`
};

struct Decoded {
    std::vector<Seen> frames;
    std::vector<std::shared_ptr<const CursorIcon>> icons;
};

Decoded DecodeAll(Recording& rec, const Section& s) {
    Decoded d;
    DecodeSequentially(rec, s, [](std::string_view m) { ADD_FAILURE() << m; },
                       [&](int64_t, const Bitmap& b, const CursorState& c) {
                           if (c.icon && (d.icons.empty() || d.icons.back() != c.icon)) d.icons.push_back(c.icon);
                           d.frames.push_back({PixelCrc(b), c.x, c.y, c.icon.get()});
                           return true;
                       });
    return d;
}

bool SameIcon(const CursorIcon* a, const CursorIcon* b) {
    if (!a || !b) return a == b;
    return a->width == b->width && a->color == b->color && a->mask == b->mask;
}

constexpr int kWidth = 96, kHeight = 72, kFrames = 290;

// A scene of kFrames frames; several key points: 0, 100, 170 (a second
// recording run), 270; one: frame 0 only.
std::string WriteScene(const TempDir& dir, int coding, bool cursor, bool oneKeyPoint) {
    SectionSpec spec = PlainSpec(coding, cursor);
    spec.rectsOverreach = true;
    if (oneKeyPoint) spec.keyInterval = 1 << 30;
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(spec, kWidth, kHeight, kFrames, 3, oneKeyPoint ? -1 : 170));
    const std::string path = dir.file("r" + std::to_string(coding) + (cursor ? "c" : "") + (oneKeyPoint ? "1" : ""));
    WriteFile(path, BuildRecordingFile(FakeProgram(), sections));
    return path;
}

// A scene written, opened and decoded in turn from frame 0.
struct Written {
    Written(int coding, bool cursor, bool oneKeyPoint)
        : rec(OpenFile(WriteScene(dir, coding, cursor, oneKeyPoint))), s(rec->section(0)), expected(DecodeAll(*rec, s)) {}
    TempDir dir;
    std::unique_ptr<Recording> rec;
    Section s;
    Decoded expected;
};

// Fills the cache through a file and a playhead of its own, as a thread of
// its own does.
void Fill(FrameCache& cache, Recording& rec, std::stop_token stop = {}) {
    auto own = RecordingFile::Open(rec.path());
    Playhead playhead(*own, cache.section(), {});
    cache.fill(playhead, stop);
}

void ExpectFrame(const Bitmap& b, const CursorState& c, const Seen& expected, bool hasCursor, const std::string& what) {
    EXPECT_EQ(PixelCrc(b), expected.crc) << what;
    if (hasCursor) {
        EXPECT_EQ(c.x, expected.x) << what;
        EXPECT_EQ(c.y, expected.y) << what;
        EXPECT_TRUE(SameIcon(c.icon.get(), expected.icon)) << what;
    }
}

enum class Bound { Plenty, UnderTwoSnapshots, Nothing };

struct Case {
    int coding;
    bool cursor;
    bool oneKeyPoint;
    Bound bound;
};

std::string CaseName(const Case& c) {
    static const char* const kBound[] = {"plenty", "undertwo", "nothing"};
    return "coding" + std::to_string(c.coding) + (c.cursor ? "_cursor" : "_nocursor") +
           (c.oneKeyPoint ? "_onekey" : "_keys") + "_" + kBound[int(c.bound)];
}

class FrameCacheTest : public ::testing::TestWithParam<Case> {};

TEST_P(FrameCacheTest, EveryFrameIsTheOneRebuiltFromItsKeyFrame) {
    const Case c = GetParam();
    const Written w(c.coding, c.cursor, c.oneKeyPoint);
    const Section& s = w.s;
    const Decoded& expected = w.expected;
    Recording* rec = w.rec.get();
    ASSERT_EQ(s.keys.size(), c.oneKeyPoint ? 1u : 4u);
    ASSERT_EQ(expected.frames.size(), size_t(kFrames));

    FrameCacheLimits limits;
    if (c.bound == Bound::Nothing) limits.bytes = 0;
    if (c.bound == Bound::UnderTwoSnapshots) {
        // From what the snapshots of this scene take when all are kept.
        FrameCache probe(s);
        Fill(probe, *rec);
        const FrameCacheUse u = probe.use();
        ASSERT_GT(u.snapshots, 1);
        limits.bytes = u.snapshotBytes / u.snapshots * 3 / 2;
    }
    FrameCache cache(s, limits);
    Fill(cache, *rec);
    const FrameCacheUse filled = cache.use();
    EXPECT_LE(filled.bytes, limits.bytes);
    switch (c.bound) {
        case Bound::Plenty: EXPECT_GE(filled.snapshots, kFrames / cache.spacing()); break;
        case Bound::UnderTwoSnapshots: EXPECT_EQ(filled.snapshots, 1); break;
        case Bound::Nothing: EXPECT_EQ(filled.snapshots, 0); break;
    }

    // Every frame in a shuffled order, and the playhead goes on from it.
    std::vector<int64_t> order(kFrames);
    for (int64_t n = 0; n < kFrames; ++n) order[size_t(n)] = n;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    Playhead reader(rec->file(), s, [](std::string_view m) { ADD_FAILURE() << m; });
    for (const int64_t n : order) {
        Bitmap target(kWidth, kHeight, 0xFF123456u);
        CursorState cursor;
        ASSERT_TRUE(cache.frame(n, reader, target, cursor)) << n;
        ExpectFrame(target, cursor, expected.frames[size_t(n)], c.cursor, "frame " + std::to_string(n));
        ASSERT_EQ(reader.position(), n + 1);
        if (n + 1 < kFrames) {
            reader.next(target, cursor);
            ExpectFrame(target, cursor, expected.frames[size_t(n + 1)], c.cursor, "after frame " + std::to_string(n));
        }
        EXPECT_LE(cache.use().bytes, limits.bytes);
    }
    Bitmap target(kWidth, kHeight);
    CursorState cursor;
    EXPECT_FALSE(cache.frame(kFrames, reader, target, cursor));
}

INSTANTIATE_TEST_SUITE_P(
    Codings, FrameCacheTest,
    ::testing::Values(Case{0, true, false, Bound::Plenty}, Case{1, true, false, Bound::Plenty},
                      Case{2, true, false, Bound::Plenty}, Case{3, true, false, Bound::Plenty},
                      Case{1, false, false, Bound::Plenty}, Case{2, false, true, Bound::Plenty},
                      Case{0, true, true, Bound::Plenty}, Case{2, true, true, Bound::UnderTwoSnapshots},
                      Case{0, false, true, Bound::UnderTwoSnapshots}, Case{2, true, false, Bound::UnderTwoSnapshots},
                      Case{1, true, true, Bound::Nothing}),
    [](const auto& info) { return CaseName(info.param); });

// Played from frame 0 on, each frame remembered as the engine would; then
// stepped back one frame at a time from the last: the ring's frames come
// without applying a record, and every frame is the right one.
TEST(FrameCache, SteppingBackFromTheEnd) {
    const Written w(2, true, true);
    FrameCache cache(w.s);
    ASSERT_EQ(cache.ringCapacity(), 32);
    Fill(cache, *w.rec);
    Playhead player(w.rec->file(), w.s, {});
    Bitmap picture(kWidth, kHeight);
    CursorState cursor;
    while (!player.atEnd()) {
        player.next(picture, cursor);
        cache.remember(player, picture, cursor);
    }
    EXPECT_EQ(cache.use().ringFrames, 32);

    int64_t rebuilt = 0;  // steps that applied records
    for (int64_t n = kFrames - 2; n >= kFrames - 101; --n) {
        bool applied = false;
        ASSERT_TRUE(cache.frame(n, player, picture, cursor, [&](int64_t, int64_t, int64_t) { applied = true; }));
        ExpectFrame(picture, cursor, w.expected.frames[size_t(n)], true, "frame " + std::to_string(n));
        EXPECT_EQ(player.position(), n + 1);
        if (n >= kFrames - 32) {
            EXPECT_FALSE(applied) << "frame " << n << " is in the ring";
        }
        rebuilt += applied;
    }
    // A step that rebuilds keeps the frames below it as well: one rebuild per
    // spacing at most.
    EXPECT_LE(rebuilt, (100 - 31 + cache.spacing() - 1) / cache.spacing() + 1);
    EXPECT_LE(cache.use().bytes, cache.bound());
}

// Pictures that deflate far worse than the first ones overflow the memory
// planned for them: the snapshots farthest from the playhead go first, and
// those around it stay.
TEST(FrameCache, SnapshotsFarFromThePlayheadGoFirst) {
    Film film;
    film.width = kWidth;
    film.height = kHeight;
    film.frames = kFrames;
    film.paint = [](int i, Bitmap& b) {
        // A flat picture until frame 100, noise from then on.
        const int from = i == 100 ? 0 : (i * 7) % (kHeight - 8), to = i == 100 ? kHeight : from + 8;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < kWidth; ++x)
                b.at(x, y) = i < 100 ? 0xFF000000u | uint32_t(i) << 8 : 0xFF000000u | uint32_t(x * 2654435761u ^ y * 40503u ^ i * 97u) >> 8;
    };
    TempDir dir;
    auto rec = OpenFile(WriteFilm(dir, PlainSpec(1, false), film));
    const Section s = rec->section(0);
    const Decoded expected = DecodeAll(*rec, s);
    FrameCacheLimits limits;
    limits.bytes = 20 * kWidth * kHeight;  // five raw frames
    FrameCache cache(s, limits);
    ASSERT_EQ(cache.ringCapacity(), 2);
    cache.setPlayheadFrame(250);
    Fill(cache, *rec);
    EXPECT_LE(cache.use().bytes, limits.bytes);
    const std::vector<int64_t> kept = cache.snapshotFrames();
    ASSERT_FALSE(kept.empty());
    EXPECT_GE(kept.front(), 100);  // the flat ones, farthest away, went first
    const auto before = std::upper_bound(kept.begin(), kept.end(), 250);
    ASSERT_NE(before, kept.begin());
    EXPECT_GE(*std::prev(before), 250 - cache.spacing());

    // Frames are right from what is kept and from the key frame.
    Playhead reader(rec->file(), s, {});
    for (const int64_t n : {252, 140, 30}) {
        Bitmap b(kWidth, kHeight);
        CursorState c;
        ASSERT_TRUE(cache.frame(n, reader, b, c));
        EXPECT_EQ(PixelCrc(b), expected.frames[size_t(n)].crc) << n;
    }
}

// One thread fills while another asks for frames: the answers are right all
// along, from snapshots as they arrive.
TEST(FrameCache, FilledOnOneThreadWhileAnotherAsks) {
    const Written w(0, true, true);
    FrameCache cache(w.s);
    std::jthread filler([&](std::stop_token stop) { Fill(cache, *w.rec, stop); });
    Playhead reader(w.rec->file(), w.s, {});
    std::mt19937 rng(11);
    for (int i = 0; i < 120; ++i) {
        const int64_t n = int64_t(rng() % kFrames);
        Bitmap b(kWidth, kHeight);
        CursorState c;
        ASSERT_TRUE(cache.frame(n, reader, b, c));
        ExpectFrame(b, c, w.expected.frames[size_t(n)], true, "frame " + std::to_string(n));
    }
}

// The file offset of frame f's record, found by applying the records before it.
int64_t RecordOffset(Recording& rec, const Section& s, int64_t f) {
    Playhead p(rec.file(), s, {});
    Bitmap b(s.header.FrameWidth(), s.header.FrameHeight());
    CursorState c;
    while (p.position() < f) p.next(b, c);
    return p.offset();
}

// Damaged images, in a key frame and after one: each frame is what
// RenderToFrame from its key frame makes of it (refused where it refuses).
// A damaged record throws, from the cache as from RenderToFrame.
TEST(FrameCache, DamagedRecordingsAsRenderToFrame) {
    struct Damage {
        const char* name;
        int coding;
        int64_t frame;  // the first image from this frame on is damaged (no cursor data: it starts 24 bytes in)
    };
    const Damage cases[] = {
        {"key frame of key point 1", 2, 100},
        {"image after a key frame", 2, 130},
        {"key frame of key point 1", 0, 100},
        {"image after a key frame", 0, 130},
    };
    TempDir dir;
    for (const Damage& d : cases) {
        const std::string name = std::string(d.name) + ", coding " + std::to_string(d.coding);
        const std::string path = WriteScene(dir, d.coding, false, false);
        {
            auto rec = OpenFile(path);
            const Section s = rec->section(0);
            std::vector<uint8_t> bytes = ReadFile(path);
            int64_t f = d.frame;  // the first with an image from there
            while (LoadI32(&bytes[size_t(RecordOffset(*rec, s, f))]) <= 0) ++f;
            const size_t record = size_t(RecordOffset(*rec, s, f));
            const size_t image = record + 24, length = LoadU32(&bytes[record + 20]);
            if (d.coding == 0) {
                // Two more one-bit codes in the first Huffman table than there
                // can be (and two fewer longer ones): the headers read, the
                // data does not decode.
                const uint8_t dht[] = {0xFF, 0xC4};
                uint8_t* counts = &*std::search(bytes.begin() + long(image), bytes.end(), dht, dht + 2) + 5;
                counts[0] += 2;
                *std::find_if(counts + 1, counts + 16, [](uint8_t n) { return n >= 2; }) -= 2;
            } else {
                bytes[image + length - 1] ^= 0x5A;  // the zlib check
            }
            WriteFile(path, bytes);
        }
        auto rec = OpenFile(path);
        const Section s = rec->section(0);
        FrameCache cache(s);
        Fill(cache, *rec);
        Playhead reader(rec->file(), s, {});
        int64_t refused = 0;
        for (int64_t n = 0; n < kFrames; ++n) {
            Bitmap expected(kWidth, kHeight, 0xFF123456u), got = expected;
            CursorState ce, cg;
            Playhead fresh(rec->file(), s, {});
            const bool rebuilt = fresh.RenderToFrame(n, expected, ce);
            ASSERT_EQ(cache.frame(n, reader, got, cg), rebuilt) << name << " frame " << n;
            EXPECT_EQ(PixelCrc(got), PixelCrc(expected)) << name << " frame " << n;
            refused += !rebuilt;
        }
        if (d.frame == 100) EXPECT_EQ(refused, 70) << name;  // frames 100 to 169
        else EXPECT_EQ(refused, 0) << name;
    }

    // A record that ends with the wrong word.
    const std::string path = WriteScene(dir, 1, true, true);
    {
        auto rec = OpenFile(path);
        std::vector<uint8_t> bytes = ReadFile(path);
        StoreU32(&bytes[size_t(RecordOffset(*rec, rec->section(0), 151)) - 4], uint32_t(-7));
        WriteFile(path, bytes);
    }
    auto rec = OpenFile(path);
    const Section s = rec->section(0);
    FrameCache cache(s);
    EXPECT_THROW(Fill(cache, *rec), PayloadError);
    EXPECT_GT(cache.use().snapshots, 0);
    Playhead reader(rec->file(), s, {}), fresh(rec->file(), s, {});
    Bitmap b(kWidth, kHeight), expected(kWidth, kHeight);
    CursorState c;
    ASSERT_TRUE(fresh.RenderToFrame(149, expected, c));
    EXPECT_TRUE(cache.frame(149, reader, b, c));
    EXPECT_EQ(PixelCrc(b), PixelCrc(expected));
    EXPECT_THROW(fresh.RenderToFrame(150, expected, c), PayloadError);
    EXPECT_THROW(cache.frame(150, reader, b, c), PayloadError);
    EXPECT_THROW(cache.frame(200, reader, b, c), PayloadError);
}

TEST(FrameCache, RefusesAPlayheadOfAnotherSection) {
    TempDir dir;
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(PlainSpec(2), 64, 48, 20, 1));
    sections.push_back(demo::MakeSceneSection(PlainSpec(2), 64, 48, 20, 2));
    WriteFile(dir.file("r"), BuildRecordingFile({}, sections));
    auto rec = OpenFile(dir.file("r"));
    FrameCache cache(rec->section(0));
    Playhead other(rec->file(), rec->section(1), {});
    Bitmap b(64, 48);
    CursorState c;
    try {
        cache.frame(3, other, b, c);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Usage);
    }
    EXPECT_THROW(cache.fill(other), Error);
    EXPECT_THROW(other.resumeAt(5, 0), Error);
}

}  // namespace
}  // namespace capsule::testing
