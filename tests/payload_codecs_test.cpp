// The image codings of frame pictures and cursor icons: word runs, BMP, ICO
// and JPEG. Fixtures come from our own encoders or from the small builders
// below, which lay files out field by field.

#include "payload/Bmp.h"
#include "payload/FileSource.h"
#include "payload/Ico.h"
#include "payload/Inflate.h"
#include "payload/Jpeg.h"
#include "payload/PixelRows.h"
#include "payload/WordRle.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace capsule {
namespace CAPSULE_TEST_FILE {

// Used as word 0 of the hand-written word lists below. A run cannot start at word 0, so a leading
// literal keeps the run under test at index 1 or later, where it counts.
constexpr uint16_t kBM = 0x4D42;  // "BM" as a little-endian word
// Prefilled into outputs that a refused input must leave alone. Its top byte is 0x12, while the
// pixels these decoders produce are expected with 0xFF there, so a stray write shows up in a plain
// comparison.
constexpr uint32_t kSentinel = 0x12345678u;

// Makes a separate byte buffer holding two bytes per word, low byte first as the file formats here
// store them. An empty list gives an empty buffer, because no element is then touched.
std::vector<uint8_t> ToBytes(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 2);
    for (size_t i = 0; i < words.size(); ++i) StoreU16(&bytes[2 * i], words[i]);
    return bytes;
}

// A view, not a copy: `words` must outlive the span and must not be resized while it is in use.
// The bytes are in the machine's own order, so they match what ToBytes gives only on a
// little-endian machine.
std::span<const uint8_t> AsBytes(const std::vector<uint16_t>& words) {
    return {reinterpret_cast<const uint8_t*>(words.data()), words.size() * 2};
}

// Limits for the word decoder count 16-bit words, not bytes. This one takes the limit out of play
// so that a case tests the coding rules alone.
constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// ---------------------------------------------------------------- WordRle

