/*
 * Turns a section's frame records into pictures, each record painting its changes over the picture
 * left by the one before. Records are therefore applied in order, with the stream standing at the
 * first byte of the next one; only the first record and key frames seek for themselves. Broken
 * structure throws, while an image that cannot be decoded is reported and skipped, its bytes
 * already consumed so that reading stays in step. RenderToFrame starts from a key frame and
 * replays up to its target, and DecodeSequentially replays from record 0. The byte, word and image
 * buffers are shared by successive images.
 */
#include "Records.h"

#include "Bmp.h"
#include "Jpeg.h"
#include "WordRle.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace capsule {

// Keeps a pointer to the section, not a copy, so the section must outlive the reader.
FrameReader::FrameReader(RecordingFile& file, const Section& section, Notify notify)
    : section_(&section),
      stream_(file, section.videoStart + kStreamHeadSize, section.recordsEnd,
              "frame records of section " + std::to_string(section.index)),
      notify_(std::move(notify)) {}

void FrameReader::readCursorPosition(CursorState& cursor) {
    cursor.x = stream_.readWord();
    cursor.y = stream_.readWord();
    readCursorIcon(cursor);
}

bool FrameReader::readCursorIcon(CursorState& cursor) {
    const int64_t at = stream_.tell();
    const int32_t length = stream_.readWord();
    // No icon follows: only the length word is consumed and the cursor keeps the icon it had.
    if (length <= 0) return false;
    if (length > stream_.remaining())
        stream_.fail("a cursor image of " + std::to_string(length) + " bytes runs past the end", at);
    // Consumed before decoding, so an unreadable icon still leaves the stream at the next field.
    stream_.readBytes(length, bytes_);
    auto icon = std::make_shared<CursorIcon>();
    const std::string why = LoadIco(bytes_, *icon);
    if (!why.empty()) {
        // The picture goes on with the cursor it had; say once what was wrong.
        if (!iconWarned_ && notify_)
            notify_("the cursor image at " + HexOffset(at) + " cannot be read: " + why);
        iconWarned_ = true;
        return false;
    }
    // A new object replaces the old one, so CursorState copies made earlier keep their own icon.
    cursor.icon = std::move(icon);
    return true;
}

ChangeRect FrameReader::readRectFields(int32_t marker) {
    ChangeRect r;
    r.marker = marker;
    r.left = stream_.readWord();
    r.top = stream_.readWord();
    r.right = stream_.readWord();
    r.bottom = stream_.readWord();
    r.imageLength = stream_.readWord();
    return r;
}

void FrameReader::loadImageBytes(int32_t length, std::vector<uint8_t>& out) {
    // Callers read the length word just before this call, so the error points 4 bytes back, at
    // that word.
    if (length < 0 || length > stream_.remaining())
        stream_.fail("an image of " + std::to_string(length) + " bytes does not fit",
                     stream_.tell() - 4);
    stream_.readBytes(length, out);
}

bool FrameReader::decodeJpeg(int32_t length, Bitmap& out) {
    const int64_t at = stream_.tell();
    loadImageBytes(length, bytes_);
    const std::string why = DecodeJpeg(bytes_, out);
    if (why.empty()) return true;
    if (notify_) notify_("the JPEG image at " + HexOffset(at) + " cannot be decoded: " + why);
    return false;
}

