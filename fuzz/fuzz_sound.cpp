// A section's sound block in its three forms. Byte 0 picks the form (stored,
// zlib chunks, Huffman), the rest is the block.
#include "FuzzFile.h"
#include "payload/Errors.h"
#include "payload/FileSource.h"
#include "payload/SoundBlock.h"

#include <zlib.h>

using namespace capsule;

namespace {

class Sink : public SoundSink {
public:
    void begin(int64_t units) override { units_ = units; }
    void write(std::span<const uint8_t> bytes) override {
        crc_ = crc32(crc_, bytes.data(), uInt(bytes.size()));
        total_ += int64_t(bytes.size());
    }
    void progress(int64_t position) override { last_ = position; }

private:
    int64_t units_ = 0, total_ = 0, last_ = 0;
    uLong crc_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int coding = data[0] % 3 + 1;
    fuzz::MemoryFile file(data + 1, size - 1);
    try {
        auto recording = RecordingFile::Open(file.path());
        StreamReader block(*recording, 0, recording->size(), "sound block");
        Sink sink;
        DecodeSoundBlock(block, coding, sink);
    } catch (const Error&) {
    }
    return 0;
}