TEST(WordRle, DecodesByTheRules) {
    // The expected body of the longest single run, compared after the table because 65535 words
    // are too many to spell out in a case.
    const std::vector<uint16_t> ones(65535, 1);
    struct Case {
        const char* name;
        std::vector<uint16_t> in, out;
    };
    // A run is the four words 0, 0, count, value with a count other than zero, starting at word 1
    // or later and complete within the data. Where that fails, one word is copied and the test
    // repeats one word on: {BM, 0, 0, 0, 5, 9} has a zero count at word 1, so a single 0 is
    // copied, and at word 2 the words 0, 0, 5, 9 give five nines.
    const Case cases[] = {
        {"empty", {}, {}},
        {"one word", {kBM}, {kBM}},
        {"a run", {kBM, 0, 0, 3, 0x1234}, {kBM, 0x1234, 0x1234, 0x1234}},
        {"zero count is no run", {kBM, 0, 0, 0, 5}, {kBM, 0, 0, 0, 5}},
        {"zero count, then a run one word later", {kBM, 0, 0, 0, 5, 9}, {kBM, 0, 9, 9, 9, 9, 9}},
        {"run at n-4 ends with the last word", {kBM, 7, 0, 0, 2, 9}, {kBM, 7, 9, 9}},
        {"the last three words are copied", {kBM, 7, 0, 0, 2}, {kBM, 7, 0, 0, 2}},
        {"word 0 never starts a run", {0, 0, 3, 5, 6}, {0, 0, 3, 5, 6}},
        {"a run may start at word 1", {0, 0, 0, 3, 5}, {0, 5, 5, 5}},
        {"runs back to back", {kBM, 0, 0, 1, 4, 0, 0, 2, 0, 8}, {kBM, 4, 0, 0, 8}},
        {"zero value run", {kBM, 0, 0, 2, 0, 1, 2, 3}, {kBM, 0, 0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        // Starts with a stale word in the vector. The decoder has to replace earlier contents, and
        // one that appended would leave 0x5678 in front and fail each case, the empty one
        // included.
        std::vector<uint16_t> out = {kSentinel & 0xFFFF};
        EXPECT_TRUE(DecodeWordRle(ToBytes(c.in), kNoLimit, out)) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }

    std::vector<uint16_t> out;
    // The count word 0xFFFF means 65535 and not -1: one literal, 65535 ones and the closing 2 make
    // the 65537 words checked next.
    ASSERT_TRUE(DecodeWordRle(ToBytes({kBM, 0, 0, 0xFFFF, 1, 2}), kNoLimit, out));
    ASSERT_EQ(out.size(), 65537u);  // the count is unsigned
    EXPECT_TRUE(std::equal(ones.begin(), ones.end(), out.begin() + 1));
    EXPECT_EQ(out.back(), 2);
}

TEST(WordRle, OddByteLengthDropsTheLastByte) {
    // Ten bytes hold a literal and a complete run; the eleventh is half a word. It must neither
    // become a word of its own nor upset the test for how many words are left.
    std::vector<uint8_t> data = ToBytes({kBM, 0, 0, 2, 7});
    data.push_back(0x55);
    std::vector<uint16_t> out;
    ASSERT_TRUE(DecodeWordRle(data, kNoLimit, out));
    EXPECT_EQ(out, (std::vector<uint16_t>{kBM, 7, 7}));

    data = ToBytes({kBM, 0, 0, 2});  // with a fifth word this would be a run
    data.push_back(7);
    ASSERT_TRUE(DecodeWordRle(data, kNoLimit, out));
    EXPECT_EQ(out, (std::vector<uint16_t>{kBM, 0, 0, 2}));
}

TEST(WordRle, OutputLimitIsExact) {
    struct Case {
        std::vector<uint16_t> in;
        size_t decoded;
    };
    // `decoded` is the exact output size in words. In the last case that is 1 + 65535 + 65535 =
    // 131071, reached by two runs of the greatest count, so a limit one lower is crossed inside
    // the second run.
    const Case cases[] = {
        {{kBM, 0, 0, 10, 7}, 11},             // over by a run
        {{kBM, 1, 2, 3, 4, 5, 6}, 7},         // over by literal words
        {{kBM, 0, 0, 4, 7, 1, 2, 3}, 8},      // over in the copied tail
        {{kBM, 0, 0, 0xFFFF, 7, 0, 0, 0xFFFF, 7}, 131071},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> out;
        EXPECT_TRUE(DecodeWordRle(ToBytes(c.in), c.decoded, out));
        EXPECT_EQ(out.size(), c.decoded);
        // One word short of the exact size has to fail just as the tiny limits do. Each case
        // decodes to more than one word, so all three limits are too small for it.
        for (size_t limit : {c.decoded - 1, size_t(1), size_t(0)}) {
            // Leaves three words in the vector, more than the limits 1 and 0 allow. A failed
            // decode may leave partial output, but old contents have to go as well for the size
            // check below to hold.
            out.assign(3, 0);
            EXPECT_FALSE(DecodeWordRle(ToBytes(c.in), limit, out)) << limit;
            EXPECT_LE(out.size(), limit);
        }
    }
}

TEST(WordRle, LimitFollowsTheRectangle) {
    // The limit is the size of a 16-bit picture with rows padded to 4 bytes, plus 5120 bytes of
    // allowance, halved to words. For 150 x 60 that is (300 * 60 + 5120) / 2 = 11560.
    EXPECT_EQ(RleOutputLimitWords(150, 60), (300u * 60 + 5120) / 2);
    EXPECT_EQ(RleOutputLimitWords(800, 600), (1600u * 600 + 5120) / 2);
    EXPECT_EQ(RleOutputLimitWords(3, 1), (8u + 5120) / 2);  // rows pad to 4 bytes
    EXPECT_EQ(RleOutputLimitWords(0, 5), 2560u);
    // Two negative sides multiply to a positive area, here 49, so the sides have to be ruled out
    // before the product is taken. What remains is the bare allowance of 5120 / 2 words.
    EXPECT_EQ(RleOutputLimitWords(-7, -7), 2560u);
    const int64_t huge = std::numeric_limits<int64_t>::max();
    // The byte count of such a rectangle does not fit in 64 bits. The limit must stick at the
    // largest value, since a wrapped product could come out tiny and refuse good data.
    EXPECT_EQ(RleOutputLimitWords(huge, huge), std::numeric_limits<size_t>::max());
}

// Codes the words, then decodes them with a limit of exactly the original length, so a decoder
// that counts one word too many fails here as well. The ASSERT macros leave only this helper; a
// caller's loop goes on to its next input.
void ExpectRoundTrip(const std::vector<uint16_t>& words, const std::string& what) {
    const std::vector<uint8_t> coded = EncodeWordRle(ToBytes(words));
    std::vector<uint16_t> out;
    ASSERT_TRUE(DecodeWordRle(coded, words.size(), out)) << what;
    ASSERT_EQ(out, words) << what;
}

TEST(WordRle, EncoderRoundTripsEverySmallSequence) {
    // All sequences up to 9 words over {0, 1, 0xFFFF}: every way zeros, counts
    // and the word-0 and last-three-word edges can meet.
    const uint16_t alphabet[] = {0, 1, 0xFFFF};
    for (size_t n = 0; n <= 9; ++n) {
        // Counts the sequences of length n, which is 3 to the power n; n = 0 gives one, the empty
        // sequence. Over all lengths up to 9 that makes 29524 round trips.
        size_t total = 1;
        for (size_t k = 0; k < n; ++k) total *= 3;
        for (size_t code = 0; code < total; ++code) {
            std::vector<uint16_t> words(n);
            // Reads `code` as a number in base 3, lowest digit first. For n = 3 and code 5 the
            // digits are 2, 1, 0, which gives the words 0xFFFF, 1, 0.
            for (size_t k = 0, c = code; k < n; ++k, c /= 3) words[k] = alphabet[c % 3];
            ExpectRoundTrip(words, "small sequence " + std::to_string(code) + "/" +
                                       std::to_string(n));
        }
    }
}

TEST(WordRle, EncoderRoundTripsLongAndAdversarialData) {
    std::mt19937 rng(7);
    auto pick = [&](uint32_t n) { return uint16_t(rng() % n); };
    std::vector<uint16_t> random(20000), zeroHeavy(20000), patterns, longRuns;
    for (auto& w : random) w = uint16_t(rng());
    // About five words in six come out as zero: three quarters directly, and a third of the
    // remaining quarter through pick(3). Long zero stretches broken by small values put literal
    // zeros right beside runs.
    for (auto& w : zeroHeavy) w = pick(4) == 0 ? pick(3) : 0;
    for (int k = 0; k < 3000; ++k) {  // 0,0,x shapes in every alignment
        const uint16_t shape[] = {0, 0, uint16_t(1 + pick(3)), pick(2)};
        // Keeps the first one to four words of the shape, so the pieces shift against each other.
        // Literal words 0, 0, x, y read exactly like a coded run, and the encoder must spell them
        // so that the decoder does not expand them.
        patterns.insert(patterns.end(), shape, shape + 1 + pick(4));
    }
    longRuns = {kBM};
    // One run holds at most 65535 words, so the long lengths sit just at, below or above one and
    // two full runs. The short ones lie around four words, the cost of a run. Zeros and 0x0707
    // alternate, since zeros are also what a run begins with.
    for (size_t len : {65535u, 65536u, 65537u, 131070u, 131071u, 200000u, 5u, 4u, 2u, 1u}) {
        longRuns.insert(longRuns.end(), len, 0);
        longRuns.insert(longRuns.end(), len, 0x0707);
    }
    // 70000 zeros need more than one run, and nothing follows them. The last run must therefore
    // end exactly on the final coded word, a place where the decoder still accepts a run.
    std::vector<uint16_t> runAtEnd = {kBM, 3};
    runAtEnd.insert(runAtEnd.end(), 70000, 0);

    ExpectRoundTrip(random, "random");
    ExpectRoundTrip(zeroHeavy, "zero heavy");
    ExpectRoundTrip(patterns, "0,0,x patterns");
    ExpectRoundTrip(longRuns, "long runs");
    ExpectRoundTrip(runAtEnd, "run to the very end");
    // Two bytes for each of 2 literal words and two runs of 4 words, 20 bytes in all: 65535 + 4465
    // = 70000. Round trips alone would also pass for an encoder that copied everything.
    EXPECT_LE(EncodeWordRle(ToBytes(runAtEnd)).size(), 2u * (2 + 4 + 4));
}

// ---------------------------------------------------------------- BMP

// Lays out a BMP file field by field. `values` holds what each pixel stores
// (a palette index, 0xRRGGBB for 24 bits, the raw word otherwise), top row
// first; rows go into the file bottom-up unless height is negative.
struct BmpBuilder {
    // The defaults describe a 1 x 1 picture of 24 bits with a 40-byte info header, so a case names
    // only what it changes. `values` has no usable default: build() reads width times the absolute
    // height entries from it without checking.
    int bits = 24;
    int width = 1;
    int height = 1;
    uint32_t compression = 0;
    // 12 selects the old core header with 16-bit width and height and 3-byte palette entries. Any
    // other size is laid out like the 40-byte header, with zeros after the fields that are set.
    uint32_t infoSize = 40;
    std::vector<uint32_t> palette = {};  // 0xRRGGBB
    std::vector<uint32_t> masks = {};    // after a 40-byte header, else inside it
    std::vector<uint32_t> values = {};

    // Works out all sizes first, allocates the file zeroed, then fills headers, masks, palette and
    // pixels at the computed offsets. The zeros matter: row padding, reserved fields and the
    // fourth palette byte are not written, and put() ORs pixels of less than a byte into place.
    std::vector<uint8_t> build() const {
        const bool core = infoSize == 12;
        const size_t rows = size_t(std::abs(height));
        // Rounds the row's bits up to whole 32-bit units and returns bytes. Nine pixels of 1 bit
        // give (9 + 31) / 32 * 4 = 4, and three pixels of 24 bits give (72 + 31) / 32 * 4 = 12.
        const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
        // Masks add to the file's length only behind a 40-byte header. A 124-byte header already
        // has room for them, and counting them again would shift the palette and the pixel offset.
        const size_t maskBytes = infoSize == 40 ? masks.size() * 4 : 0;
        const size_t entry = core ? 3 : 4;
        const size_t offBits = 14 + infoSize + maskBytes + palette.size() * entry;
        std::vector<uint8_t> f(offBits + stride * rows, 0);
        f[0] = 'B';
        f[1] = 'M';
        StoreU32(&f[2], uint32_t(f.size()));
        StoreU32(&f[10], uint32_t(offBits));
        uint8_t* h = &f[14];
        StoreU32(h, infoSize);
        if (core) {
            StoreU16(h + 4, uint16_t(width));
            StoreU16(h + 6, uint16_t(height));
            StoreU16(h + 8, 1);
            StoreU16(h + 10, uint16_t(bits));
        } else {
            StoreU32(h + 4, uint32_t(width));
            StoreU32(h + 8, uint32_t(height));
            StoreU16(h + 12, 1);
            StoreU16(h + 14, uint16_t(bits));
            StoreU32(h + 16, compression);
            // The number of palette colours, at file offset 46. It lets a case supply fewer
            // entries than the bit depth can address; the header test later overwrites this same
            // field with counts that are too large.
            StoreU32(h + 32, bits <= 8 ? uint32_t(palette.size()) : 0);
        }
        // Masks follow a 40-byte header and sit at the same place inside larger ones.
        for (size_t i = 0; i < masks.size(); ++i) StoreU32(&f[14 + 40 + 4 * i], masks[i]);
        uint8_t* pal = &f[14 + infoSize + maskBytes];
        for (size_t i = 0; i < palette.size(); ++i) {
            // Palette entries are stored blue, green, red, so the low byte of 0xRRGGBB goes first.
            pal[entry * i] = uint8_t(palette[i]);
            pal[entry * i + 1] = uint8_t(palette[i] >> 8);
            pal[entry * i + 2] = uint8_t(palette[i] >> 16);
        }
        for (size_t y = 0; y < rows; ++y) {
            // `y` counts from the top. With a positive height the rows are turned over: in a
            // picture of two rows, y = 0 lands in file row 1. A negative height keeps the order.
            uint8_t* row = &f[offBits + (height < 0 ? y : rows - 1 - y) * stride];
            for (size_t x = 0; x < size_t(width); ++x) put(row, x, values[y * width + x]);
        }
        return f;
    }

    // Writes one pixel into a row that starts out zeroed. Below 8 bits the leftmost pixel takes
    // the highest bits: at 4 bits x = 0 goes into the upper half of byte 0 and x = 1 into the
    // lower half. A value wider than the depth would spill into its neighbours, so palette indexes
    // have to fit.
    void put(uint8_t* row, size_t x, uint32_t v) const {
        switch (bits) {
        case 1: row[x / 8] |= uint8_t(v << (7 - x % 8)); break;
        case 4: row[x / 2] |= uint8_t(x % 2 ? v : v << 4); break;
        case 8: row[x] = uint8_t(v); break;
        case 16: StoreU16(row + 2 * x, uint16_t(v)); break;
        case 24:
            row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8);
            row[3 * x + 2] = uint8_t(v >> 16);
            break;
        default: StoreU32(row + 4 * x, v); break;
        }
    }
};

TEST(Bmp, LoadsEveryPixelFormat) {
    const std::vector<uint32_t> pal16 = {0x000000, 0x800000, 0x008000, 0x808000,
                                         0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                         0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                         0x0000FF, 0xFF00FF, 0x00FFFF, 0x123456};
    std::vector<uint32_t> pal256(256);
    // Gives 256 different colours, because the low byte is 3 * i modulo 256 and does not repeat.
    // The mask drops a carry out of 24 bits: entry 255 is 0x010100FD before it and 0x0100FD after.
    for (uint32_t i = 0; i < 256; ++i) pal256[i] = i * 0x010203u & 0xFFFFFF;
    // The loader is expected to return pixels with 0xFF in the top byte whatever the source depth,
    // so expected colours can be written as plain 0xRRGGBB.
    auto opaque = [](std::vector<uint32_t> v) {
        for (auto& p : v) p |= 0xFF000000u;
        return v;
    };
    struct Case {
        const char* name;
        BmpBuilder bmp;
        std::vector<uint32_t> expect;  // top row first
    };
    // Channels narrower than 8 bits widen by repeating their top bits. In 5-5-5, 0x4210 has 16 in
    // each channel, and 16 * 8 + 16 / 4 = 132 gives 0x84. In 5-6-5, 0x0020 is green 1 and becomes
    // 4. In 4-4-4, 0x0123 becomes 0x112233, and the top four bits of 0xF0F0 lie outside the masks
    // and are ignored.
    const Case cases[] = {
        {"1-bit palette",
         {.bits = 1, .width = 9, .height = 2, .palette = {0x102030, 0xA0B0C0},
          .values = {1, 0, 1, 1, 0, 0, 0, 1, 1, /**/ 0, 1, 0, 0, 1, 1, 1, 0, 0}},
         opaque({0xA0B0C0, 0x102030, 0xA0B0C0, 0xA0B0C0, 0x102030, 0x102030, 0x102030,
                 0xA0B0C0, 0xA0B0C0, 0x102030, 0xA0B0C0, 0x102030, 0x102030, 0xA0B0C0,
                 0xA0B0C0, 0xA0B0C0, 0x102030, 0x102030})},
        {"4-bit palette",
         {.bits = 4, .width = 3, .height = 2, .palette = pal16, .values = {15, 0, 9, 1, 14, 7}},
         opaque({0x123456, 0x000000, 0xFF0000, 0x800000, 0x00FFFF, 0xC0C0C0})},
        {"8-bit palette, top-down",
         {.bits = 8, .width = 2, .height = -2, .palette = pal256, .values = {255, 1, 128, 0}},
         opaque({pal256[255], pal256[1], pal256[128], pal256[0]})},
        {"index past a short palette is black",
         {.bits = 8, .width = 2, .height = 1, .palette = {0xFFFFFF}, .values = {0, 5}},
         opaque({0xFFFFFF, 0})},
        {"24-bit",
         {.bits = 24, .width = 3, .height = 2,
          .values = {0x010203, 0xFFFFFF, 0x800000, 0x00FF00, 0x0000FF, 0}},
         opaque({0x010203, 0xFFFFFF, 0x800000, 0x00FF00, 0x0000FF, 0})},
        {"24-bit top-down",
         {.bits = 24, .width = 1, .height = -2, .values = {0xABCDEF, 0x123456}},
         opaque({0xABCDEF, 0x123456})},
        {"32-bit ignores its fourth byte",
         {.bits = 32, .width = 2, .height = 1, .values = {0x00112233, 0x7F445566}},
         opaque({0x112233, 0x445566})},
        {"32-bit bit fields",
         {.bits = 32, .width = 2, .height = 1, .compression = 3,
          .masks = {0x0000FF00, 0x00FF0000, 0xFF000000}, .values = {0x33221100, 0xCCBBAA00}},
         opaque({0x112233, 0xAABBCC})},
        {"16-bit plain is 5-5-5",
         {.bits = 16, .width = 5, .height = 1, .values = {0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x4210}},
         opaque({0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x848484})},
        {"16-bit 5-6-5 top-down",
         {.bits = 16, .width = 3, .height = -1, .compression = 3,
          .masks = {0xF800, 0x07E0, 0x001F}, .values = {0xF800, 0x0020, 0xFFFF}},
         opaque({0xFF0000, 0x000400, 0xFFFFFF})},
        {"16-bit 4-4-4 bit fields",
         {.bits = 16, .width = 2, .height = 1, .compression = 3,
          .masks = {0x0F00, 0x00F0, 0x000F}, .values = {0x0123, 0xF0F0}},
         opaque({0x112233, 0x00FF00})},
        {"124-byte header with masks inside",
         {.bits = 16, .width = 1, .height = 2, .compression = 3, .infoSize = 124,
          .masks = {0xF800, 0x07E0, 0x001F}, .values = {0x001F, 0xF81F}},
         opaque({0x0000FF, 0xFF00FF})},
        {"core header, 3-byte palette",
         {.bits = 8, .width = 2, .height = 2, .infoSize = 12,
          .palette = std::vector<uint32_t>(pal256.begin(), pal256.end()), .values = {1, 2, 3, 4}},
         opaque({pal256[1], pal256[2], pal256[3], pal256[4]})},
    };
    for (const Case& c : cases) {
        Bitmap out;
        // An empty string means success; anything else is the reason for the refusal. The ASSERT
        // stops the test at the first bad case, since the comparisons below would have no picture
        // to look at.
        ASSERT_EQ(LoadBmp(c.bmp.build(), out), "") << c.name;
        EXPECT_EQ(out.width, c.bmp.width) << c.name;
        EXPECT_EQ(out.height, std::abs(c.bmp.height)) << c.name;
        EXPECT_EQ(out.pixels, c.expect) << c.name;
    }
}

TEST(Bmp, WidensEvery565Value) {
    std::vector<uint16_t> all(65536);
    for (size_t v = 0; v < all.size(); ++v) all[v] = uint16_t(v);
    std::vector<uint32_t> out(all.size() + 1, kSentinel);
    // Starts at word 1 and converts 65535 words, so a converter working in batches must also
    // handle a remainder and a source that begins 2 bytes into the buffer. `out` has room to
    // spare, and the entry just past the count must keep its sentinel.
    pixels::Convert565(AsBytes(all).data() + 2, out.data(), all.size() - 1);  // odd length
    for (size_t v = 1; v < all.size(); ++v) ASSERT_EQ(out[v - 1], From565(uint16_t(v))) << v;
    EXPECT_EQ(out[all.size() - 1], kSentinel);
    EXPECT_EQ(From565(0xFFFF), 0xFFFFFFFFu);
    // Shows that green is widened differently: 0x8410 has red and blue at 16 of 31, which give
    // 0x84, and green at 32 of 63, which gives 128 + 2 = 0x82.
    EXPECT_EQ(From565(0x8410), 0xFF848284u);
}

// Screen-like pictures whose colours survive 5-6-5: flat areas, a few runs of
// black, and noise.
Bitmap ScreenPicture(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Blocks 7 pixels wide and 5 high in two flat colours give the encoder runs to find.
            // Noise then replaces about one pixel in four, and black about one in nine, which puts
            // zero words among the literals.
            uint32_t c = (x / 7 + y / 5) % 3 == 0 ? 0xFFFFFFFFu : 0xFF336699u;
            if (rng() % 4 == 0) c = rng();
            if (rng() % 9 == 0) c = 0;
            // Passing each colour through 5-6-5 and back first means that a later conversion loses
            // nothing, so tests can compare pixels exactly. It also sets the top byte to 0xFF,
            // even where `c` was set to 0.
            b.at(x, y) = From565(To565(c));
        }
    return b;
}

