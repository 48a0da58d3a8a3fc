#include "payload/SoundBlock.h"

#include "payload/Errors.h"
#include "payload/FileSource.h"
#include "payload/HuffmanDecoder.h"
#include "payload/Inflate.h"

#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <algorithm>
#include <array>
#include <limits>
#include <queue>
#include <stdexcept>
#include <string>

namespace capsule {

namespace {

// Raw bytes per zlib chunk: deflate never grows 64000 bytes past 100000, and a
// chunk inflates back to 64000 <= 125000.
constexpr size_t kChunkRaw = 64000;
static_assert(kChunkRaw <= size_t(kMaxChunkInflated));

void AppendWord(std::vector<uint8_t>& out, int32_t value) {
    uint8_t b[4];
    StoreU32(b, uint32_t(value));
    out.insert(out.end(), b, b + 4);
}

std::vector<uint8_t> EncodeStored(std::span<const uint8_t> wav) {
    std::vector<uint8_t> out;
    out.reserve(4 + wav.size());
    AppendWord(out, int32_t(wav.size()));
    out.insert(out.end(), wav.begin(), wav.end());
    return out;
}

std::vector<uint8_t> EncodeZlibChunks(std::span<const uint8_t> wav) {
    const size_t count = (wav.size() + kChunkRaw - 1) / kChunkRaw;
    std::vector<uint8_t> out;
    AppendWord(out, int32_t(count));
    std::vector<uint8_t> packed(compressBound(kChunkRaw));
    for (size_t at = 0; at < wav.size(); at += kChunkRaw) {
        const size_t n = std::min(kChunkRaw, wav.size() - at);
        uLongf packedLength = packed.size();
        if (compress2(packed.data(), &packedLength, wav.data() + at, n, Z_DEFAULT_COMPRESSION) !=
                Z_OK ||
            packedLength > uLongf(kMaxChunkCompressed))
            throw std::runtime_error("zlib could not compress a sound chunk");
        AppendWord(out, int32_t(packedLength));
        out.insert(out.end(), packed.begin(), packed.begin() + std::ptrdiff_t(packedLength));
    }
    return out;
}

struct HuffmanTree {
    std::array<uint64_t, kHuffmanNodes> weight{};
    std::array<int32_t, kHuffmanNodes> one{};   // child by a 1 bit (inner nodes only)
    std::array<int32_t, kHuffmanNodes> zero{};  // child by a 0 bit
};

// All 256 byte values become leaves, unused ones with weight 0, so the tree
// always has its 255 inner nodes and the root at 510, whatever the input.
HuffmanTree BuildTree(std::span<const uint8_t> wav) {
    HuffmanTree tree;
    for (uint8_t b : wav) ++tree.weight[b];
    using Item = std::pair<uint64_t, int32_t>;  // weight, node; ties go to the lower node
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (int32_t leaf = 0; leaf < 256; ++leaf) queue.push({tree.weight[leaf], leaf});
    for (int32_t node = 256; node < kHuffmanNodes; ++node) {
        const Item a = queue.top();
        queue.pop();
        const Item b = queue.top();
        queue.pop();
        tree.weight[node] = a.first + b.first;
        tree.zero[node] = a.second;
        tree.one[node] = b.second;
        queue.push({tree.weight[node], node});
    }
    return tree;
}

// The code of every leaf, most significant bit first (a code may be up to 255 bits).
std::array<std::vector<uint8_t>, 256> LeafCodes(const HuffmanTree& tree) {
    std::array<std::vector<uint8_t>, 256> codes;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> stack{{kHuffmanRoot, {}}};
    while (!stack.empty()) {
        auto [node, path] = std::move(stack.back());
        stack.pop_back();
        if (node < 256) {
            codes[size_t(node)] = std::move(path);
            continue;
        }
        auto onePath = path;
        onePath.push_back(1);
        path.push_back(0);
        stack.push_back({tree.one[size_t(node)], std::move(onePath)});
        stack.push_back({tree.zero[size_t(node)], std::move(path)});
    }
    return codes;
}

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    // Appends the low n bits of value (n <= 32), most significant first.
    void put(uint32_t value, int n) {
        acc_ = acc_ << n | value;
        count_ += n;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(uint8_t(acc_ >> count_));
        }
    }
    void put(const std::vector<uint8_t>& code) {
        for (uint8_t bit : code) put(bit, 1);
    }
    void finish() {
        if (count_ > 0) put(0, 8 - count_);  // zero padding
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    int count_ = 0;  // bits in acc_ not yet written, < 8 between calls
};

std::vector<uint8_t> EncodeHuffman(std::span<const uint8_t> wav) {
    const HuffmanTree tree = BuildTree(wav);
    std::vector<uint8_t> out;
    out.reserve(kHuffmanTableBytes + 4 + wav.size());
    for (int node = 0; node < kHuffmanNodes; ++node) {
        const uint64_t weight = std::min<uint64_t>(tree.weight[size_t(node)], INT32_MAX);
        AppendWord(out, int32_t(weight));
        AppendWord(out, 0);
        AppendWord(out, node < 256 ? 0 : tree.one[size_t(node)]);
        AppendWord(out, node < 256 ? 0 : tree.zero[size_t(node)]);
    }
    AppendWord(out, int32_t(wav.size()));
    const auto codes = LeafCodes(tree);
    std::array<uint32_t, 256> packed{};  // the codes of up to 32 bits as numbers
    for (size_t leaf = 0; leaf < 256; ++leaf)
        for (uint8_t bit : codes[leaf]) packed[leaf] = packed[leaf] << 1 | bit;
    BitWriter bits(out);
    for (uint8_t b : wav) {
        if (codes[b].size() <= 32)
            bits.put(packed[b], int(codes[b].size()));
        else
            bits.put(codes[b]);
    }
    bits.finish();
    return out;
}

// ---- Decoding. The block is untrusted: every count and length is checked
// against what is left of it before anything is read or allocated. ----

constexpr size_t kHuffmanInputBytes = 256 * 1024;
constexpr size_t kHuffmanOutputBytes = 64 * 1024;

[[noreturn]] void Damaged(const std::string& what, int64_t offset) {
    throw PayloadError(what, offset);
}

void Emit(SoundSink& sink, const uint8_t* data, size_t n) {
    if (n > 0) sink.write({data, n});
}

void DecodeStored(StreamReader& source, SoundSink& sink) {
    const int64_t at = source.tell();
    const int32_t size = source.readWord();
    if (size < 0) Damaged("negative sound size " + std::to_string(size), at);
    if (size > source.remaining())
        Damaged("sound size " + std::to_string(size) + " runs past the end of the block (" +
                    std::to_string(source.remaining()) + " bytes left)",
                at);
    const int units = size / kSoundUnitBytes;
    sink.begin(units);

    // Copied in pieces of many units, file to file when the sink can, else
    // read straight from the file into the piece; progress still steps once
    // per unit.
    constexpr int kUnitsPerPiece = 100;
    std::vector<uint8_t> piece;
    auto copy = [&](size_t bytes) {
        const size_t copied = std::min(bytes, sink.copyFromFile(source.file().fd(), source.tell(), bytes));
        source.skip(int64_t(copied));
        if (copied == bytes) return;
        piece.resize(std::max(piece.size(), bytes - copied));
        source.read(piece.data(), bytes - copied);
        Emit(sink, piece.data(), bytes - copied);
    };
    for (int k = 0; k < units; k += kUnitsPerPiece) {
        const int n = std::min(kUnitsPerPiece, units - k);
        copy(size_t(n) * kSoundUnitBytes);
        for (int u = k; u < k + n; ++u) sink.progress(u);
    }
    copy(size_t(size) - size_t(units) * kSoundUnitBytes);
}

// The zlib form's chunks are independent streams: workers inflate them while
// this thread reads the next ones from the file and hands the finished ones to
// the sink, in order. What the sink sees (bytes, progress, the error that ends
// decoding and where) is the same as inflating one chunk after the other.
class ChunkInflater {
public:
    struct Chunk {
        std::vector<uint8_t> packed;
        std::vector<uint8_t> inflated;
        size_t length = 0;    // packed bytes
        size_t written = 0;   // inflated bytes
        int64_t at = 0;       // file offset of the chunk's length word
        InflateResult result = InflateResult::Ok;
        bool done = false;
    };

