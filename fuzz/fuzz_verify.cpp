// capsule verify on a whole file: everything a player reads, read on past
// every problem.
#include "FuzzFile.h"
#include "payload/Errors.h"
#include "payload/Verify.h"

using namespace capsule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemoryFile file(data, size);
    try {
        VerifyRecording(file.path());
    } catch (const Error&) {
    }
    return 0;
}
