#pragma once
// A section's sound track is a WAV file, stored as it was given. What the
// player can play of one (and the export, and a file written by `audio`) is
// decided here, once: by `pack` before it stores a track, by `verify` and
// `audio` after they decode one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace capsule {

// The most channels the sound device takes.
inline constexpr int kMaxSoundChannels = 8;

// Why the body of a WAV's "fmt " chunk describes sound that cannot be
// played, or "" when it can: a coding the decoders read (PCM of 1 to 32
// bits, 32- or 64-bit float, A-law, µ-law, MS or IMA ADPCM, GSM 6.10, and
// the same in the extensible form) with a block size that fits its samples,
// 1 to 8 channels and a rate.
std::string WavFormatProblem(std::span<const uint8_t> fmt);

// Watches a track as it is decoded: keeps its first bytes and counts the rest.
class WavTrackCheck {
public:
    static constexpr size_t kHead = 4096;

    void add(std::span<const uint8_t> bytes);
    // Once the head is kept, bytes that go by unseen are only counted.
    bool headKept() const { return bytes_ >= int64_t(kHead); }
    void pass(int64_t n) { bytes_ += n; }
    int64_t bytes() const { return bytes_; }
    // The length the RIFF header gives the file, or -1 when it has none.
    int64_t announced() const;
    // Why the track does not play whole, or "" when it does (an empty track
    // is no track).
    std::string problem() const;

private:
    // Why it cannot be played at all, from its first chunks; "" when nothing
    // can be told.
    std::string unplayable() const;

    int64_t bytes_ = 0;
    uint8_t head_[kHead] = {};
};

}  // namespace capsule
