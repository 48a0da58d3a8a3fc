#pragma once

#include "payload/Bitmap.h"

#include <cstdint>
#include <vector>

namespace capsule {

// How hard the encoder works: Fast for pictures written by the thousand (an
// export's frames), Small for those loaded over a network again and again (a
// published site's previews: about a fifth smaller, several times slower).
enum class PngEffort { Fast, Small };

// An 8-bit RGB PNG of the picture (alpha is dropped).
std::vector<uint8_t> EncodePng(const Bitmap& picture, PngEffort effort = PngEffort::Fast);

}  // namespace capsule
