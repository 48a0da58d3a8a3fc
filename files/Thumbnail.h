#pragma once
// The picture a file manager shows for a recording: a frame that tells what
// the recording holds, scaled so that its longer side has a given length.

#include "payload/Bitmap.h"

#include <cstdint>
#include <string>

namespace capsule {

// The frame of section 0 a thumbnail shows: the one at a tenth of the
// recording, or, when that one is blank (an empty desktop, a black screen
// before the first window), the first of the frames at a quarter, a half and
// three quarters that is not. Each is rebuilt from the key frame before it, so
// the cost does not grow with the length of the recording. Throws Error: kind
// NoInput when the file cannot be read or holds no recording at all, Damaged
// when the recording is damaged.
Bitmap ThumbnailFrame(const std::string& path, int64_t* frameNumber = nullptr);

// True when one colour covers nearly all of the picture.
bool LooksBlank(const Bitmap& picture);

// The picture scaled, aspect kept, so that its longer side is `longerSide`.
Bitmap ScaleToLongerSide(const Bitmap& picture, int longerSide);

// Thumbnails are small; this keeps a mistyped size from allocating much.
inline constexpr int kLargestThumbnail = 4096;

// FILE OUT.png SIZE: writes the thumbnail atomically. Throws Error; a wrong
// SIZE is an Error of kind Usage.
void WriteThumbnail(const std::string& file, const std::string& output, const std::string& size);

}  // namespace capsule
