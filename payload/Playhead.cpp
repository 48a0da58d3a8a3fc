#include "Playhead.h"

#include "Bmp.h"
#include "Inflate.h"
#include "Jpeg.h"
#include "WordRle.h"

#include <algorithm>
#include <cstring>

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

void Playhead::loadImageBytes(int32_t length, std::vector<uint8_t>& out) {
    imageAt_ = stream_.tell() - 4;
    if (length < 0 || length > stream_.remaining())
        stream_.fail("an image of " + std::to_string(length) + " bytes does not fit",
                     stream_.tell() - 4);
    stream_.readBytes(length, out);
}

bool Playhead::decodeJpeg(int32_t length, Bitmap& out) {
    const int64_t at = stream_.tell();
    loadImageBytes(length, bytes_);
    const std::string why = DecodeJpeg(bytes_, out);
    if (why.empty()) return true;
    if (notify_) notify_("the JPEG image at " + HexOffset(at) + " cannot be decoded: " + why);
    return false;
}

bool Playhead::decodeRle(int32_t length, int64_t w, int64_t h, Bitmap& out) {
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
    const int top = int(std::clamp<int64_t>(y, 0, frame.height));
    const int bottom = int(std::clamp<int64_t>(int64_t(y) + image_.height, 0, frame.height));
    if (top < bottom) {
        dirtyTop_ = dirtyTop_ < dirtyBottom_ ? std::min(dirtyTop_, top) : top;
        dirtyBottom_ = std::max(dirtyBottom_, bottom);
    }
    return true;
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
    if (section_.settings.ImageCoding != 0 && !SizeAcceptable(int64_t(right) - left, int64_t(bottom) - top))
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

bool Playhead::goToKeyPoint(int64_t k) {
    const auto& keys = section_.keys;
    if (k < 0 || k >= int64_t(keys.size())) return false;
    moveTo(section_.videoStart + keys[size_t(k)].offset, keys[size_t(k)].frame);
    return true;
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
    const int64_t keyFrame = section_.keys[size_t(k)].frame;

    Bitmap work;
    CursorState c = cursor;
    if (!DecodeKeyFrame(k, work, c)) return false;
    // The playhead now stands after the key frame: apply what follows.
    for (int64_t f = keyFrame + 1; f <= n; ++f) {
        next(work, c);
        if (progress) progress(f, keyFrame, n);
    }
    Paint(target, work, 0, 0);
    cursor = std::move(c);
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
