#pragma once
// The sound block of a section (the bytes between the VideoOffset word and the
// video stream) holds a complete WAV file in one of three forms: stored
// (SoundCoding 1), zlib chunks (2) or Huffman-coded (any other value). Both
// directions live here: the payload writer encodes, extraction decodes.
//
//   stored   size word, then the WAV bytes
//   zlib     chunk count word, then per chunk a length word and that many
//            bytes of zlib stream (at most kMaxChunkCompressed, inflating to
//            at most kMaxChunkInflated)
//   Huffman  the code tree (kHuffmanNodes entries of four words: weight, 0,
//            child by a 1 bit, child by a 0 bit), the decoded length word,
//            then the code bits, most significant first, to the block's end

#include "payload/Errors.h"

#include <cstdint>
#include <span>
#include <vector>

namespace capsule {

class StreamReader;

inline constexpr int kSoundStored = 1;
inline constexpr int kSoundZlibChunks = 2;
inline constexpr int kSoundHuffman = 3;  // any value other than 1 and 2

inline constexpr int32_t kMaxChunkCompressed = 100000;
inline constexpr int32_t kMaxChunkInflated = 125000;
inline constexpr int kHuffmanNodes = 511;  // leaves 0..255, inner nodes 256..510
inline constexpr int kHuffmanRoot = 510;
inline constexpr int kHuffmanTableBytes = kHuffmanNodes * 16;

// Stored sound is copied, and stored and Huffman sound counted for progress,
// in units of this many bytes.
inline constexpr int kSoundUnitBytes = 10000;

// The player's message for a zlib chunk that does not inflate.
inline constexpr const char* kMsgChunkInflate = kMsgChunkInflateFailed.data();

// The block holding wav in the given coding.
std::vector<uint8_t> EncodeSoundBlock(std::span<const uint8_t> wav, int soundCoding);

// Receives a block's WAV bytes as they are decoded, and how far decoding has
// come. A sink may throw to stop decoding; the exception passes through.
class SoundSink {
public:
    virtual ~SoundSink() = default;
    // Once, after the block's header has been read and before anything else:
    // the number of whole units the decoding will go through (stored: units of
    // kSoundUnitBytes; zlib: chunks; Huffman: units of kSoundUnitBytes decoded).
    virtual void begin(int64_t units) = 0;
    // The next decoded bytes, never empty.
    virtual void write(std::span<const uint8_t> bytes) = 0;
    // Progress so far, as the forms have always counted it. Stored and zlib:
    // the number of the unit just written (0, 1, ...), after writing it; the
    // last part unit of stored sound is not counted. Huffman: 1, 2, ... as each
    // further kSoundUnitBytes have been decoded while more are still to come.
    virtual void progress(int64_t position) = 0;
    // Stored sound only: the next n bytes are the file's bytes from offset on
    // (already checked to lie within the block). A sink that writes to a file
    // may copy them itself, file to file in the kernel; it returns how many it
    // placed, from the first on. The rest comes through write as usual.
    virtual size_t copyFromFile(int /*fd*/, int64_t /*offset*/, size_t /*n*/) { return 0; }
};

// Decodes the block that `source` is positioned at (its range ends where the
// video stream begins) into sink. A damaged block throws PayloadError naming
// what is wrong and where; a zlib chunk that does not inflate throws an Error
// of kind Damaged with kMsgChunkInflate as its message. A Huffman code that
// ends before the announced length ends the sound early: that is no error.
void DecodeSoundBlock(StreamReader& source, int soundCoding, SoundSink& sink);

}  // namespace capsule