TEST(Bmp, Encode565RoundTrips) {
    for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {3, 2}, {17, 9}, {64, 1}}) {
        const Bitmap src = ScreenPicture(w, h, uint32_t(w * 100 + h));
        const std::vector<uint8_t> file = EncodeBmp565(src);
        // Rows of 2 bytes a pixel, padded to 4 bytes. Only odd widths need padding: 17 pixels take
        // 34 bytes and are stored in 36.
        const size_t stride = (size_t(w) * 2 + 3) / 4 * 4;
        // The 66 bytes in front of the pixels are the 14-byte file header, the 40-byte info header
        // and three masks of 4 bytes.
        ASSERT_EQ(file.size(), 66 + stride * h);
        // Pins the header fields one by one: file size at 2, pixel offset at 10, header size at
        // 14, height at 22, bit depth at 28, compression 3 for bit fields at 30, image bytes at 34
        // and the masks from 54. The fused decoder is expected to settle files of this layout, so
        // a changed field here affects more than the encoder.
        EXPECT_EQ(LoadU32(&file[2]), file.size());
        EXPECT_EQ(LoadU32(&file[10]), 66u);
        EXPECT_EQ(LoadU32(&file[14]), 40u);
        EXPECT_EQ(LoadI32(&file[22]), h);  // bottom-up
        EXPECT_EQ(LoadU16(&file[28]), 16);
        EXPECT_EQ(LoadU32(&file[30]), 3u);
        EXPECT_EQ(LoadU32(&file[34]), stride * h);
        EXPECT_EQ(LoadU32(&file[54]), 0xF800u);
        EXPECT_EQ(LoadU32(&file[58]), 0x07E0u);
        EXPECT_EQ(LoadU32(&file[62]), 0x001Fu);
        if (w % 2) {
            EXPECT_EQ(LoadU16(&file[66 + 2 * w]), 0);  // row padding
        }
        Bitmap out;
        ASSERT_EQ(LoadBmp(file, out), "");
        EXPECT_EQ(out.pixels, src.pixels) << w << "x" << h;
    }
}

