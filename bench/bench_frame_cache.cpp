// The frame cache on the worst case for seeking: a long recording with a
// single key frame (frame 0), at 800 x 600 and 1920 x 1080, in each image
// coding. A jump to a random frame with the cache warm beside RenderToFrame
// from the key frame, and "one frame back" held from the last frame over 100
// frames after playing to the end. The counters give the median, the 99th
// percentile and the slowest jump or step (p50_ms, p99_ms, max_ms), the
// cache's memory (cache_MB), its snapshots and spacing, and the CPU time one
// fill of the whole section took (fill_s).

#include "demo/Scene.h"
#include "payload/FrameCache.h"
#include "payload/Playhead.h"
#include "payload/Recording.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <time.h>
#include <unistd.h>

namespace {

using namespace capsule;
using Clock = std::chrono::steady_clock;

struct Size {
    int width, height, frames;
};
// As long as the benchmark recording (2354 frames of 333 ms) at both sizes.
constexpr Size kSizes[] = {{800, 600, 2354}, {1920, 1080, 2354}};

// The CPU time of this thread: what one fill costs, whatever else runs.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Warm {
    std::unique_ptr<Recording> recording;
    Section section;
    std::unique_ptr<FrameCache> cache;
    double fillSeconds = 0;
};

Warm& Get(int coding, int size) {
    static std::map<std::pair<int, int>, Warm> made;
    auto it = made.find({coding, size});
    if (it != made.end()) return it->second;
    Warm& w = made[{coding, size}];
    const Size& z = kSizes[size];
    SectionSpec spec;
    spec.frameInterval = 333;
    spec.settings.ImageCoding = coding;
    spec.keyInterval = 1 << 30;  // frame 0 is the only key frame
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(spec, z.width, z.height, z.frames, 2354));
    const auto bytes = BuildRecordingFile({}, sections);
    const std::string path = "/tmp/capsule-bench-cache-" + std::to_string(::getpid()) + ".rec";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    w.recording = Recording::Open(path);
    // The filler has a file and a playhead of its own, as on its own thread.
    auto file = RecordingFile::Open(path);
    std::remove(path.c_str());  // the open handles keep it readable
    w.section = w.recording->section(0);
    w.cache = std::make_unique<FrameCache>(w.section);
    Playhead filler(*file, w.section, {});
    const double t0 = ThreadCpuSeconds();
    w.cache->fill(filler);
    w.fillSeconds = ThreadCpuSeconds() - t0;
    return w;
}

// The times of the iterations, for the median, the 99th percentile and the slowest.
struct Times {
    std::vector<double> ms;
    void add(benchmark::State& state, Clock::time_point t0) {
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
    }
    double at(double q) {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))];
    }
};

void Report(benchmark::State& state, Warm& w, Times& t) {
    const FrameCacheUse u = w.cache->use();
    state.counters["p50_ms"] = t.at(0.5);
    state.counters["p99_ms"] = t.at(0.99);
    state.counters["max_ms"] = t.at(1);
    state.counters["cache_MB"] = double(u.bytes) / (1 << 20);
    state.counters["snapshots"] = double(u.snapshots);
    state.counters["spacing"] = double(w.cache->spacing());
    state.counters["fill_s"] = w.fillSeconds;
}

// Each iteration one jump to a random frame.
void BM_Jump(benchmark::State& state, bool cached) {
    Warm& w = Get(int(state.range(0)), int(state.range(1)));
    const auto& h = w.section.header;
    auto playhead = w.recording->playhead(w.section);
    Bitmap target(h.FrameWidth(), h.FrameHeight());
    CursorState cursor;
    std::mt19937 rng(3);
    Times times;
    for (auto _ : state) {
        const int64_t n = int64_t(rng() % uint32_t(h.FrameCount()));
        const auto t0 = Clock::now();
        const bool ok = cached ? w.cache->frame(n, *playhead, target, cursor)
                               : playhead->RenderToFrame(n, target, cursor);
        times.add(state, t0);
        if (!ok) state.SkipWithError("frame not rebuilt");
    }
    Report(state, w, times);
}

// Played to the end (each frame remembered, as the engine does), then one
// frame back at a time over 100 frames; each iteration is one step.
void BM_StepBack(benchmark::State& state) {
    Warm& w = Get(int(state.range(0)), int(state.range(1)));
    const auto& h = w.section.header;
    const int64_t last = h.FrameCount() - 1;
    auto playhead = w.recording->playhead(w.section);
    Bitmap picture(h.FrameWidth(), h.FrameHeight());
    CursorState cursor;
    auto playToTheEnd = [&] {
        w.cache->frame(last - 40, *playhead, picture, cursor);
        while (!playhead->atEnd()) {
            playhead->next(picture, cursor);
            w.cache->remember(*playhead, picture, cursor);
        }
    };
    Times times;
    int64_t n = last;
    for (auto _ : state) {
        if (n == last - 100) n = last;
        if (n == last) playToTheEnd();
        --n;
        const auto t0 = Clock::now();
        w.cache->frame(n, *playhead, picture, cursor);
        times.add(state, t0);
    }
    Report(state, w, times);
}

void Codings(benchmark::internal::Benchmark* b) {
    for (int size = 0; size < 2; ++size)
        for (int c = 0; c <= 3; ++c) b->Args({c, size});
    b->ArgNames({"coding", "size"})->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Jump, cache, true)->Apply(Codings)->Iterations(400);
BENCHMARK_CAPTURE(BM_Jump, render_to_frame, false)->Apply(Codings)->Iterations(40);
BENCHMARK(BM_StepBack)->Apply(Codings)->Iterations(400);

}  // namespace

BENCHMARK_MAIN();
