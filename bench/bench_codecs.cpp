// Frame image decoding on screen-like content: a full 800 x 600 frame and a
// 150 x 60 changed rectangle. Inflating the zlib-wrapped word-run data is the
// floor every RLE frame pays anyway; the rest should stay close to it.

#include "payload/Bmp.h"
#include "payload/Jpeg.h"
#include "payload/WordRle.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace capsule {
namespace {

// Fills from x0, y0 up to but not including x1, y1, clipped to the bitmap. The small picture
// relies on the clipping: at width 150 the tool bar buttons from the sixth on start at 158 or
// beyond and draw nothing.
void FillRect(Bitmap& b, int x0, int y0, int x1, int y1, uint32_t c) {
    for (int y = std::max(y0, 0); y < std::min(y1, b.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, b.width); ++x) b.at(x, y) = c;
}

// A desktop: title bar, tool bar, a side panel, a document with lines of
// small dark "glyphs" on white, and an anti-aliased edge here and there.
Bitmap ScreenLike(int w, int h) {
    // The fixed seed gives the same picture on every run, so sizes and times can be compared
    // between runs.
    std::mt19937 rng(1234);
    Bitmap b(w, h, 0xFFFFFFFFu);
    FillRect(b, 0, 0, w, 24, 0xFF1F4E9Bu);
    FillRect(b, 0, 24, w, 52, 0xFFECECECu);
    FillRect(b, 0, 52, w / 5, h, 0xFFF3F3F3u);
    for (int i = 0; i < 12; ++i) FillRect(b, 8 + i * 30, 28, 30 + i * 30, 48, 0xFF7A7A7Au);
    // Text needs room below the bars: a height of 600 gets 33 lines, from 64 to 576, while a
    // height of 60 gets none and stays flat colour.
    for (int line = 64; line + 12 < h; line += 16) {
        int x = w / 5 + 12;
        // The line ends at a random place short of the right edge. The lower bound of 1 keeps the
        // modulus from being zero or negative on narrow pictures.
        const int end = x + int(rng() % unsigned(std::max(w - x - 20, 1)));
        while (x + 7 < end) {
            const int glyph = 4 + int(rng() % 4);
            for (int gy = 0; gy < 11; ++gy)
                for (int gx = 0; gx < glyph; ++gx)
                    if (rng() % 3 == 0) {
                        // A grey from 0x20 to 0x7F; the multiplication copies it into all three
                        // colour channels, so 0x20 becomes 0xFF202020.
                        const uint32_t shade = 0x20 + rng() % 0x60;
                        b.at(x + gx, line + gy) = 0xFF000000u | shade * 0x010101u;
                    }
            // Two pixels between glyphs, and about one time in six eight, like a space between
            // words.
            x += glyph + 2 + (rng() % 6 == 0 ? 6 : 0);
        }
    }
    return b;
}

// The stored forms of one picture.
struct Stored {
    int width = 0, height = 0;
    std::vector<uint8_t> rle;      // WordRle data of the 5-6-5 BMP
    std::vector<uint8_t> zlib;     // that data deflated
    std::vector<uint8_t> bmp;      // the BMP itself
    std::vector<uint8_t> jpeg;
    size_t limit = 0;
};

// Builds each size once, on first use and before the caller's timed loop, so the encoding is never
// measured. Filled run data marks an entry as built. The returned reference stays valid when other
// sizes are added, because a std::map does not move its elements.
const Stored& Picture(int w, int h) {
    static std::map<std::pair<int, int>, Stored> cache;
    Stored& s = cache[{w, h}];
    if (!s.rle.empty()) return s;
    const Bitmap src = ScreenLike(w, h);
    s.width = w, s.height = h;
    s.bmp = EncodeBmp565(src);
    s.rle = EncodeWordRle(s.bmp);
    // compressBound gives the worst-case size for the buffer; compress2 then replaces length with
    // the real one, to which the buffer is cut below.
    uLongf length = compressBound(uLong(s.rle.size()));
    s.zlib.resize(length);
    if (compress2(s.zlib.data(), &length, s.rle.data(), uLong(s.rle.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    s.zlib.resize(length);
    s.jpeg = EncodeJpeg(src, 85);
    s.limit = RleOutputLimitWords(w, h);
    return s;
}

void Label(benchmark::State& state, const Stored& s) {
    state.counters["rle_KiB"] = double(s.rle.size()) / 1024;
    state.counters["zlib_KiB"] = double(s.zlib.size()) / 1024;
    state.counters["jpeg_KiB"] = double(s.jpeg.size()) / 1024;
}

void BM_Inflate(benchmark::State& state) {
    const Stored& s = Picture(int(state.range(0)), int(state.range(1)));
    std::vector<uint8_t> out(s.rle.size() + 1);
    for (auto _ : state) {
        // Set anew each round, because uncompress takes the buffer's capacity here and overwrites
        // it with the size it produced.
        uLongf length = uLongf(out.size());
        if (uncompress(out.data(), &length, s.zlib.data(), uLong(s.zlib.size())) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, s);
}

void BM_DecodeWordRle(benchmark::State& state) {
    const Stored& s = Picture(int(state.range(0)), int(state.range(1)));
    std::vector<uint16_t> words;
    for (auto _ : state) {
        if (!DecodeWordRle(s.rle, s.limit, words)) state.SkipWithError("over the limit");
        benchmark::DoNotOptimize(words.data());
    }
}

// Starts from the plain BMP, so this is the cost of turning it into pixels without any run
// decoding.
void BM_LoadBmp565(benchmark::State& state) {
    const Stored& s = Picture(int(state.range(0)), int(state.range(1)));
    Bitmap out;
    for (auto _ : state) {
        if (!LoadBmp(s.bmp, out).empty()) state.SkipWithError("LoadBmp failed");
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

// The two-step way: the runs are expanded into a word buffer, which is then read as a BMP. Its
// time is to be set against the fused benchmark, which starts from the same data.
void BM_GeneralPath(benchmark::State& state) {
    const Stored& s = Picture(int(state.range(0)), int(state.range(1)));
    std::vector<uint16_t> words;
    Bitmap out;
    for (auto _ : state) {
        if (!DecodeWordRle(s.rle, s.limit, words)) state.SkipWithError("over the limit");
        const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
        // The span counts bytes, hence two for each 16-bit word.
        if (!LoadBmp({bytes, words.size() * 2}, out).empty()) state.SkipWithError("LoadBmp");
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

void BM_FusedRle565(benchmark::State& state) {
    const Stored& s = Picture(int(state.range(0)), int(state.range(1)));
    Bitmap out;
    for (auto _ : state) {
        bool overflow = false;
        // A refusal and an overflow both end the run with an error, so a reported time always
        // belongs to a complete fused decode.
        if (!DecodeRleBmp565Into(s.rle, s.limit, out, &overflow) || overflow)
            state.SkipWithError("fused path declined");
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

void BM_DecodeJpeg(benchmark::State& state) {
    const Stored& s = Picture(int(state.range(0)), int(state.range(1)));
    Bitmap out;
    for (auto _ : state) {
        if (!DecodeJpeg(s.jpeg, out).empty()) state.SkipWithError("DecodeJpeg failed");
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

// Each pair reaches a benchmark as range(0), the width, and range(1), the height. Sharing the list
// keeps all the decoders on the same pictures.
void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({800, 600})->Args({150, 60})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Inflate)->Apply(Sizes);
BENCHMARK(BM_DecodeWordRle)->Apply(Sizes);
BENCHMARK(BM_LoadBmp565)->Apply(Sizes);
BENCHMARK(BM_GeneralPath)->Apply(Sizes);
BENCHMARK(BM_FusedRle565)->Apply(Sizes);
BENCHMARK(BM_DecodeJpeg)->Apply(Sizes);

}  // namespace
}  // namespace capsule

BENCHMARK_MAIN();
