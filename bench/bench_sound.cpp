// Throughput of writing a recording's sound out to a WAV file, per stored form,
// counted in WAV bytes written. The plain bit-at-a-time Huffman walk runs with
// the same reads and writes for comparison, and the fast decoder alone shows
// how much of the Huffman time is decoding.

#include "audio/ExtractSound.h"
#include "payload/HuffmanDecoder.h"
#include "payload/Inflate.h"
#include "payload/SoundBlock.h"
#include "support/audio_fixtures.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace capsule {
namespace {

namespace fs = std::filesystem;

// Builds one synthetic WAV, encodes it in three stored forms, and times turning each form back
// into sound. The shared fixture holds the WAV and the encoded blocks in memory, and a small
// recording file per form on disk. The extraction and the bit walk read those files through a
// reader bounded to the sound block, while the two decode-only benchmarks work straight from the
// blocks in memory. Every benchmark reports its rate against the size of the same WAV, so the
// figures compare across forms although the encoded sizes differ.
constexpr size_t kWavBytes = 30'000'000;
constexpr int64_t kBlockStart = 4;

// A recording per form (VideoOffset word, sound block, a little video), made once.
class Recordings {
public:
    Recordings() : wav_(audio_test::MakeSpeechLikeWav(kWavBytes)) {
        std::string pattern = (fs::temp_directory_path() / "capsule-bench-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        for (int coding : {kSoundStored, kSoundZlibChunks, kSoundHuffman}) {
            blocks_[coding] = EncodeSoundBlock(wav_, coding);
            const std::string path = dir_ + "/recording" + std::to_string(coding);
            std::ofstream out(path, std::ios::binary);
            // The length is given because the literal, taken as a C string, would be empty. These
            // four bytes put the block at offset kBlockStart.
            out.write("\0\0\0\0", 4);
            out.write(reinterpret_cast<const char*>(blocks_[coding].data()),
                      std::streamsize(blocks_[coding].size()));
            // Bytes after the block make the file run on past the sound, so a reader has to stop
            // at the block's end and not at the file's.
            out.write(std::string(1000, '\xEE').data(), 1000);
        }
    }
    ~Recordings() { fs::remove_all(dir_); }