    explicit ChunkInflater(int workers) : slots_(size_t(workers + 1) * 3) {
        for (Chunk& c : slots_) {
            c.packed.resize(size_t(kMaxChunkCompressed));
            c.inflated.resize(size_t(kMaxChunkInflated));
        }
        for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    }
    ~ChunkInflater() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();  // decoding ended early: what is still queued is not wanted
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }

    size_t capacity() const { return slots_.size(); }
    // The slot the next chunk is read into (the caller fills packed, length, at).
    Chunk& slot(int64_t k) { return slots_[size_t(k) % slots_.size()]; }

    void submit(int64_t k) {
        {
            std::lock_guard lock(mutex_);
            slot(k).done = false;
            queue_.push_back(k);
        }
        wake_.notify_one();
    }

    // Waits for chunk k, inflating queued chunks meanwhile rather than idling.
    Chunk& wait(int64_t k) {
        std::unique_lock lock(mutex_);
        while (!slot(k).done) {
            if (queue_.empty()) {
                finished_.wait(lock);
                continue;
            }
            const int64_t j = queue_.front();
            queue_.pop_front();
            lock.unlock();
            inflate(j);
            lock.lock();
        }
        return slot(k);
    }

private:
    void work() {
        for (;;) {
            int64_t k;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                k = queue_.front();
                queue_.pop_front();
            }
            inflate(k);
        }
    }

    void inflate(int64_t k) {
        Chunk& c = slot(k);
        c.result = InflateWhole(std::span(c.packed.data(), c.length), c.inflated, &c.written);
        {
            std::lock_guard lock(mutex_);
            c.done = true;
        }
        finished_.notify_all();
    }

    std::vector<Chunk> slots_;
    std::vector<std::thread> workers_;
    std::deque<int64_t> queue_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    bool stopping_ = false;
};

