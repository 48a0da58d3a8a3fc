// How long a frame preview takes, from the question to the picture in the
// asking thread's hands, on the benchmark recording (800 x 600, 2354 frames
// of 333 ms, a key frame every 100 frames of a run), in the RLE and the JPEG
// coding:
// - cold: a new preview maker (its own handle, an empty cache) asked for a
//   random frame, as the first look at the strip is; and for a key frame,
//   as every look at the track bar is;
// - warm: frames of a key interval the maker has already kept its snapshots
//   of (after one look there the pointer moves along the strip);
// - again: a frame made a moment before (the pointer back where it was).
// Counters: the median, the 99th percentile and the slowest (p50_ms, p99_ms,
// max_ms); the preview is 240 x 180.

#include "demo/DemoRecording.h"
#include "engine/Previews.h"
#include "payload/Recording.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using namespace capsule;
using Clock = std::chrono::steady_clock;

struct Bench {
    std::unique_ptr<Recording> recording;
    Section section;
};

Bench& Get(int coding) {
    static std::map<int, Bench> made;
    auto it = made.find(coding);
    if (it != made.end()) return it->second;
    Bench& b = made[coding];
    const auto bytes = demo::MakeBenchmarkRecording(coding);
    const std::string path = "/tmp/capsule-bench-preview-" + std::to_string(::getpid()) + "-" + std::to_string(coding);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    b.recording = Recording::Open(path);
    std::remove(path.c_str());  // the open handle keeps it readable
    b.section = b.recording->section(0);
    return b;
}

void EnsureApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "bench_preview";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// A preview maker and the time its answers take to come back.
struct Asker {
    Previews previews;
    bool answered = false;

    explicit Asker(Bench& b) : previews(*b.recording, [this](const Preview& p) {
        answered = true;
        if (p.image.isNull()) std::fprintf(stderr, "no picture of frame %lld\n", static_cast<long long>(p.frame));
    }) {
        previews.setSection(b.section);
    }

    // Seconds from the question to the answer.
    double ask(int64_t frame) {
        answered = false;
        const auto t0 = Clock::now();
        previews.want(frame);
        while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
    // Until the maker has kept the snapshots of `intervals` key intervals.
    void waitForKept(int64_t intervals) {
        while (previews.stats().intervalsKept < intervals) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

struct Times {
    std::vector<double> ms;
    void add(benchmark::State& state, double seconds) {
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000);
    }
    void report(benchmark::State& state) {
        if (ms.empty()) return;
        std::sort(ms.begin(), ms.end());
        auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
        state.counters["p50_ms"] = at(0.5);
        state.counters["p99_ms"] = at(0.99);
        state.counters["max_ms"] = at(1);
    }
};

// A new maker for every question: a random frame, or a random key frame.
void BM_Cold(benchmark::State& state, bool keyFrames) {
    EnsureApp();
    Bench& b = Get(int(state.range(0)));
    std::mt19937 rng(5);
    Times times;
    for (auto _ : state) {
        Asker asker(b);
        const int64_t n = keyFrames ? b.section.keys[rng() % b.section.keys.size()].frame
                                    : int64_t(rng() % uint32_t(b.section.header.FrameCount()));
        times.add(state, asker.ask(n));
    }
    times.report(state);
}

// One maker; each iteration a frame of a key interval whose snapshots are
// kept, never one made before.
void BM_Warm(benchmark::State& state) {
    EnsureApp();
    Bench& b = Get(int(state.range(0)));
    Asker asker(b);
    const auto& keys = b.section.keys;
    std::mt19937 rng(7);
    Times times;
    size_t k = 0;
    int64_t next = 0;
    int64_t kept = 0;
    for (auto _ : state) {
        if (next == 0) {
            // A first look into the next interval, then its snapshots.
            state.PauseTiming();
            k = (k + 7) % (keys.size() - 1);
            asker.ask(keys[k].frame + 1);
            asker.waitForKept(++kept);
            next = keys[k].frame + 2;
            state.ResumeTiming();
        }
        times.add(state, asker.ask(next));
        next += 1 + int64_t(rng() % 5);
        if (next >= keys[k + 1].frame) next = 0;
    }
    times.report(state);
}

// The frame asked for just before, asked for again.
void BM_Again(benchmark::State& state) {
    EnsureApp();
    Bench& b = Get(int(state.range(0)));
    Asker asker(b);
    asker.ask(1234);
    asker.ask(1250);
    Times times;
    bool flip = false;
    for (auto _ : state) times.add(state, asker.ask((flip = !flip) ? 1234 : 1250));
    times.report(state);
}

void Codings(benchmark::internal::Benchmark* bench) {
    bench->ArgName("coding")->Arg(2)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Cold, any_frame, false)->Apply(Codings)->Iterations(60);
BENCHMARK_CAPTURE(BM_Cold, key_frame, true)->Apply(Codings)->Iterations(60);
BENCHMARK(BM_Warm)->Apply(Codings)->Iterations(300);
BENCHMARK(BM_Again)->Apply(Codings)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