TEST(Bmp, RefusesLyingHeaders) {
    // Both bases are valid files, so each case is refused for its one edit alone. The cases hold
    // references to them, and they have to stay alive as long as the table does.
    const BmpBuilder palette8{.bits = 8, .width = 3, .height = 2, .palette = {1, 2, 3},
                              .values = {0, 1, 2, 2, 1, 0}};
    const BmpBuilder rgb24{.bits = 24, .width = 3, .height = 2, .values = {1, 2, 3, 4, 5, 6}};
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    auto put32 = [](size_t at, uint32_t v) -> Edit {
        return [=](std::vector<uint8_t>& f) { StoreU32(&f[at], v); };
    };
    auto put16 = [](size_t at, uint16_t v) -> Edit {
        return [=](std::vector<uint8_t>& f) { StoreU16(&f[at], v); };
    };
    auto cut = [](size_t n) -> Edit {
        return [=](std::vector<uint8_t>& f) { f.erase(f.end() - n, f.end()); };
    };
    struct Case {
        const char* name;
        const BmpBuilder& base;
        Edit edit;
    };
    // The offsets are those of a file with a 40-byte header: 10 pixel offset, 14 header size, 18
    // width, 22 height, 28 bit depth, 30 compression, 46 palette count. cut(6) matters in its
    // amount: a 24-bit row of 3 pixels is 9 bytes plus 3 of padding, so 6 bytes less also takes a
    // pixel. Height 0x80000000 is special because its absolute value does not fit in an int.
    const Case cases[] = {
        {"no signature", rgb24, [](auto& f) { f[0] = 'X'; }},
        {"shorter than a header", rgb24, [](auto& f) { f.resize(16); }},
        {"pixel offset past the end", rgb24, put32(10, 1000)},
        {"pixel offset inside the headers", rgb24, put32(10, 20)},
        {"pixel data short", rgb24, cut(6)},
        {"width 0", rgb24, put32(18, 0)},
        {"height 0", rgb24, put32(22, 0)},
        {"huge width", rgb24, put32(18, 100000)},
        {"most negative height", rgb24, put32(22, 0x80000000u)},
        {"bit count 7", rgb24, put16(28, 7)},
        {"RLE8", palette8, put32(30, 1)},
        {"bit fields on 24 bits", rgb24, put32(30, 3)},
        {"palette beyond 8 bits", palette8, put32(46, 257)},
        {"palette beyond the file", palette8, put32(46, 200)},
        {"info header size 64", rgb24, put32(14, 64)},
        {"info header past the end", rgb24, [](auto& f) { f.resize(40); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = c.base.build();
        c.edit(file);
        // The 1 x 1 sentinel picture shows that a refusal leaves the caller's bitmap as it was, in
        // size as well as in content.
        Bitmap out(1, 1, kSentinel);
        EXPECT_NE(LoadBmp(file, out), "") << c.name;
        EXPECT_EQ(out.pixels, std::vector<uint32_t>{kSentinel}) << c.name;
    }

    // A channel mask must be one unbroken group of bits. 0xF0F0 has a gap in the middle, so its
    // bits cannot be brought together by a shift.
    BmpBuilder split{.bits = 16, .width = 1, .height = 1, .compression = 3,
                     .masks = {0xF0F0, 0x0F00, 0x000F}, .values = {0}};
    Bitmap out;
    EXPECT_NE(LoadBmp(split.build(), out), "") << "mask in two pieces";
    // Only the first mask changes: 0xF0000 is a single group again but lies above bit 15, where a
    // 16-bit pixel has nothing.
    split.masks = {0xF0000, 0x0F00, 0x000F};
    EXPECT_NE(LoadBmp(split.build(), out), "") << "mask outside 16 bits";
}

TEST(Bmp, AcceptsAFinalRowWithoutItsPadding) {
    // One 24-bit pixel a row: 3 bytes and 1 byte of padding. Only the padding
    // of the last row is missing, so no pixel is.
    std::vector<uint8_t> file =
        BmpBuilder{.bits = 24, .width = 1, .height = 2, .values = {0x0A0B0C, 0x010203}}.build();
    file.pop_back();
    Bitmap out;
    ASSERT_EQ(LoadBmp(file, out), "");
    EXPECT_EQ(out.pixels, (std::vector<uint32_t>{0xFF0A0B0C, 0xFF010203}));
    // Rows are stored bottom-up, so the end of the file belongs to the top row. After the padding
    // byte, the next one to go is the red byte 0x0A of the top pixel, and now the file has to be
    // refused.
    file.pop_back();
    EXPECT_NE(LoadBmp(file, out), "");
}

// What an RLE-coded BMP decodes to, as the record reader sees it.
struct Outcome {
    // There are three possible results: overflow, where nothing else is filled in; painted, with
    // pixels and size; or neither, where the words decoded but the BMP loader refused them. The
    // defaulted comparison covers all fields, so one EXPECT_EQ compares two paths completely.
    bool overflow = false;
    bool painted = false;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    bool operator==(const Outcome&) const = default;
};

// The reference answer, in two separate steps: expand all words within the limit, then load the
// result as a BMP. Overflow is decided before the header is looked at, so too much data wins over
// a bad header, and the fused path has to report it in the same order.
Outcome GeneralPath(std::span<const uint8_t> rle, size_t limit) {
    Outcome o;
    std::vector<uint16_t> words;
    if (!DecodeWordRle(rle, limit, words)) {
        o.overflow = true;
        return o;
    }
    Bitmap b;
    o.painted = LoadBmp(AsBytes(words), b).empty();
    o.pixels = b.pixels, o.width = b.width, o.height = b.height;
    return o;
}

// The fused path, falling back as the record reader does; counts its own hits.
Outcome FusedPath(std::span<const uint8_t> rle, size_t limit, int& settled) {
    Bitmap b(1, 1, kSentinel);
    bool overflow = false;
    // A false result means the fused decoder declines to answer, not that the data is bad. It must
    // not have touched the bitmap by then, since the general path starts over from the same coded
    // bytes.
    if (!DecodeRleBmp565Into(rle, limit, b, &overflow)) {
        EXPECT_EQ(b.pixels, std::vector<uint32_t>{kSentinel});
        return GeneralPath(rle, limit);
    }
    // Counts the answers given without the fallback, overflow included, so that the test can tell
    // whether the fused path did any work of its own.
    ++settled;
    Outcome o;
    o.overflow = overflow;
    if (overflow) {
        EXPECT_EQ(b.pixels, std::vector<uint32_t>{kSentinel});
        return o;
    }
    o.painted = true;
    o.pixels = b.pixels, o.width = b.width, o.height = b.height;
    return o;
}

TEST(Bmp, FusedPathEqualsTheGeneralPath) {
    int settled = 0;
    // Calls the fused path with the shared counter. Where that path declines, both sides come from
    // GeneralPath and agree trivially, which is why the counter is checked at the end.
    auto compare = [&](std::span<const uint8_t> rle, size_t limit, const std::string& what) {
        EXPECT_EQ(FusedPath(rle, limit, settled), GeneralPath(rle, limit)) << what;
    };
    // Sizes up to rows of many batches and a row as wide as a picture may be.
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {40, 30}, {151, 61}, {300, 120}, {16384, 2}}) {
        const Bitmap src = ScreenPicture(w, h, uint32_t(w + h));
        const std::vector<uint8_t> rle = EncodeWordRle(EncodeBmp565(src));
        const size_t limit = RleOutputLimitWords(w, h);
        const std::string name = std::to_string(w) + "x" + std::to_string(h);
        Bitmap fused;
        bool overflow = true;
        ASSERT_TRUE(DecodeRleBmp565Into(rle, limit, fused, &overflow)) << name;
        EXPECT_FALSE(overflow);
        EXPECT_EQ(fused.pixels, src.pixels) << name;

        // The size of the whole BMP in words; for 3 x 2 it is (66 + 8 * 2) / 2 = 41. Exactly this
        // limit must pass and one less must overflow. The limits 33 and 34 stop at the end of the
        // 66-byte header and one word into the pixels, and 10 stops inside the header.
        const size_t exact = (66 + (size_t(w) * 2 + 3) / 4 * 4 * h) / 2;
        for (size_t lim : {exact, exact - 1, size_t(34), size_t(33), size_t(10), size_t(0)})
            compare(rle, lim, name + " limit " + std::to_string(lim));
        // The step grows with the position, so cuts fall at each byte near the start, where the
        // header is, and get sparser through the pixel data.
        for (size_t keep = 0; keep <= rle.size(); keep += 1 + keep / 8)
            compare(std::span(rle).first(keep), limit, name + " cut to " + std::to_string(keep));
        if (w % 2) {  // the last row's padding word missing, and one pixel more
            std::vector<uint8_t> bmp = EncodeBmp565(src);
            for (int k = 0; k < 2; ++k) {
                // Each round takes one more word off the end. For an odd width the first is only
                // padding, so the fused path still settles and paints. The second is the last
                // pixel of the top row, which is stored last: the fused path then declines, and
                // the general path refuses the file.
                bmp.resize(bmp.size() - 2);
                const std::vector<uint8_t> shortRle = EncodeWordRle(bmp);
                const int before = settled;
                const Outcome fast = FusedPath(shortRle, limit, settled);
                EXPECT_EQ(settled - before, k == 0 ? 1 : 0) << name;  // no pixel lost yet
                EXPECT_EQ(fast.painted, k == 0) << name;
                EXPECT_EQ(fast, GeneralPath(shortRle, limit)) << name << " short by " << k + 1;
            }
        }
    }
    // Not the standard header: left to the general path.
    const std::vector<uint8_t> rgb =
        EncodeWordRle(BmpBuilder{.bits = 24, .width = 2, .height = 2, .values = {1, 2, 3, 4}}
                          .build());
    Bitmap b;
    bool overflow = false;
    // A 24-bit file is valid but not of the layout that the fused decoder takes. It has to decline
    // rather than report a failure, so that the general path can still load the picture.
    EXPECT_FALSE(DecodeRleBmp565Into(rgb, kNoLimit, b, &overflow));
    compare(rgb, kNoLimit, "24-bit BMP");
    std::mt19937 rng(3);
    for (int k = 0; k < 50; ++k) {
        std::vector<uint8_t> junk = EncodeWordRle(EncodeBmp565(ScreenPicture(5, 4, k)));
        // Up to three bytes are replaced, wherever they fall: in the header, a count or a pixel.
        // The test does not say what the result should be, only that both paths reach the same
        // one. The fixed seeds make a failure repeatable.
        for (int e = 0; e < 3; ++e) junk[rng() % junk.size()] = uint8_t(rng());
        compare(junk, RleOutputLimitWords(5, 4), "damaged " + std::to_string(k));
    }
    // The fast path itself settled at least the six limits of each picture.
    EXPECT_GE(settled, 6 * 6);

    // DecodeRleBmp accepts what the fused decoder has just declined, which shows that the general
    // loading is reachable through it.
    std::string reason = DecodeRleBmp(rgb, kNoLimit, b, &overflow);
    EXPECT_EQ(reason, "");
    EXPECT_EQ(b.width, 2);
    // A 9 x 9 picture takes (66 + 20 * 9) / 2 = 123 words, far over the limit of 20. The caller
    // must get both the reason and the overflow flag.
    reason = DecodeRleBmp(EncodeWordRle(EncodeBmp565(Bitmap(9, 9))), 20, b, &overflow);
    EXPECT_NE(reason, "");
    EXPECT_TRUE(overflow);
}

