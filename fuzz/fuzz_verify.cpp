// capsule verify on a whole file: everything a player reads, read on past
// every problem. A recording's frame is allocated and cleared whole, in time
// and memory linear in the area its header asks for (up to 64 Mpixel, as a
// player would); frames here are at most 4096 x 4096 so that a run measures
// the readers, not the clearing of a quarter gigabyte.
#include "FuzzFile.h"
#include "payload/Errors.h"
#include "payload/Recording.h"
#include "payload/Verify.h"

using namespace capsule;

namespace {

bool FramesSmallEnough(const std::string& path) {
    std::unique_ptr<Recording> recording;
    try {
        recording = Recording::Open(path);
    } catch (const Error&) {
        return true;  // verify reports what cannot be opened
    }
    for (int i = 0; i < recording->sectionCount(); ++i) {
        try {
            const Section s = recording->section(i, KeyPoints::Lenient);
            if (int64_t(s.header.FrameWidth()) * s.header.FrameHeight() > 4096 * 4096) return false;
        } catch (const Error&) {
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemoryFile file(data, size);
    if (!FramesSmallEnough(file.path())) return 0;
    try {
        VerifyRecording(file.path());
    } catch (const Error&) {
    }
    return 0;
}
