/*
 * Turns pictures, cursor positions and sound into the bytes of a recording.
 * SectionWriter::addFrame takes the frames in playing order and appends a record for each, storing
 * whole pictures at key frames and otherwise only what differs from the previous picture. finish()
 * hands the records and the seek list to AssembleSection, which wraps them in sound, stream head,
 * settings and footer. BuildRecordingFile puts one section straight behind the program, or joins
 * several with a table. Stored positions depend on payloadStart, so a section that moves needs
 * them rewritten, as StandAloneSection does.
 */
#include "Writer.h"

#include "Bmp.h"
#include "FileSource.h"
#include "Jpeg.h"
#include "SoundBlock.h"
#include "Text.h"
#include "WordRle.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <zlib.h>

namespace capsule {

namespace {

void Append(std::vector<uint8_t>& out, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + n);
}

void AppendWord(std::vector<uint8_t>& out, int32_t v) {
    uint8_t b[4];
    StoreU32(b, uint32_t(v));
    Append(out, b, 4);
}

// The result is w by h even where that reaches past the source; the pixels outside stay opaque
// black. x and y must lie inside the source, or the copied width turns negative.
Bitmap Crop(const Bitmap& src, int x, int y, int w, int h) {
    Bitmap out(w, h, 0xFF000000u);
    const int cw = std::min(w, src.width - x), ch = std::min(h, src.height - y);
    for (int row = 0; row < ch; ++row)
        std::memcpy(out.row(row), src.row(y + row) + x, size_t(cw) * 4);
    return out;
}

// Compares x0 up to but not including x1, all four bytes of each pixel, so a difference in alpha
// alone counts as a change.
bool RowsEqual(const Bitmap& a, const Bitmap& b, int y, int x0, int x1) {
    return std::memcmp(a.row(y) + x0, b.row(y) + x0, size_t(x1 - x0) * 4) == 0;
}

// Shrinks r to the pixels that differ; returns false when none do.
bool Trim(const Bitmap& a, const Bitmap& b, Rect& r) {
    while (r.top < r.bottom && RowsEqual(a, b, r.top, r.left, r.right)) ++r.top;
    while (r.bottom > r.top && RowsEqual(a, b, r.bottom - 1, r.left, r.right)) --r.bottom;
    // Past this point some pixel in r differs, so the column loops below stop before the sides
    // meet.
    if (r.top == r.bottom) return false;
    auto columnEqual = [&](int x) {
        for (int y = r.top; y < r.bottom; ++y)
            if (a.at(x, y) != b.at(x, y)) return false;
        return true;
    };
    while (r.left < r.right && columnEqual(r.left)) ++r.left;
    while (r.right > r.left && columnEqual(r.right - 1)) --r.right;
    return true;
}

// One factor is widened first, so the product is computed in 64 bits.
int64_t Area(const Rect& r) { return int64_t(r.right - r.left) * (r.bottom - r.top); }

Rect Union(const Rect& a, const Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Right and bottom are exclusive, so boxes that only touch, such as columns 0 to 16 and 16 to 32,
// do not overlap.
bool Overlap(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

// Marks the 16-pixel tiles that differ, boxes connected tiles, trims each box to the pixel and
// merges boxes until at most maxRects remain. Both pictures must have the same size, since b's
// measures are used to read a as well. maxRects must be at least 1, because the merge by cost
// needs a pair.
std::vector<Rect> FindChangedRects(const Bitmap& a, const Bitmap& b, int maxRects) {
    constexpr int kTile = 16;
    // Rounded up so that a partial tile at the edge counts: a width of 100 gives 7 tiles, the last
    // 4 pixels wide.
    const int tw = (b.width + kTile - 1) / kTile, th = (b.height + kTile - 1) / kTile;
    std::vector<uint8_t> changed(size_t(tw) * th, 0);
    for (int y = 0; y < b.height; ++y)
        for (int tx = 0; tx < tw; ++tx) {
            const int x0 = tx * kTile, x1 = std::min(b.width, x0 + kTile);
            if (!RowsEqual(a, b, y, x0, x1)) changed[size_t(y / kTile) * tw + tx] = 1;
        }

    // Boxes around 8-connected groups of changed tiles.
    std::vector<Rect> rects;
    std::vector<int> stack;
    for (int i = 0; i < tw * th; ++i) {
        // A tile is 0 when equal, 1 when changed and not yet in a box, 2 once taken.
        if (changed[size_t(i)] != 1) continue;
        // Starts inside out, so the first Union gives exactly the first tile.
        Rect box{tw, th, 0, 0};
        stack.push_back(i);
        changed[size_t(i)] = 2;
        while (!stack.empty()) {
            const int t = stack.back();
            stack.pop_back();
            const int x = t % tw, y = t / tw;
            box = Union(box, Rect{x, y, x + 1, y + 1});
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= tw || ny >= th) continue;
                    const size_t ni = size_t(ny) * tw + nx;
                    if (changed[ni] == 1) {
                        // Marked when pushed, not when popped, so a tile with several changed
                        // neighbours enters the stack only once.
                        changed[ni] = 2;
                        stack.push_back(int(ni));
                    }
                }
        }
        Rect r{box.left * kTile, box.top * kTile, std::min(b.width, box.right * kTile),
               std::min(b.height, box.bottom * kTile)};
        if (Trim(a, b, r)) rects.push_back(r);
    }

    // Merge overlapping boxes, then the cheapest pairs until few enough remain.
    for (bool merged = true; merged;) {
        // After one merge the search starts over, because erasing shifts the indices and the grown
        // box may now overlap others. Each merge removes a box, so the loop ends.
        merged = false;
        for (size_t i = 0; i < rects.size() && !merged; ++i)
            for (size_t j = i + 1; j < rects.size() && !merged; ++j)
                if (Overlap(rects[i], rects[j])) {
                    rects[i] = Union(rects[i], rects[j]);
                    rects.erase(rects.begin() + long(j));
                    merged = true;
                }
        if (!merged && int(rects.size()) > maxRects) {
            size_t bi = 0, bj = 1;
            int64_t best = INT64_MAX;
            for (size_t i = 0; i < rects.size(); ++i)
                for (size_t j = i + 1; j < rects.size(); ++j) {
                    // The cost is the number of unchanged pixels the joined box would add: two 10
                    // by 10 boxes side by side with a gap of 10 cost 300 - 100 - 100 = 100.
                    const int64_t cost =
                        Area(Union(rects[i], rects[j])) - Area(rects[i]) - Area(rects[j]);
                    if (cost < best) best = cost, bi = i, bj = j;
                }
            rects[bi] = Union(rects[bi], rects[bj]);
            rects.erase(rects.begin() + long(bj));
            merged = true;
        }
    }
    return rects;
}

SectionWriter::SectionWriter(SectionSpec spec, int width, int height)
    : spec_(std::move(spec)), width_(width), height_(height) {
    if (!SizeAcceptable(width, height)) throw std::invalid_argument("unusable frame size");
    // addFrame divides by the interval, so it may not be 0. With 1, every frame is stored whole.
    if (spec_.keyInterval < 1) spec_.keyInterval = 1;
}

void SectionWriter::word(int32_t v) { AppendWord(records_, v); }

// Writes x, y, the icon's byte count and the icon; a count of 0 means that no icon follows.
// Without a cursor in the section nothing is written, and the stream head carries that flag for
// the reader.
void SectionWriter::writeCursor(int32_t x, int32_t y, const std::shared_ptr<const CursorIcon>& icon,
                                bool forceIcon) {
    if (!spec_.hasCursor) return;
    word(x);
    word(y);
    // The last icon is remembered so that a key frame can store it again when the caller passes
    // none.
    if (icon) lastIcon_ = icon;
    const bool store = lastIcon_ && (icon || forceIcon);
    if (!store) {
        word(0);
        return;
    }
    // The 4-bit form is kept for 32 by 32 icons without alpha; all others are stored with 32 bits.
    const bool small4 = lastIcon_->width == 32 && lastIcon_->height == 32 && !lastIcon_->hasAlpha;
    const std::vector<uint8_t> ico = small4 ? EncodeIco4(*lastIcon_) : EncodeIco32(*lastIcon_);
    word(int32_t(ico.size()));
    Append(records_, ico.data(), ico.size());
}

void SectionWriter::writeImage(const Bitmap& picture, int x, int y, int w, int h) {
    const Bitmap part = Crop(picture, x, y, w, h);
    std::vector<uint8_t> image;
    switch (spec_.settings.ImageCoding) {
    case 0:
        image = EncodeJpeg(part, spec_.jpegQuality);
        break;
    case 1:
        image = EncodeWordRle(EncodeBmp565(part));
        break;
    default: {
        const std::vector<uint8_t> rle = EncodeWordRle(EncodeBmp565(part));
        // size goes into compress2 as the room available, the worst case, and comes back as the
        // length used, which the second resize cuts the image to.
        uLongf size = compressBound(uLong(rle.size()));
        image.resize(4 + size);
        // A zlib stream does not tell its unpacked length, so that of the run-length data goes in
        // front.
        StoreU32(image.data(), uint32_t(rle.size()));
        if (compress2(image.data() + 4, &size, rle.data(), uLong(rle.size()), spec_.zlibLevel) != Z_OK)
            throw std::runtime_error("zlib could not compress an image");
        image.resize(4 + size);
    }
    }
    word(int32_t(image.size()));
    Append(records_, image.data(), image.size());
}

void SectionWriter::addFrame(const Bitmap& picture, int32_t cursorX, int32_t cursorY,
                             std::shared_ptr<const CursorIcon> icon, bool newRun) {
    if (picture.width != width_ || picture.height != height_)
        throw std::invalid_argument("a frame of another size");
    const int64_t n = frames_;
    // A new run makes this frame a key frame and counts the interval from here: with a run from
    // 250 and an interval of 100, the next key frames are 350 and 450.
    if (newRun) runStart_ = n;
    // Taken before anything is appended, so it is where this record begins, counted from the start
    // of the stream head.
    const int64_t recordOffset = kStreamHeadSize + int64_t(records_.size());

    // The first record holds just the cursor and the whole picture, with no frame number or
    // rectangle before the image.
    if (n == 0) {
        writeCursor(cursorX, cursorY, icon, true);
        writeImage(picture, 0, 0, width_, height_);
        seekLines_ = {"0", std::to_string(kStreamHeadSize)};
    } else if ((n - runStart_) % spec_.keyInterval == 0) {
        writeCursor(cursorX, cursorY, icon, true);
        // At the start of a run the difference is 0 and is stored as 1, which keeps this word
        // apart from the closing word, which is 0 or negative.
        word(int32_t(std::max<int64_t>(1, n - runStart_)));
        for (int32_t v : {0, 0, width_, height_}) word(v);
        writeImage(picture, 0, 0, width_, height_);
        seekLines_.push_back(std::to_string(n));
        seekLines_.push_back(std::to_string(recordOffset));
    } else {
        writeCursor(cursorX, cursorY, icon, false);
        // When nothing changed there are no rectangles, and the record is only the cursor and the
        // closing word.
        for (const Rect& r : FindChangedRects(previous_, picture)) {
            // With rectsOverreach a rectangle at the right edge is stored one column wider, 641
            // for a width of 640; Crop fills that column with black.
            const int right = spec_.rectsOverreach && r.right == width_ ? r.right + 1 : r.right;
            word(int32_t(n - runStart_));
            for (int32_t v : {r.left, r.top, right, r.bottom}) word(v);
            writeImage(picture, r.left, r.top, right - r.left, r.bottom - r.top);
        }
    }
    word(int32_t(-n));
    // The next comparison is with the picture as given, not with what a lossy image decodes to.
    previous_ = picture;
    ++frames_;
}

std::vector<uint8_t> SectionWriter::finish(int64_t payloadStart) {
    return AssembleSection(spec_, width_, height_, frames_, records_, seekLines_, payloadStart);
}

// Lays out the video offset, sound block, stream head, frame records, click list, seek list,
// settings and footer, in that order. Each list is followed by its byte length, so it can be found
// going backwards from the fixed-size blocks at the end.
std::vector<uint8_t> AssembleSection(const SectionSpec& spec, int width, int height, int64_t frames,
                                     std::span<const uint8_t> records,
                                     const std::vector<std::string>& seekLines,
                                     int64_t payloadStart) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> sound;
    if (!spec.wav.empty()) sound = EncodeSoundBlock(spec.wav, spec.settings.SoundCoding);
    // Counted from the start of the file: a program of 1000 bytes and a sound block of 500 put the
    // stream at 1504, the 4 being this word itself.
    const int64_t videoOffset = spec.wav.empty() ? 0 : payloadStart + 4 + int64_t(sound.size());
    AppendWord(out, int32_t(uint32_t(videoOffset)));
    Append(out, sound.data(), sound.size());

