#include "Layout.h"

#include "Bitmap.h"
#include "Errors.h"
#include "Text.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <variant>

namespace capsule {

namespace {

[[noreturn]] void Damaged(int section, const std::string& what, int64_t offset) {
    throw PayloadError("section " + std::to_string(section) + ": " + what, offset, section);
}

// One field of a fixed block: where it lies, how wide it is, and the member
// that holds it (a little-endian word, a byte, a NUL-padded text, or bytes
// kept as read). Parse and Store both walk the same table, so a field's place
// is written down once.
template <class Block>
struct Field {
    int offset;
    int size;
    std::variant<int32_t Block::*, uint8_t Block::*, std::string Block::*, std::array<uint8_t, 80> Block::*>
        member;
};

template <class Block, size_t N>
void ParseFields(const Field<Block> (&fields)[N], const uint8_t* b, Block& block) {
    for (const Field<Block>& f : fields) {
        const uint8_t* at = b + f.offset;
        std::visit(
            [&](auto member) {
                auto& value = block.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, int32_t>) value = LoadI32(at);
                else if constexpr (std::is_same_v<T, uint8_t>) value = *at;
                else if constexpr (std::is_same_v<T, std::string>) value = FixedText(at, size_t(f.size));
                else std::memcpy(value.data(), at, value.size());
            },
            f.member);
    }
}

template <class Block, size_t N>
void StoreFields(const Field<Block> (&fields)[N], const Block& block, uint8_t* b) {
    for (const Field<Block>& f : fields) {
        uint8_t* at = b + f.offset;
        std::visit(
            [&](auto member) {
                const auto& value = block.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, int32_t>) StoreU32(at, uint32_t(value));
                else if constexpr (std::is_same_v<T, uint8_t>) *at = value;
                else if constexpr (std::is_same_v<T, std::string>) StoreFixedText(at, size_t(f.size), value);
                else std::memcpy(at, value.data(), value.size());
            },
            f.member);
    }
}

using PS = PlaySettings;
constexpr Field<PS> kSettingsFields[] = {
    {0, 4, &PS::BackColor},        {4, 4, &PS::Maximized},       {8, 4, &PS::UseWindowPos},
    {12, 4, &PS::WindowLeft},      {16, 4, &PS::WindowTop},      {20, 4, &PS::Sizeable},
    {24, 4, &PS::LoopPlay},        {28, 4, &PS::AutoScale},      {32, 4, &PS::AutoExit},
    {36, 4, &PS::ShowTime},        {40, 4, &PS::FullScreen},     {44, 4, &PS::MenuEnabled},
    {48, 4, &PS::ControlEnabled},  {52, 4, &PS::ControlAtStart}, {56, 24, &PS::Title},
    {80, 4, &PS::ImageCoding},     {84, 4, &PS::SoundCoding},    {88, 4, &PS::ShowExtractProgress},
    {92, 4, &PS::HasClickList},    {96, 4, &PS::ShowClicks},     {100, 80, &PS::Unused},
};

using CT = CaptionText;
constexpr Field<CT> kCaptionFields[] = {
    {0, 40, &CT::Text},      {40, 4, &CT::X},        {44, 4, &CT::Y},          {48, 4, &CT::FontSize},
    {52, 20, &CT::FontName}, {72, 4, &CT::FontColor}, {76, 1, &CT::Bold},      {77, 1, &CT::Italic},
    {78, 1, &CT::Underline}, {79, 1, &CT::StrikeOut},
};

// Each field begins where the one before ends and the last ends the block.
template <class Block, size_t N>
constexpr bool FillsBlock(const Field<Block> (&fields)[N], int blockSize) {
    int at = 0;
    for (const Field<Block>& f : fields) {
        if (f.offset != at) return false;
        at += f.size;
    }
    return at == blockSize;
}
static_assert(FillsBlock(kSettingsFields, kSettingsSize));
static_assert(FillsBlock(kCaptionFields, 80));

}  // namespace

PlaySettings PlaySettings::Parse(const uint8_t* b) {
    PlaySettings s;
    ParseFields(kSettingsFields, b, s);
    return s;
}

void PlaySettings::Store(uint8_t* b) const { StoreFields(kSettingsFields, *this, b); }

CaptionText CaptionText::Parse(const uint8_t* b) {
    CaptionText c;
    ParseFields(kCaptionFields, b, c);
    return c;
}

void CaptionText::Store(uint8_t* b) const { StoreFields(kCaptionFields, *this, b); }

int64_t ComputeVideoStart(int64_t start, uint32_t videoOffset, int32_t payloadStart) {
    if (videoOffset == 0) return start + 4;
    return start + int64_t(videoOffset) - int64_t(payloadStart);
}

