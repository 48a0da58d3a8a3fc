/*
 * Turns a Huffman bit stream back into bytes by walking a tree of nodes, taking each input byte's
 * highest bit first. The constructor copies the tree and precomputes a table of short bit
 * patterns. Decoding from a code boundary uses that table, and everything else goes bit by bit
 * through the tree. The tree position and the count of bytes still to come live in the object, so
 * a code may be split between two input buffers.
 */
#include "payload/HuffmanDecoder.h"

#include "payload/FileSource.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace capsule {

namespace {

// Puts the first byte in the top bits, so that shifting left consumes the stream in order.
uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

bool IsNodeIndex(int32_t index) {
    return index >= 0 && index < kHuffmanNodes;
}

}  // namespace

HuffmanDecoder::HuffmanDecoder(std::span<const uint8_t> table, int64_t decodedLength)
    : lookup_(size_t(1) << kLookupBits), remaining_(decodedLength) {
    if (table.size() != size_t(kHuffmanTableBytes))
        throw std::invalid_argument("Huffman table of wrong size");
    if (decodedLength < 0) throw std::invalid_argument("negative Huffman decoded length");
    // Nodes below 256 are leaves whose index is the decoded byte, so their entries are not read.
    // Node 256 starts at byte 4096: its child for bit 1, at 4104, goes to children_[513] and its
    // child for bit 0, at 4108, to children_[512].
    for (int node = 256; node < kHuffmanNodes; ++node) {
        const uint8_t* entry = table.data() + size_t(node) * 16;
        children_[2 * node + 1] = LoadI32(entry + 8);
        children_[2 * node + 0] = LoadI32(entry + 12);
    }
    buildLookup();
}

void HuffmanDecoder::buildLookup() {
    for (uint32_t index = 0; index < lookup_.size(); ++index) {
        uint32_t bytes = 0;
        int count = 0, usedBits = 0, node = kHuffmanRoot;
        for (int i = 0; i < kLookupBits && count < kMaxRun; ++i) {
            const int bit = (index >> (kLookupBits - 1 - i)) & 1;
            const int32_t child = children_[2 * node + bit];
            if (!IsNodeIndex(child)) break;
            if (child < 256) {
                bytes |= uint32_t(child) << (8 * count);
                ++count;
                // Set only where a code ends, so the bits of an unfinished code are left for the
                // next read.
                usedBits = i + 1;
                node = kHuffmanRoot;
            } else {
                node = child;
            }
        }
        // Bits used are in the low 6 bits, the count in the next 2, the bytes above, first one
        // lowest. Two codes of 7 bits in total giving 0x41 and 0x42 make 0x424187.
        lookup_[index] = uint32_t(usedBits) | uint32_t(count) << 6 | bytes << 8;
    }
}

// Needs outLen <= out.size(), or the unsigned room wraps. The length is tested before the room, so
// a completed stream reports Finished even when the output is full.
HuffmanDecoder::Stop HuffmanDecoder::decode(std::span<const uint8_t> input, size_t& bitPos,
                                            std::span<uint8_t> out, size_t& outLen) {
    const uint8_t* in = input.data();
    const size_t totalBits = input.size() * 8;
    for (;;) {
        if (remaining_ == 0) return Stop::Finished;
        if (out.size() - outLen < kOutputSlack) return Stop::OutputFull;
        // The table assumes a walk from the root, so a code begun earlier is first finished bit by
        // bit.
        if (node_ == kHuffmanRoot) {
            decodeRuns(in, totalBits, bitPos, out.data(), out.size(), outLen);
            if (out.size() - outLen < kOutputSlack) return Stop::OutputFull;
        }
        if (bitPos == totalBits) return Stop::InputUsed;
        const int bit = (in[bitPos >> 3] >> (7 - (bitPos & 7))) & 1;
        // On a bad child bitPos still points at the refused bit.
        if (!stepBit(bit)) return Stop::BadChild;
        ++bitPos;
        if (node_ < 256) {
            out[outLen++] = uint8_t(node_);
            --remaining_;
            node_ = kHuffmanRoot;
        }
    }
}