    uint8_t head[kStreamHeadSize] = {};
    const int32_t words[10] = {1, width, height, int32_t(frames), 0, spec.frameInterval,
                               0, 0, 0, spec.hasCursor ? 1 : 0};
    for (int i = 0; i < 10; ++i) StoreU32(head + 4 * i, uint32_t(words[i]));
    // Texts are converted to GBK in copies, here and for the settings title, so the caller's spec
    // stays UTF-8.
    CaptionText caption = spec.caption;
    caption.Text = Utf8ToGbk(caption.Text);
    caption.FontName = Utf8ToGbk(caption.FontName);
    caption.Store(head + 80);
    Append(out, head, sizeof head);
    Append(out, records.data(), records.size());

    // Each click takes eight lines, the last four constant. Clicks in the spec are dropped unless
    // the settings say there is a list.
    if (spec.settings.HasClickList == 1) {
        std::vector<std::string> lines;
        for (const Click& c : spec.clicks)
            for (int64_t v : {c.frame, int64_t(c.x), int64_t(c.y), int64_t(c.kind),
                              int64_t(10), int64_t(10), int64_t(0), int64_t(0)})
                lines.push_back(std::to_string(v));
        const std::string text = JoinLines(lines);
        Append(out, text.data(), text.size());
        AppendWord(out, int32_t(text.size()));
    }
    const std::string seek = JoinLines(seekLines);
    Append(out, seek.data(), seek.size());
    AppendWord(out, int32_t(seek.size()));

