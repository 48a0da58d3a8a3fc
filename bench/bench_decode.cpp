// Decoding the benchmark recording (800 x 600, 2354 frames of screen-like
// content) in each image coding: the whole recording in order, beside the
// floor (the time its images spend in zlib's uncompress or the JPEG decoder
// alone), the worst seek (a key frame plus 99 records) and the nearest.

#include "demo/DemoRecording.h"
#include "payload/Inflate.h"
#include "payload/Jpeg.h"
#include "payload/Playhead.h"
#include "payload/Recording.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <unistd.h>

namespace {

using namespace capsule;

struct BenchRecording {
    std::string path;
    std::unique_ptr<capsule::Recording> recording;
    Section section;
    std::vector<std::vector<uint8_t>> images;  // every stored image, in order
    int64_t imagePixels = 0;                   // their area, all together
};

// Keeps each stored image's bytes, in order.
void CollectImages(BenchRecording& r) {
    r.recording->playhead(r.section)->forEachStoredImage([&](std::span<const uint8_t> bytes, int64_t w, int64_t h) {
        r.images.emplace_back(bytes.begin(), bytes.end());
        r.imagePixels += w * h;
    });
}

BenchRecording& Get(int coding) {
    static std::map<int, BenchRecording> cache;
    auto it = cache.find(coding);
    if (it != cache.end()) return it->second;
    BenchRecording& r = cache[coding];
    r.path = "/tmp/capsule-bench-" + std::to_string(::getpid()) + "-" + std::to_string(coding) + ".rec";
    const auto bytes = demo::MakeBenchmarkRecording(coding);
    std::ofstream(r.path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    r.recording = capsule::Recording::Open(r.path);
    r.section = r.recording->section(0);
    std::remove(r.path.c_str());  // the open handle keeps it readable
    CollectImages(r);
    return r;
}

void BM_SequentialDecode(benchmark::State& state) {
    BenchRecording& r = Get(int(state.range(0)));
    int64_t rects = 0;
    for (auto _ : state) {
        DecodeSequentially(*r.recording, r.section, {}, [&](int64_t, const Bitmap& b, const CursorState&) {
            benchmark::DoNotOptimize(b.pixels.data());
            return true;
        });
    }
    rects = int64_t(r.images.size());
    state.counters["images"] = double(rects);
    state.counters["frames"] = r.section.header.FrameCount();
    state.counters["px_per_image"] = double(r.imagePixels) / double(r.images.size());
}

void BM_Floor(benchmark::State& state) {
    const int coding = int(state.range(0));
    BenchRecording& r = Get(coding);
    std::vector<uint8_t> out;
    Bitmap picture;
    for (auto _ : state) {
        for (const auto& image : r.images) {
            if (coding == 0) {
                DecodeJpeg(image, picture);
            } else if (coding >= 2) {
                uLongf size = uLongf(LoadU32(image.data())) + 1;
                out.resize(size);
                uncompress(out.data(), &size, image.data() + 4, uLong(image.size() - 4));
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
}

// The inflate the decoder uses (libdeflate, zlib as the fallback) on the same
// images as the floor's uncompress.
void BM_FastInflate(benchmark::State& state) {
    BenchRecording& r = Get(int(state.range(0)));
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (const auto& image : r.images) {
            out.resize(size_t(LoadU32(image.data())) + 1);
            size_t got = 0;
            benchmark::DoNotOptimize(InflateWhole(std::span(image).subspan(4), out, &got));
        }
    }
}

// A seek to `frame`. Key points are 100 frames apart: frame 2099 is the worst
// (key frame 2000 and 99 records), 2001 the nearest that applies a record,
// nearly all of the key frame still seen.
void BM_Seek(benchmark::State& state, int64_t frame) {
    BenchRecording& r = Get(int(state.range(0)));
    auto reader = r.recording->playhead(r.section);
    Bitmap target(800, 600);
    CursorState cursor;
    for (auto _ : state) benchmark::DoNotOptimize(reader->RenderToFrame(frame, target, cursor));
}

void Codings(benchmark::internal::Benchmark* b) {
    for (int c = 0; c <= 3; ++c) b->Arg(c);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SequentialDecode)->Apply(Codings);
BENCHMARK(BM_Floor)->Apply(Codings);
BENCHMARK(BM_FastInflate)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Seek, worst, int64_t(2099))->Apply(Codings);
BENCHMARK_CAPTURE(BM_Seek, nearest, int64_t(2001))->Apply(Codings);

}  // namespace

BENCHMARK_MAIN();
