// Choosing and scaling the frame a thumbnail shows. No Qt here: the
// thumbnailer that file managers start for every program file links only this
// and the payload, so that it starts fast.

#include "files/Thumbnail.h"

#include "files/Output.h"
#include "files/Png.h"
#include "payload/Recording.h"
#include "payload/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace capsule {

bool LooksBlank(const Bitmap& picture) {
    if (picture.empty()) return true;
    // A grid of samples is enough to tell a screen with something on it.
    constexpr int kGrid = 64;
    std::unordered_map<uint32_t, int> counts;
    int samples = 0, most = 0;
    for (int gy = 0; gy < kGrid; ++gy)
        for (int gx = 0; gx < kGrid; ++gx) {
            const int x = int(int64_t(gx) * picture.width / kGrid), y = int(int64_t(gy) * picture.height / kGrid);
            most = std::max(most, ++counts[picture.at(x, y) | 0xFF000000u]);
            ++samples;
        }
    return most * 100 >= samples * 98;
}

Bitmap ScaleToLongerSide(const Bitmap& picture, int longerSide) {
    const bool wide = picture.width >= picture.height;
    const int longer = wide ? picture.width : picture.height, shorter = wide ? picture.height : picture.width;
    const int scaledShorter = std::max(1, int(std::lround(double(shorter) * longerSide / longer)));
    const int w = wide ? longerSide : scaledShorter, h = wide ? scaledShorter : longerSide;
    // Each output pixel is the mean of the source pixels its box covers (one
    // source pixel when enlarging), so thin lines of text stay visible.
    auto span = [](int i, int from, int to) {
        const int lo = int(int64_t(i) * from / to);
        return std::pair{lo, std::max(lo + 1, int(int64_t(i + 1) * from / to))};
    };
    Bitmap out(w, h);
    for (int oy = 0; oy < h; ++oy) {
        const auto [y0, y1] = span(oy, picture.height, h);
        for (int ox = 0; ox < w; ++ox) {
            const auto [x0, x1] = span(ox, picture.width, w);
            uint64_t r = 0, g = 0, b = 0;
            for (int y = y0; y < y1; ++y)
                for (const uint32_t* p = picture.row(y) + x0; p != picture.row(y) + x1; ++p)
                    r += *p >> 16 & 0xFF, g += *p >> 8 & 0xFF, b += *p & 0xFF;
            const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            out.at(ox, oy) = 0xFF000000u | uint32_t((r + n / 2) / n) << 16 | uint32_t((g + n / 2) / n) << 8 |
                             uint32_t((b + n / 2) / n);
        }
    }
    return out;
}

Bitmap ThumbnailFrame(const std::string& path, int64_t* frameNumber) {
    auto recording = Recording::Open(path);
    const Section section = recording->section(0);
    const int64_t count = section.header.FrameCount();
    auto playhead = recording->playhead(section);
    Bitmap picture(section.header.FrameWidth(), section.header.FrameHeight()), first;
    int64_t firstNumber = -1;
    for (const int percent : {10, 25, 50, 75}) {
        const int64_t n = std::min(count - 1, count * percent / 100);
        CursorState cursor;
        if (!playhead->RenderToFrameAnyway(n, picture, cursor)) continue;
        if (firstNumber < 0) first = picture, firstNumber = n;
        if (!LooksBlank(picture)) {
            if (frameNumber) *frameNumber = n;
            return picture;
        }
    }
    if (firstNumber < 0)
        throw PayloadError("section 0: no frame could be rebuilt for a thumbnail", section.videoStart, 0);
    if (frameNumber) *frameNumber = firstNumber;
    return first;
}

void WriteThumbnail(const std::string& file, const std::string& output, const std::string& size) {
    const auto longer = ParseDecimal(size);
    if (!longer || *longer < 1 || *longer > kLargestThumbnail)
        throw Error(ErrorKind::Usage, "SIZE must lie between 1 and " + std::to_string(kLargestThumbnail) + ", not \"" +
                                          size + "\"");
    CheckOutputFile(output, {file}, true);
    const Bitmap frame = ThumbnailFrame(file);
    WriteFileAtomically(output, EncodePng(ScaleToLongerSide(frame, int(*longer))));
}

}  // namespace capsule
