#include "WordRle.h"

#include "PixelRows.h"
#include "WordRleCore.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace capsule {

size_t RleOutputLimitWords(int64_t w, int64_t h) {
    using Wide = unsigned __int128;
    const Wide width = static_cast<Wide>(std::max<int64_t>(w, 0));
    const Wide height = static_cast<Wide>(std::max<int64_t>(h, 0));
    const Wide rowBytes = (width * 16 + 31) / 32 * 4;
    const Wide words = (rowBytes * height + 5120) / 2;
    return static_cast<size_t>(std::min<Wide>(words, std::numeric_limits<size_t>::max()));
}

namespace {

// Writes the decoded words through a pointer into `out`, which grows
// geometrically up to `most` words (what the data can produce, at most the
// limit). The words it already holds are overwritten, not cleared first.
class VectorSink {
public:
    VectorSink(std::vector<uint16_t>& out, size_t most) : out_(out), most_(most) {
        constexpr size_t kFirstChunk = 1 << 16;
        out_.resize(std::min(most_, std::max(out_.size(), kFirstChunk)));
    }

    bool literal(const uint8_t* bytes, size_t words) {
        std::memcpy(room(words), bytes, words * 2);  // little-endian host
        return true;
    }
    bool run(uint16_t value, size_t count) {
        pixels::FillWords(room(count), count, value);
        return true;
    }
    void finish() { out_.resize(used_); }

private:
    uint16_t* room(size_t words) {
        if (words > out_.size() - used_)
            out_.resize(std::min(most_, std::max(2 * out_.size(), used_ + words)));
        uint16_t* at = out_.data() + used_;
        used_ += words;
        return at;
    }

    std::vector<uint16_t>& out_;
    size_t most_;
    size_t used_ = 0;
};

}  // namespace

bool DecodeWordRle(std::span<const uint8_t> data, size_t limitWords, std::vector<uint16_t>& out) {
    // Sizing by what these words can produce keeps an absurd rectangle from
    // costing memory that the data could never fill.
    VectorSink sink(out, std::min(limitWords, rle::MaxDecodedWords(data.size() / 2)));
    rle::WordRleParser<VectorSink> parser(data, limitWords, sink);
    const bool complete = parser.parse() == rle::ParseEnd::Complete;
    sink.finish();
    return complete;
}

namespace {

class WordRleWriter {
public:
    explicit WordRleWriter(size_t capacityWords) { out_.reserve(capacityWords * 2); }

    void literal(uint16_t v, size_t count) {
        for (size_t k = 0; k < count; ++k) put(v);
    }
    void run(uint16_t v, size_t count) {
        put(0);
        put(0);
        put(static_cast<uint16_t>(count));
        put(v);
    }
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    void put(uint16_t v) {
        out_.push_back(uint8_t(v));
        out_.push_back(uint8_t(v >> 8));
    }
    std::vector<uint8_t> out_;
};

constexpr size_t kMaxRun = 65535;

// Zero words go into runs from two on, so that literal data never holds the
// two zeros that would start a run; other values pay off as runs from five on.
size_t ShortestRun(uint16_t v) { return v == 0 ? 2 : 5; }

}  // namespace

std::vector<uint8_t> EncodeWordRle(std::span<const uint8_t> bytes) {
    // An odd final byte is kept as the low byte of a last word.
    const size_t n = (bytes.size() + 1) / 2;
    auto word = [&](size_t i) -> uint16_t {
        const size_t b = 2 * i;
        return uint16_t(bytes[b] | (b + 1 < bytes.size() ? bytes[b + 1] << 8 : 0));
    };
    WordRleWriter out(n + 8);
    if (n == 0) return out.take();
    out.literal(word(0), 1);  // the decoder never starts a run at word 0
    size_t i = 1;
    while (i < n) {
        const uint16_t v = word(i);
        size_t j = i + 1;
        while (j < n && word(j) == v) ++j;
        size_t left = j - i;
        // Every run is four whole words, so it always starts at least four
        // words before the end, where the decoder still looks for runs.
        while (left >= ShortestRun(v)) {
            const size_t count = std::min(left, kMaxRun);
            out.run(v, count);
            left -= count;
        }
        out.literal(v, left);
        i = j;
    }
    return out.take();
}

}  // namespace capsule
