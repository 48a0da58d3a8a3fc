#pragma once
// Builds recordings: from a sequence of pictures (with cursor positions and
// images, clicks, a caption, settings and an optional sound track) it writes
// the frame records of changed rectangles, key frames every 100 frames of each
// recording run, the key point and click texts, and the section tail; several
// sections go into one file with a section table.

#include "Bitmap.h"
#include "Ico.h"
#include "Layout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace capsule {

struct Click {
    int64_t frame = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t kind = 1;  // 1, 2 or 3
};

struct SectionSpec {
    std::string name;         // section title in a multi-section file (UTF-8)
    PlaySettings settings;    // ImageCoding, SoundCoding, HasClickList... as stored
    int32_t frameInterval = 100;
    bool hasCursor = true;
    CaptionText caption;      // Text and FontName in UTF-8; converted to GBK
    std::vector<uint8_t> wav; // the sound track; empty: none
    std::vector<Click> clicks;
    int keyInterval = 100;    // a key frame every this many frames of a run
    bool rectsOverreach = false;  // rectangles at the right edge reach one pixel past it
    int jpegQuality = 85;
    int zlibLevel = 6;
};

// Writes one section's frames as they come; only the previous picture is kept.
class SectionWriter {
public:
    SectionWriter(SectionSpec spec, int width, int height);

    // Adds the next frame. `icon` is the new cursor image, or null to keep the
    // last one (the first frame and key frames always store an icon). A new
    // recording run starts with a key frame.
    void addFrame(const Bitmap& picture, int32_t cursorX, int32_t cursorY,
                  std::shared_ptr<const CursorIcon> icon = nullptr, bool newRun = false);

    // The sound track (a WAV file's bytes) and the frame interval, when they
    // are known only after the frames.
    void setSound(std::vector<uint8_t> wav) { spec_.wav = std::move(wav); }
    void setFrameInterval(int32_t ms) { spec_.frameInterval = ms; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Clicks may also be added as they happen.
    void addClick(const Click& click) { spec_.clicks.push_back(click); }

    int64_t frameCount() const { return frames_; }
    const std::string& name() const { return spec_.name; }

    // The section as a stand-alone payload that begins at file offset
    // `payloadStart` (which its footer and VideoOffset record).
    std::vector<uint8_t> finish(int64_t payloadStart);

private:
    void writeCursor(int32_t x, int32_t y, const std::shared_ptr<const CursorIcon>& icon,
                     bool forceIcon);
    void writeImage(const Bitmap& picture, int x, int y, int w, int h);
    void word(int32_t v);

    SectionSpec spec_;
    int width_, height_;
    int64_t frames_ = 0;
    int64_t runStart_ = 0;
    Bitmap previous_;
    std::shared_ptr<const CursorIcon> lastIcon_;
    std::vector<uint8_t> records_;  // from frame record 0 on
    std::vector<std::string> seekLines_;
};

// A section's bytes around frame records written elsewhere (`frames` of them,
// with the key point text `seekLines`), laid out as SectionWriter::finish does.
std::vector<uint8_t> AssembleSection(const SectionSpec& spec, int width, int height, int64_t frames,
                                     std::span<const uint8_t> records,
                                     const std::vector<std::string>& seekLines,
                                     int64_t payloadStart);

// Finds the rectangles [left, top, right, bottom) in which `b` differs from
// `a` (same size): changed tiles grouped into boxes, trimmed to the changed
// pixels, merged down to at most `maxRects`.
struct Rect {
    int left, top, right, bottom;
};
std::vector<Rect> FindChangedRects(const Bitmap& a, const Bitmap& b, int maxRects = 7);

// Lays sections out behind a program image. One section gives a single
// recording; several give a multi-section file with its table and trailer.
// Each section is written as if stand-alone at `program.size()` and copied to
// where it lies, as a recording tool does when it joins recordings. `table`
// writes the section table even for one section.
std::vector<uint8_t> BuildRecordingFile(const std::vector<uint8_t>& program,
                                        std::vector<SectionWriter>& sections, bool table = false);

// A finished section's bytes, copied as they are, under a name (UTF-8).
struct StoredSection {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Sections already written lined up behind a program image with their table
// and trailer, unchanged: each finds its own stream wherever it lies.
std::vector<uint8_t> JoinStoredSections(const std::vector<uint8_t>& program,
                                        const std::vector<StoredSection>& sections);

// One section's bytes rewritten as a single recording whose payload begins at
// `payloadStart` (its VideoOffset and its footer's PayloadStart follow it).
std::vector<uint8_t> StandAloneSection(std::span<const uint8_t> section, int64_t payloadStart);

}  // namespace capsule