TEST(Bmp, SizeIsReadFromTheStartOfTheRleData) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"5-6-5, 1 x 1", EncodeBmp565(Bitmap(1, 1))},
        {"5-6-5, 17 x 9", EncodeBmp565(ScreenPicture(17, 9, 1))},
        {"5-6-5, as wide as allowed", EncodeBmp565(Bitmap(16384, 2))},
        {"24-bit, top-down", BmpBuilder{.bits = 24, .width = 3, .height = -2, .values = {1, 2, 3, 4, 5, 6}}.build()},
        {"1-bit, 12-byte header", BmpBuilder{.bits = 1, .width = 2, .height = 2, .infoSize = 12,
                                             .palette = {0x102030, 0x405060}, .values = {0, 1, 1, 0}}.build()},
        {"32-bit, 124-byte header", BmpBuilder{.bits = 32, .width = 1, .height = 3, .infoSize = 124,
                                               .values = {7, 8, 9}}.build()},
    };
    for (const Case& c : cases) {
        Bitmap loaded;
        ASSERT_EQ(LoadBmp(c.file, loaded), "") << c.name;
        // As the writers code it, and with the header words as runs of one
        // word each (four coded words per word): the longest way to spell it.
        const std::vector<uint8_t> plain = EncodeWordRle(c.file);
        // The first word stays literal, because a run cannot start at word 0. The other twelve
        // each become 0, 0, 1, value, so 13 header words cost 49 coded ones. 26 bytes are enough
        // to hold the height in either layout: it ends at byte 22 with a 12-byte header and at
        // byte 26 with a larger one.
        std::vector<uint16_t> spelled = {LoadU16(&c.file[0])};
        for (size_t i = 1; i < 13; ++i)
            spelled.insert(spelled.end(), {0, 0, 1, LoadU16(&c.file[2 * i])});
        const std::vector<uint8_t> rest =
            EncodeWordRle(std::span(c.file).subspan(26));  // its first word is literal
        std::vector<uint8_t> longest = ToBytes(spelled);
        longest.insert(longest.end(), rest.begin(), rest.end());
        std::vector<uint16_t> words;
        // The first word of `rest` was word 0 when it was encoded, but in the joined data it
        // stands behind the header, where a run may start. This check confirms that the joined
        // coding still expands to the same file.
        ASSERT_TRUE(DecodeWordRle(longest, kNoLimit, words));
        ASSERT_EQ(ToBytes(words), c.file) << c.name;

        // Both spellings give the same size, so the reader has to look far enough into the coded
        // data for the longest form and must not assume that the header words are literals.
        for (const auto& rle : {plain, longest}) {
            int w = 0, h = 0;
            EXPECT_TRUE(RleBmpSize(rle, w, h)) << c.name;
            EXPECT_EQ(w, loaded.width) << c.name;
            EXPECT_EQ(h, loaded.height) << c.name;
        }
    }
    int w = 0, h = 0;
    const std::vector<uint8_t> tiny = EncodeWordRle(EncodeBmp565(Bitmap(3, 3)));
    EXPECT_FALSE(RleBmpSize(std::span(tiny).first(24), w, h)) << "cut before the height";
    EXPECT_FALSE(RleBmpSize(EncodeWordRle(ToBytes({0x1234, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})), w, h))
        << "no BM";
    // The file itself is well formed. Only its width of 20000 is wrong, being over the 16384 that
    // the widest accepted case above uses.
    const std::vector<uint8_t> huge =
        BmpBuilder{.bits = 8, .width = 20000, .height = 1, .values = std::vector<uint32_t>(20000, 0)}.build();
    EXPECT_FALSE(RleBmpSize(EncodeWordRle(huge), w, h)) << "too wide";
}

// Keeps what DecodeRleBmp565Rows hands over, widened to pixels.
struct KeptRows final : Bmp565Rows {
    // Must be set before decoding starts, because calling an empty std::function throws.
    std::function<bool(int)> want;
    // -1 marks that size() has not been called. A row that arrived before the size would store
    // nothing, as the loop over `width` would not run, and would then be missing from `rows`.
    int width = -1, height = -1;
    // Keyed by the row number counted from the top, so the comparison does not depend on the order
    // in which the decoder hands rows over. The files store them bottom-up.
    std::map<int, std::vector<uint32_t>> rows;

    void size(int w, int h) override { width = w, height = h; }
    bool wanted(int y) override { return want(y); }
    void row(int y, const uint16_t* words) override {
        // Checks the decoder's side of the contract at each call: only rows that wanted() agreed
        // to, and no row twice. The words are widened and stored at once, so nothing here relies
        // on the pointer after the call returns.
        EXPECT_TRUE(want(y)) << y;
        EXPECT_EQ(rows.count(y), 0u) << y;
        for (int x = 0; x < width; ++x) rows[y].push_back(From565(words[x]));
    }
};

TEST(Bmp, RowsAreHandedOverAsTheyWereDrawn) {
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {40, 30}, {151, 61}}) {
        const Bitmap src = ScreenPicture(w, h, uint32_t(w * h));
        const std::vector<uint8_t> rle = EncodeWordRle(EncodeBmp565(src));
        const size_t limit = RleOutputLimitWords(w, h);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        // The predicates give the same answer whenever they are asked, so the test may call them
        // again to work out which rows to expect. Skipped rows still have to be decoded past
        // correctly, or the next wanted one would hold shifted pixels.
        const std::pair<const char*, std::function<bool(int)>> patterns[] = {
            {"every row", [](int) { return true; }},
            {"no row", [](int) { return false; }},
            {"every third row", [](int y) { return y % 3 == 1; }},
            {"the top row", [](int y) { return y == 0; }},
            {"the bottom row", [h = h](int y) { return y == h - 1; }},
        };
        for (const auto& [name, want] : patterns) {
            KeptRows kept;
            kept.want = want;
            bool overflow = true;
            ASSERT_TRUE(DecodeRleBmp565Rows(rle, limit, kept, &overflow)) << size << " " << name;
            EXPECT_FALSE(overflow);
            EXPECT_EQ(kept.width, w);
            EXPECT_EQ(kept.height, h);
            for (int y = 0; y < h; ++y) {
                // Checks both directions: a wanted row must be there, and an unwanted one must not
                // have been delivered.
                ASSERT_EQ(kept.rows.count(y), want(y) ? 1u : 0u) << size << " " << name << " row " << y;
                if (want(y)) {
                    EXPECT_TRUE(std::equal(kept.rows[y].begin(), kept.rows[y].end(), src.row(y)))
                        << size << " " << name << " row " << y;
                }
            }
        }
        // Limits, data cut short and damage settle as in the fused decoder.
        auto same = [&](std::span<const uint8_t> data, size_t lim, const std::string& what) {
            // Runs both decoders on the same data and compares in stages: first whether they
            // settle, then whether they overflow, then the pixels. It stops where there is no
            // whole picture to compare, so rows handed over before an overflow was found are not
            // judged.
            KeptRows kept;
            kept.want = [](int) { return true; };
            Bitmap whole;
            bool rowsOver = false, wholeOver = false;
            const bool rowsSettled = DecodeRleBmp565Rows(data, lim, kept, &rowsOver);
            const bool wholeSettled = DecodeRleBmp565Into(data, lim, whole, &wholeOver);
            EXPECT_EQ(rowsSettled, wholeSettled) << what;
            if (!rowsSettled || !wholeSettled) return;
            EXPECT_EQ(rowsOver, wholeOver) << what;
            if (rowsOver || wholeOver) return;
            ASSERT_EQ(int(kept.rows.size()), whole.height) << what;
            for (int y = 0; y < whole.height; ++y)
                EXPECT_TRUE(std::equal(kept.rows[y].begin(), kept.rows[y].end(), whole.row(y))) << what;
        };
        const size_t exact = (66 + (size_t(w) * 2 + 3) / 4 * 4 * h) / 2;
        for (size_t lim : {exact, exact - 1, size_t(34), size_t(0)})
            same(rle, lim, size + " limit " + std::to_string(lim));
        // Coarser steps than in the fused test, as each cut here runs two decoders: single bytes
        // up to 4, then growing by about a quarter.
        for (size_t keep = 0; keep <= rle.size(); keep += 1 + keep / 4)
            same(std::span(rle).first(keep), limit, size + " cut to " + std::to_string(keep));
        std::mt19937 rng(w);
        for (int k = 0; k < 20; ++k) {
            std::vector<uint8_t> junk = rle;
            for (int e = 0; e < 3; ++e) junk[rng() % junk.size()] = uint8_t(rng());
            same(junk, limit, size + " damaged " + std::to_string(k));
        }
    }
    // Not the writers' layout: nothing is handed over.
    KeptRows kept;
    kept.want = [](int) { return true; };
    bool overflow = false;
    EXPECT_FALSE(DecodeRleBmp565Rows(
        EncodeWordRle(BmpBuilder{.bits = 24, .width = 2, .height = 2, .values = {1, 2, 3, 4}}.build()),
        kNoLimit, kept, &overflow));
    // Declining has to come before the first row is handed over. A receiver that draws rows as
    // they arrive could not take them back before the general path starts.
    EXPECT_TRUE(kept.rows.empty());
}