SectionTable ReadSectionTable(RecordingFile& file) {
    const int64_t size = file.size();
    if (size < kTrailerSize)
        throw PayloadError("the file is too short (" + std::to_string(size) +
                               " bytes) to hold a recording",
                           0);
    uint8_t trailer[kTrailerSize];
    file.readAt(size - kTrailerSize, trailer, kTrailerSize);

    SectionTable table;
    table.multi = FixedText(trailer + 56, 12) == kMultiMagic;
    if (!table.multi) {
        // A single recording: its own footer ends the file.
        const int64_t payloadStart = LoadI32(trailer + kTrailerSize - kFooterSize + 28);
        if (payloadStart < 0 || payloadStart >= size)
            throw PayloadError("no recording found: the payload start " + std::to_string(payloadStart) +
                                   " in the last 44 bytes lies outside the file",
                               size - kFooterSize + 28);
        table.sections.push_back({"", payloadStart, size});
        return table;
    }

    const int32_t count = LoadI32(trailer + 12);
    if (count < 1 || count > kMaxSections)
        throw PayloadError("the section table claims " + std::to_string(count) +
                               " sections (1 to 50 are possible)",
                           size - kTrailerSize + 12);
    const int64_t tableStart = size - kTrailerSize - int64_t(kSectionEntrySize) * count;
    if (tableStart < 0)
        throw PayloadError("the section table of " + std::to_string(count) +
                               " entries does not fit in the file",
                           size - kTrailerSize + 12);
    std::vector<uint8_t> raw(size_t(kSectionEntrySize) * count);
    file.readAt(tableStart, raw.data(), raw.size());
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = raw.data() + size_t(i) * kSectionEntrySize;
        table.sections.push_back({FixedText(e, 52), LoadI32(e + 52), LoadI32(e + 56)});
    }
    return table;
}

std::pair<PayloadFooter, PlaySettings> ReadSectionSettings(RecordingFile& file, int64_t start,
                                                           int64_t end) {
    if (end > file.size() || end - kFooterSize - kSettingsSize < 0 || start < 0 || start >= end)
        throw PayloadError("section [" + HexOffset(start) + ", " + HexOffset(end) +
                               ") does not lie within the file",
                           start);
    PayloadFooter footer;
    file.readAt(end - kFooterSize, footer.raw.data(), kFooterSize);
    footer.PayloadStart = LoadI32(footer.raw.data() + 28);
    uint8_t block[kSettingsSize];
    file.readAt(end - kFooterSize - kSettingsSize, block, kSettingsSize);
    return {footer, PlaySettings::Parse(block)};
}

namespace {

// Reads the tail text whose length word stands just before p, the text itself
// before that. Returns the position of the text's first byte.
int64_t ReadTailText(RecordingFile& file, int section, int64_t lowest, int64_t p, const char* name,
                     std::vector<std::string>& lines) {
    if (p - 4 < lowest) Damaged(section, std::string("no room for the ") + name + " length", p - 4);
    uint8_t w[4];
    file.readAt(p - 4, w, 4);
    const int32_t length = LoadI32(w);
    p -= 4;
    if (length < 0 || length > p - lowest)
        Damaged(section,
                std::string("the ") + name + " length " + std::to_string(length) +
                    " does not fit in the section",
                p);
    std::string text(size_t(length), '\0');
    if (length > 0) file.readAt(p - length, text.data(), size_t(length));
    lines = SplitLines(text);
    return p - length;
}

std::vector<KeyPoint> ParseKeyPoints(const Section& s) {
    std::vector<KeyPoint> keys;
    const size_t pairs = s.seekLines.size() / 2;
    for (size_t k = 0; k < pairs; ++k) {
        KeyPoint kp;
        for (int half = 0; half < 2; ++half) {
            const std::string& line = s.seekLines[2 * k + half];
            const auto v = ParseDecimal(line);
            if (!v)
                Damaged(s.index,
                        "key point line " + std::to_string(2 * k + half + 1) +
                            " is not a number: \"" + line.substr(0, 20) + "\"",
                        -1);
            (half == 0 ? kp.frame : kp.offset) = *v;
        }
        const int64_t recordsSize = s.recordsEnd - s.videoStart;
        if (kp.frame < 0 || kp.offset < kStreamHeadSize || kp.offset >= recordsSize)
            Damaged(s.index,
                    "key point " + std::to_string(k) + " (frame " + std::to_string(kp.frame) +
                        ", offset " + std::to_string(kp.offset) + ") lies outside the frame records",
                    -1);
        keys.push_back(kp);
    }
    return keys;
}

}  // namespace

