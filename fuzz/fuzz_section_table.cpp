// A whole recording file: the trailer, the section table and every section's
// tail (settings, footer, key points, clicks, stream head), strict and lenient.
#include "FuzzFile.h"
#include "payload/Recording.h"

using namespace capsule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemoryFile file(data, size);
    try {
        HoldsRecording(file.path());
        auto recording = Recording::Open(file.path());
        for (int i = 0; i < recording->sectionCount(); ++i) {
            try {
                recording->settings(i);
                const Section lenient = recording->section(i, KeyPoints::Lenient);
                recording->soundBlock(lenient);
                recording->section(i, KeyPoints::Strict);
            } catch (const Error&) {
            }
        }
    } catch (const Error&) {
    }
    return 0;
}