// ---------------------------------------------------------------- ICO

CursorIcon PatternIcon(int w, int h, bool alpha) {
    // The six colours are all among the sixteen of the VGA palette, so a 4-bit icon can hold them
    // without loss and the test can compare colours exactly.
    const uint32_t vga[] = {0x000000, 0x800000, 0x00FF00, 0xFFFFFF, 0x0000FF, 0xC0C0C0};
    CursorIcon icon;
    icon.width = w, icon.height = h, icon.hasAlpha = alpha;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With alpha on, the values run through many levels including 0 at the top-left pixel.
            // Otherwise the pixel is fully opaque in this picture, and only the mask says what
            // shows through.
            const uint32_t a = alpha ? uint32_t((x * 37 + y * 11) % 256) << 24 : 0xFF000000u;
            icon.color.push_back(a | vga[(x + 2 * y) % 6]);
            icon.mask.push_back((x * y) % 3 == 0 ? 0xFFFFFFFFu : 0);
        }
    return icon;
}

TEST(Ico, EncodedIconsLoadBack) {
    const CursorIcon four = PatternIcon(32, 32, false);
    const std::vector<uint8_t> file4 = EncodeIco4(four);
    // 22 bytes of directory, 40 of header, 64 of palette, 32 rows of 16 bytes of colour and 32
    // rows of 4 bytes of mask make 766.
    ASSERT_EQ(file4.size(), 766u);
    CursorIcon out;
    ASSERT_EQ(LoadIco(file4, out), "");
    EXPECT_EQ(out.width, 32);
    EXPECT_EQ(out.height, 32);
    EXPECT_FALSE(out.hasAlpha);
    EXPECT_EQ(out.color, four.color);
    EXPECT_EQ(out.mask, four.mask);

    const CursorIcon alpha = PatternIcon(24, 20, true);
    ASSERT_EQ(LoadIco(EncodeIco32(alpha), out), "");
    EXPECT_TRUE(out.hasAlpha);
    EXPECT_EQ(out.color, alpha.color);
    EXPECT_EQ(out.mask, alpha.mask);

    // A 32-bit icon with no alpha at all draws through its mask, and may lack one.
    const CursorIcon plain = PatternIcon(3, 2, false);
    std::vector<uint8_t> file32 = EncodeIco32(plain);
    ASSERT_EQ(LoadIco(file32, out), "");
    EXPECT_FALSE(out.hasAlpha);
    EXPECT_EQ(out.color, plain.color);
    // Each mask row is one bit a pixel padded to 4 bytes, so the two rows of the 3 x 2 icon take
    // the last 8 bytes.
    file32.resize(file32.size() - 8);  // drop the mask rows
    // The image size in the directory entry has to shrink along with the file, or the icon would
    // be refused as running past the end. Without mask rows the mask reads as all zero, which
    // means opaque.
    StoreU32(&file32[6 + 8], uint32_t(file32.size() - 22));
    ASSERT_EQ(LoadIco(file32, out), "");
    EXPECT_EQ(out.mask, std::vector<uint32_t>(6, 0));
}

TEST(Ico, FourBitColoursGoToTheNearestVgaEntry) {
    CursorIcon icon;
    icon.width = 3, icon.height = 1;
    // None of these is in the palette. 0xB0B0B0 is 16 a channel away from 0xC0C0C0 but 48 from
    // 0x808080, and 0xF0F0F0 is 15 away from white but 48 from 0xC0C0C0.
    icon.color = {0xFF7F0101, 0xFFB0B0B0, 0xFFF0F0F0};
    icon.mask = {0, 0, 0};
    CursorIcon out;
    ASSERT_EQ(LoadIco(EncodeIco4(icon), out), "");
    EXPECT_EQ(out.color[0], 0xFF800000u);
    EXPECT_EQ(out.color[1], 0xFFC0C0C0u);
    EXPECT_EQ(out.color[2], 0xFFFFFFFFu);
    EXPECT_EQ(out.mask[3], 0xFFFFFFFFu);  // padding beyond the 3 x 1 icon is transparent
    EXPECT_EQ(out.color[3], 0xFF000000u);
}

