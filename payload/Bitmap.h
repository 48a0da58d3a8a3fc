#pragma once
// Our own 32-bit picture: rows top-down, pixels as 0xAARRGGBB words (the byte
// order of a 32-bit DIB and of QImage::Format_RGB32), stride equal to width.

#include <cstdint>
#include <span>
#include <vector>

namespace capsule {

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // width * height

    Bitmap() = default;
    Bitmap(int w, int h, uint32_t fill = 0xFF000000u);

    bool empty() const { return width <= 0 || height <= 0; }
    uint32_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
    const uint32_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
    uint32_t& at(int x, int y) { return row(y)[x]; }
    uint32_t at(int x, int y) const { return row(y)[x]; }
    void reset(int w, int h, uint32_t fill = 0xFF000000u);
};

// Copies src onto dst with its top-left corner at (x, y), clipped to dst.
void Paint(Bitmap& dst, const Bitmap& src, int x, int y);

// CRC-32 (zlib's) of the pixel words as little-endian bytes, row by row.
uint32_t PixelCrc(const Bitmap& b);

// PixelCrc of a picture that changes a few rows at a time: keeps one CRC per
// row and combines them, so only the rows that changed are read again.
class RowCrc {
public:
    // Rows [top, bottom) changed since the last call (everything on the first
    // call or after a change of size). Returns PixelCrc(b).
    uint32_t update(const Bitmap& b, int top, int bottom);

private:
    std::vector<uint32_t> rows_;
    int width_ = -1, height_ = -1;
    uint32_t whole_ = 0;
    uint32_t combineOp_ = 0;
};

// The largest picture we agree to decode or allocate (each side, and in pixels).
inline constexpr int kMaxSide = 16384;
inline constexpr int64_t kMaxPixels = int64_t(1) << 26;  // 64 Mpixel
bool SizeAcceptable(int64_t w, int64_t h);

}  // namespace capsule
