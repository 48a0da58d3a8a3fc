#pragma once
// The layout of a recording behind the program image: the trailer at the end
// of the file, the section table of a multi-section file, each section's tail
// (settings, footer, index texts), the sound block and the video stream head.
//
// Everything read here is checked against the file and the section before it
// is used; a damaged recording throws PayloadError naming the offset.

#include "FileSource.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace capsule {

inline constexpr int kTrailerSize = 68;
inline constexpr int kFooterSize = 44;
inline constexpr int kSettingsSize = 180;
inline constexpr int kSectionEntrySize = 80;
inline constexpr int kMaxSections = 50;
inline constexpr int kStreamHeadSize = 160;
inline constexpr const char* kMultiMagic = "vekrotedj";
inline constexpr const char* kSingleMagic = "vekrottlx";

// The longest frame interval and the longest section a recording may claim.
// The recorders never come near a minute per frame, and every time in a
// section (the sound's position, the clock, the time read-out, an export's
// time stamps) is a 32-bit count of milliseconds from a frame number and the
// interval: a day keeps each of them far inside it. A stream head beyond
// either is damage, not a recording that plays for years.
inline constexpr int32_t kMaxFrameInterval = 60 * 1000;
inline constexpr int64_t kMaxSectionMs = int64_t(24) * 3600 * 1000;

struct SectionEntry {
    std::string name;  // GBK, cut at its NUL
    int64_t start = 0;
    int64_t end = 0;
};

struct SectionTable {
    bool multi = false;
    std::vector<SectionEntry> sections;  // one entry for a single recording
};

struct PlaySettings {
    int32_t BackColor = 0;
    int32_t Maximized = 0;
    int32_t UseWindowPos = 0;
    int32_t WindowLeft = 0;
    int32_t WindowTop = 0;
    int32_t Sizeable = 0;
    int32_t LoopPlay = 0;
    int32_t AutoScale = 0;
    int32_t AutoExit = 0;
    int32_t ShowTime = 0;
    int32_t FullScreen = 0;
    int32_t MenuEnabled = 1;
    int32_t ControlEnabled = 1;
    int32_t ControlAtStart = 0;
    std::string Title;  // GBK, at most 24 bytes
    int32_t ImageCoding = 2;
    int32_t SoundCoding = 1;
    int32_t ShowExtractProgress = 0;
    int32_t HasClickList = 0;
    int32_t ShowClicks = 0;
    std::array<uint8_t, 80> Unused{};  // bytes 100..179, kept as read

    static PlaySettings Parse(const uint8_t* block);  // 180 bytes
    void Store(uint8_t* block) const;
};

struct PayloadFooter {
    int32_t PayloadStart = 0;
    std::array<uint8_t, kFooterSize> raw{};
};

struct StreamHeader {
    std::array<int32_t, 10> words{};
    int32_t FrameWidth() const { return words[1]; }
    int32_t FrameHeight() const { return words[2]; }
    int32_t FrameCount() const { return words[3]; }
    int32_t FrameInterval() const { return words[5]; }
    int32_t HasCursorWord() const { return words[9]; }
    bool HasCursor() const { return words[9] == 1; }
};

struct CaptionText {
    std::string Text;      // GBK, at most 40 bytes
    int32_t X = 0;
    int32_t Y = 0;
    int32_t FontSize = 0;
    std::string FontName;  // GBK, at most 20 bytes
    int32_t FontColor = 0;
    uint8_t Bold = 0, Italic = 0, Underline = 0, StrikeOut = 0;

    static CaptionText Parse(const uint8_t* block);  // 80 bytes
    void Store(uint8_t* block) const;
};

struct KeyPoint {
    int64_t frame = 0;
    int64_t offset = 0;  // from VideoStart
};

// Everything needed to play or decode one section.
struct Section {
    int index = 0;
    SectionEntry entry;
    PayloadFooter footer;
    PlaySettings settings;
    std::vector<std::string> seekLines;   // the SeekIndex text, line by line
    std::vector<std::string> clickLines;  // the ClickList text (HasClickList = 1)
    std::vector<KeyPoint> keys;           // seekLines read as pairs
    std::string keyProblem;  // why the key points could not be used (lenient loads only)
    uint32_t videoOffset = 0;
    int64_t videoStart = 0;
    int64_t recordsEnd = 0;  // where the frame records end: the first tail text
    StreamHeader header;
    CaptionText caption;

    bool hasSound() const { return videoOffset != 0; }
    // The AudioTrack block: [entry.start + 4, videoStart).
    int64_t soundStart() const { return entry.start + 4; }
};

// Reads the trailer and the section table (or the single section's footer).
SectionTable ReadSectionTable(RecordingFile& file);

// Reads the footer and the PlaySettings of the section ending at `end`.
std::pair<PayloadFooter, PlaySettings> ReadSectionSettings(RecordingFile& file, int64_t start,
                                                           int64_t end);

// How LoadSection treats key points that cannot be used: refuse the section
// (Strict), or keep none and say why in Section::keyProblem (Lenient: the
// frames still play from the start, only seeking is lost).
enum class KeyPoints { Strict, Lenient };

// Reads the whole tail, the VideoOffset and the video stream head of a section,
// and checks that they describe a playable stream (frame size, coding, key points).
Section LoadSection(RecordingFile& file, const SectionEntry& entry, int index,
                    KeyPoints keyPoints = KeyPoints::Strict);

// VideoStart of a section: Start + 4 without sound, else the VideoOffset
// relocated from the payload the section was written in to where it lies now.
int64_t ComputeVideoStart(int64_t start, uint32_t videoOffset, int32_t payloadStart);

}  // namespace capsule
