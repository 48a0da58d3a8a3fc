// Finding the idle spans of the benchmark recording (800 x 600, 2354 frames
// of 333 ms, 13 minutes, a 22.05 kHz mono 16-bit track): the whole search,
// its two halves (the walk over the records' headers; the sound decoded and
// measured), and the sound block's decoding alone in each of its three forms
// for comparison. The track is the demo's tune (never quiet) or silence (so
// that every still frame is idle and the whole track must be measured).
// "Time" is the wall time, "CPU" that of all the process's threads (the
// Huffman and zlib decoders work on two): on a busy machine the second is the
// steadier figure.

#include "demo/DemoRecording.h"
#include "payload/IdleSpans.h"
#include "payload/Recording.h"
#include "payload/SoundBlock.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

namespace {

using namespace capsule;

constexpr int kFrames = 2354;
constexpr double kSeconds = kFrames * 0.333;

enum Track { Tune, Silence };

std::vector<uint8_t> MakeWav(Track track) {
    std::vector<uint8_t> wav = demo::MakeToneWav(kSeconds, 22050, 1);
    if (track == Silence) std::memset(wav.data() + 44, 0, wav.size() - 44);
    return wav;
}

// A file opened and unlinked: the handle keeps it readable.
std::unique_ptr<RecordingFile> TempFile(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = "/tmp/capsule-bench-idle-" + std::to_string(::getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    auto file = RecordingFile::Open(path);
    std::remove(path.c_str());
    return file;
}

struct Bench {
    std::unique_ptr<Recording> recording;
    Section section;
};

Bench& Get(Track track) {
    static std::map<Track, Bench> cache;
    auto it = cache.find(track);
    if (it != cache.end()) return it->second;
    Bench& b = cache[track];
    const auto bytes = demo::MakeBenchmarkRecording(2, kFrames, {}, MakeWav(track));
    const std::string path = "/tmp/capsule-bench-idle-" + std::to_string(::getpid()) + "-rec" + std::to_string(int(track));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    b.recording = Recording::Open(path);
    b.section = b.recording->section(0);
    std::remove(path.c_str());
    return b;
}

void Find(benchmark::State& state, Track track, bool withSound) {
    Bench& b = Get(track);
    IdleSpans idle;
    for (auto _ : state) {
        idle = FindIdleSpans(*b.recording, b.section, {.withSound = withSound});
        benchmark::DoNotOptimize(idle.spans.data());
    }
    int64_t idleMs = 0;
    for (const FrameRange& r : idle.spans) idleMs += r.lengthMs();
    const SkipPlan plan = PlanSkips(idle);
    state.counters["spans"] = double(idle.spans.size());
    state.counters["idle_s"] = double(idleMs) / 1000.0;
    state.counters["skipped_s"] = double(plan.droppedMs()) / 1000.0;
    state.counters["problems"] = double(idle.problems.size());
}

void BM_FindIdleSpans(benchmark::State& state, Track track) { Find(state, track, true); }

// With the sound as the player holds it once extracted: nothing is decoded.
void BM_FindIdleSpansInWav(benchmark::State& state) {
    Bench& b = Get(Tune);
    const std::vector<uint8_t> wav = MakeWav(Tune);
    for (auto _ : state) {
        const IdleSpans idle = FindIdleSpans(*b.recording, b.section, {.wav = wav});
        benchmark::DoNotOptimize(idle.spans.data());
    }
}
void BM_RecordHeadersOnly(benchmark::State& state) { Find(state, Tune, false); }

class NullSink final : public SoundSink {
public:
    void begin(int64_t) override {}
    void write(std::span<const uint8_t> b) override { benchmark::DoNotOptimize(b.data()); }
    void progress(int64_t) override {}
};

// The same track's block decoded to nothing, in each form.
void BM_SoundBlockDecode(benchmark::State& state, int coding) {
    static std::map<int, std::pair<std::unique_ptr<RecordingFile>, int64_t>> files;
    auto& [file, size] = files[coding];
    if (!file) {
        const auto block = EncodeSoundBlock(MakeWav(Tune), coding);
        size = int64_t(block.size());
        file = TempFile(block, std::to_string(coding));
    }
    for (auto _ : state) {
        StreamReader source(*file, 0, size, "sound block");
        NullSink sink;
        DecodeSoundBlock(source, coding, sink);
    }
}

BENCHMARK_CAPTURE(BM_FindIdleSpans, tune, Tune)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(BM_FindIdleSpans, silence, Silence)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FindIdleSpansInWav)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_RecordHeadersOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(BM_SoundBlockDecode, stored, kSoundStored)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(BM_SoundBlockDecode, zlib, kSoundZlibChunks)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(BM_SoundBlockDecode, huffman, kSoundHuffman)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
