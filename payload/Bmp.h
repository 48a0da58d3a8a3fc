#pragma once
// Windows BMP files: the loader used for frame images and the 16-bit 5-6-5
// coder used by the payload writer.

#include "Bitmap.h"

#include <cstddef>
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

// The common case of a WordRle-coded frame image in one pass: decodes the
// words straight into pixels when the first 33 output words are the writers'
// standard header (66 bytes, 5-6-5 bit fields, bottom-up), without building
// the BMP file in between. Returns true when it settled the image: either out
// holds the picture (*overflow = false), or the output went over limitWords
// (*overflow = true, out unchanged; DecodeWordRle would have returned false).
// Returns false, out unchanged, when the header is not the standard one, when
// the pixels it announces cannot all arrive within limitWords (nothing is
// allocated for them then), or when the BMP it spells cannot be loaded (its
// pixel data is short); the caller then takes the general path, DecodeWordRle
// and LoadBmp, which gives the reason.
// The picture is always the same as the general path's.
bool DecodeRleBmp565Into(std::span<const uint8_t> rleData, size_t limitWords, Bitmap& out,
                         bool* overflow);

// The size of the BMP file that WordRle data spells, from the first
// kRleBmpSizeBytes bytes of the data (or all of it, when shorter): the size of
// the picture DecodeRleBmp gives when it decodes the data. False when they do
// not begin a BMP file of an acceptable size.
inline constexpr size_t kRleBmpSizeBytes = 128;
bool RleBmpSize(std::span<const uint8_t> rleStart, int& width, int& height);

// Takes the rows of a picture from DecodeRleBmp565Rows, as they are decoded.
class Bmp565Rows {
public:
    // The picture's size, before any row.
    virtual void size(int width, int height) = 0;
    // Whether row y (from the top) is needed; asked before it is decoded.
    virtual bool wanted(int y) = 0;
    // Row y's `width` 5-6-5 words, for each row wanted.
    virtual void row(int y, const uint16_t* words) = 0;

protected:
    ~Bmp565Rows() = default;
};

// DecodeRleBmp565Into for pictures of which only some rows matter: hands the
// wanted rows over as 5-6-5 words, leaving the others unconverted. Returns as
// DecodeRleBmp565Into does; rows may have been handed over in every case, but
// only a return of true with *overflow false means the picture is whole.
bool DecodeRleBmp565Rows(std::span<const uint8_t> rleData, size_t limitWords, Bmp565Rows& rows,
                         bool* overflow);

// WordRle data spelling a BMP file into out: the one-pass path above when it
// applies, else DecodeWordRle (into *scratch, if given) and LoadBmp. Returns ""
// or a reason, out unchanged then; *overflow (if given) tells whether the
// reason is the output limit.
std::string DecodeRleBmp(std::span<const uint8_t> rleData, size_t limitWords, Bitmap& out,
                         bool* overflow = nullptr, std::vector<uint16_t>* scratch = nullptr);

// The 5-6-5 value of a pixel and back (low bits replicated into the gaps).
inline uint16_t To565(uint32_t argb) {
    return uint16_t(((argb >> 8) & 0xF800) | ((argb >> 5) & 0x07E0) | ((argb >> 3) & 0x001F));
}
inline uint32_t From565(uint16_t v) {
    const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

}  // namespace capsule