// Builds a 2 x 2 icon of the given depth (pixels top row first, each a
// palette index or 0xRRGGBB) with mask bits for the first column.
std::vector<uint8_t> SmallIcon(int bits, const std::vector<uint32_t>& palette,
                               const std::vector<uint32_t>& values) {
    // Lets the BMP builder lay out header, palette and bottom-up colour rows. An icon image is the
    // same without the 14-byte file header, with its height doubled and mask rows added.
    BmpBuilder colour{.bits = bits, .width = 2, .height = 2, .palette = palette, .values = values};
    const std::vector<uint8_t> bmp = colour.build();
    std::vector<uint8_t> dib(bmp.begin() + 14, bmp.end());
    StoreU32(&dib[8], 4);  // colour rows and mask rows
    // Bit 7 is the leftmost pixel, so 0x80 makes column 0 transparent in both rows. The other
    // three bytes pad the mask row to 4.
    for (int r = 0; r < 2; ++r) dib.insert(dib.end(), {0x80, 0, 0, 0});
    // A 6-byte header and one 16-byte directory entry. The width and height bytes of the entry
    // stay zero, so the right size can only come from the image's own header.
    std::vector<uint8_t> file(22, 0);
    StoreU16(&file[2], 1);
    StoreU16(&file[4], 1);
    StoreU32(&file[6 + 8], uint32_t(dib.size()));
    StoreU32(&file[6 + 12], 22);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

TEST(Ico, LoadsPaletteAndTrueColourImages) {
    const std::vector<uint32_t> expect = {0xFF112233, 0xFFFFFFFF, 0xFF000000, 0xFFABCDEF};
    const std::vector<uint32_t> mask = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
    struct Case {
        int bits;
        std::vector<uint32_t> palette, values;
    };
    const Case cases[] = {
        {1, {0x112233, 0xFFFFFF}, {0, 1, 1, 0}},
        {8, {0x112233, 0xFFFFFF, 0, 0xABCDEF}, {0, 1, 2, 3}},
        {24, {}, {0x112233, 0xFFFFFF, 0, 0xABCDEF}},
    };
    for (const Case& c : cases) {
        CursorIcon out;
        ASSERT_EQ(LoadIco(SmallIcon(c.bits, c.palette, c.values), out), "") << c.bits;
        std::vector<uint32_t> want = expect;
        // One bit a pixel allows two colours only, so this depth cannot show the four-colour
        // picture that the others share.
        if (c.bits == 1) want = {0xFF112233, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF112233};
        EXPECT_EQ(out.color, want) << c.bits;
        EXPECT_EQ(out.mask, mask) << c.bits;
        EXPECT_FALSE(out.hasAlpha);
    }
}

TEST(Ico, DrawsThroughMaskAndAlpha) {
    Bitmap bg(4, 3);
    for (size_t i = 0; i < bg.pixels.size(); ++i)
        bg.pixels[i] = 0xFF000000u | uint32_t(i * 0x102030);
    CursorIcon icon;
    icon.width = 2, icon.height = 2;
    //        transparent  opaque red   inverting    opaque black
    icon.color = {0xFF000000, 0xFFFF0000, 0xFFFFFFFF, 0xFF000000};
    // Without alpha the two layers work together: a clear mask takes the icon's colour, and a set
    // mask combines the colour with the background by XOR. Black then leaves the background as it
    // is and white inverts it, so the four pixels cover all four combinations.
    icon.mask = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
    Bitmap dst = bg;
    DrawIcon(dst, icon, 1, 1);
    EXPECT_EQ(dst.at(1, 1), bg.at(1, 1));
    EXPECT_EQ(dst.at(2, 1), 0xFFFF0000u);
    // The expected value puts 0xFF back on top because inverting the whole word would also turn
    // the opaque top byte to 0.
    EXPECT_EQ(dst.at(1, 2), 0xFF000000u | ~bg.at(1, 2));
    EXPECT_EQ(dst.at(2, 2), 0xFF000000u);
    EXPECT_EQ(dst.at(0, 0), bg.at(0, 0));

    dst = bg;
    // At (3, -1) the icon's top row is above the picture and its right column is at x = 4, past
    // the edge. What is left is the inverting pixel, at (3, 0).
    DrawIcon(dst, icon, 3, -1);  // only the bottom-left pixel lands, at (3, 0)
    EXPECT_EQ(dst.at(3, 0), 0xFF000000u | ~bg.at(3, 0));
    // Undoes the one expected change, so the comparison of the whole picture proves that clipping
    // let nothing else through.
    dst.at(3, 0) = bg.at(3, 0);
    EXPECT_EQ(dst.pixels, bg.pixels);
    DrawIcon(dst, icon, -2, 3);  // wholly outside
    EXPECT_EQ(dst.pixels, bg.pixels);

    icon.hasAlpha = true;
    // With alpha the mask must be ignored: pixels 0 and 2 still have it set, and XOR with white
    // would turn the black background white. The colours are not premultiplied: white at alpha
    // 0x80 over black gives 0x80 in each channel, and at alpha 0 it leaves no trace.
    icon.color = {0x00FFFFFF, 0xFF00FF00, 0x80FFFFFF, 0x80000000};
    dst = Bitmap(2, 2, 0xFF000000u);
    DrawIcon(dst, icon, 0, 0);
    EXPECT_EQ(dst.pixels, (std::vector<uint32_t>{0xFF000000, 0xFF00FF00, 0xFF808080, 0xFF000000}));
}

TEST(Ico, RefusesLyingHeaders) {
    const std::vector<uint8_t> good = EncodeIco4(PatternIcon(32, 32, false));
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    auto put32 = [](size_t at, uint32_t v) -> Edit {
        return [=](std::vector<uint8_t>& f) { StoreU32(&f[at], v); };
    };
    auto put16 = [](size_t at, uint16_t v) -> Edit {
        return [=](std::vector<uint8_t>& f) { StoreU16(&f[at], v); };
    };
    const size_t dib = 22;
    struct Case {
        const char* name;
        Edit edit;
    };
    // Offsets 14 and 18 are the image size and position in the directory entry, and `dib` is where
    // the image header starts. The good file has a 744-byte image at 22, ending at 766, so 745 is
    // one byte too many. Width 64 doubles the bytes per row and so runs past the image. For the
    // missing mask, the size field is lowered to 740 to match the shorter file, which leaves the
    // mask itself as the only thing wrong.
    const Case cases[] = {
        {"too short", [](auto& f) { f.resize(5); }},
        {"reserved not 0", put16(0, 1)},
        {"type 3", put16(2, 3)},
        {"no images", put16(4, 0)},
        {"image past the end", put32(6 + 8, 745)},
        {"offset past the end", put32(6 + 12, 767)},
        {"PNG image", [](auto& f) { std::copy_n("\x89PNG\r\n\x1a\n", 8, &f[22]); }},
        {"header size beyond the image", put32(dib, 800)},
        {"width 0", put32(dib + 4, 0)},
        {"negative height", put32(dib + 8, 0xFFFFFFC0u)},
        {"huge width", put32(dib + 4, 1u << 20)},
        {"bit count 7", put16(dib + 14, 7)},
        {"compressed", put32(dib + 16, 2)},
        {"palette beyond 4 bits", put32(dib + 32, 17)},
        {"mask missing", [](auto& f) { f.erase(f.end() - 4, f.end()), StoreU32(&f[14], 740); }},
        {"colour rows past the end", put32(dib + 4, 64)},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = good;
        c.edit(file);
        CursorIcon out;
        // An odd value that no case would load, used to show that a refused icon leaves the
        // caller's object unchanged.
        out.width = 7;
        EXPECT_NE(LoadIco(file, out), "") << c.name;
        EXPECT_EQ(out.width, 7) << c.name;
    }
}

// ---------------------------------------------------------------- JPEG

Bitmap SmoothPicture(int w, int h) {
    // Red rises from left to right and green from top to bottom in small steps, with blue
    // constant. A JPEG keeps such slopes closely, so a small tolerance is enough to notice swapped
    // channels or shifted rows.
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.at(x, y) = 0xFF000000u | uint32_t(x * 255 / w) << 16 |
                         uint32_t(y * 255 / h) << 8 | 0x60;
    return b;
}

TEST(Jpeg, RoundTripsCloseToTheOriginal) {
    const Bitmap src = SmoothPicture(61, 37);
    const std::vector<uint8_t> jpeg = EncodeJpeg(src, 95);
    ASSERT_FALSE(jpeg.empty());
    Bitmap out;
    ASSERT_EQ(DecodeJpeg(jpeg, out), "");
    ASSERT_EQ(out.width, 61);
    ASSERT_EQ(out.height, 37);
    // The largest difference found in any colour channel. The top byte is left out of it and
    // checked exactly, since a JPEG carries no alpha.
    int worst = 0;
    for (size_t i = 0; i < src.pixels.size(); ++i) {
        EXPECT_EQ(out.pixels[i] >> 24, 0xFFu);
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(int((out.pixels[i] >> shift) & 0xFF) -
                                             int((src.pixels[i] >> shift) & 0xFF)));
    }
    EXPECT_LE(worst, 8);
}

TEST(Jpeg, BrokenDataGivesAReason) {
    const std::vector<uint8_t> jpeg = EncodeJpeg(SmoothPicture(32, 32), 80);
    std::vector<uint8_t> garbage(500);
    std::mt19937 rng(5);
    for (auto& b : garbage) b = uint8_t(rng());
    std::vector<uint8_t> huge = jpeg;
    const uint8_t sofMarker[] = {0xFF, 0xC0};
    // Finds the baseline frame header. After the 2-byte marker, 2-byte length and 1-byte precision
    // come the height at +5 and the width at +7. JPEG stores these high byte first, unlike
    // StoreU16, but 0xFFFF is the same either way.
    const auto sof = std::search(huge.begin(), huge.end(), sofMarker, sofMarker + 2);
    ASSERT_NE(sof, huge.end());
    StoreU16(&*(sof + 5), 0xFFFF), StoreU16(&*(sof + 7), 0xFFFF);  // 65535 x 65535
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"garbage", garbage},
        {"cut inside the headers", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40)},
        {"too large", huge},
    };
    for (const Case& c : cases) {
        Bitmap out(1, 1, kSentinel);
        EXPECT_NE(DecodeJpeg(c.data, out), "") << c.name;
        EXPECT_EQ(out.pixels, std::vector<uint32_t>{kSentinel}) << c.name;
    }
    // Data that ends inside the picture is only a warning: the image decodes.
    const uint8_t sosMarker[] = {0xFF, 0xDA};
    // Position of the scan header, behind which the coded data starts. Halfway between it and the
    // end of the file lies well inside the picture, with the headers complete.
    const size_t sos = size_t(std::search(jpeg.begin(), jpeg.end(), sosMarker, sosMarker + 2) -
                              jpeg.begin());
    ASSERT_LT(sos, jpeg.size());
    Bitmap out;
    EXPECT_EQ(DecodeJpeg(std::span(jpeg).first((sos + jpeg.size()) / 2), out), "");
    EXPECT_EQ(out.width, 32);
}

// ---------------------------------------------------------------- Inflate

// The fast inflate must give zlib's answer for every input: the same bytes,
// the same "buffer too small", the same refusal of damaged data.
TEST(Inflate, GivesZlibsAnswerForIntactAndDamagedStreams) {
    std::vector<uint8_t> raw(6000);
    std::mt19937 random(7);
    // In each 97 bytes, the first 60 change slowly and compress well, and the other 37 are random
    // and hardly do. The streams then contain both back references and literals.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i % 97 < 60 ? i / 40 : random());
    auto compress = [&](int level) {
        uLongf n = compressBound(uLong(raw.size()));
        std::vector<uint8_t> z(n);
        EXPECT_EQ(compress2(z.data(), &n, raw.data(), uLong(raw.size()), level), Z_OK);
        z.resize(n);
        return z;
    };
    std::vector<std::pair<std::vector<uint8_t>, size_t>> inputs;  // stream, buffer size
    for (int level : {0, 1, 9}) {
        const auto z = compress(level);
        // Exactly enough room, one byte short, one byte spare and none at all: the sizes at which
        // the results for a full buffer and a finished stream are easiest to mix up.
        for (size_t room : {raw.size(), raw.size() - 1, raw.size() + 1, size_t(0)}) inputs.push_back({z, room});
        for (size_t cut = 0; cut < z.size(); cut += level == 0 ? 97 : 7)  // cut short
            inputs.push_back({std::vector<uint8_t>(z.begin(), z.begin() + int64_t(cut)), raw.size()});
        // A step of 13 has no factor in common with 8, so the flips visit each of the eight bit
        // positions in turn while sampling the whole stream, from the header to the check value.
        for (size_t bit = 0; bit < z.size() * 8; bit += 13) {  // one bit flipped
            auto flipped = z;
            flipped[bit / 8] ^= uint8_t(1u << bit % 8);
            inputs.push_back({flipped, raw.size()});
        }
        auto trailing = z;  // bytes after the stream
        trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
        inputs.push_back({trailing, raw.size()});
    }
    // The second byte has the preset dictionary flag set, and the two header bytes still pass
    // their own check (0x78BB is a multiple of 31). The stream is therefore turned down for the
    // dictionary and not for a bad header.
    inputs.push_back({{0x78, 0xBB, 0, 0, 0, 1, 0, 0, 0}, 100});  // preset dictionary wanted
    // A complete stream with no content, into a buffer of size 0. No room is also no shortage
    // here, so this must not be taken for a buffer that is too small.
    inputs.push_back({{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, 0});  // empty stream
    inputs.push_back({{}, 10});

    int inflated = 0;
    for (const auto& [stream, room] : inputs) {
        // One byte more than the inflaters are told about. It serves as a guard behind the buffer
        // and keeps the vectors from being empty when `room` is 0.
        std::vector<uint8_t> fast(room + 1, 0xAA), zlib(room + 1, 0xAA);
        size_t fastGot = 99, zlibGot = 99;
        const auto a = InflateWhole(stream, std::span(fast).first(room), &fastGot);
        const auto b = InflateWithZlib(stream, std::span(zlib).first(room), &zlibGot);
        ASSERT_EQ(int(a), int(b)) << stream.size() << " bytes into " << room;
        // For a refused stream only the result has to match. The byte count and the partial output
        // may differ, so they are not compared.
        if (a != InflateResult::Ok) continue;
        ++inflated;
        ASSERT_EQ(fastGot, zlibGot);
        ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + int64_t(fastGot), zlib.begin()));
        EXPECT_EQ(fast[room], 0xAA);  // nothing written past the buffer
    }
    // Two inflaters that refused everything would agree on all inputs, so the test also asks for a
    // number of successes.
    EXPECT_GT(inflated, 9);  // the intact streams, with room enough, did inflate
}

