// The thumbnail a file manager asks for: one telling frame of a large
// recording (the 800 x 600 benchmark recording, about 30 MB with its sound),
// scaled to the usual sizes, from opening the file to the scaled picture.

#include "demo/DemoRecording.h"
#include "files/Png.h"
#include "files/Thumbnail.h"
#include "payload/Errors.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

using namespace capsule;

const std::string& RecordingPath() {
    static const std::string path = [] {
        // Stored sound brings the file to the size of a long real recording.
        auto bytes = demo::MakeBenchmarkRecording(2, 2354, std::vector<uint8_t>(300000, 0x90),
                                                  demo::MakeToneWav(330.0, 44100, 1));
        const std::string p = "/tmp/capsule-bench-thumbnail-" + std::to_string(::getpid());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::atexit([] { std::remove(RecordingPath().c_str()); });
        return p;
    }();
    return path;
}

void BM_Thumbnail(benchmark::State& state) {
    const std::string& path = RecordingPath();
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = double(in.tellg());
    for (auto _ : state) {
        const Bitmap frame = ThumbnailFrame(path);
        benchmark::DoNotOptimize(EncodePng(ScaleToLongerSide(frame, int(state.range(0)))));
    }
    state.counters["file_MB"] = size / 1e6;
}
BENCHMARK(BM_Thumbnail)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

// What a file manager pays for a program without a recording: the refusal.
void BM_RefuseAProgram(benchmark::State& state) {
    const std::string p = "/tmp/capsule-bench-program-" + std::to_string(::getpid());
    std::vector<char> program(2'000'000, 'x');
    std::ofstream(p, std::ios::binary).write(program.data(), std::streamsize(program.size()));
    for (auto _ : state) {
        try {
            ThumbnailFrame(p);
        } catch (const Error&) {
        }
    }
    std::remove(p.c_str());
}
BENCHMARK(BM_RefuseAProgram)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