bool FrameReader::decodeRle(int32_t length, int64_t w, int64_t h, Bitmap& out) {
    const int64_t at = stream_.tell();
    const size_t limit = RleOutputLimitWords(w, h);
    loadImageBytes(length, bytes_);
    std::span<const uint8_t> rle(bytes_);

    if (section_->settings.ImageCoding != 1) {
        // RawLength, then a zlib stream that inflates to it.
        const int64_t raw = length >= 4 ? int64_t(LoadI32(bytes_.data())) : -1;
        // Covers both a negative RawLength and an image too short to hold one.
        if (raw < 0) {
            if (notify_) notify_(kMsgInflateFailed);
            return false;
        }
        // Data longer than four words per output word cannot stay within the
        // limit, so the buffer never needs to be larger than that.
        const int64_t cap = int64_t(limit) * 8 + 16;
        // The extra byte leaves room to round an odd length up to whole words. With a limit of
        // 1000 words the cap is 8016: a RawLength of 5000 asks for 5001 bytes, one of 9000 only
        // for 8016.
        const int64_t want = std::min(raw + 1, cap);
        inflated_.resize(size_t(want));
        uLongf got = uLongf(want);
        const int rc = uncompress(inflated_.data(), &got, bytes_.data() + 4, uLong(length - 4));
        // Running out of room in a capped buffer means too much data; in a full-sized one it means
        // RawLength was wrong, which is reported below as a failed inflate.
        if (rc == Z_BUF_ERROR && want < raw + 1) {
            if (notify_) notify_(kMsgRleOverflow);
            return false;
        }
        if (rc != Z_OK) {
            if (notify_) notify_(kMsgInflateFailed);
            return false;
        }
        // The buffer still holds bytes of earlier images; a stream shorter than RawLength is
        // padded with zeros instead.
        std::fill(inflated_.begin() + got, inflated_.end(), 0);
        if (want < raw + 1) {  // (raw + 1) / 2 words would overflow the limit
            if (notify_) notify_(kMsgRleOverflow);
            return false;
        }
        // Rounds up to an even byte count: 7 gives 8, and 8 stays 8.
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

bool FrameReader::paintImage(int32_t length, int64_t w, int64_t h, Bitmap& frame, int32_t x,
                             int32_t y) {
    const bool ok = section_->settings.ImageCoding == 0 ? decodeJpeg(length, image_)
                                                        : decodeRle(length, w, h, image_);
    if (!ok) return false;
    Paint(frame, image_, x, y);
    // Rows are clipped to the frame, in 64 bits so that the sum cannot overflow: an image 20 rows
    // high at y = -5 marks rows 0 to 15.
    const int top = int(std::clamp<int64_t>(y, 0, frame.height));
    const int bottom = int(std::clamp<int64_t>(int64_t(y) + image_.height, 0, frame.height));
    if (top < bottom) {
        // An empty range must not take part in the minimum, or its 0 would always win. Rows 40 to
        // 60 followed by 10 to 20 become 10 to 60.
        dirtyTop_ = dirtyTop_ < dirtyBottom_ ? std::min(dirtyTop_, top) : top;
        dirtyBottom_ = std::max(dirtyBottom_, bottom);
    }
    return true;
}

void FrameReader::expectFrameEnd(int32_t word, int64_t n, int64_t at) {
    // A record closes with its negated number: 0 for frame 0, -7 for frame 7.
    if (int64_t(word) != -n)
        stream_.fail("frame " + std::to_string(n) + " ends with " + std::to_string(word) +
                         " instead of " + std::to_string(-n),
                     at);
}

void FrameReader::applyFirstRecord(Bitmap& frame, CursorState& cursor) {
    const auto& h = section_->header;
    dirtyTop_ = dirtyBottom_ = 0;
    stream_.seek(recordStart());
    if (h.HasCursor()) readCursorPosition(cursor);
    const int32_t length = stream_.readWord();
    // The result is ignored: if the image cannot be decoded, the frame stays as passed in and the
    // closing word is still checked.
    paintImage(length, h.FrameWidth(), h.FrameHeight(), frame, 0, 0);
    const int64_t at = stream_.tell();
    expectFrameEnd(stream_.readWord(), 0, at);
}

// Relies on the stream standing where record n - 1 ended and on the frame holding that record's
// picture. A positive word opens another rectangle; zero or a negative one ends the loop and must
// match -n.
int FrameReader::applyRecord(int64_t n, Bitmap& frame, CursorState& cursor) {
    dirtyTop_ = dirtyBottom_ = 0;
    if (section_->header.HasCursor()) readCursorPosition(cursor);
    int rects = 0;
    int64_t at = stream_.tell();
    int32_t word = stream_.readWord();
    while (word > 0) {
        const ChangeRect r = readRectFields(word);
        const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
        // Checked before decoding because the RLE output limit is computed from this size; JPEG
        // images do not use it.
        if (section_->settings.ImageCoding != 0 && !SizeAcceptable(w, h))
            stream_.fail("frame " + std::to_string(n) + " has a rectangle (" +
                             std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
                             std::to_string(r.right) + ", " + std::to_string(r.bottom) +
                             ") that is not usable",
                         at);
        paintImage(r.imageLength, w, h, frame, r.left, r.top);
        // Counts rectangles read, including those whose image could not be painted.
        ++rects;
        at = stream_.tell();
        word = stream_.readWord();
    }
    expectFrameEnd(word, n, at);
    return rects;
}

// Works on a fresh picture and a copy of the cursor, so a failed image leaves the caller's
// untouched, though the stream has moved.
bool FrameReader::DecodeKeyFrame(int64_t k, Bitmap& out, CursorState& cursor) {
    const auto& keys = section_->keys;
    if (k < 0 || k >= int64_t(keys.size())) return false;
    const auto& h = section_->header;
    stream_.seek(section_->videoStart + keys[size_t(k)].offset);
    CursorState c = cursor;
    if (h.HasCursor()) readCursorPosition(c);
    // Past the first pair the image sits in a change rectangle: marker and four edges, five words
    // or 20 bytes, come before ImageLength.
    if (k > 0) stream_.skip(20);
    const int32_t length = stream_.readWord();
    Bitmap picture(h.FrameWidth(), h.FrameHeight());
    const bool painted = paintImage(length, h.FrameWidth(), h.FrameHeight(), picture, 0, 0);
    const int64_t at = stream_.tell();
    // Checked even when nothing was painted; on success the stream is then at the next record.
    expectFrameEnd(stream_.readWord(), keys[size_t(k)].frame, at);
    if (!painted) return false;
    out = std::move(picture);
    cursor = std::move(c);
    return true;
}

int64_t FrameReader::chooseKeyPoint(int64_t n) const {
    const auto& keys = section_->keys;
    const int64_t pairs = int64_t(keys.size());
    for (int64_t k = 0; k + 1 < pairs; ++k)
        if (keys[size_t(k)].frame <= n && n < keys[size_t(k + 1)].frame) return k;
    // Reached for frames at or after the last key, but also for a frame before the first key, and
    // as -1 without keys. With keys at 0, 50 and 100, frame 70 gives pair 1 and frame 100 gives
    // pair 2.
    return pairs - 1;
}

bool FrameReader::RenderToFrame(int64_t n, Bitmap& target, CursorState& cursor,
                                const RenderProgress& progress) {
    if (n >= section_->header.FrameCount() || n < -1) return false;
    if (n == -1) {
        stream_.seek(recordStart());
        return true;
    }
    const int64_t k = chooseKeyPoint(n);
    // Rejects the fallback answers of chooseKeyPoint: no pair at all, or a key later than n.
    if (k < 0 || section_->keys[size_t(k)].frame > n) return false;
    const int64_t keyFrame = section_->keys[size_t(k)].frame;

    Bitmap work;
    CursorState c = cursor;
    if (!DecodeKeyFrame(k, work, c)) return false;
    // The stream now stands after the key frame's FrameEnd: apply what follows.
    for (int64_t f = keyFrame + 1; f <= n; ++f) {
        applyRecord(f, work, c);
        if (progress) progress(f, keyFrame, n);
    }
    // Target and cursor change only now, so a damaged record that throws on the way leaves both as
    // they were.
    Paint(target, work, 0, 0);
    cursor = std::move(c);
    return true;
}

void DecodeSequentially(RecordingFile& file, const Section& section, const Notify& notify,
                        const std::function<bool(int64_t, const Bitmap&, const CursorState&)>& frame) {
    FrameReader reader(file, section, notify);
    DecodeSequentially(reader, frame);
}

void DecodeSequentially(FrameReader& reader,
                        const std::function<bool(int64_t, const Bitmap&, const CursorState&)>& frame) {
    const Section& section = reader.section();
    Bitmap picture(section.header.FrameWidth(), section.header.FrameHeight());
    CursorState cursor;
    // Seeks to record 0 itself, so a reader left anywhere in the section can be passed in.
    reader.applyFirstRecord(picture, cursor);
    if (!frame(0, picture, cursor)) return;
    for (int64_t n = 1; n < section.header.FrameCount(); ++n) {
        reader.applyRecord(n, picture, cursor);
        // The same bitmap is painted over by the next record, so a callback that wants to keep a
        // frame must copy it.
        if (!frame(n, picture, cursor)) return;
    }
}

}  // namespace capsule
