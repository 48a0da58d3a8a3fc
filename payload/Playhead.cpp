#include "Playhead.h"

#include "Bmp.h"
#include "Inflate.h"
#include "Jpeg.h"
#include "PixelRows.h"
#include "WordRle.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <zlib.h>

namespace capsule {

Playhead::Playhead(RecordingFile& file, Section section, Notify notify)
    : section_(std::move(section)),
      stream_(file, section_.videoStart + kStreamHeadSize, section_.recordsEnd,
              "frame records of section " + std::to_string(section_.index)),
      notify_(std::move(notify)) {}

void Playhead::readCursor(CursorState& cursor) {
    cursor.x = stream_.readWord();
    cursor.y = stream_.readWord();
    readCursorIcon(cursor);
}

bool Playhead::readCursorIcon(CursorState& cursor) {
    const int64_t at = stream_.tell();
    const int32_t length = stream_.readWord();
    if (length <= 0) return false;
    imageAt_ = at;
    if (length > stream_.remaining())
        stream_.fail("a cursor image of " + std::to_string(length) + " bytes runs past the end", at);
    stream_.readBytes(length, bytes_);
    auto icon = std::make_shared<CursorIcon>();
    const std::string why = LoadIco(bytes_, *icon);
    if (!why.empty()) {
        // The picture goes on with the cursor it had; say once what was wrong.
        if ((!iconWarned_ || everyIcon_) && notify_)
            notify_("the cursor image at " + HexOffset(at) + " cannot be read: " + why);
        iconWarned_ = true;
        return false;
    }
    cursor.icon = std::move(icon);
    return true;
}

void Playhead::loadImageBytes(int32_t length, std::vector<uint8_t>& out, int32_t most) {
    imageAt_ = stream_.tell() - 4;
    if (length < 0 || length > stream_.remaining())
        stream_.fail("an image of " + std::to_string(length) + " bytes does not fit",
                     stream_.tell() - 4);
    const int32_t n = std::min(length, most);
    stream_.readBytes(n, out);
    stream_.skip(length - n);
}

// Images are painted into the frame (a rectangle may reach one pixel past
// its edges): a picture larger than that can only be a hostile one, whose
// few bytes would have us allocate and decode up to 64 megapixels.
bool Playhead::fitsFrame(int64_t w, int64_t h) const {
    return w <= int64_t(section_.header.FrameWidth()) + 1 && h <= int64_t(section_.header.FrameHeight()) + 1;
}

bool Playhead::decodeJpeg(int32_t length, Bitmap& out) {
    const int64_t at = stream_.tell();
    loadImageBytes(length, bytes_);
    const std::string why = DecodeJpeg(bytes_, out, section_.header.FrameWidth() + 1,
                                       section_.header.FrameHeight() + 1);
    if (why.empty()) return true;
    if (notify_) notify_("the JPEG image at " + HexOffset(at) + " cannot be decoded: " + why);
    return false;
}

bool Playhead::decodeRle(int32_t length, int64_t w, int64_t h, Bitmap& out, Bmp565Rows* rows) {
    const int64_t at = stream_.tell();
    const size_t limit = RleOutputLimitWords(w, h);
    loadImageBytes(length, bytes_);
    std::span<const uint8_t> rle(bytes_);

    if (section_.settings.ImageCoding != 1) {
        // RawLength, then a zlib stream that inflates to it.
        const int64_t raw = length >= 4 ? int64_t(LoadI32(bytes_.data())) : -1;
        if (raw < 0) {
            if (notify_) notify_(kMsgInflateFailed);
            return false;
        }
        // Data longer than four words per output word cannot stay within the
        // limit, so the buffer never needs to be larger than that.
        const int64_t cap = int64_t(limit) * 8 + 16;
        const int64_t want = std::min(raw + 1, cap);
        inflated_.resize(size_t(want));
        size_t got = 0;
        const InflateResult rc = InflateWhole(std::span(bytes_).subspan(4), inflated_, &got);
        if (rc == InflateResult::OutputFull && want < raw + 1) {
            if (notify_) notify_(kMsgRleOverflow);
            return false;
        }
        if (rc != InflateResult::Ok) {
            if (notify_) notify_(kMsgInflateFailed);
            return false;
        }
        std::fill(inflated_.begin() + got, inflated_.end(), 0);
        if (want < raw + 1) {  // (raw + 1) / 2 words would overflow the limit
            if (notify_) notify_(kMsgRleOverflow);
            return false;
        }
        rle = std::span<const uint8_t>(inflated_.data(), size_t(((raw + 1) / 2) * 2));
    }

    bool overflow = false;
    // With `rows`, a picture in the writers' own layout goes there row by row
    // and `out` is left empty; any other picture still comes into `out`.
    if (rows && DecodeRleBmp565Rows(rle, limit, *rows, &overflow) && !overflow) {
        out.width = out.height = 0;
        out.pixels.clear();
        return true;
    }
    const std::string why = DecodeRleBmp(rle, limit, out, &overflow, &words_);
    if (why.empty()) return true;
    if (overflow) {
        if (notify_) notify_(kMsgRleOverflow);
        return false;
    }
    if (notify_) notify_("the image at " + HexOffset(at) + " is not a usable picture: " + why);
    return false;
}

bool Playhead::paintImage(int32_t length, int64_t w, int64_t h, Bitmap& frame, int32_t x,
                             int32_t y) {
    const bool ok = section_.settings.ImageCoding == 0 ? decodeJpeg(length, image_)
                                                        : decodeRle(length, w, h, image_);
    if (!ok) return false;
    Paint(frame, image_, x, y);
    noteDirty(y, image_.height, frame.height);
    return true;
}

void Playhead::noteDirty(int64_t y, int64_t h, int frameHeight) {
    const int top = int(std::clamp<int64_t>(y, 0, frameHeight));
    const int bottom = int(std::clamp<int64_t>(y + h, 0, frameHeight));
    if (top < bottom) {
        dirtyTop_ = dirtyTop_ < dirtyBottom_ ? std::min(dirtyTop_, top) : top;
        dirtyBottom_ = std::max(dirtyBottom_, bottom);
    }
}

void Playhead::expectFrameEnd(int32_t word, int64_t n, int64_t at) {
    if (int64_t(word) != -n)
        stream_.fail("frame " + std::to_string(n) + " ends with " + std::to_string(word) +
                         " instead of " + std::to_string(-n),
                     at);
}

void Playhead::moveTo(int64_t offset, int64_t frame) {
    stream_.seek(offset);
    next_ = frame;
}

void Playhead::applyFirstRecord(Bitmap& frame, CursorState& cursor) {
    const auto& h = section_.header;
    if (h.HasCursor()) readCursor(cursor);
    const int32_t length = stream_.readWord();
    paintImage(length, h.FrameWidth(), h.FrameHeight(), frame, 0, 0);
    const int64_t at = stream_.tell();
    expectFrameEnd(stream_.readWord(), 0, at);
}

void Playhead::checkRect(int64_t n, int32_t left, int32_t top, int32_t right, int32_t bottom,
                         int64_t at) {
    const int64_t w = int64_t(right) - left, h = int64_t(bottom) - top;
    if (section_.settings.ImageCoding != 0 && (!SizeAcceptable(w, h) || !fitsFrame(w, h)))
        stream_.fail("frame " + std::to_string(n) + " has a rectangle (" + std::to_string(left) + ", " +
                         std::to_string(top) + ", " + std::to_string(right) + ", " +
                         std::to_string(bottom) + ") that is not usable",
                     at);
}

int Playhead::applyRecord(int64_t n, Bitmap& frame, CursorState& cursor) {
    if (section_.header.HasCursor()) readCursor(cursor);
    int rects = 0;
    int64_t at = stream_.tell();
    int32_t word = stream_.readWord();
    while (word > 0) {
        const int32_t left = stream_.readWord(), top = stream_.readWord();
        const int32_t right = stream_.readWord(), bottom = stream_.readWord();
        checkRect(n, left, top, right, bottom, at);
        const int32_t length = stream_.readWord();
        paintImage(length, int64_t(right) - left, int64_t(bottom) - top, frame, left, top);
        ++rects;
        at = stream_.tell();
        word = stream_.readWord();
    }
    expectFrameEnd(word, n, at);
    return rects;
}

int Playhead::next(Bitmap& frame, CursorState& cursor) {
    if (atEnd())
        stream_.fail("there is no frame " + std::to_string(next_) + " (the section has " +
                         std::to_string(frameCount()) + ")",
                     stream_.tell());
    dirtyTop_ = dirtyBottom_ = 0;
    int images = 1;
    if (next_ == 0)
        applyFirstRecord(frame, cursor);
    else
        images = applyRecord(next_, frame, cursor);
    ++next_;
    return images;
}

std::optional<CursorPosition> Playhead::nextCursor() {
    if (!section_.header.HasCursor() || atEnd() || stream_.remaining() < 8) return std::nullopt;
    uint8_t b[8];
    stream_.file().readAt(stream_.tell(), b, 8);
    return CursorPosition{LoadI32(b), LoadI32(b + 4)};
}

int64_t Playhead::skipUnchanged(int64_t count, int64_t limit) {
    const bool cursor = section_.header.HasCursor();
    int64_t passed = 0;
    while (passed < count && next_ < limit && !atEnd()) {
        const int64_t start = stream_.tell();
        if (cursor) stream_.skip(8);
        const bool newIcon = cursor && stream_.readWord() != 0;
        const int64_t at = stream_.tell();
        const int32_t word = newIcon ? 0 : stream_.readWord();
        if (newIcon || word > 0) {
            stream_.seek(start);  // this record is for the next frame step to draw
            break;
        }
        expectFrameEnd(word, next_, at);
        ++next_;
        ++passed;
    }
    return passed;
}

RecordChanges Playhead::passRecord() {
    if (atEnd())
        stream_.fail("there is no frame " + std::to_string(next_) + " (the section has " +
                         std::to_string(frameCount()) + ")",
                     stream_.tell());
    RecordChanges changes;
    if (section_.header.HasCursor()) {
        CursorPosition p;
        p.x = stream_.readWord();
        p.y = stream_.readWord();
        changes.cursor = p;
        const int64_t at = stream_.tell();
        const int32_t icon = stream_.readWord();
        if (icon > 0) {
            if (icon > stream_.remaining())
                stream_.fail("a cursor image of " + std::to_string(icon) + " bytes runs past the end", at);
            stream_.skip(icon);
            changes.newIcon = true;
        }
    }
    int64_t at = stream_.tell();
    if (next_ == 0) {
        loadImageBytes(stream_.readWord(), bytes_, 0);
        changes.images = 1;
        at = stream_.tell();
        expectFrameEnd(stream_.readWord(), 0, at);
    } else {
        int32_t word = stream_.readWord();
        while (word > 0) {
            const int32_t left = stream_.readWord(), top = stream_.readWord();
            const int32_t right = stream_.readWord(), bottom = stream_.readWord();
            checkRect(next_, left, top, right, bottom, at);
            loadImageBytes(stream_.readWord(), bytes_, 0);
            ++changes.images;
            at = stream_.tell();
            word = stream_.readWord();
        }
        expectFrameEnd(word, next_, at);
    }
    ++next_;
    return changes;
}

bool Playhead::goToKeyPoint(int64_t k) {
    const auto& keys = section_.keys;
    if (k < 0 || k >= int64_t(keys.size())) return false;
    moveTo(section_.videoStart + keys[size_t(k)].offset, keys[size_t(k)].frame);
    return true;
}

void Playhead::resumeAt(int64_t n, int64_t offset) {
    if (n < 0 || n > frameCount() || offset < recordStart() || offset > section_.recordsEnd ||
        (n == 0 && offset != recordStart()))
        throw Error(ErrorKind::Usage, "section " + std::to_string(section_.index) + " has no record " +
                                          std::to_string(n) + " at " + HexOffset(offset));
    moveTo(offset, n);
}

int64_t Playhead::keyPointFor(int64_t n) const {
    const auto& keys = section_.keys;
    const int64_t pairs = int64_t(keys.size());
    for (int64_t k = 0; k + 1 < pairs; ++k)
        if (keys[size_t(k)].frame <= n && n < keys[size_t(k + 1)].frame) return k;
    return pairs - 1;
}

bool Playhead::DecodeKeyFrame(int64_t k, Bitmap& out, CursorState& cursor) {
    const auto& keys = section_.keys;
    if (k < 0 || k >= int64_t(keys.size())) return false;
    const auto& h = section_.header;
    const int64_t keyFrame = keys[size_t(k)].frame;
    moveTo(section_.videoStart + keys[size_t(k)].offset, keyFrame);
    CursorState c = cursor;
    if (h.HasCursor()) readCursor(c);
    if (k > 0) stream_.skip(20);
    const int32_t length = stream_.readWord();
    Bitmap picture(h.FrameWidth(), h.FrameHeight());
    const bool painted = paintImage(length, h.FrameWidth(), h.FrameHeight(), picture, 0, 0);
    const int64_t at = stream_.tell();
    expectFrameEnd(stream_.readWord(), keyFrame, at);
    next_ = keyFrame + 1;
    if (!painted) return false;
    out = std::move(picture);
    cursor = std::move(c);
    return true;
}

bool Playhead::RenderToFrame(int64_t n, Bitmap& target, CursorState& cursor,
                             const RenderProgress& progress) {
    if (n >= frameCount() || n < -1) return false;
    if (n == -1) {
        moveTo(recordStart(), 0);
        return true;
    }
    const int64_t k = keyPointFor(n);
    if (k < 0 || section_.keys[size_t(k)].frame > n) return false;
    // The last frame reported to `progress`: renderInOrder reports only the
    // frames after it, should renderVisibleSpans give up halfway.
    int64_t reported = section_.keys[size_t(k)].frame;
    if (n > reported && renderVisibleSpans(k, n, target, cursor, progress, reported)) return true;
    return renderInOrder(k, n, target, cursor, progress, reported);
}

bool Playhead::RenderToFrameAnyway(int64_t n, Bitmap& target, CursorState& cursor) {
    if (n < 0 || n >= frameCount()) return false;
    // What the first try reports is passed on only if it succeeds: otherwise
    // the pass from record 0 meets the same images again and reports them.
    struct Said {
        std::string message;
        int64_t at;
    };
    std::vector<Said> said;
    Notify notify = std::exchange(notify_, [&](std::string_view m) { said.push_back({std::string(m), imageAt_}); });
    bool rebuilt = false;
    try {
        rebuilt = RenderToFrame(n, target, cursor);
    } catch (...) {
        notify_ = std::move(notify);
        throw;
    }
    notify_ = std::move(notify);
    if (rebuilt) {
        const int64_t last = imageAt_;
        for (const Said& s : said) {
            imageAt_ = s.at;
            if (notify_) notify_(s.message);
        }
        imageAt_ = last;
        return true;
    }
    moveTo(recordStart(), 0);
    Bitmap work(section_.header.FrameWidth(), section_.header.FrameHeight());
    CursorState c = cursor;
    while (next_ <= n) next(work, c);
    Paint(target, work, 0, 0);
    cursor = std::move(c);
    return true;
}

// Every record from the key frame on, applied in turn.
bool Playhead::renderInOrder(int64_t k, int64_t n, Bitmap& target, CursorState& cursor,
                             const RenderProgress& progress, int64_t reported) {
    const int64_t keyFrame = section_.keys[size_t(k)].frame;
    Bitmap work;
    CursorState c = cursor;
    if (!DecodeKeyFrame(k, work, c)) return false;
    // The playhead now stands after the key frame: apply what follows.
    for (int64_t f = keyFrame + 1; f <= n; ++f) {
        next(work, c);
        if (progress && f > reported) progress(f, keyFrame, n);
    }
    Paint(target, work, 0, 0);
    cursor = std::move(c);
    return true;
}

// Most of what the records after a key frame paint is painted over again
// before frame n. So the images are listed first (where their bytes lie, where
// they go and, from their own headers, how large they are); from the last one
// back, the spans of each that no later image covers are found; then, in
// record order, only the images with such spans are decoded, and only those
// spans painted. Every pixel's last image is among them, so the frame comes
// out as applying record after record makes it, as long as every image
// decodes. When one does not, or its headers cannot be read (a damaged file),
// this gives up, and renderInOrder does the work and reports the failures.
// Images painted over entirely are not decoded: their failures go unreported.
bool Playhead::renderVisibleSpans(int64_t k, int64_t n, Bitmap& target, CursorState& cursor,
                               const RenderProgress& progress, int64_t& reported) {
    const auto& h = section_.header;
    if (!SizeAcceptable(h.FrameWidth(), h.FrameHeight())) return false;
    CursorState c = cursor;
    if (!listLayers(k, n, c)) return false;
    const int64_t end = stream_.tell();
    findVisibleSpans();

    // Failures are left to renderInOrder to report.
    struct Hush {
        Notify& notify;
        Notify saved = std::exchange(notify, nullptr);
        ~Hush() { notify = std::move(saved); }
    } hush{notify_};
    const int64_t keyFrame = section_.keys[size_t(k)].frame;
    Bitmap work(h.FrameWidth(), h.FrameHeight());
    auto layer = layers_.begin();
    for (int64_t f = keyFrame; f <= n; ++f) {
        for (; layer != layers_.end() && layer->frame == f; ++layer)
            if (!paintVisibleSpans(*layer, work)) return false;
        if (progress && f > keyFrame) progress(f, keyFrame, n);
        reported = f;
    }

    // As after applying record n: its images' rows are the ones it changed.
    dirtyTop_ = dirtyBottom_ = 0;
    for (const Layer& l : layers_)
        if (l.frame == n) noteDirty(l.top, l.height, work.height);
    moveTo(end, n + 1);
    Paint(target, work, 0, 0);
    cursor = std::move(c);
    return true;
}

// Reads records k to n as far as renderVisibleSpans needs them: the cursor data
// (icons loaded as next() loads them) and every image's place and size, into
// layers_. Damaged records throw as next() would; false when an image's
// headers cannot be read.
bool Playhead::listLayers(int64_t k, int64_t n, CursorState& cursor) {
    const auto& h = section_.header;
    const int64_t keyFrame = section_.keys[size_t(k)].frame;
    layers_.clear();
    goToKeyPoint(k);
    if (h.HasCursor()) readCursor(cursor);
    if (k > 0) stream_.skip(20);
    if (!addLayer(keyFrame, 0, 0, h.FrameWidth(), h.FrameHeight())) return false;
    int64_t at = stream_.tell();
    expectFrameEnd(stream_.readWord(), keyFrame, at);
    for (int64_t f = keyFrame + 1; f <= n; ++f) {
        if (h.HasCursor()) readCursor(cursor);
        at = stream_.tell();
        int32_t word = stream_.readWord();
        while (word > 0) {
            const int32_t left = stream_.readWord(), top = stream_.readWord();
            const int32_t right = stream_.readWord(), bottom = stream_.readWord();
            checkRect(f, left, top, right, bottom, at);
            if (!addLayer(f, left, top, int64_t(right) - left, int64_t(bottom) - top)) return false;
            at = stream_.tell();
            word = stream_.readWord();
        }
        expectFrameEnd(word, f, at);
    }
    return true;
}

// The image whose length word is next, filling a w x h rectangle at (left, top).
bool Playhead::addLayer(int64_t frame, int32_t left, int32_t top, int64_t w, int64_t h) {
    Layer layer;
    layer.frame = frame;
    layer.length = stream_.readWord();
    layer.at = stream_.tell();
    layer.left = left;
    layer.top = top;
    layer.rectW = w;
    layer.rectH = h;
    // The headers come first: most images need not be read any further
    // unless they are still seen.
    constexpr int32_t kHeadBytes = 4096;
    loadImageBytes(layer.length, bytes_, kHeadBytes);
    if (!storedImageSize(layer.width, layer.height)) {
        if (layer.length <= kHeadBytes) return false;
        stream_.seek(layer.at);
        loadImageBytes(layer.length, bytes_);
        if (!storedImageSize(layer.width, layer.height)) return false;
    }
    layers_.push_back(layer);
    return true;
}

// The size of the picture that the image in bytes_ decodes to, if it decodes,
// from its headers: the JPEG frame header or the BMP header at the start of
// its RLE data. False when they cannot be read from the bytes there.
bool Playhead::storedImageSize(int& width, int& height) {
    if (section_.settings.ImageCoding == 0)
        return JpegSize(bytes_, width, height).empty() && fitsFrame(width, height);
    std::span<const uint8_t> start(bytes_);
    std::array<uint8_t, kRleBmpSizeBytes> inflated{};
    if (section_.settings.ImageCoding != 1) {
        // Only the start of the stream, read as decodeRle reads it: (raw + 1)
        // / 2 words, zeros past the end of what inflates.
        const int64_t raw = bytes_.size() >= 4 ? int64_t(LoadI32(bytes_.data())) : -1;
        if (raw < 0) return false;
        uLongf got = uLongf(inflated.size());
        const int rc = uncompress(inflated.data(), &got, bytes_.data() + 4, uLong(bytes_.size() - 4));
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;  // Z_BUF_ERROR: there is more
        start = std::span<const uint8_t>(inflated.data(),
                                         size_t(std::min<int64_t>((raw + 1) / 2 * 2, int64_t(inflated.size()))));
    }
    return RleBmpSize(start, width, height);
}

namespace {

// The runs of each frame row that the images after the one at hand paint,
// built up from the last image back: what an image adds to them is what is
// still seen of it.
class RowCover {
public:
    explicit RowCover(int height) : rows_(size_t(height)) {}