    uint8_t settings[kSettingsSize] = {};
    PlaySettings stored = spec.settings;
    stored.Title = Utf8ToGbk(stored.Title);
    stored.Store(settings);
    Append(out, settings, sizeof settings);

    uint8_t footer[kFooterSize] = {};
    StoreU32(footer + 20, 6);
    StoreU32(footer + 24, 5);
    // StandAloneSection reads this back to work out how far the section moves.
    StoreU32(footer + 28, uint32_t(payloadStart));
    StoreFixedText(footer + 32, 12, kSingleMagic);
    Append(out, footer, sizeof footer);
    return out;
}

std::vector<uint8_t> BuildRecordingFile(const std::vector<uint8_t>& program,
                                        std::vector<SectionWriter>& sections, bool table) {
    const int64_t payloadStart = int64_t(program.size());
    if (sections.size() == 1 && !table) {
        std::vector<uint8_t> out = program;
        const auto section = sections[0].finish(payloadStart);
        Append(out, section.data(), section.size());
        return out;
    }
    if (sections.empty() || sections.size() > size_t(kMaxSections))
        throw std::invalid_argument("a recording holds 1 to 50 sections");
    std::vector<StoredSection> stored;
    // Every section is finished as if it lay right behind the program, so their footers hold the
    // same start; the table gives the real places.
    for (auto& s : sections) stored.push_back({s.name(), s.finish(payloadStart)});
    return JoinStoredSections(program, stored);
}

