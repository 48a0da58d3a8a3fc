/*
 * Turns the words of a play request into checked values and does the arithmetic that places the
 * picture and paces the cursor. Text that does not parse gives nullopt rather than a default, so
 * the caller decides what to do about it. No function keeps state, so they can be called in any
 * order.
 */
#include "engine/Playback.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <cstdio>

namespace capsule {

bool IsNoWav(std::string_view commandLine) { return commandLine == "nowav"; }

std::optional<int32_t> StrToInt(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    // std::from_chars takes a minus sign but no plus, so a plus has to go first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int32_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must use up the whole text: "12 " or "12a" stops short of the end and is refused.
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<PlayRangeSpec> ParsePlayRange(std::string_view commandLine, int32_t frameCount) {
    std::string text(commandLine);
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // 15 is the length of the shortest full request, "playfromto(0,1)"; the first number starts at
    // index 11.
    if (text.size() < 15 || text.compare(0, 11, "playfromto(") != 0) return std::nullopt;
    const size_t comma = text.find(',', 11);
    if (comma == std::string::npos) return std::nullopt;
    const size_t close = text.find(')', comma + 1);
    const auto a = StrToInt(std::string_view(text).substr(11, comma - 11));
    // Without a closing parenthesis the rest of the text is b: "playfromto(0,10" gives 0 and 10.
    const auto b = StrToInt(std::string_view(text).substr(
        comma + 1, (close == std::string::npos ? text.size() : close) - comma - 1));
    if (!a || !b) return std::nullopt;
    // b may be the frame count: frames a to b - 1 are the last ones then, as
    // export --range takes them (a range that ends before the last frame
    // could never show it).
    if (*a < 0 || *b <= *a || *b > frameCount) return std::nullopt;
    return PlayRangeSpec{*a, *b};
}

namespace {

// One dimension: centred when the frame fits, else clipped to the area from 0.
// Returns whether the frame overflowed.
bool Place(int frame, int area, int& offset, int& size) {
    if (frame > area) {
        offset = 0;
        size = area;
        return true;
    }
    // An odd pixel left over falls after the frame: 640 in 801 gives offset 80.
    offset = (area - frame) / 2;
    size = frame;
    return false;
}

}  // namespace

ImageLayout LayoutImage(int frameWidth, int frameHeight, int areaWidth, int areaHeight,
                        int32_t autoScale) {
    ImageLayout l;
    // Both dimensions are placed before the test, as a short-circuited || would leave the second
    // unset. A frame of 800x300 in 640x480 gets left 0, width 640, top 90, height 300.
    const bool wide = Place(frameWidth, areaWidth, l.left, l.width);
    const bool tall = Place(frameHeight, areaHeight, l.top, l.height);
    l.stretch = (wide || tall) && autoScale == 1;
    return l;
}

// 100 ms gives 2 steps; an interval under 80, even zero or negative, gives 1.
int32_t SubStepsPerFrame(int32_t frameInterval) { return std::max(frameInterval / 40, 1); }

std::optional<double> ParseSpeed(const std::string& word) {
    std::string text = word;
    if (!text.empty() && (text.back() == 'x' || text.back() == 'X')) text.pop_back();
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Exact comparison works because multiples of a quarter have exact binary values.
    for (double s : kSpeeds)
        if (s == value) return s;
    return std::nullopt;
}

std::string SpeedList() {
    std::string list;
    for (double s : kSpeeds) {
        char text[16];
        // %g drops trailing zeros, so 1.0 is listed as "1".
        std::snprintf(text, sizeof text, "%g", s);
        list += (list.empty() ? "" : ", ") + std::string(text);
    }
    return list;
}

std::string SpeedSuffix(double speed) {
    if (speed == 1.0) return "";
    char text[16];
    std::snprintf(text, sizeof text, " %g×", speed);
    return text;
}

}  // namespace capsule
