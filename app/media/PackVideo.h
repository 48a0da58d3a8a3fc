#pragma once
// The pictures and the sound of a video file, for `capsule pack`, through the
// FFmpeg libraries.

#include "payload/Bitmap.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace capsule {

struct VideoRead {
    int32_t interval = 0;      // ms between the pictures handed out
    int64_t pictures = 0;
    std::vector<uint8_t> wav;  // the first sound stream as 16-bit PCM WAV; empty: none or not asked for
};

// Hands out the picture the video shows at 0, interval, 2 x interval ... ms
// until it ends (the frame whose time has come last). `interval` 0 takes the
// video's own frame rate. Throws Error (NoInput) when the file cannot be read
// as a video.
VideoRead ReadVideo(const std::string& path, int32_t interval, bool wantSound,
                    const std::function<void(const Bitmap&)>& picture);

}  // namespace capsule
