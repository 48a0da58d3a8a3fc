#pragma once
// Cursor images: Windows .ico files, kept as AND mask and colour planes so the
// cursor is drawn the way the platform draws icons.

#include "Bitmap.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace capsule {

struct CursorIcon {
    int width = 0;
    int height = 0;
    // Row-major, top-down, width * height each.
    std::vector<uint32_t> color;  // 0xAARRGGBB; alpha meaningful only when hasAlpha
    std::vector<uint32_t> mask;   // 0xFFFFFFFF where the AND mask bit is 1, else 0
    bool hasAlpha = false;        // a 32-bit image with a non-zero alpha channel
};

// The usual arrow pointer, 32 x 32: white with a black edge, transparent
// around it. A recording's first frame must bring a cursor image; this is the
// one used when nothing else is given.
CursorIcon StandardArrowIcon();

// Loads the first image of an .ico file (1, 4, 8, 24 and 32-bit DIB images with
// their AND mask). Returns "" on success, otherwise a reason; out unchanged then.
std::string LoadIco(std::span<const uint8_t> file, CursorIcon& out);

// Draws the icon with its top-left corner at (x, y), clipped to dst:
// without alpha, dst = (dst AND mask) XOR colour; with alpha, colour is
// blended over dst by its alpha.
void DrawIcon(Bitmap& dst, const CursorIcon& icon, int x, int y);

// Writers: a 4-bit 32 x 32 icon with the 16-colour VGA palette (colours go to
// the nearest entry; a smaller icon is padded with transparent pixels, a larger
// one cropped) and its AND mask, 766 bytes; and a 32-bit icon (1 to 256 pixels
// a side, else empty) whose alpha is kept when hasAlpha, with its AND mask.
// Where the mask is non-zero the colour stays as given, as the platform's
// icons have it: black there is transparent, white inverts.
std::vector<uint8_t> EncodeIco4(const CursorIcon& icon);
std::vector<uint8_t> EncodeIco32(const CursorIcon& icon);

}  // namespace capsule
