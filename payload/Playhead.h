#pragma once
// The playhead over one section's frame records: it stands before one record
// (its position, a frame index) and knows every rule of the record grammar:
// cursor updates, changed rectangles and their images, key frames, passing
// over records that change nothing, and rebuilding any frame from the key
// frame before it. Its stream is its own; callers move it only through the
// operations below.

#include "Bitmap.h"
#include "Errors.h"
#include "FileSource.h"
#include "Ico.h"
#include "Jpeg.h"
#include "Layout.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace capsule {

class Bmp565Rows;

struct CursorState {
    int32_t x = 0;
    int32_t y = 0;
    std::shared_ptr<const CursorIcon> icon;  // null until a record brings one
};

struct CursorPosition {
    int32_t x = 0;
    int32_t y = 0;
};

// What one record changes, as its headers tell without any image read.
struct RecordChanges {
    std::optional<CursorPosition> cursor;  // its cursor's place; none without cursor data
    bool newIcon = false;                  // it brings a cursor image
    int images = 0;                        // the images it paints (record 0: its whole picture)
};

// Progress of RenderToFrame: the frame just applied, the key frame it started
// from and the target frame.
using RenderProgress = std::function<void(int64_t frame, int64_t keyFrame, int64_t target)>;

class Playhead {
public:
    // Damaged records throw PayloadError; the format's own image errors go to
    // `notify` and the image is not painted. Starts at record 0.
    Playhead(RecordingFile& file, Section section, Notify notify);

    const Section& section() const { return section_; }
    int64_t frameCount() const { return section_.header.FrameCount(); }

    // The index of the record the playhead stands before.
    int64_t position() const { return next_; }
    // Its file offset (where the record's first byte is).
    int64_t offset() const { return stream_.tell(); }
    bool atEnd() const { return next_ >= frameCount(); }

    // Applies the record at the position onto `frame` (record 0 and key frames
    // paint the whole picture) and moves past it. `cursor` takes the record's
    // x and y and any new cursor image. Returns the number of images read.
    int next(Bitmap& frame, CursorState& cursor);

    // The cursor x and y at the head of the record at the position, read
    // ahead without moving; nothing without cursor data or at the end.
    std::optional<CursorPosition> nextCursor();

    // Passes over up to `count` records from the position as long as they
    // change nothing (no changed rectangle, no new cursor image), never
    // passing record `limit` or any after it. Returns how many were passed.
    int64_t skipUnchanged(int64_t count, int64_t limit);
    // Reads the headers of the record at the position and moves past it; its
    // images and cursor image are passed over unread. Damaged records throw
    // as next() does.
    RecordChanges passRecord();

    // Moves before the record of key point k (the position becomes its frame
    // number). Returns false, not moving, when there is no key point k.
    bool goToKeyPoint(int64_t k);
    // Stands before record n, whose first byte is at `offset`, as an earlier
    // pass over this section found them (position() and offset() then): a
    // decoded picture kept from that pass goes on from here with next(). The
    // cursor is the caller's, as it was after record n - 1. Throws
    // Error(Usage) when n or offset lie outside the section's records.
    void resumeAt(int64_t n, int64_t offset);
    // The key point whose interval holds frame n: the last one at or before
    // n (0 when n lies before them all); -1 when there are none.
    int64_t keyPointFor(int64_t n) const;

    // The key frame of key point k into `out` (frame sized), its cursor into
    // `cursor`. Returns false, changing nothing, when there is no pair k or its
    // image cannot be decoded. Leaves the position after the key frame.
    bool DecodeKeyFrame(int64_t k, Bitmap& out, CursorState& cursor);

    // Rebuilds frame n onto `target` from the key frame before it; leaves the
    // position at n + 1 and `cursor` as of frame n. n = -1 only moves to
    // record 0. Returns false when n >= FrameCount or the key frame cannot be
    // decoded (nothing painted). Only the images still to be seen in frame n
    // are decoded: a key frame painted over entirely by the records after it
    // is not, nor is whatever is wrong with it reported.
    bool RenderToFrame(int64_t n, Bitmap& target, CursorState& cursor,
                       const RenderProgress& progress = {});

