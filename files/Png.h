#pragma once

#include "payload/Bitmap.h"

#include <cstdint>
#include <vector>

namespace capsule {

// An 8-bit RGB PNG of the picture (alpha is dropped).
std::vector<uint8_t> EncodePng(const Bitmap& picture);

}  // namespace capsule
