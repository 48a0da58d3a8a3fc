#include "export/Yuv.h"

#include <algorithm>
#include <cstring>

namespace capsule {

namespace {

uint8_t Luma(const uint8_t* p) {  // bytes B, G, R, A
    return uint8_t(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
}

// Plane rows y and y + 1 (y even) and chroma row y / 2, from picture rows y
// and y + 1; a plane row or column past the picture repeats its last one.
void ConvertRowPair(const Bitmap& b, int y, uint8_t* const planes[3], const int strides[3], int width,
                    int height) {
    const auto* top = reinterpret_cast<const uint8_t*>(b.row(std::min(y, b.height - 1)));
    const auto* bottom = reinterpret_cast<const uint8_t*>(b.row(std::min(y + 1, b.height - 1)));
    uint8_t* y0 = planes[0] + int64_t(strides[0]) * y;
    uint8_t* y1 = y + 1 < height ? y0 + strides[0] : nullptr;
    uint8_t* u = planes[1] + int64_t(strides[1]) * (y / 2);
    uint8_t* v = planes[2] + int64_t(strides[2]) * (y / 2);
    const int last = b.width - 1;
    for (int x = 0; x < width; x += 2) {
        const int left = std::min(x, last), right = std::min(x + 1, last);
        const uint8_t* a = top + 4 * left;
        const uint8_t* a2 = top + 4 * right;
        const uint8_t* c = bottom + 4 * left;
        const uint8_t* c2 = bottom + 4 * right;
        const bool pair = x + 1 < width;
        y0[x] = Luma(a);
        if (pair) y0[x + 1] = Luma(a2);
        if (y1) {
            y1[x] = Luma(c);
            if (pair) y1[x + 1] = Luma(c2);
        }
        const int bs = a[0] + a2[0] + c[0] + c2[0];
        const int gs = a[1] + a2[1] + c[1] + c2[1];
        const int rs = a[2] + a2[2] + c[2] + c2[2];
        u[x / 2] = uint8_t(((-38 * rs - 74 * gs + 112 * bs + 512) >> 10) + 128);
        v[x / 2] = uint8_t(((112 * rs - 94 * gs - 18 * bs + 512) >> 10) + 128);
    }
}

}  // namespace

void YuvConverter::convert(const Bitmap& b, uint8_t* const planes[3], const int strides[3], int width, int height) {
    if (b.width <= 0 || b.height <= 0) return;
    if (last_.width != b.width || last_.height != b.height || width_ != width || height_ != height) {
        for (int y = 0; y < height; y += 2) ConvertRowPair(b, y, planes, strides, width, height);
        last_ = b;
        width_ = width;
        height_ = height;
        return;
    }
    const size_t rowBytes = size_t(b.width) * sizeof(uint32_t);
    for (int y = 0; y < height; y += 2) {
        // The picture rows this pair of plane rows is made of (one, the
        // last of a picture of odd height); they lie one after the other in both pictures.
        const int rows = std::min(2, b.height - y);
        if (std::memcmp(last_.row(y), b.row(y), rowBytes * size_t(rows)) == 0) continue;
        ConvertRowPair(b, y, planes, strides, width, height);
        std::memcpy(last_.row(y), b.row(y), rowBytes * size_t(rows));
    }
}

}  // namespace capsule