// The fast path, from a code boundary: whole codes through the lookup table
// while at least 8 bytes of input and kOutputSlack bytes of room are ahead and
// more than a load's worth of bytes is still to come. What is left (the end of
// the input, the last bytes of the length, a code longer than the window, a
// bad child) falls to the bit walk, which stops exactly where it must.
void HuffmanDecoder::decodeRuns(const uint8_t* in, size_t totalBits, size_t& bitPos, uint8_t* out,
                                size_t outSize, size_t& outLen) {
    static_assert(kLookupsPerLoad * kMaxRun + 4 <= kOutputSlack);
    static_assert(kLookupBits < 64 && kMaxRun <= 3);
    // Keeps the subtraction below from wrapping.
    if (totalBits < 64) return;
    const size_t lastPos = totalBits - 64;
    const size_t lastLen = outSize - kOutputSlack;
    constexpr int64_t kMostPerLoad = kLookupsPerLoad * kMaxRun;
    size_t pos = bitPos, len = outLen;
    int64_t left = remaining_;
    while (pos <= lastPos && len <= lastLen && left > kMostPerLoad) {
        // Position 13 loads from byte 1 and shifts out 5 bits; at least 57 unread bits remain.
        uint64_t bits = LoadBigEndian64(in + (pos >> 3)) << (pos & 7);
        size_t used = 0;
        int i = 0;
        for (; i < kLookupsPerLoad; ++i) {
            const uint32_t entry = lookup_[bits >> (64 - kLookupBits)];
            const int count = int(entry >> 6) & 3;
            if (count == 0) break;
            const uint32_t bytes = entry >> 8;
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(out + len, &bytes, 4);  // the bytes past count are scratch
            } else {
                for (int k = 0; k < count; ++k) out[len + size_t(k)] = uint8_t(bytes >> (8 * k));
            }
            len += size_t(count);
            left -= count;
            bits <<= (entry & 63);
            used += entry & 63;
        }
        pos += used;
        // Without this, a pattern that completes no code would be looked up forever at the same
        // position.
        if (i < kLookupsPerLoad) break;
    }
    bitPos = pos;
    outLen = len;
    remaining_ = left;
}

// Shares node_ and remaining_ with decode, so either can finish a code the other began. `byte` is
// written only when Code is returned.
HuffmanDecoder::Step HuffmanDecoder::decodeCode(std::span<const uint8_t> input, size_t& bitPos,
                                                uint8_t& byte) {
    if (remaining_ == 0) return Step::Finished;
    const size_t totalBits = input.size() * 8;
    for (;;) {
        if (bitPos == totalBits) return Step::InputUsed;
        const int bit = (input[bitPos >> 3] >> (7 - (bitPos & 7))) & 1;
        if (!stepBit(bit)) return Step::BadChild;
        ++bitPos;
        if (node_ < 256) {
            byte = uint8_t(node_);
            --remaining_;
            node_ = kHuffmanRoot;
            return Step::Code;
        }
    }
}

HuffmanDecoder HuffmanDecoder::startingAfresh(int64_t remaining) const {
    HuffmanDecoder d(*this);
    d.remaining_ = remaining;
    d.node_ = kHuffmanRoot;
    d.faultNode_ = -1;
    return d;
}

// Both decoders must hold the same tree: node_ is an index into children_, which is not copied
// here.
void HuffmanDecoder::continueFrom(const HuffmanDecoder& other, int64_t remaining) {
    remaining_ = remaining;
    node_ = other.node_;
    faultNode_ = other.faultNode_;
    faultChild_ = other.faultChild_;
    faultBit_ = other.faultBit_;
}

// A refused step leaves node_ unchanged and records where it failed. Callers reset node_ to the
// root after a leaf, as leaves have no children loaded.
bool HuffmanDecoder::stepBit(int bit) {
    const int32_t child = children_[2 * node_ + bit];
    if (!IsNodeIndex(child)) {
        faultNode_ = node_;
        faultChild_ = child;
        faultBit_ = bit;
        return false;
    }
    node_ = child;
    return true;
}

}  // namespace capsule
