/*
 * Judges whether a WAV track can be played, from its first 4096 bytes and a count of the rest.
 * add() feeds both, and problem() then compares the count with the length in the RIFF header
 * before it walks the kept chunks to the format chunk and hands its body to WavFormatProblem,
 * which keeps no state. The count has to cover the whole track before problem() is asked, or the
 * track looks cut short. Answers are sentences for a message, and an empty string means that no
 * problem was found.
 */
#include "WavTrack.h"

#include "FileSource.h"

#include <algorithm>
#include <cstring>

namespace capsule {

namespace {

constexpr uint16_t kPcm = 0x0001, kMsAdpcm = 0x0002, kFloat = 0x0003, kALaw = 0x0006, kMuLaw = 0x0007,
                   kImaAdpcm = 0x0011, kGsm610 = 0x0031, kExtensible = 0xFFFE;

std::string Hex4(unsigned v) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 15];
    return s;
}

// What the block size of `channels` samples of `bits` bits each must be.
std::string BlockProblem(unsigned align, unsigned channels, unsigned bytesPerSample, const char* coding,
                         unsigned bits) {
    // The match must be exact: stereo samples of 3 bytes need a block size of 6, and 8 is refused.
    if (align == channels * bytesPerSample) return {};
    return "the WAV's block size " + std::to_string(align) + " does not fit " + std::to_string(channels) +
           " sample" + (channels == 1 ? "" : "s") + " of " + coding + " of " + std::to_string(bits) + " bits (" +
           std::to_string(channels * bytesPerSample) + (channels * bytesPerSample == 1 ? " byte)" : " bytes)");
}

}  // namespace

std::string WavFormatProblem(std::span<const uint8_t> fmt) {
    // The common fields end at byte 16, so this check keeps the loads below inside the span.
    if (fmt.size() < 16) return "its format chunk is cut short";
    uint16_t tag = LoadU16(fmt.data());
    const unsigned channels = LoadU16(fmt.data() + 2);
    const uint32_t rate = LoadU32(fmt.data() + 4);
    const unsigned align = LoadU16(fmt.data() + 12);
    const unsigned bits = LoadU16(fmt.data() + 14);
    if (channels == 0) return "the WAV has 0 channels";
    if (channels > unsigned(kMaxSoundChannels))
        return "the WAV has " + std::to_string(channels) + " channels; at most " + std::to_string(kMaxSoundChannels) +
               " can be played";
    if (rate == 0) return "the WAV has a rate of 0 samples a second";
    // The inner coding replaces the tag, so the switch judges it by the same rules as a plain one.
    // The GUID fills bytes 24 to 39, hence the 40.
    if (tag == kExtensible) {
        // The coding is the first two bytes of the sub-format's GUID.
        if (fmt.size() < 40) return "its extensible format chunk is cut short";
        tag = LoadU16(fmt.data() + 24);
    }
    switch (tag) {
        case kPcm:
            if (bits < 1 || bits > 32)
                return "the WAV holds PCM of " + std::to_string(bits) + " bits; 1 to 32 bits can be played";
            // Bits are rounded up to whole bytes: 12-bit stereo takes 2 bytes a sample and so a
            // block size of 4.
            return BlockProblem(align, channels, (bits + 7) / 8, "PCM", bits);
        case kFloat:
            if (bits != 32 && bits != 64)
                return "the WAV is tagged as float samples of " + std::to_string(bits) +
                       " bits; floats are of 32 or 64 bits";
            return BlockProblem(align, channels, bits / 8, "float", bits);
        case kALaw:
        case kMuLaw:
            if (bits != 8)
                return std::string("the WAV holds ") + (tag == kALaw ? "A-law" : "µ-law") + " samples of " +
                       std::to_string(bits) + " bits; they are of 8 bits";
            return BlockProblem(align, channels, 1, tag == kALaw ? "A-law" : "µ-law", bits);
        case kMsAdpcm:
        case kImaAdpcm:
        case kGsm610:
            // A compressed block holds many samples, so its size does not follow from channels and
            // bits; only 0 is ruled out.
            if (align == 0) return "the WAV's compressed blocks have a size of 0";
            return {};
        default:
            return "the WAV's coding " + Hex4(tag) +
                   " cannot be played (PCM, float, A-law, µ-law, MS or IMA ADPCM and GSM 6.10 can)";
    }
}

void WavTrackCheck::add(std::span<const uint8_t> bytes) {
    // Only what still fits is copied: with 4000 bytes kept and 500 arriving, 96 go into the head
    // and the count becomes 4500. Past the head the subtraction would wrap, so the copy is
    // skipped.
    if (bytes_ < int64_t(kHead)) {
        const size_t n = std::min(bytes.size(), kHead - size_t(bytes_));
        std::memcpy(head_ + bytes_, bytes.data(), n);
    }
    bytes_ += int64_t(bytes.size());
}

int64_t WavTrackCheck::announced() const {
    if (bytes_ < 8 || std::memcmp(head_, "RIFF", 4) != 0) return -1;
    // The stored size leaves out the tag and the size field themselves: 36 stands for a file of 44
    // bytes.
    return int64_t(LoadU32(head_ + 4)) + 8;
}

std::string WavTrackCheck::unplayable() const {
    const size_t have = size_t(std::min<int64_t>(bytes_, int64_t(kHead)));
    for (size_t at = 12; at + 8 <= have;) {
        const uint32_t size = LoadU32(head_ + at + 4);
        if (std::memcmp(head_ + at, "fmt ", 4) == 0) {
            // WavFormatProblem reads no further than byte 40, so a longer chunk need not be kept
            // whole.
            if (at + 8 + std::min<size_t>(size, 40) > have) return "its format chunk is cut short";
            return WavFormatProblem(std::span(head_ + at + 8, std::min<size_t>(size, have - at - 8)));
        }
        // Chunks of odd size are followed by a padding byte: a size of 5 moves on by 14.
        at += 8 + size_t(size) + (size & 1);
    }
    // Past what was kept, nothing can be told.
    return bytes_ <= int64_t(kHead) ? "its WAV header has no format chunk" : std::string();
}

std::string WavTrackCheck::problem() const {
    // A track cut short still plays (it ends early), but part of it is lost.
    if (announced() > bytes_)
        return "the track ends after " + std::to_string(bytes_) + " of the " + std::to_string(announced()) +
               " bytes its WAV header announces";
    // From here the track is at least as long as announced; bytes beyond that length are accepted.
    if (announced() >= 0) {
        const std::string why = unplayable();
        return why.empty() ? why : "the track cannot be played: " + why;
    }
    // A track of fewer than 8 bytes also ends here, since announced() gives -1 for it.
    if (bytes_ > 0) return "the track is not a WAV file (no RIFF header)";
    return {};
}

}  // namespace capsule
