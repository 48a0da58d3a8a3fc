/*
 * Counts and reports damaged images on standard error, turns the count into the command's exit
 * status, and writes finished text to standard output or a file.
 */
#include "app/tool/ImageWarnings.h"

#include "files/ExitStatus.h"
#include "files/Output.h"
#include "files/Printable.h"
#include "payload/FileSource.h"

#include <cstdio>

namespace capsule {

// The callback keeps this, so the object must outlive its user. Frames obtains it before watch()
// is called, hence the null test, and *frame_ is read only when a warning arrives.
Notify ImageWarnings::notify() {
    return [this](std::string_view text) {
        ++count_;
        std::string at;
        if (playhead_ && playhead_->imageOffset() >= 0) at = ", offset " + HexOffset(playhead_->imageOffset());
        std::fprintf(stderr, "capsule: %s: section %d, frame %lld%s: %s\n", Printable(file_).c_str(), section_,
                     static_cast<long long>(*frame_), at.c_str(), Printable(InEnglish(text)).c_str());
    };
}

int ImageWarnings::status() const {
    if (count_ == 0) return 0;
    std::fprintf(stderr, "capsule: %s: damaged: %d image%s could not be decoded and %s left unpainted\n",
                 Printable(file_).c_str(), count_, count_ == 1 ? "" : "s", count_ == 1 ? "was" : "were");
    return ExitStatus(ErrorKind::Damaged);
}

void WriteText(const std::string& output, const std::string& text) {
    if (output.empty() || IsStandardOutput(output)) {
        std::fputs(text.c_str(), stdout);
        return;
    }
    // Flushes text printed earlier, which might otherwise come out after this one.
    std::fflush(stdout);
    WriteFileAtomically(output, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace capsule
