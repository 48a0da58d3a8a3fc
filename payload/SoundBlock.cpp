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

    // Copied in pieces of many units, read straight from the file into the
    // piece; progress still steps once per unit.
    constexpr int kUnitsPerPiece = 100;
    std::vector<uint8_t> piece(size_t(std::min(size, kUnitsPerPiece * kSoundUnitBytes)));
    for (int k = 0; k < units; k += kUnitsPerPiece) {
        const int n = std::min(kUnitsPerPiece, units - k);
        const size_t bytes = size_t(n) * kSoundUnitBytes;
        source.read(piece.data(), bytes);
        Emit(sink, piece.data(), bytes);
        for (int u = k; u < k + n; ++u) sink.progress(u);
    }
    const size_t rest = size_t(size) - size_t(units) * kSoundUnitBytes;
    source.read(piece.data(), rest);
    Emit(sink, piece.data(), rest);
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

    explicit ChunkInflater(int workers) : slots_(size_t(workers) * 3) {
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

    Chunk& wait(int64_t k) {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return slot(k).done; });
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
            Chunk& c = slot(k);
            c.result = InflateWhole(std::span(c.packed.data(), c.length), c.inflated, &c.written);
            {
                std::lock_guard lock(mutex_);
                c.done = true;
            }
            finished_.notify_all();
        }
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

    const int workers = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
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

    std::vector<uint8_t> input(kHuffmanInputBytes);
    std::vector<uint8_t> output(kHuffmanOutputBytes);
    size_t outLen = 0;
    // The code bits run to the end of the block; a short block just ends the sound early.
    while (decoder.remaining() > 0 && source.remaining() > 0) {
        const int64_t chunkAt = source.tell();
        const size_t n = size_t(std::min<int64_t>(source.remaining(), int64_t(input.size())));
        source.read(input.data(), n);
        size_t bitPos = 0;
        for (;;) {
            const auto stop = decoder.decode({input.data(), n}, bitPos, output, outLen);
            reportProgress();
            if (stop == HuffmanDecoder::Stop::OutputFull) {
                Emit(sink, output.data(), outLen);
                outLen = 0;
                continue;
            }
            if (stop == HuffmanDecoder::Stop::BadChild) {
                const int node = decoder.faultNode();
                Damaged("Huffman node " + std::to_string(node) + " (table entry at " +
                            HexOffset(tableAt + int64_t(node) * 16) + ") leads by a " +
                            std::to_string(decoder.faultBit()) + " bit to node " +
                            std::to_string(decoder.faultChild()) + ", outside 0..510; met in" +
                            " the code byte",
                        chunkAt + int64_t(bitPos / 8));
            }
            break;  // InputUsed or Finished
        }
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