void DecodeZlibChunks(StreamReader& source, SoundSink& sink) {
    const int64_t at = source.tell();
    const int32_t count = source.readWord();
    if (count < 0) Damaged("negative sound chunk count " + std::to_string(count), at);
    // Every chunk takes at least its length word.
    if (count > source.remaining() / 4)
        Damaged(std::to_string(count) + " sound chunks cannot fit in the " +
                    std::to_string(source.remaining()) + " bytes left",
                at);
    sink.begin(count);
    if (count == 0) return;

    // This thread reads, writes and inflates too while it waits: one worker
    // fewer than there are cores.
    const int workers = int(std::clamp(std::thread::hardware_concurrency(), 2u, 9u)) - 1;
    ChunkInflater pool(std::min(workers, int(count)));
    // Hands chunk k to the sink once it is inflated.
    auto deliver = [&](int64_t k) {
        const ChunkInflater::Chunk& c = pool.wait(k);
        if (c.result != InflateResult::Ok)
            // Said as it stands: this is the player's own message.
            throw Error(ErrorKind::Damaged, kMsgChunkInflate, -1, c.at);
        Emit(sink, c.inflated.data(), c.written);
        sink.progress(k);
    };

    int64_t delivered = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (k - delivered == int64_t(pool.capacity())) deliver(delivered++);
        const int64_t chunkAt = source.tell();
        std::exception_ptr bad;
        try {
            const int32_t length = source.readWord();
            if (length < 0 || length > kMaxChunkCompressed)
                Damaged("sound chunk " + std::to_string(k) + " length " + std::to_string(length) +
                            " is outside 0.." + std::to_string(kMaxChunkCompressed),
                        chunkAt);
            if (length > source.remaining())
                Damaged("sound chunk " + std::to_string(k) + " of " + std::to_string(length) +
                            " bytes runs past the end of the block",
                        chunkAt);
            ChunkInflater::Chunk& c = pool.slot(k);
            source.read(c.packed.data(), size_t(length));
            c.length = size_t(length);
            c.at = chunkAt;
        } catch (...) {
            bad = std::current_exception();
        }
        if (bad) {
            // The chunks before this one still reach the sink first.
            while (delivered < k) deliver(delivered++);
            std::rethrow_exception(bad);
        }
        pool.submit(k);
    }
    while (delivered < count) deliver(delivered++);
}

// A Huffman code has no points to start decoding from but its beginning.
// Still, a walk started at an arbitrary bit soon falls in step with the true
// one: from the first code start both share, they decode alike. So a large
// window of code is decoded in two halves at once. The second half's walk
// starts at the middle as if a code began there and notes where its first
// codes start; the first half's walk, having reached the middle, goes on code
// by code until it meets one of those starts and then takes the second walk's
// bytes from there on. Where they never meet, the first walk decodes the
// second half itself. Either way the bytes, the progress and any fault are
// those of one walk from the beginning.
class SecondHalf {
public:
    static constexpr size_t kNotedStarts = 4096;