    // Frame n as RenderToFrame rebuilds it, but never refused for a damaged
    // image: when the key frame before n cannot be decoded, the records are
    // applied from record 0 on instead, every image that does not decode is
    // reported and left unpainted, and the rest is drawn. Returns false only
    // when there is no frame n. Damaged records still throw.
    bool RenderToFrameAnyway(int64_t n, Bitmap& target, CursorState& cursor);
    // The file offset of the last image or cursor image read (its length word):
    // where a problem reported through `notify` lies.
    int64_t imageOffset() const { return imageAt_; }
    // A cursor image that cannot be read is reported the first time only,
    // unless every one is asked for.
    void reportEveryBadIcon(bool every) { everyIcon_ = every; }

    // The rows [top, bottom) that the last applied record painted (empty when
    // it painted nothing): what a caller must refresh after that record.
    int dirtyTop() const { return dirtyTop_; }
    int dirtyBottom() const { return dirtyBottom_; }

    // Every stored image from record 0 on, as stored, with the size of the
    // rectangle it fills. Leaves the position at the end.
    void forEachStoredImage(
        const std::function<void(std::span<const uint8_t> bytes, int64_t w, int64_t h)>& image);

private:
    // An image of the records RenderToFrame goes through, and the spans of it
    // that are still to be seen in the frame it rebuilds.
    struct Layer {
        int64_t frame = 0;        // the record it belongs to
        int64_t at = 0;           // file offset of its bytes
        int32_t length = 0;
        int32_t left = 0, top = 0;
        int64_t rectW = 0, rectH = 0;  // its rectangle's size, which bounds its RLE output
        int width = 0, height = 0;     // its own size, from its headers
        size_t seenBegin = 0, seenEnd = 0;  // its spans still seen, in seen_
    };
    // Where an image is still seen: columns [x0, x1) of frame row y.
    struct Span {
        int y, x0, x1;
    };

    bool renderInOrder(int64_t k, int64_t n, Bitmap& target, CursorState& cursor,
                       const RenderProgress& progress, int64_t reported);
    bool renderVisibleSpans(int64_t k, int64_t n, Bitmap& target, CursorState& cursor,
                         const RenderProgress& progress, int64_t& reported);
    bool listLayers(int64_t k, int64_t n, CursorState& cursor);
    bool addLayer(int64_t frame, int32_t left, int32_t top, int64_t w, int64_t h);
    bool storedImageSize(int& width, int& height);
    bool fitsFrame(int64_t w, int64_t h) const;
    void findVisibleSpans();
    bool paintVisibleSpans(const Layer& layer, Bitmap& frame);
    void noteDirty(int64_t y, int64_t h, int frameHeight);

    void readCursor(CursorState& cursor);
    bool readCursorIcon(CursorState& cursor);
    void applyFirstRecord(Bitmap& frame, CursorState& cursor);
    int applyRecord(int64_t n, Bitmap& frame, CursorState& cursor);
    void checkRect(int64_t n, int32_t left, int32_t top, int32_t right, int32_t bottom, int64_t at);
    void expectFrameEnd(int32_t word, int64_t n, int64_t at);
    // Reads an image of `length` bytes into `out`, or only its first `most`.
    void loadImageBytes(int32_t length, std::vector<uint8_t>& out, int32_t most = INT32_MAX);
    bool paintImage(int32_t length, int64_t w, int64_t h, Bitmap& frame, int32_t x, int32_t y);
    bool decodeRle(int32_t length, int64_t w, int64_t h, Bitmap& out, Bmp565Rows* rows = nullptr);
    bool decodeJpeg(int32_t length, Bitmap& out);
    int64_t recordStart() const { return section_.videoStart + kStreamHeadSize; }
    void moveTo(int64_t offset, int64_t frame);

    Section section_;
    StreamReader stream_;
    Notify notify_;
    int64_t next_ = 0;
    std::vector<uint8_t> bytes_;      // an image's stored bytes
    std::vector<uint8_t> inflated_;   // zlib-inflated RLE data
    std::vector<uint16_t> words_;     // RLE output (a BMP file)
    Bitmap image_;                    // the decoded image before painting
    std::vector<Layer> layers_;       // RenderToFrame's images, in record order
    std::vector<Span> seen_;          // the spans of them still seen
    JpegRegion region_;               // the decoded region of a JPEG image
    bool iconWarned_ = false;
    bool everyIcon_ = false;
    int64_t imageAt_ = -1;
    int dirtyTop_ = 0, dirtyBottom_ = 0;
};

// Decodes a whole section from frame 0, calling `frame` after each record with
// the frame number, the picture and the cursor. Stops early when it returns false.
void DecodeSequentially(Playhead& playhead,
                        const std::function<bool(int64_t, const Bitmap&, const CursorState&)>& frame);

}  // namespace capsule
