// capsule frame FILE [--section S] --frame N -o OUT.png: the picture of one
// frame, cursor and overlays left out.

#include "app/tool/Command.h"
#include "app/tool/ImageWarnings.h"
#include "files/Output.h"
#include "files/Png.h"
#include "payload/Recording.h"

namespace capsule {

int Frame(const Args& a) {
    std::string output;
    int section = 0;
    // Stands for "not given", since 0 is a valid frame.
    int64_t number = -1;
    const std::string& file =
        a.oneFile(OptionParser("frame")
                      .value("--section", [&](const std::string& v) { section = SectionArg(v); })
                      .value("--frame", [&](const std::string& v) { number = NumberArg("--frame", v.c_str()); })
                      .value("-o", [&](const std::string& v) { output = v; }, "--output")
                      .parse(a.rest));
    if (number < 0) throw CommandLineError("frame needs --frame N");
    if (output.empty()) throw CommandLineError("frame needs -o OUT.png");
    CheckOutputFile(output, {file}, true);
    auto r = Recording::Open(file);
    const Section s = r->section(section);
    // Frames count from 0, so a section of 100 frames ends at 99.
    if (number >= s.header.FrameCount())
        throw Error(ErrorKind::Usage, "section " + std::to_string(s.index) + " has " +
                                          std::to_string(s.header.FrameCount()) +
                                          " frames; there is no frame " + std::to_string(number));
    // The warnings keep a pointer to this, so it is declared before them and outlives them.
    int64_t current = number;
    ImageWarnings warnings(file, s, &current);
    // The order matters: the playhead needs the callback from warnings when it is created, and
    // warnings can watch the playhead only once it exists.
    auto playhead = r->playhead(s, warnings.notify());
    warnings.watch(*playhead);
    Bitmap picture(s.header.FrameWidth(), s.header.FrameHeight());
    CursorState cursor;
    // The cursor's state comes back separately and is not drawn into the picture.
    playhead->RenderToFrameAnyway(number, picture, cursor);
    WriteFileAtomically(output, EncodePng(picture));
    // The picture is written before this, whatever warnings came up; the exit status is what
    // reports them.
    return warnings.status();
}

}  // namespace capsule
