#pragma once
// The three forms in which a recording stores its sound (a complete WAV file):
// stored (SoundCoding 1), zlib chunks (2) and Huffman-coded (any other value).
// This side builds the block for the payload writer; audio/ExtractSound reads it.

#include <cstdint>
#include <span>
#include <vector>

namespace capsule {

inline constexpr int kSoundStored = 1;
inline constexpr int kSoundZlibChunks = 2;
inline constexpr int kSoundHuffman = 3;  // any value other than 1 and 2

inline constexpr int32_t kMaxChunkCompressed = 100000;
inline constexpr int32_t kMaxChunkInflated = 125000;
inline constexpr int kHuffmanNodes = 511;
inline constexpr int kHuffmanRoot = 510;
inline constexpr int kHuffmanTableBytes = kHuffmanNodes * 16;

// The AudioTrack block (the bytes between the VideoOffset word and the video
// stream) holding wav in the given coding.
std::vector<uint8_t> EncodeSoundBlock(std::span<const uint8_t> wav, int soundCoding);

}  // namespace capsule
