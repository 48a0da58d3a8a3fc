#pragma once
// JPEG frame images through libjpeg-turbo. A broken JPEG is an error like any
// other: nothing here can end the process.

#include "Bitmap.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace capsule {

// Decodes a JFIF image at its own size. Returns "" on success, else a reason;
// out is unchanged on failure.
// A picture wider than maxWidth or taller than maxHeight is refused from its
// header, before anything is allocated for it.
std::string DecodeJpeg(std::span<const uint8_t> data, Bitmap& out, int maxWidth = kMaxSide,
                       int maxHeight = kMaxSide);

// The size of the picture DecodeJpeg would give, from the image's headers
// alone. Returns "" or the reason DecodeJpeg would refuse the headers.
std::string JpegSize(std::span<const uint8_t> data, int& width, int& height);

// A region of a JPEG picture: `pixels` holds columns [x, x + pixels.width) of
// rows [y, y + pixels.height).
struct JpegRegion {
    int x = 0, y = 0;
    Bitmap pixels;
};

// Decodes rows [top, bottom) and at least columns [left, right) of an image
// whose headers JpegSize accepts (the rectangle lies within its size), pixel
// for pixel as DecodeJpeg decodes them. Of the rest, only as much is read as it
// takes to tell whether the image decodes: returns "" only when DecodeJpeg
// decodes it too (some that DecodeJpeg lets pass after a warning are refused),
// else a reason, `out` unchanged then. Images in several scans (progressive
// ones) are decoded whole.
std::string DecodeJpegRegion(std::span<const uint8_t> data, int left, int top, int right, int bottom,
                           JpegRegion& out);

// Colour at full resolution (4:4:4) unless `halfColour` (4:2:0: a smaller
// file, for pictures made small, whose text is not read anyway).
std::vector<uint8_t> EncodeJpeg(const Bitmap& src, int quality = 85, bool halfColour = false);

}  // namespace capsule
