#pragma once
// Our pictures in the 4:2:0 YUV that the H.264 and VP9 encoders take: BT.601
// in limited range (what swscale makes of them, to within one step), the
// colour of each 2 x 2 block averaged. A converter remembers the picture it
// converted last and converts again only the pairs of rows that differ from
// it: between two exported pictures mostly the cursor moves.
//
// The planes may be larger than the picture (H.264 takes only even sides):
// the picture's last column and row are repeated into what is left, so the
// picture itself is kept pixel for pixel rather than scaled.

#include "payload/Bitmap.h"

#include <cstdint>

namespace capsule {

class YuvConverter {
public:
    // Writes b into Y, U and V planes of width x height (b's own size, or
    // one more column or row; U and V of half that, rounded up), which must
    // still hold the last picture converted unless forget() was called.
    void convert(const Bitmap& b, uint8_t* const planes[3], const int strides[3], int width, int height);
    // Planes of the picture's own size (even sides).
    void convert(const Bitmap& b, uint8_t* const planes[3], const int strides[3]) {
        convert(b, planes, strides, b.width, b.height);
    }
    void forget() { last_ = Bitmap(); }

private:
    Bitmap last_;
    int width_ = 0, height_ = 0;  // of the planes last written
};

}  // namespace capsule