    // Hands the runs of columns [x0, x1) of row y not covered yet to
    // `seen(x0, x1)`, left to right, and covers them.
    template <class Seen>
    void take(int y, int x0, int x1, Seen seen) {
        auto& row = rows_[size_t(y)];  // sorted, disjoint, none touching
        auto first = std::partition_point(row.begin(), row.end(),
                                          [&](const Run& r) { return r.end < x0; });
        auto last = first;
        int x = x0, lo = x0, hi = x1;
        for (; last != row.end() && last->begin <= x1; ++last) {  // the runs that meet [x0, x1]
            if (x < last->begin) seen(x, last->begin);
            x = std::max(x, last->end);
            lo = std::min(lo, last->begin);
            hi = std::max(hi, last->end);
        }
        if (x < x1) seen(x, x1);
        if (first == last) {
            row.insert(first, Run{lo, hi});
        } else {
            *first = Run{lo, hi};
            row.erase(first + 1, last);
        }
    }

private:
    struct Run {
        int begin, end;
    };
    std::vector<std::vector<Run>> rows_;
};

}  // namespace

// Each layer's spans that no later layer covers, from the area it paints: its
// own size at its place, clipped to the frame.
void Playhead::findVisibleSpans() {
    const int frameW = section_.header.FrameWidth(), frameH = section_.header.FrameHeight();
    RowCover cover(frameH);
    seen_.clear();
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
        const int x0 = int(std::clamp<int64_t>(layer->left, 0, frameW));
        const int x1 = int(std::clamp<int64_t>(int64_t(layer->left) + layer->width, 0, frameW));
        const int y0 = int(std::clamp<int64_t>(layer->top, 0, frameH));
        const int y1 = int(std::clamp<int64_t>(int64_t(layer->top) + layer->height, 0, frameH));
        layer->seenBegin = seen_.size();
        if (x0 < x1)
            for (int y = y0; y < y1; ++y)
                cover.take(y, x0, x1, [&](int a, int b) { seen_.push_back(Span{y, a, b}); });
        layer->seenEnd = seen_.size();
    }
}

