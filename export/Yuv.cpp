#include "export/Yuv.h"

#include <cstring>

namespace capsule {

namespace {

// Rows y and y + 1 of b into row y of Y, y + 1 of Y and row y / 2 of U and V,
// in 8-bit fixed point.
void ConvertRowPair(const Bitmap& b, int y, uint8_t* const planes[3], const int strides[3]) {
    const auto* top = reinterpret_cast<const uint8_t*>(b.row(y));
    const auto* bottom = reinterpret_cast<const uint8_t*>(b.row(y + 1));
    uint8_t* y0 = planes[0] + int64_t(strides[0]) * y;
    uint8_t* y1 = y0 + strides[0];
    uint8_t* u = planes[1] + int64_t(strides[1]) * (y / 2);
    uint8_t* v = planes[2] + int64_t(strides[2]) * (y / 2);
    auto luma = [](const uint8_t* p) {  // bytes B, G, R, A
        return uint8_t(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
    };
    for (int x = 0; x < b.width; x += 2) {
        const uint8_t* a = top + 4 * x;
        const uint8_t* c = bottom + 4 * x;
        y0[x] = luma(a);
        y0[x + 1] = luma(a + 4);
        y1[x] = luma(c);
        y1[x + 1] = luma(c + 4);
        const int bs = a[0] + a[4] + c[0] + c[4];
        const int gs = a[1] + a[5] + c[1] + c[5];
        const int rs = a[2] + a[6] + c[2] + c[6];
        u[x / 2] = uint8_t(((-38 * rs - 74 * gs + 112 * bs + 512) >> 10) + 128);
        v[x / 2] = uint8_t(((112 * rs - 94 * gs - 18 * bs + 512) >> 10) + 128);
    }
}

}  // namespace

void YuvConverter::convert(const Bitmap& b, uint8_t* const planes[3], const int strides[3]) {
    if (last_.width != b.width || last_.height != b.height) {
        for (int y = 0; y + 1 < b.height; y += 2) ConvertRowPair(b, y, planes, strides);
        last_ = b;
        return;
    }
    const size_t pairBytes = size_t(b.width) * 2 * sizeof(uint32_t);
    for (int y = 0; y + 1 < b.height; y += 2) {
        // The two rows lie one after the other in both pictures.
        if (std::memcmp(last_.row(y), b.row(y), pairBytes) == 0) continue;
        ConvertRowPair(b, y, planes, strides);
        std::memcpy(last_.row(y), b.row(y), pairBytes);
    }
}

}  // namespace capsule
