#pragma once
// The word-run parser behind DecodeWordRle and the fused RLE-to-pixels decoder.
// It walks the coded words once and hands the output to a sink as literal spans
// (little-endian bytes straight from the input) and runs, counting the output
// against the limit. A sink is any type with
//   bool literal(const uint8_t* bytes, size_t words);
//   bool run(uint16_t value, size_t count);
// returning false to stop the parse early.

#include "FileSource.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace capsule::rle {

enum class ParseEnd { Complete, OverLimit, Stopped };

// Bit 15 of each 16-bit lane of v set exactly where that lane is zero.
inline uint64_t ZeroWordLanes(uint64_t v) {
    constexpr uint64_t low15 = 0x7FFF7FFF7FFF7FFFull;
    return ~(((v & low15) + low15) | v) & 0x8000800080008000ull;
}

template <class Sink>
class WordRleParser {
public:
    WordRleParser(std::span<const uint8_t> data, size_t limitWords, Sink& sink)
        : bytes_(data.data()), n_(data.size() / 2), limit_(limitWords), sink_(sink) {}

    // Total words handed to the sink so far (never more than the limit).
    size_t produced() const { return produced_; }

    ParseEnd parse() {
        if (n_ == 0) return ParseEnd::Complete;
        // A run is recognised only at 1 <= i < n - 3: word 0 is always literal
        // and the last three words are copied as they stand.
        const size_t runStartEnd = n_ > 4 ? n_ - 3 : 1;
        size_t literalStart = 0;
        size_t i = 1;
        while (i < runStartEnd) {
            i = nextZeroWord(i, runStartEnd);
            if (i >= runStartEnd) break;
            const uint16_t count = word(i + 2);
            if (word(i + 1) != 0 || count == 0) {
                ++i;
                continue;
            }
            if (ParseEnd e = literal(literalStart, i); e != ParseEnd::Complete) return e;
            if (ParseEnd e = run(word(i + 3), count); e != ParseEnd::Complete) return e;
            i += 4;
            literalStart = i;
        }
        return literal(literalStart, n_);
    }

private:
    uint16_t word(size_t i) const { return LoadU16(bytes_ + 2 * i); }

    // The first index >= i (and < end, or end itself) that holds a zero word.
    // Runs begin with two zero words, so everything before it is literal.
    size_t nextZeroWord(size_t i, size_t end) const {
        while (i + 4 <= n_ && i < end) {
            uint64_t v;
            std::memcpy(&v, bytes_ + 2 * i, sizeof v);
            const uint64_t zeros = ZeroWordLanes(v);
            if (zeros != 0) return i + std::countr_zero(zeros) / 16;
            i += 4;
        }
        while (i < end && word(i) != 0) ++i;
        return i;
    }

    ParseEnd literal(size_t from, size_t to) {
        if (to <= from) return ParseEnd::Complete;
        const size_t count = to - from;
        const size_t room = limit_ - produced_;
        if (count > room) {
            if (room > 0) sink_.literal(bytes_ + 2 * from, room);
            produced_ = limit_;
            return ParseEnd::OverLimit;
        }
        produced_ += count;
        return sink_.literal(bytes_ + 2 * from, count) ? ParseEnd::Complete : ParseEnd::Stopped;
    }

    ParseEnd run(uint16_t value, size_t count) {
        const size_t room = limit_ - produced_;
        if (count > room) {
            if (room > 0) sink_.run(value, room);
            produced_ = limit_;
            return ParseEnd::OverLimit;
        }
        produced_ += count;
        return sink_.run(value, count) ? ParseEnd::Complete : ParseEnd::Stopped;
    }

    const uint8_t* bytes_;
    size_t n_;
    size_t limit_;
    size_t produced_ = 0;
    Sink& sink_;
};

// The most words n coded words can decode to: every group of four a full run.
inline size_t MaxDecodedWords(size_t n) {
    if (n == 0) return 0;
    const size_t runs = (n - 1) / 4;
    return n - 4 * runs + runs * 65535;  // no overflow for any buffer that fits in memory
}

}  // namespace capsule::rle
