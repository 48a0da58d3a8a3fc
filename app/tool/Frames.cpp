// capsule frames FILE [--section S] (-o DIR | --crc [-o OUT]): every frame of a
// section as a PNG file in a new folder, or one line per frame with the CRC-32
// of its pixels.

#include "app/tool/Command.h"
#include "app/tool/ImageWarnings.h"
#include "files/Output.h"
#include "files/Png.h"
#include "payload/Recording.h"

#include <cstdio>
#include <optional>

namespace capsule {

int Frames(const Args& a) {
    std::string output;
    int section = 0;
    bool crcs = false;
    const std::string& file =
        a.oneFile(OptionParser("frames")
                      .value("--section", [&](const std::string& v) { section = SectionArg(v); })
                      .value("-o", [&](const std::string& v) { output = v; }, "--output")
                      .flag("--crc", [&] { crcs = true; })
                      .parse(a.rest));
    if (output.empty() && !crcs) throw CommandLineError("frames needs -o DIR or --crc");
    if (crcs) CheckOutputFile(output, {file}, true);
    else CheckOutputFolder(output, {file});
    auto r = Recording::Open(file);
    const Section s = r->section(section);
    int64_t current = 0;
    ImageWarnings warnings(file, s, &current);
    auto playhead = r->playhead(s, warnings.notify());
    warnings.watch(*playhead);
    std::optional<OutputFolder> folder;
    std::optional<AtomicOutput> lines;
    if (crcs) lines.emplace(output.empty() ? "-" : output);
    else folder.emplace(output);
    RowCrc crc;
    DecodeSequentially(*playhead, [&](int64_t n, const Bitmap& picture, const CursorState&) {
        if (crcs) {
            // Frame 0 paints all rows; later frames only what changed.
            const uint32_t value = n == 0 ? crc.update(picture, 0, picture.height)
                                          : crc.update(picture, playhead->dirtyTop(), playhead->dirtyBottom());
            char line[40];
            const int length = std::snprintf(line, sizeof line, "%lld,%08x\n", static_cast<long long>(n), value);
            lines->write(std::span(reinterpret_cast<const uint8_t*>(line), size_t(length)));
        } else {
            char name[32];
            std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(n));
            folder->write(name, EncodePng(picture));
        }
        current = n + 1;
        return true;
    });
    if (lines) lines->commit();
    if (folder) folder->commit();
    return warnings.status();
}

}  // namespace capsule