    // Decodes input from bit `from` to its end, starting afresh at `from`,
    // into out (kept by the caller from one window to the next).
    SecondHalf(const HuffmanDecoder& decoder, std::span<const uint8_t> input, size_t from,
               std::vector<uint8_t>& out)
        : decoder_(decoder.startingAfresh(std::numeric_limits<int64_t>::max())), out_(out) {
        worker_ = std::jthread([this, input, from] {
            try {
                decode(input, from);
            } catch (...) {
                error_ = std::current_exception();
            }
        });
    }

    // Waits for the walk; rethrows what it ran into (no memory, say).
    void finish() {
        worker_.join();
        if (error_) std::rethrow_exception(error_);
    }

    // The index of the noted code start at bitPos, or -1.
    std::ptrdiff_t startAt(size_t bitPos) const {
        const auto it = std::lower_bound(starts_.begin(), starts_.end(), bitPos);
        return it != starts_.end() && *it == bitPos ? it - starts_.begin() : -1;
    }
    // Whether a true walk at bitPos has passed every noted start.
    bool passedAllStarts(size_t bitPos) const { return starts_.empty() || bitPos > starts_.back(); }

    // The bytes from the noted start `index` to where the walk stopped.
    std::span<const uint8_t> bytesFrom(std::ptrdiff_t index) const {
        return std::span(out_).subspan(counts_[size_t(index)], length_ - counts_[size_t(index)]);
    }
    const HuffmanDecoder& decoder() const { return decoder_; }
    size_t endBit() const { return bitPos_; }
    bool faulted() const { return faulted_; }

private:
    void decode(std::span<const uint8_t> input, size_t from) {
        bitPos_ = from;
        // Room for about twice the bytes of code; it grows if need be.
        out_.resize(std::max(out_.size(), (input.size() - from / 8) * 2 + HuffmanDecoder::kOutputSlack));
        for (size_t k = 0; k < kNotedStarts; ++k) {
            starts_.push_back(bitPos_);
            counts_.push_back(length_);
            uint8_t byte = 0;
            const auto step = decoder_.decodeCode(input, bitPos_, byte);
            if (step != HuffmanDecoder::Step::Code) {
                faulted_ = step == HuffmanDecoder::Step::BadChild;
                return;
            }
            out_[length_++] = byte;
        }
        for (;;) {
            const auto stop = decoder_.decode(input, bitPos_, out_, length_);
            if (stop == HuffmanDecoder::Stop::OutputFull) {
                out_.resize(out_.size() * 2);
                continue;
            }
            faulted_ = stop == HuffmanDecoder::Stop::BadChild;
            return;
        }
    }

    HuffmanDecoder decoder_;
    std::vector<size_t> starts_;  // bit positions where noted codes start, rising
    std::vector<size_t> counts_;  // the bytes decoded before each
    std::vector<uint8_t>& out_;
    size_t length_ = 0;
    size_t bitPos_ = 0;
    bool faulted_ = false;
    std::exception_ptr error_;
    std::jthread worker_;  // last: joined before the rest goes
};

constexpr size_t kHuffmanWindowBytes = 2 * 1024 * 1024;  // with two halves decoded at once
constexpr size_t kHuffmanSplitBytes = 64 * 1024;         // no split below this