    const std::vector<uint8_t>& wav() const { return wav_; }
    // Not const, because operator[] on the map inserts an empty block for a coding the constructor
    // did not encode.
    const std::vector<uint8_t>& block(int coding) { return blocks_[coding]; }
    // Must build the same name as the constructor wrote.
    std::string recording(int coding) const { return dir_ + "/recording" + std::to_string(coding); }
    std::string output() const { return dir_ + "/wumb.wav"; }

private:
    std::vector<uint8_t> wav_;
    std::map<int, std::vector<uint8_t>> blocks_;
    std::string dir_;
};

// Made on the first call, which each benchmark makes before its timed loop, so encoding is never
// measured. The directory is removed when the static is destroyed at exit.
Recordings& Shared() {
    static Recordings recordings;
    return recordings;
}

void BM_ExtractSound(benchmark::State& state, int coding) {
    Recordings& r = Shared();
    auto file = RecordingFile::Open(r.recording(coding));
    const int64_t end = kBlockStart + int64_t(r.block(coding).size());
    for (auto _ : state) {
        // Into a new file, as the player and `capsule audio` always write: the
        // time to free the last round's file is not the extraction's.
        state.PauseTiming();
        fs::remove(r.output());
        state.ResumeTiming();
        // A reader moves forward as it is read, so each round needs a new one; the open file is
        // shared by all rounds.
        StreamReader source(*file, kBlockStart, end, "sound block");
        if (ExtractSound(ExtractContext{}, r.output(), source, coding) != 1)
            state.SkipWithError("extraction failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.wav().size()));
}

// The straightforward walk: one bit at a time, 10000-byte output blocks.
void BM_HuffmanBitWalk(benchmark::State& state) {
    Recordings& r = Shared();
    auto file = RecordingFile::Open(r.recording(kSoundHuffman));
    const int64_t end = kBlockStart + int64_t(r.block(kSoundHuffman).size());
    for (auto _ : state) {
        StreamReader source(*file, kBlockStart, end, "sound block");
        std::vector<uint8_t> table(kHuffmanTableBytes);
        source.read(table.data(), table.size());
        int32_t children[kHuffmanNodes][2];
        // Nodes below 256 are leaves whose number is the decoded byte, so only inner nodes get
        // children. Entries are 16 bytes: node 256 starts at 4096, with its child for a 1 bit at
        // 4104 and for a 0 bit at 4108.
        for (int node = 256; node < kHuffmanNodes; ++node) {
            children[node][1] = LoadI32(&table[size_t(node) * 16 + 8]);
            children[node][0] = LoadI32(&table[size_t(node) * 16 + 12]);
        }
        // The word between table and code is the count of decoded bytes, which ends the walk.
        int64_t remaining = source.readWord();
        const int fd = ::open(r.output().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<uint8_t> input(256 * 1024), block(10000);
        size_t filled = 0;
        // Kept outside the read loop, since a code may begin in one byte or input buffer and end
        // in the next.
        int node = kHuffmanRoot;
        while (remaining > 0 && source.remaining() > 0) {
            const size_t n = size_t(std::min<int64_t>(source.remaining(), int64_t(input.size())));
            source.read(input.data(), n);
            for (size_t i = 0; i < n && remaining > 0; ++i) {
                // Bits are taken from the top down: 0xA0 gives 1, 0, 1, then zeros.
                for (int b = 7; b >= 0; --b) {
                    const int32_t child = children[node][(input[i] >> b) & 1];
                    // Checked before it becomes the node, which indexes children at the next bit.
                    if (child < 0 || child >= kHuffmanNodes) {
                        state.SkipWithError("bad tree");
                        break;
                    }
                    node = child;
                    if (node >= 256) continue;
                    block[filled++] = uint8_t(node);
                    node = kHuffmanRoot;
                    // Stops before the unused bits of the last byte could decode as extra output.
                    // Coming ahead of the flush, it leaves a block that fills on the very last
                    // byte to the write after the loop.
                    if (--remaining == 0) break;
                    if (filled == block.size()) {
                        benchmark::DoNotOptimize(::write(fd, block.data(), filled));
                        filled = 0;
                    }
                }
            }
        }
        benchmark::DoNotOptimize(::write(fd, block.data(), filled));
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.wav().size()));
}

// The fast decoder from memory to a reused buffer: decoding alone, no file.
void BM_HuffmanDecodeOnly(benchmark::State& state) {
    Recordings& r = Shared();
    const std::vector<uint8_t>& block = r.block(kSoundHuffman);
    const std::span<const uint8_t> table(block.data(), kHuffmanTableBytes);
    // The code starts after the table and the four-byte count; the count is skipped here because
    // the decoder is given the WAV's size.
    const std::span<const uint8_t> code(block.data() + kHuffmanTableBytes + 4,
                                        block.size() - kHuffmanTableBytes - 4);
    std::vector<uint8_t> out(64 * 1024);
    for (auto _ : state) {
        HuffmanDecoder decoder(table, int64_t(r.wav().size()));
        // Both carry over between calls: bitPos is left alone so that decoding resumes at the
        // exact bit, while outLen goes back to zero to refill the same buffer.
        size_t bitPos = 0, outLen = 0;
        while (decoder.decode(code, bitPos, out, outLen) == HuffmanDecoder::Stop::OutputFull) {
            benchmark::DoNotOptimize(out.data());
            outLen = 0;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.wav().size()));
}

// The zlib form's chunks inflated one after the other from memory: the work
// the extraction spreads over the cores.
void BM_ZlibChunksInflateOnly(benchmark::State& state) {
    Recordings& r = Shared();
    const std::vector<uint8_t>& block = r.block(kSoundZlibChunks);
    // Sized for the largest inflated chunk, so one buffer serves them all, each overwriting the
    // last.
    std::vector<uint8_t> out(static_cast<size_t>(kMaxChunkInflated));
    for (auto _ : state) {
        const int32_t count = LoadI32(block.data());
        // Skips the chunk count. Each chunk is a four-byte length and then its data: with a first
        // length of 100, the data starts at 8 and the next length is at 108.
        size_t at = 4;
        for (int32_t k = 0; k < count; ++k) {
            const auto length = size_t(LoadI32(&block[at]));
            size_t written = 0;
            if (InflateWhole({&block[at + 4], length}, out, &written) != InflateResult::Ok)
                state.SkipWithError("inflate failed");
            at += 4 + length;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.wav().size()));
}

// Measured in wall time, because CPU time of the calling thread would miss work done on other
// cores.
BENCHMARK_CAPTURE(BM_ExtractSound, stored, kSoundStored)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ExtractSound, zlib, kSoundZlibChunks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ExtractSound, huffman, kSoundHuffman)->Unit(benchmark::kMillisecond)->UseRealTime();
// Without UseRealTime the rate is based on CPU time, so time the bit walk spends waiting for the
// disk is not counted.
BENCHMARK(BM_HuffmanBitWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibChunksInflateOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HuffmanDecodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace capsule

BENCHMARK_MAIN();
