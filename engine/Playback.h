#pragma once
// The pure rules of playback: the command line, the layout of the picture in
// its display area, and the clock's sub-step arithmetic.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace capsule {

// The playback speeds offered, slowest first.
inline constexpr double kSpeeds[] = {0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4};

// How a speed other than 1 is written after a time: " 1.5×"; "" at 1.
std::string SpeedSuffix(double speed);
// The speed a word names ("1.5", "2x"), when it is one of kSpeeds.
std::optional<double> ParseSpeed(const std::string& word);
// "0.25, 0.5, ..., 4".
std::string SpeedList();

// While the sound is the clock, a frame is shown once the sound is this close
// (ms, at 1x) to the frame's time: a timer that wakes a little early, or a
// device that counts a little late, still shows it on this wake.
inline constexpr int32_t kSoundEarlyMs = 5;

// The command line is held in a buffer of 1024 bytes with its terminating NUL.
inline constexpr size_t kCommandLineLimit = 1023;

// The platform's text-to-integer conversion: leading blanks, an optional
// sign, decimal digits and nothing after them; nothing when the text is not
// such a number or does not fit 32 bits.
std::optional<int32_t> StrToInt(std::string_view s);

// The whole command line is exactly "nowav": no sound.
bool IsNoWav(std::string_view commandLine);

struct PlayRangeSpec {
    int32_t start = 0;
    int32_t end = 0;  // frames start .. end - 1 are shown
};

// "playfromto(a,b)" (blanks around it and capitals allowed) asking for a valid
// range of a recording of frameCount frames; nullopt otherwise.
std::optional<PlayRangeSpec> ParsePlayRange(std::string_view commandLine, int32_t frameCount);

// Where the picture control goes in a display area, each dimension on its own.
struct ImageLayout {
    int left = 0, top = 0, width = 0, height = 0;
    bool stretch = false;
};
ImageLayout LayoutImage(int frameWidth, int frameHeight, int areaWidth, int areaHeight,
                        int32_t autoScale);

// Where frame `frame` begins in the sound, in milliseconds: a 32-bit product,
// as the recordings were made.
inline int64_t SoundPosition(int32_t frameInterval, int32_t frame) {
    return int32_t(uint32_t(frameInterval) * uint32_t(frame));
}

// Cursor-timer ticks per frame (about 40 ms each), at least 1.
int32_t SubStepsPerFrame(int32_t frameInterval);

}  // namespace capsule
