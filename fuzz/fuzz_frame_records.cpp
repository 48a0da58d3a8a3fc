// The frame-record stream of one section, played through and rebuilt from its
// key points. The input is a small stream head followed by the records:
//   byte 0   image coding (bits 0-1), cursor data (bit 2)
//   byte 1-2 frame width and height, 1..64
//   byte 3   frame count, 1..64
//   byte 4   number of key points, 0..16, then per key point its frame
//            (one byte) and its record offset from the first record (two bytes)
#include "FuzzFile.h"
#include "payload/Recording.h"
#include "payload/Writer.h"

using namespace capsule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    SectionSpec spec;
    spec.settings.ImageCoding = data[0] & 3;
    spec.hasCursor = (data[0] & 4) != 0;
    const int width = data[1] % 64 + 1, height = data[2] % 64 + 1, frames = data[3] % 64 + 1;
    const int keys = data[4] % 17;
    size_t at = 5;
    std::vector<std::string> seekLines;
    for (int k = 0; k < keys && at + 3 <= size; ++k, at += 3) {
        seekLines.push_back(std::to_string(data[at]));
        seekLines.push_back(std::to_string(kStreamHeadSize + (data[at + 1] | data[at + 2] << 8)));
    }
    const auto bytes = AssembleSection(spec, width, height, frames,
                                       std::span<const uint8_t>(data + at, size - at), seekLines, 0);
    fuzz::MemoryFile file(bytes.data(), bytes.size());
    try {
        auto recording = Recording::Open(file.path());
        const Section section = recording->section(0, KeyPoints::Lenient);
        auto playhead = recording->playhead(section, [](std::string_view) {});
        try {
            DecodeSequentially(*playhead, [](int64_t, const Bitmap&, const CursorState&) { return true; });
        } catch (const Error&) {
        }
        Bitmap target(width, height);
        CursorState cursor;
        for (int64_t n : {int64_t(frames - 1), int64_t(frames / 2), int64_t(-1)}) {
            try {
                playhead->RenderToFrame(n, target, cursor);
                playhead->nextCursor();
                playhead->skipUnchanged(frames, frames);
            } catch (const Error&) {
            }
        }
    } catch (const Error&) {
    }
    return 0;
}
