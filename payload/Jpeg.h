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
std::string DecodeJpeg(std::span<const uint8_t> data, Bitmap& out);

std::vector<uint8_t> EncodeJpeg(const Bitmap& src, int quality = 85);

}  // namespace capsule