namespace {

// Copies the given spans of a picture into the frame, the picture's pixel
// (x - originX, y - originY) to (x, y).
template <class Span>
void PaintSpans(Bitmap& frame, std::span<const Span> spans, const Bitmap& picture, int64_t originX,
                int64_t originY) {
    for (const Span& s : spans)
        std::memcpy(frame.row(s.y) + s.x0, picture.row(int(s.y - originY)) + (s.x0 - originX),
                    size_t(s.x1 - s.x0) * sizeof(uint32_t));
}

// Takes the rows of an RLE picture with spans to paint at (left, top) in the
// frame, converting just those spans.
template <class Span>
class SeenRows final : public Bmp565Rows {
public:
    SeenRows(Bitmap& frame, std::span<const Span> spans, int32_t left, int32_t top)
        : frame_(frame), spans_(spans), left_(left), top_(top) {}

    int width = 0, height = 0;

    void size(int w, int h) override {
        width = w;
        height = h;
        // The spans are by row, then column: those of picture row y are
        // [starts_[y], starts_[y + 1]).
        starts_.assign(size_t(h) + 1, 0);
        size_t i = 0;
        for (int y = 0; y <= h; ++y) {
            while (i < spans_.size() && spans_[i].y < int64_t(top_) + y) ++i;
            starts_[size_t(y)] = i;
        }
    }
    bool wanted(int y) override { return starts_[size_t(y)] < starts_[size_t(y) + 1]; }
    void row(int y, const uint16_t* words) override {
        for (size_t i = starts_[size_t(y)]; i < starts_[size_t(y) + 1]; ++i) {
            const Span& s = spans_[i];
            pixels::Convert565(reinterpret_cast<const uint8_t*>(words + (s.x0 - left_)),
                               frame_.row(s.y) + s.x0, size_t(s.x1 - s.x0));
        }
    }

private:
    Bitmap& frame_;
    std::span<const Span> spans_;
    int32_t left_, top_;
    std::vector<size_t> starts_;
};

}  // namespace

