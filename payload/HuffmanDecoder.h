#pragma once
// Decoding of a Huffman-coded sound track. The code tree comes from the file
// (511 nodes, leaves 0..255 stand for byte values, inner nodes 256..510, root
// 510); the code bits are packed most significant bit first and decoding stops
// once the announced number of bytes has come out.
//
// The tree is untrusted: a child index outside 0..510 is only a fault when the
// walk actually reaches it, so that a tree whose bad entries are never used
// decodes exactly as a bit-by-bit walk would.

#include "payload/SoundBlock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace capsule {

class HuffmanDecoder {
public:
    // decode() hands the buffer back (Stop::OutputFull) once fewer than this
    // many bytes of room are left: runs of bytes are written a word at a time.
    static constexpr size_t kOutputSlack = 32;

    enum class Stop {
        InputUsed,   // every bit of the input was walked; more input may follow
        OutputFull,  // fewer than kOutputSlack bytes of room were left
        Finished,    // the announced length has been decoded
        BadChild,    // the walk reached a child index outside the table
    };

    // table: the 511 stored nodes (kHuffmanTableBytes bytes). Only the two
    // child words of the inner nodes are read.
    HuffmanDecoder(std::span<const uint8_t> table, int64_t decodedLength);

    // Walks the bits of input from bitPos on (a code left unfinished by the
    // previous call continues), appending the decoded bytes to out from
    // outLen on. Advances bitPos and outLen and says why it stopped. Never
    // reads past input nor writes past out; out needs room for kOutputSlack
    // bytes to make progress. After BadChild, bitPos is the offending bit.
    Stop decode(std::span<const uint8_t> input, size_t& bitPos, std::span<uint8_t> out,
                size_t& outLen);

    // One code: walks bits from bitPos until a code is complete, advancing
    // bitPos past it, and sets byte to what it decodes to. Returns Finished
    // when the announced length is already out, InputUsed at the end of input
    // (the code stays unfinished) and BadChild as decode() does.
    enum class Step { Code, InputUsed, Finished, BadChild };
    Step decodeCode(std::span<const uint8_t> input, size_t& bitPos, uint8_t& byte);

    // A decoder on the same table at the start of a code, `remaining` bytes to come.
    HuffmanDecoder startingAfresh(int64_t remaining) const;
    // Goes on where `other` (on the same table) stopped: within a code or not,
    // with its fault if it has one, and `remaining` bytes still to come.
    void continueFrom(const HuffmanDecoder& other, int64_t remaining);
    bool atCodeStart() const { return node_ == kHuffmanRoot; }

    int64_t remaining() const { return remaining_; }
    // After Stop::BadChild: the node whose child is out of range, the bad index
    // and which child (1 or 0) the walk took.
    int faultNode() const { return faultNode_; }
    int32_t faultChild() const { return faultChild_; }
    int faultBit() const { return faultBit_; }

private:
    // Whole codes are looked up kLookupBits at a time from the root. An entry
    // holds in bits 0..5 the number of bits its codes take, in bits 6..7 how
    // many codes (up to 3) and in the bytes above the decoded bytes. No whole
    // code within the window (a longer code, or a bad child on the way) gives
    // the number 0, and the bit walk takes over. The bit count sits lowest so
    // that the shift by it needs no masking: it is on the critical path.
    static constexpr int kLookupBits = 14;
    static constexpr int kMaxRun = 3;
    // One 64-bit load of the input holds at least 57 fresh bits.
    static constexpr int kLookupsPerLoad = 57 / kLookupBits;

    void buildLookup();
    void decodeRuns(const uint8_t* in, size_t totalBits, size_t& bitPos, uint8_t* out,
                    size_t outSize, size_t& outLen);
    bool stepBit(int bit);  // false on a bad child

    std::array<int32_t, kHuffmanNodes * 2> children_{};  // [2 * node + bit]
    std::vector<uint32_t> lookup_;                       // 1 << kLookupBits entries
    int64_t remaining_;
    int node_ = kHuffmanRoot;
    int faultNode_ = -1;
    int32_t faultChild_ = 0;
    int faultBit_ = 0;
};

}  // namespace capsule