void DecodeHuffman(StreamReader& source, SoundSink& sink) {
    std::vector<uint8_t> table(kHuffmanTableBytes);
    const int64_t tableAt = source.tell();
    source.read(table.data(), table.size());
    const int64_t lengthAt = source.tell();
    const int32_t length = source.readWord();
    if (length < 0) Damaged("negative decoded sound length " + std::to_string(length), lengthAt);
    sink.begin(length / kSoundUnitBytes);

    HuffmanDecoder decoder(table, length);
    // One step for every unit decoded while more are to come.
    int64_t reported = 0;
    auto reportProgress = [&] {
        if (length == 0) return;
        const int64_t decoded = length - decoder.remaining();
        const int64_t due = std::min<int64_t>(decoded, length - 1) / kSoundUnitBytes;
        while (reported < due) sink.progress(++reported);
    };

    const bool split = std::thread::hardware_concurrency() >= 2;
    std::vector<uint8_t> input(split ? kHuffmanWindowBytes : kHuffmanInputBytes);
    std::vector<uint8_t> output(kHuffmanOutputBytes);
    std::vector<uint8_t> secondOutput;
    size_t outLen = 0;
    int64_t windowAt = 0;
    // The bytes decoded before the fault are kept.
    auto badChild = [&](const HuffmanDecoder& d, size_t bitPos) {
        Emit(sink, output.data(), outLen);
        outLen = 0;
        const int node = d.faultNode();
        Damaged("Huffman node " + std::to_string(node) + " (table entry at " +
                    HexOffset(tableAt + int64_t(node) * 16) + ") leads by a " + std::to_string(d.faultBit()) +
                    " bit to node " + std::to_string(d.faultChild()) + ", outside 0..510; met in" +
                    " the code byte",
                windowAt + int64_t(bitPos / 8));
    };
    // Decodes `in` from bitPos on until it is used or the sound is complete.
    auto decodeSerially = [&](std::span<const uint8_t> in, size_t& bitPos) {
        for (;;) {
            const auto stop = decoder.decode(in, bitPos, output, outLen);
            reportProgress();
            if (stop == HuffmanDecoder::Stop::OutputFull) {
                Emit(sink, output.data(), outLen);
                outLen = 0;
                continue;
            }
            if (stop == HuffmanDecoder::Stop::BadChild) badChild(decoder, bitPos);
            return;  // InputUsed or Finished
        }
    };
    // The first walk, past the middle: code by code until it meets a start
    // the second one noted. Returns true when it took over the second walk.
    auto meetSecondHalf = [&](std::span<const uint8_t> in, size_t& bitPos, SecondHalf& half) {
        for (;;) {
            if (decoder.atCodeStart()) {
                const std::ptrdiff_t index = half.startAt(bitPos);
                if (index >= 0) {
                    Emit(sink, output.data(), outLen);
                    outLen = 0;
                    const std::span<const uint8_t> bytes = half.bytesFrom(index);
                    const size_t take = size_t(std::min<int64_t>(int64_t(bytes.size()), decoder.remaining()));
                    Emit(sink, bytes.data(), take);
                    decoder.continueFrom(half.decoder(), decoder.remaining() - int64_t(take));
                    bitPos = half.endBit();
                    reportProgress();
                    if (decoder.remaining() > 0 && half.faulted()) badChild(decoder, bitPos);
                    return true;
                }
                if (half.passedAllStarts(bitPos)) return false;
            }
            if (outLen == output.size()) {
                Emit(sink, output.data(), outLen);
                outLen = 0;
            }
            uint8_t byte = 0;
            const auto step = decoder.decodeCode(in, bitPos, byte);
            if (step == HuffmanDecoder::Step::BadChild) badChild(decoder, bitPos);
            if (step != HuffmanDecoder::Step::Code) return true;  // the window or the sound is done
            output[outLen++] = byte;
            reportProgress();
        }
    };

    // The code bits run to the end of the block; a short block just ends the sound early.
    while (decoder.remaining() > 0 && source.remaining() > 0) {
        windowAt = source.tell();
        const size_t n = size_t(std::min<int64_t>(source.remaining(), int64_t(input.size())));
        source.read(input.data(), n);
        const std::span<const uint8_t> in(input.data(), n);
        size_t bitPos = 0;
        if (!split || n < kHuffmanSplitBytes) {
            decodeSerially(in, bitPos);
            continue;
        }
        const size_t middle = n / 2;
        SecondHalf half(decoder, in, middle * 8, secondOutput);
        decodeSerially(in.first(middle), bitPos);
        if (decoder.remaining() == 0) break;
        half.finish();
        if (!meetSecondHalf(in, bitPos, half)) decodeSerially(in, bitPos);
    }
    Emit(sink, output.data(), outLen);
}

}  // namespace

std::vector<uint8_t> EncodeSoundBlock(std::span<const uint8_t> wav, int soundCoding) {
    if (wav.size() > size_t(std::numeric_limits<int32_t>::max()))
        throw std::length_error("a sound track is limited to 2 GiB");
    switch (soundCoding) {
        case kSoundStored:
            return EncodeStored(wav);
        case kSoundZlibChunks:
            return EncodeZlibChunks(wav);
        default:
            return EncodeHuffman(wav);
    }
}

void DecodeSoundBlock(StreamReader& source, int soundCoding, SoundSink& sink) {
    switch (soundCoding) {
        case kSoundStored:
            return DecodeStored(source, sink);
        case kSoundZlibChunks:
            return DecodeZlibChunks(source, sink);
        default:
            return DecodeHuffman(source, sink);
    }
}

}  // namespace capsule