Section LoadSection(RecordingFile& file, const SectionEntry& entry, int index, KeyPoints keyPoints) {
    Section s;
    s.index = index;
    s.entry = entry;
    const int64_t start = entry.start, end = entry.end;
    const int64_t tailSize = kFooterSize + kSettingsSize + 4;
    if (start < 0 || end > file.size() || start >= end)
        Damaged(index, "[" + HexOffset(start) + ", " + HexOffset(end) + ") lies outside the file",
                start);
    if (end - start < 4 + tailSize + kStreamHeadSize)
        Damaged(index, "is too short (" + std::to_string(end - start) + " bytes)", start);

    std::tie(s.footer, s.settings) = ReadSectionSettings(file, start, end);
    const int64_t lowest = start + 4;
    int64_t p = end - kFooterSize - kSettingsSize;
    p = ReadTailText(file, index, lowest, p, "key point text", s.seekLines);
    if (s.settings.HasClickList == 1)
        p = ReadTailText(file, index, lowest, p, "click list text", s.clickLines);
    s.recordsEnd = p;

    uint8_t w[4];
    file.readAt(start, w, 4);
    s.videoOffset = LoadU32(w);
    s.videoStart = ComputeVideoStart(start, s.videoOffset, s.footer.PayloadStart);
    if (s.videoStart < start + 4 || s.videoStart + kStreamHeadSize > s.recordsEnd)
        Damaged(index,
                "the video stream would start at " + HexOffset(s.videoStart) + " (VideoOffset " +
                    HexOffset(s.videoOffset) + ", PayloadStart " +
                    HexOffset(uint32_t(s.footer.PayloadStart)) + "), outside the section",
                start);

    uint8_t head[kStreamHeadSize];
    file.readAt(s.videoStart, head, kStreamHeadSize);
    for (int i = 0; i < 10; ++i) s.header.words[i] = LoadI32(head + 4 * i);
    s.caption = CaptionText::Parse(head + 80);

    const auto& h = s.header;
    if (!SizeAcceptable(h.FrameWidth(), h.FrameHeight()))
        Damaged(index,
                "the frame size " + std::to_string(h.FrameWidth()) + " x " +
                    std::to_string(h.FrameHeight()) + " is not usable",
                s.videoStart + 4);
    if (h.FrameCount() < 1)
        Damaged(index, "the stream claims " + std::to_string(h.FrameCount()) + " frames",
                s.videoStart + 12);
    if (h.FrameInterval() > kMaxFrameInterval)
        Damaged(index,
                "the frame interval of " + std::to_string(h.FrameInterval()) + " ms is longer than " +
                    std::to_string(kMaxFrameInterval / 1000) + " s",
                s.videoStart + 20);
    if (int64_t(h.FrameCount()) * std::max(h.FrameInterval(), 1) > kMaxSectionMs)
        Damaged(index,
                std::to_string(h.FrameCount()) + " frames of " + std::to_string(h.FrameInterval()) +
                    " ms would last longer than " + std::to_string(kMaxSectionMs / 3600000) + " hours",
                s.videoStart + 12);
    if (s.settings.ImageCoding < 0 || s.settings.ImageCoding > 3)
        Damaged(index, "image coding " + std::to_string(s.settings.ImageCoding) + " is unknown",
                end - kFooterSize - kSettingsSize + 80);
    if (keyPoints == KeyPoints::Strict) {
        s.keys = ParseKeyPoints(s);
        return s;
    }
    try {
        s.keys = ParseKeyPoints(s);
    } catch (const PayloadError& e) {
        s.keyProblem = e.what();
    }
    if (s.keyProblem.empty() && s.keys.empty()) s.keyProblem = "section " + std::to_string(index) + ": there are no key points";
    if (s.keyProblem.empty() && s.keys[0].frame != 0)
        s.keyProblem = "section " + std::to_string(index) + ": the first key point is frame " +
                       std::to_string(s.keys[0].frame) + ", not the first frame";
    for (size_t k = 0; s.keyProblem.empty() && k < s.keys.size(); ++k)
        if (s.keys[k].frame >= h.FrameCount() || (k > 0 && s.keys[k].frame <= s.keys[k - 1].frame))
            s.keyProblem = "section " + std::to_string(index) + ": key point " + std::to_string(k) +
                           " names frame " + std::to_string(s.keys[k].frame) + ", out of order or past the last";
    if (!s.keyProblem.empty()) s.keys.clear();
    return s;
}

}  // namespace capsule