// Decodes the layer if any of it is still seen and paints those spans;
// false when it does not decode to the size its headers gave.
bool Playhead::paintVisibleSpans(const Layer& layer, Bitmap& frame) {
    const std::span<const Span> seen(seen_.data() + layer.seenBegin, layer.seenEnd - layer.seenBegin);
    if (seen.empty()) return true;
    stream_.seek(layer.at);

    if (section_.settings.ImageCoding == 0) {
        // The rows from the first span to the last, the columns of all spans.
        int x0 = seen.front().x0, x1 = seen.front().x1;
        for (const Span& s : seen) x0 = std::min(x0, s.x0), x1 = std::max(x1, s.x1);
        const int left = x0 - layer.left, right = x1 - layer.left;
        const int top = seen.front().y - layer.top, bottom = seen.back().y + 1 - layer.top;
        loadImageBytes(layer.length, bytes_);
        if (!DecodeJpegRegion(bytes_, left, top, right, bottom, region_).empty()) return false;
        const Bitmap& p = region_.pixels;
        if (region_.x > left || region_.x + p.width < right || region_.y > top || region_.y + p.height < bottom)
            return false;
        PaintSpans(frame, seen, p, int64_t(layer.left) + region_.x, int64_t(layer.top) + region_.y);
        return true;
    }

    SeenRows<Span> rows(frame, seen, layer.left, layer.top);
    if (!decodeRle(layer.length, layer.rectW, layer.rectH, image_, &rows)) return false;
    if (image_.empty()) return rows.width == layer.width && rows.height == layer.height;
    if (image_.width != layer.width || image_.height != layer.height) return false;
    PaintSpans(frame, seen, image_, layer.left, layer.top);
    return true;
}