std::vector<uint8_t> JoinStoredSections(const std::vector<uint8_t>& program,
                                        const std::vector<StoredSection>& sections) {
    if (sections.empty() || sections.size() > size_t(kMaxSections))
        throw std::invalid_argument("a recording holds 1 to 50 sections");
    std::vector<uint8_t> out = program;
    std::vector<uint8_t> entries;
    for (const StoredSection& s : sections) {
        const int64_t start = int64_t(out.size());
        Append(out, s.bytes.data(), s.bytes.size());
        // Starts and ends are stored in 32 bits, so each section's end is checked before its entry
        // is written.
        if (out.size() > size_t(INT32_MAX)) throw std::invalid_argument("the joined file would pass 2 GB");
        uint8_t entry[kSectionEntrySize] = {};
        StoreFixedText(entry, 52, Utf8ToGbk(s.name));
        StoreU32(entry + 52, uint32_t(start));
        StoreU32(entry + 56, uint32_t(out.size()));
        Append(entries, entry, sizeof entry);
    }
    Append(out, entries.data(), entries.size());
    uint8_t trailer[kTrailerSize] = {};
    StoreU32(trailer + 12, uint32_t(sections.size()));
    // This mark differs from a single section's footer mark in name and place, and the count at
    // byte 12 tells how many table entries lie before the trailer.
    StoreFixedText(trailer + 56, 12, kMultiMagic);
    Append(out, trailer, sizeof trailer);
    return out;
}

std::vector<uint8_t> StandAloneSection(std::span<const uint8_t> section, int64_t payloadStart) {
    // Guarantees room for the leading offset word and the footer, which are both read and
    // rewritten below.
    if (section.size() < size_t(4 + kFooterSize)) throw std::invalid_argument("a section too short to move");
    std::vector<uint8_t> out(section.begin(), section.end());
    uint8_t* footer = out.data() + out.size() - kFooterSize;
    // Needed before the footer is overwritten: an offset of 1504 with an old start of 1000 and a
    // new one of 300 becomes 804.
    const int64_t oldStart = LoadI32(footer + 28);
    const uint32_t videoOffset = LoadU32(out.data());
    // VideoOffset is where the stream lay when the payload began at PayloadStart;
    // 0 means no sound block and stays 0.
    if (videoOffset != 0) StoreU32(out.data(), uint32_t(int64_t(videoOffset) - oldStart + payloadStart));
    StoreU32(footer + 28, uint32_t(payloadStart));
    StoreFixedText(footer + 32, 12, kSingleMagic);
    return out;
}

}  // namespace capsule
