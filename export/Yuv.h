#pragma once
// Our pictures in the 4:2:0 YUV that the H.264 and VP9 encoders take: BT.601
// in limited range (what swscale makes of them, to within one step), the
// colour of each 2 x 2 block averaged. A converter remembers the picture it
// converted last and converts again only the pairs of rows that differ from
// it: between two exported pictures mostly the cursor moves.

#include "payload/Bitmap.h"

#include <cstdint>

namespace capsule {

class YuvConverter {
public:
    // Writes b (even width and height) into the Y, U and V planes, which
    // must still hold the last picture converted unless forget() was called.
    void convert(const Bitmap& b, uint8_t* const planes[3], const int strides[3]);
    void forget() { last_ = Bitmap(); }

private:
    Bitmap last_;
};

}  // namespace capsule