void Playhead::forEachStoredImage(
    const std::function<void(std::span<const uint8_t>, int64_t, int64_t)>& image) {
    const auto& h = section_.header;
    moveTo(recordStart(), 0);
    for (; !atEnd(); ++next_) {
        if (h.HasCursor()) {
            stream_.skip(8);
            const int32_t icon = stream_.readWord();
            if (icon > 0) stream_.skip(icon);
        }
        int64_t at = stream_.tell();
        if (next_ == 0) {
            loadImageBytes(stream_.readWord(), bytes_);
            image(bytes_, h.FrameWidth(), h.FrameHeight());
            at = stream_.tell();
            expectFrameEnd(stream_.readWord(), 0, at);
            continue;
        }
        int32_t word = stream_.readWord();
        while (word > 0) {
            const int32_t left = stream_.readWord(), top = stream_.readWord();
            const int32_t right = stream_.readWord(), bottom = stream_.readWord();
            checkRect(next_, left, top, right, bottom, at);
            loadImageBytes(stream_.readWord(), bytes_);
            image(bytes_, int64_t(right) - left, int64_t(bottom) - top);
            at = stream_.tell();
            word = stream_.readWord();
        }
        expectFrameEnd(word, next_, at);
    }
}

void DecodeSequentially(Playhead& playhead,
                        const std::function<bool(int64_t, const Bitmap&, const CursorState&)>& frame) {
    const auto& h = playhead.section().header;
    Bitmap picture(h.FrameWidth(), h.FrameHeight());
    CursorState cursor;
    playhead.RenderToFrame(-1, picture, cursor);
    while (!playhead.atEnd()) {
        const int64_t n = playhead.position();
        playhead.next(picture, cursor);
        if (!frame(n, picture, cursor)) return;
    }
}

}  // namespace capsule
