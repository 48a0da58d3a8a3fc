#pragma once
// Windows BMP files: the loader used for frame images and the 16-bit 5-6-5
// coder used by the payload writer.

#include "Bitmap.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace capsule {

// Loads a BMP file: 1, 4 and 8-bit palettes, 16-bit (5-5-5 or bit fields),
// 24-bit, 32-bit (plain or bit fields), bottom-up or top-down, uncompressed.
// Returns "" on success, otherwise a short reason; out is left unchanged then.
// Every header field is checked against the size of the file.
std::string LoadBmp(std::span<const uint8_t> file, Bitmap& out);

// A 16-bit bottom-up BMP with the masks 0xF800, 0x07E0, 0x001F and a 66-byte
// header, as recordings store their images.
std::vector<uint8_t> EncodeBmp565(const Bitmap& src);

// The 5-6-5 value of a pixel and back (low bits replicated into the gaps).
inline uint16_t To565(uint32_t argb) {
    return uint16_t(((argb >> 8) & 0xF800) | ((argb >> 5) & 0x07E0) | ((argb >> 3) & 0x001F));
}
inline uint32_t From565(uint16_t v) {
    const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

}  // namespace capsule
