// capsule thumbnail FILE OUT.png SIZE

#include "app/tool/Thumbnail.h"

#include "app/tool/Command.h"
#include "app/tool/Output.h"
#include "app/tool/Png.h"
#include "payload/Recording.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace capsule {

namespace {

// Thumbnails are small; this keeps a mistyped size from allocating much.
constexpr int kLargestThumbnail = 4096;

}  // namespace

// True when one colour covers at least 98 percent of the samples. The grid gives 64 * 64 = 4096 of
// them, so 4015 equal samples count as blank and 4014 do not.
bool LooksBlank(const Bitmap& picture) {
    if (picture.empty()) return true;
    // A grid of samples is enough to tell a screen with something on it.
    constexpr int kGrid = 64;
    std::unordered_map<uint32_t, int> counts;
    int samples = 0, most = 0;
    for (int gy = 0; gy < kGrid; ++gy)
        for (int gx = 0; gx < kGrid; ++gx) {
            // Spreads the samples evenly and stays inside the picture: at width 1920, gx 1 reads
            // column 30 and gx 63 column 1890. Below 64 pixels some columns or rows are simply
            // read more than once.
            const int x = int(int64_t(gx) * picture.width / kGrid), y = int(int64_t(gy) * picture.height / kGrid);
            // The top byte is forced to one value, so that pixels differing only there count as
            // the same colour.
            most = std::max(most, ++counts[picture.at(x, y) | 0xFF000000u]);
            ++samples;
        }
    return most * 100 >= samples * 98;
}

Bitmap ScaleToLongerSide(const Bitmap& picture, int longerSide) {
    const bool wide = picture.width >= picture.height;
    const int longer = wide ? picture.width : picture.height, shorter = wide ? picture.height : picture.width;
    // Keeps the proportions: 1920 x 1080 with a longer side of 256 gives 1080 * 256 / 1920 = 144.
    // A very thin picture could round to 0, hence the minimum of 1.
    const int scaledShorter = std::max(1, int(std::lround(double(shorter) * longerSide / longer)));
    const int w = wide ? longerSide : scaledShorter, h = wide ? scaledShorter : longerSide;
    // This QImage only refers to the picture's pixels and does not copy them, so the picture must
    // stay alive and unchanged until the scaling is done.
    const QImage source(reinterpret_cast<const uchar*>(picture.pixels.data()), picture.width, picture.height,
                        picture.width * 4, QImage::Format_RGB32);
    // Smooth scaling may return another pixel format; the row copy below relies on four bytes per
    // pixel in this one.
    const QImage scaled = source.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB32);
    Bitmap out(w, h);
    for (int y = 0; y < h; ++y) std::memcpy(out.row(y), scaled.constScanLine(y), size_t(w) * 4);
    return out;
}

// Tries a few points of section 0 and returns the first frame that does not look blank, else the
// earliest try that could be rebuilt. The frame number is reported only if the caller passes a
// pointer.
Bitmap ThumbnailFrame(const std::string& path, int64_t* frameNumber) {
    if (!HoldsRecording(path)) throw Error(ErrorKind::NoInput, path + ": this file holds no recording");
    auto recording = Recording::Open(path);
    const Section section = recording->section(0);
    const int64_t count = section.header.FrameCount();
    auto playhead = recording->playhead(section);
    Bitmap picture(section.header.FrameWidth(), section.header.FrameHeight()), first;
    int64_t firstNumber = -1;
    for (const int percent : {10, 25, 50, 75}) {
        // With 200 frames the tries are 20, 50, 100 and 150. Short recordings may try a frame
        // twice: 3 frames give 0, 0, 1 and 2.
        const int64_t n = std::min(count - 1, count * percent / 100);
        CursorState cursor;
        if (!playhead->RenderToFrame(n, picture, cursor)) continue;
        // A copy is needed, because the next try draws into the same picture.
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

int Thumbnail(const Args& a) {
    if (a.rest.size() != 3) throw CommandLineError("thumbnail needs FILE OUT.png SIZE");
    const int64_t size = NumberArg("SIZE", a.rest[2].c_str());
    // Checked while still 64 bits wide, so the later narrowing to int cannot change the value.
    if (size < 1 || size > kLargestThumbnail)
        throw CommandLineError("SIZE must lie between 1 and " + std::to_string(kLargestThumbnail));
    const Bitmap frame = ThumbnailFrame(a.rest[0]);
    WriteFileAtomically(a.rest[1], EncodePng(ScaleToLongerSide(frame, int(size))));
    return 0;
}

}  // namespace capsule
