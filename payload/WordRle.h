#pragma once
// The 16-bit word run-length coding of frame images. A run is the four words
// 0, 0, count (1..65535), value; everything else is a literal word. The first
// word is always literal and the last three words are copied as they are.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace capsule {

// Most words a rectangle of w x h may decode to: (R * h + 5120) / 2 with R the
// byte width of a 16-bit row, ((w * 16 + 31) / 32) * 4. Saturates instead of
// overflowing for absurd sizes.
size_t RleOutputLimitWords(int64_t w, int64_t h);

// Decodes data (taken as size / 2 little-endian words) into out. Returns false
// when the output would exceed limitWords: decoding stops at the limit and
// never writes past it. Exactly limitWords words is accepted.
bool DecodeWordRle(std::span<const uint8_t> data, size_t limitWords, std::vector<uint16_t>& out);

// Codes bytes (an even number; a BMP file) so that DecodeWordRle gives them back.
std::vector<uint8_t> EncodeWordRle(std::span<const uint8_t> bytes);

}  // namespace capsule