// A JPEG as other programs may write it: any subsampling, progressive or not.
std::vector<uint8_t> JpegOf(const Bitmap& src, int subsampling, bool progressive) {
    // Calls TurboJPEG directly, because our own encoder offers no choice of subsampling or
    // progressive coding. On failure the result is empty, which the callers notice when they
    // decode it or assert on it.
    tjhandle handle = tjInitCompress();
    // Starting from null lets TurboJPEG allocate the buffer. It must go back through tjFree, and
    // only after its bytes have been copied into the vector.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // A pixel is the word 0xAARRGGBB, which lies in memory as blue, green, red and a spare byte on
    // a little-endian machine; TJPF_BGRX names that order.
    const int rc = tjCompress2(handle, reinterpret_cast<const uint8_t*>(src.pixels.data()), src.width,
                               src.width * 4, src.height, TJPF_BGRX, &buffer, &size, subsampling, 80,
                               progressive ? TJFLAG_PROGRESSIVE : 0);
    std::vector<uint8_t> jpeg;
    if (rc == 0) jpeg.assign(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(handle);
    return jpeg;
}

// `right` and `bottom` are exclusive: {30, 17, 31, 18} is a single pixel.
struct Window {
    int left, top, right, bottom;
};

// How many pixels of the window the region gets wrong against the whole picture.
int WrongPixels(const JpegRegion& region, const Bitmap& whole, const Window& w) {
    // The region may be larger than the window but must cover it. -1 reports one that does not,
    // which differs from the 0 that callers expect and avoids reading outside the region's pixels.
    if (region.x > w.left || region.y > w.top || region.x + region.pixels.width < w.right ||
        region.y + region.pixels.height < w.bottom)
        return -1;
    int wrong = 0;
    // Window coordinates are those of the whole picture, so the region's own origin is subtracted
    // before its pixels are read.
    for (int y = w.top; y < w.bottom; ++y)
        for (int x = w.left; x < w.right; ++x) wrong += region.pixels.at(x - region.x, y - region.y) != whole.at(x, y);
    return wrong;
}

TEST(Jpeg, RegionsAreThoseOfTheWholePicture) {
    // Noise: the colour changes from pixel to pixel, so smoothing of
    // subsampled colour shows wherever a region's edge is taken for the
    // picture's. 77 x 53 leaves blocks cut short at the right and bottom.
    const Bitmap src = ScreenPicture(77, 53, 4);
    // The whole picture, its first and last row, one inner pixel, the first and last column, a
    // window across the block edge at 16, and the bottom right corner, where blocks are cut short.
    // Each of these edges needs different neighbours for smoothing the colour.
    const Window windows[] = {
        {0, 0, 77, 53},   {0, 0, 77, 1},    {0, 52, 77, 53},  {30, 17, 31, 18},
        {0, 10, 1, 40},   {76, 10, 77, 40}, {15, 15, 17, 33}, {40, 20, 77, 53},
    };
    for (int subsampling : {TJSAMP_444, TJSAMP_422, TJSAMP_420, TJSAMP_440, TJSAMP_411, TJSAMP_GRAY})
        for (bool progressive : {false, true}) {
            const std::string name = "subsampling " + std::to_string(subsampling) +
                                     (progressive ? " progressive" : "");
            const std::vector<uint8_t> jpeg = JpegOf(src, subsampling, progressive);
            Bitmap whole;
            // The reference is our own decode of the whole file, not `src`, since JPEG changes
            // noise considerably. Regions have to match that decode exactly.
            ASSERT_EQ(DecodeJpeg(jpeg, whole), "") << name;
            int w = 0, h = 0;
            ASSERT_EQ(JpegSize(jpeg, w, h), "") << name;
            EXPECT_EQ(w, 77);
            EXPECT_EQ(h, 53);
            for (const Window& win : windows) {
                JpegRegion region;
                ASSERT_EQ(DecodeJpegRegion(jpeg, win.left, win.top, win.right, win.bottom, region), "") << name;
                EXPECT_EQ(WrongPixels(region, whole, win), 0)
                    << name << " window " << win.left << "," << win.top << "-" << win.right << "," << win.bottom;
            }
        }
}

TEST(Jpeg, RegionsFailWhereTheWholePictureFails) {
    const std::vector<uint8_t> jpeg = JpegOf(ScreenPicture(40, 48, 5), TJSAMP_420, false);
    ASSERT_FALSE(jpeg.empty());
    // Inserts bytes just ahead of the last two, which are the end marker. They come after all
    // coded rows, so a decoder that stops when its rows are complete would not see them.
    auto beforeTheEnd = [&](std::vector<uint8_t> marker) {
        std::vector<uint8_t> d = jpeg;
        d.insert(d.end() - 2, marker.begin(), marker.end());
        return d;
    };
    const uint8_t sosMarker[] = {0xFF, 0xDA};
    const size_t sos = size_t(std::search(jpeg.begin(), jpeg.end(), sosMarker, sosMarker + 2) - jpeg.begin());
    ASSERT_LT(sos, jpeg.size());
    std::vector<uint8_t> noisy = jpeg;
    // Starts past the scan header and stops before the end marker, so only coded data changes.
    // That gives wrong pixels and warnings rather than a refusal, and a region must show the same
    // wrong pixels as the whole.
    for (size_t i = sos + 20; i < noisy.size() - 2; i += 37) noisy[i] = uint8_t(noisy[i] * 7 + 1);
    if (noisy[noisy.size() - 3] == 0xFF) noisy[noisy.size() - 3] = 0;
    std::vector<uint8_t> cutByATable = jpeg;  // the coded data's last bytes give way to a bad table
    const uint8_t table[] = {0xFF, 0xC4, 0x00, 0x04, 0x00, 0xFF};
    // Overwrites the six bytes ahead of the end marker, so the file keeps its length but loses its
    // last coded data. The table declares a length of 4, too short for the sixteen code counts
    // that a Huffman table holds.
    std::copy(std::begin(table), std::end(table), cutByATable.end() - 8);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool decodes;      // as a whole
        bool regionsDecode;  // a region is never decoded where the whole is not
    };
    // The first three have intact rows and go wrong only after them. A region is refused there
    // too, even one near the top, so its decoder has to read on to the end of the file after it
    // has the rows it needs.
    const Case cases[] = {
        {"a second frame header after the last row",
         beforeTheEnd({0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00}), false, false},
        {"a table of the wrong length after the last row", beforeTheEnd({0xFF, 0xC4, 0x00, 0x04, 0x00, 0xFF}),
         false, false},
        {"a second scan", beforeTheEnd({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}), false, false},
        {"cut inside the headers", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(sos) - 10), false, false},
        {"cut inside the coded data", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(sos + jpeg.size()) / 2),
         true, true},
        {"coded data damaged", noisy, true, true},
        {"padding and a comment after the last row", beforeTheEnd({0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x04, 0xAB, 0xCD}),
         true, true},
        // TurboJPEG lets an error pass when a warning came first; a region
        // takes it for the failure it is.
        {"coded data cut short by a bad table", cutByATable, true, false},
    };
    // Three rows at the very top, an inner window and the whole picture. The first needs the least
    // data and is where stopping early would go unnoticed.
    const Window windows[] = {{0, 0, 40, 3}, {10, 20, 30, 30}, {0, 0, 40, 48}};
    for (const Case& c : cases) {
        Bitmap whole;
        ASSERT_EQ(DecodeJpeg(c.data, whole).empty(), c.decodes) << c.name;
        for (const Window& win : windows) {
            JpegRegion region;
            // On failure the region has to keep this picture; on success it is replaced by one
            // that covers the window.
            region.pixels = Bitmap(1, 1, kSentinel);
            const std::string why = DecodeJpegRegion(c.data, win.left, win.top, win.right, win.bottom, region);
            EXPECT_EQ(why.empty(), c.regionsDecode) << c.name << " rows " << win.top << "-" << win.bottom;
            if (why.empty())
                EXPECT_EQ(WrongPixels(region, whole, win), 0) << c.name << " rows " << win.top << "-" << win.bottom;
            else
                EXPECT_EQ(region.pixels.pixels, std::vector<uint32_t>{kSentinel}) << c.name;
        }
    }
}

}  // namespace
}  // namespace capsule
