// The words on screen: building the index of the demo (39 s, three sections)
// and of the benchmark recording (800 x 600, 2354 frames of 333 ms, 13 min
// 4 s) from nothing on every core, with the readings made per minute of
// recording and the times faster than real time; then searches in indexes
// already built: one recording, and a folder of 100 (the identity of each
// file, its index read and checked, the search).
//
// Run from a scratch folder of its own (mkdtemp); QT_QPA_PLATFORM=offscreen.

#include "demo/DemoRecording.h"
#include "payload/Recording.h"
#include "words/Index.h"
#include "words/Search.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace capsule;

std::string Scratch() {
    static std::string dir = [] {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/capsule-bench-words-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return dir;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

const std::string& Demo() {
    static const std::string path = [] {
        const std::string p = Scratch() + "/demo";
        Write(p, demo::MakeDemoRecording({}));
        return p;
    }();
    return path;
}

const std::string& BenchmarkRecording() {
    static const std::string path = [] {
        const std::string p = Scratch() + "/bench";
        Write(p, demo::MakeBenchmarkRecording(2, 2354, {}, demo::MakeToneWav(2354 * 0.333)));
        return p;
    }();
    return path;
}

void Build(benchmark::State& state, const std::string& file, double seconds) {
    auto r = Recording::Open(file);
    int64_t reads = 0;
    int round = 0;
    for (auto _ : state) {
        words::IndexOptions o;
        o.folder = Scratch() + "/build-" + std::to_string(round++);
        reads = words::IndexFor(*r, o).readsMade;
        std::filesystem::remove_all(o.folder);
    }
    state.counters["reads"] = double(reads);
    state.counters["reads_per_min"] = double(reads) / (seconds / 60);
    state.counters["x_real_time"] =
        benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_IndexDemo(benchmark::State& state) { Build(state, Demo(), 39.0); }
BENCHMARK(BM_IndexDemo)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_IndexBenchmarkRecording(benchmark::State& state) { Build(state, BenchmarkRecording(), 2354 * 0.333); }
BENCHMARK(BM_IndexBenchmarkRecording)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// `files` copies of the demo, indexed once; each search opens every file,
// names it, reads its index and searches it.
void Search(benchmark::State& state, int files) {
    const std::string folder = Scratch() + "/kept";
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        paths.push_back(Scratch() + "/copy-" + std::to_string(i));
        if (!std::filesystem::exists(paths.back())) std::filesystem::copy_file(Demo(), paths.back());
    }
    words::IndexOptions o;
    o.folder = folder;
    words::IndexFor(*Recording::Open(Demo()), o);
    size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const std::string& p : paths) hits += words::Search(words::IndexFor(*Recording::Open(p), o).index, "make hello").size();
    }
    state.counters["hits"] = double(hits);
}

void BM_SearchOneRecording(benchmark::State& state) { Search(state, 1); }
BENCHMARK(BM_SearchOneRecording)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchFolderOf100(benchmark::State& state) { Search(state, 100); }
BENCHMARK(BM_SearchFolderOf100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);  // the demo's screens are drawn with Qt's fonts
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(Scratch());
    return 0;
}
