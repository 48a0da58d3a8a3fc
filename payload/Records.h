#pragma once
// Reading frame records: the cursor updates, the changed rectangles and their
// images, key frames, and rebuilding any frame from the key frame before it.

#include "Bitmap.h"
#include "Errors.h"
#include "FileSource.h"
#include "Ico.h"
#include "Layout.h"

#include <functional>
#include <memory>
#include <vector>

namespace capsule {

struct CursorState {
    int32_t x = 0;
    int32_t y = 0;
    std::shared_ptr<const CursorIcon> icon;  // null until a record brings one
};

// The fields of one changed rectangle, as read before its image.
struct ChangeRect {
    int32_t marker = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t imageLength = 0;
};

// Progress of RenderToFrame: the frame just applied, the key frame it started
// from and the target frame.
using RenderProgress = std::function<void(int64_t frame, int64_t keyFrame, int64_t target)>;

// Reads the records of one section through a stream confined to them. The
// owner keeps the stream position between calls, as the player does between
// frame steps. Damaged records throw PayloadError; the format's own image
// errors go to `notify` and the image is not painted.
class FrameReader {
public:
    FrameReader(RecordingFile& file, const Section& section, Notify notify);

    StreamReader& stream() { return stream_; }
    const Section& section() const { return *section_; }
    int64_t recordStart() const { return section_->videoStart + kStreamHeadSize; }

    // x and y of a CursorUpdate, then IconLength and the icon if one follows.
    void readCursorPosition(CursorState& cursor);
    // IconLength and the icon; returns true when a new icon was loaded.
    bool readCursorIcon(CursorState& cursor);
    // Reads a ChangeRect's edges and ImageLength after its marker.
    ChangeRect readRectFields(int32_t marker);
    // Decodes an image of `length` bytes at the stream position and paints it
    // onto `frame` at (x, y); w and h are the rectangle's size (for the RLE
    // limit). Always consumes exactly `length` bytes. Returns true if painted.
    bool paintImage(int32_t length, int64_t w, int64_t h, Bitmap& frame, int32_t x, int32_t y);

    // Record 0 from its first byte: cursor update, the full image painted at
    // (0, 0), the FrameEnd word.
    void applyFirstRecord(Bitmap& frame, CursorState& cursor);
    // Record n >= 1 from its first byte. Returns the number of rectangles.
    int applyRecord(int64_t n, Bitmap& frame, CursorState& cursor);

    // The key frame of SeekIndex pair k into `out` (frame sized), its cursor
    // into `cursor`. Returns false, changing nothing, when there is no pair k.
    bool DecodeKeyFrame(int64_t k, Bitmap& out, CursorState& cursor);

    // Rebuilds frame n onto `target` from the key frame before it; leaves the
    // stream just after frame n's FrameEnd and `cursor` as of frame n.
    // n = -1 only positions the stream at record 0. Returns false when
    // n >= FrameCount or the key frame cannot be decoded (nothing painted).
    bool RenderToFrame(int64_t n, Bitmap& target, CursorState& cursor,
                       const RenderProgress& progress = {});

    // The rows [top, bottom) that the last applied record painted (empty when
    // it painted nothing): what a caller must refresh after that record.
    int dirtyTop() const { return dirtyTop_; }
    int dirtyBottom() const { return dirtyBottom_; }

    // Checks the FrameEnd word that closes record n.
    void expectFrameEnd(int32_t word, int64_t n, int64_t at);

private:
    void loadImageBytes(int32_t length, std::vector<uint8_t>& out);
    bool decodeRle(int32_t length, int64_t w, int64_t h, Bitmap& out);
    bool decodeJpeg(int32_t length, Bitmap& out);
    int64_t chooseKeyPoint(int64_t n) const;

    const Section* section_;
    StreamReader stream_;
    Notify notify_;
    std::vector<uint8_t> bytes_;      // an image's stored bytes
    std::vector<uint8_t> inflated_;   // zlib-inflated RLE data
    std::vector<uint16_t> words_;     // RLE output (a BMP file)
    Bitmap image_;                    // the decoded image before painting
    bool iconWarned_ = false;
    int dirtyTop_ = 0, dirtyBottom_ = 0;
};

// Decodes a whole section from frame 0, calling `frame` after each record with
// the frame number, the picture and the cursor. Stops early when it returns false.
void DecodeSequentially(RecordingFile& file, const Section& section, const Notify& notify,
                        const std::function<bool(int64_t, const Bitmap&, const CursorState&)>& frame);
// The same through a reader of the caller's (which can tell what each record painted).
void DecodeSequentially(FrameReader& reader,
                        const std::function<bool(int64_t, const Bitmap&, const CursorState&)>& frame);

}  // namespace capsule
