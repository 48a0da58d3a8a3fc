#pragma once
// The demo recording: three sections of a synthetic desktop with typing, moving
// windows, a gliding cursor, clicks, captions and a sound track.

#include <cstdint>
#include <string>
#include <vector>

namespace capsule::demo {

// A 16-bit PCM WAV file of a little tune, `seconds` long.
std::vector<uint8_t> MakeToneWav(double seconds, int rate = 22050, int channels = 1);

// The demo recording behind `program` (the player's image, or nothing);
// `fullScreen` makes it play full screen, scaled down where it does not fit.
// `shown`, when given, gets the texts each frame of each section shows whole
// ([section][frame]: the strings drawn and not cut off).
using ShownTexts = std::vector<std::vector<std::vector<std::string>>>;
std::vector<uint8_t> MakeDemoRecording(const std::vector<uint8_t>& program, bool fullScreen = false,
                                       ShownTexts* shown = nullptr);

// The benchmark recording: 800 x 600, 2354 frames of 333 ms, a second
// recording run from frame 2192, in the given image coding.
std::vector<uint8_t> MakeBenchmarkRecording(int imageCoding, int frames = 2354,
                                            const std::vector<uint8_t>& program = {},
                                            std::vector<uint8_t> wav = {});

}  // namespace capsule::demo
