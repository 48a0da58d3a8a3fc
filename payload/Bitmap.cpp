/*
 * Holds a picture's pixels, copies one picture into another with clipping, and computes CRC-32s
 * over the pixel words. RowCrc keeps row checksums between calls, so its caller must report every
 * changed row or the result goes stale. The size limits stand apart in SizeAcceptable: reset
 * allocates whatever it is given, raising only negative sides to 0.
 */
#include "Bitmap.h"

#include <algorithm>
#include <cstring>
#include <libdeflate.h>
#include <zlib.h>

namespace capsule {

Bitmap::Bitmap(int w, int h, uint32_t fill) { reset(w, h, fill); }

void Bitmap::reset(int w, int h, uint32_t fill) {
    width = std::max(w, 0);
    height = std::max(h, 0);
    pixels.assign(static_cast<size_t>(width) * height, fill);
}

void Paint(Bitmap& dst, const Bitmap& src, int x, int y) {
    // The 64-bit sums keep x + src.width from overflowing. With x = -3 and a src 32 wide, the copy
    // starts at source column 3.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + src.width, dst.width);
    const int64_t y1 = std::min<int64_t>(int64_t(y) + src.height, dst.height);
    if (x0 >= x1 || y0 >= y1) return;
    const size_t n = static_cast<size_t>(x1 - x0) * sizeof(uint32_t);
    for (int64_t dy = y0; dy < y1; ++dy) {
        const uint32_t* s = src.row(static_cast<int>(dy - y)) + (x0 - x);
        std::memcpy(dst.row(static_cast<int>(dy)) + x0, s, n);
    }
}

// The CRC-32 is zlib's; libdeflate computes the same one with the CPU's
// carry-less multiply, several times faster.
uint32_t PixelCrc(const Bitmap& b) {
    // Pixels are stored in host order; we only build for little-endian hosts.
    return libdeflate_crc32(0, b.pixels.data(), b.pixels.size() * sizeof(uint32_t));
}

uint32_t RowCrc::update(const Bitmap& b, int top, int bottom) {
    const uLong rowBytes = uLong(b.width) * sizeof(uint32_t);
    if (b.width != width_ || b.height != height_) {
        width_ = b.width;
        height_ = b.height;
        rows_.assign(size_t(std::max(b.height, 0)), 0);
        // The operator depends only on the byte length of a row, so it holds until the width
        // changes.
        combineOp_ = uint32_t(crc32_combine_gen(z_off_t(rowBytes)));
        top = 0;
        bottom = b.height;
    } else if (top >= bottom) {
        return whole_;
    }
    top = std::max(top, 0);
    bottom = std::min(bottom, b.height);
    for (int y = top; y < bottom; ++y)
        rows_[size_t(y)] = libdeflate_crc32(0, b.row(y), rowBytes);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (int y = 0; y < b.height; ++y) crc = crc32_combine_op(crc, rows_[size_t(y)], combineOp_);
    whole_ = uint32_t(crc);
    return whole_;
}

bool SizeAcceptable(int64_t w, int64_t h) {
    // The sides are bounded first, so w * h cannot overflow.
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

}  // namespace capsule
