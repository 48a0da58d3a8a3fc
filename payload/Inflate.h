#pragma once
// Whole-buffer zlib inflation, as zlib's uncompress() does it, only faster:
// libdeflate does the work, and whenever it reports anything but success the
// input goes through zlib itself, so every outcome (the output, a buffer too
// small, damaged data) is the one zlib gives.

#include <cstddef>
#include <cstdint>
#include <span>

namespace capsule {

enum class InflateResult {
    Ok,          // the whole stream inflated into the buffer (trailing bytes ignored)
    OutputFull,  // the stream inflates to more than the buffer holds (Z_BUF_ERROR)
    Damaged,     // anything else zlib refuses
};

// Inflates the zlib stream `in` into `out`; *written is the number of bytes
// inflated when the result is Ok. Thread-safe.
InflateResult InflateWhole(std::span<const uint8_t> in, std::span<uint8_t> out, size_t* written);

// zlib's uncompress() alone, with the same contract (for comparison).
InflateResult InflateWithZlib(std::span<const uint8_t> in, std::span<uint8_t> out, size_t* written);

}  // namespace capsule
