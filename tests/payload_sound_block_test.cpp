// The sound block decoded straight into a sink, without a file to write: what
// the sink is told, in which order, and how much of the block is read.

#include "payload/Errors.h"
#include "payload/FileSource.h"
#include "payload/SoundBlock.h"
#include "support/Fixtures.h"
#include "support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace capsule {
namespace CAPSULE_TEST_FILE {

using Bytes = std::vector<uint8_t>;

// Writes down every call; can be told to throw at its n-th write.
class LoggingSink : public SoundSink {
public:
    int begins = 0;
    int64_t units = -1;
    Bytes bytes;
    int writes = 0, emptyWrites = 0, callsBeforeBegin = 0, callsAfterThrow = 0;
    int throwAtWrite = -1;

    void begin(int64_t n) override {
        ++begins;
        units = n;
        if (thrown_) ++callsAfterThrow;
    }
    void write(std::span<const uint8_t> b) override {
        if (begins == 0) ++callsBeforeBegin;
        if (thrown_) ++callsAfterThrow;
        if (b.empty()) ++emptyWrites;
        if (writes++ == throwAtWrite) {
            thrown_ = true;
            throw std::runtime_error("disk full");
        }
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    std::vector<int64_t> progressed;
    void progress(int64_t p) override {
        progressed.push_back(p);
        if (begins == 0) ++callsBeforeBegin;
        if (thrown_) ++callsAfterThrow;
    }

private:
    bool thrown_ = false;
};

// The block lies between other bytes of the file, as it does in a recording.
struct BlockFile {
    explicit BlockFile(const Bytes& block) {
        Bytes all(7 + block.size() + 300, 0xEE);
        std::copy(block.begin(), block.end(), all.begin() + 7);
        testing::WriteFile(dir.file("block"), all);
        file = RecordingFile::Open(dir.file("block"));
        end = 7 + int64_t(block.size());
    }
    StreamReader reader() { return StreamReader(*file, 7, end, "sound block"); }

    testing::TempDir dir;
    std::unique_ptr<RecordingFile> file;
    int64_t end = 0;
};

TEST(SoundBlock, DecodesWhatWasEncodedAndReadsTheBlockToItsEnd) {
    // units: 10000-byte units for stored and Huffman, 64000-byte chunks for zlib.
    const struct {
        size_t size;
        int64_t storedUnits, zlibUnits;
    } sizes[] = {
        {0, 0, 0}, {1, 0, 1}, {9999, 0, 1}, {10000, 1, 1}, {10001, 1, 1}, {128001, 12, 3},
    };
    for (int coding : {kSoundStored, kSoundZlibChunks, kSoundHuffman}) {
        for (const auto& c : sizes) {
            SCOPED_TRACE(::testing::Message() << "coding " << coding << ", " << c.size << " bytes");
            const Bytes wav = audio_test::MakeSpeechLikeWav(c.size);
            BlockFile f(EncodeSoundBlock(wav, coding));
            StreamReader source = f.reader();
            LoggingSink sink;
            DecodeSoundBlock(source, coding, sink);
            EXPECT_EQ(sink.bytes, wav);
            EXPECT_EQ(sink.begins, 1);
            EXPECT_EQ(sink.units, coding == kSoundZlibChunks ? c.zlibUnits : c.storedUnits);
            EXPECT_EQ(sink.callsBeforeBegin, 0);
            EXPECT_EQ(sink.emptyWrites, 0);
            EXPECT_EQ(source.tell(), f.end);
        }
    }
}

TEST(SoundBlock, SinkFailureStopsDecodingAndPassesThroughUnchanged) {
    // Large enough that every form writes more than once (stored sound goes
    // out a million bytes at a time).
    const Bytes wav = audio_test::MakeSpeechLikeWav(2500000);
    for (int coding : {kSoundStored, kSoundZlibChunks, kSoundHuffman}) {
        SCOPED_TRACE(coding);
        BlockFile f(EncodeSoundBlock(wav, coding));
        StreamReader source = f.reader();
        LoggingSink sink;
        sink.throwAtWrite = 1;
        // Passed on as it is, not turned into a complaint about the block.
        try {
            DecodeSoundBlock(source, coding, sink);
            ADD_FAILURE() << "the sink's failure was lost";
        } catch (const Error& error) {
            ADD_FAILURE() << "the sink's failure became an Error: " << error.what();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "disk full");
        }
        EXPECT_EQ(sink.writes, 2);
        EXPECT_EQ(sink.callsAfterThrow, 0);
    }
}

// The zlib form's chunks are inflated side by side, yet a bad chunk must end
// decoding exactly where it would one chunk after the other: every chunk
// before it delivered and counted, nothing after it, the error at its offset.
TEST(SoundBlock, BadChunkEndsDecodingAfterAllChunksBeforeIt) {
    const Bytes wav = audio_test::MakeSpeechLikeWav(20 * 64000 + 500);  // 21 chunks
    const Bytes good = EncodeSoundBlock(wav, kSoundZlibChunks);
    std::vector<size_t> chunkAt;  // offset of each chunk's length word in the block
    for (size_t at = 4; at < good.size(); at += 4 + LoadU32(good.data() + at)) chunkAt.push_back(at);
    ASSERT_EQ(chunkAt.size(), 21u);

    const struct {
        const char* what;
        size_t chunk;
        void (*damage)(Bytes&, size_t at);
        const char* message;  // part of the error's text
    } cases[] = {
        {"data that does not inflate", 9, [](Bytes& b, size_t at) { b[at + 4 + 40] ^= 0x55; }, kMsgChunkInflate},
        {"a checksum that does not match", 0, [](Bytes& b, size_t at) { b[at + 4 + LoadU32(&b[at]) - 1] ^= 1; }, kMsgChunkInflate},
        {"a length over the limit", 13, [](Bytes& b, size_t at) { StoreU32(&b[at], 100001); }, "outside 0..100000"},
        {"a length past the block's end", 20, [](Bytes& b, size_t at) { StoreU32(&b[at], 99999); }, "runs past the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes block = good;
        c.damage(block, chunkAt[c.chunk]);
        BlockFile f(block);
        StreamReader source = f.reader();
        LoggingSink sink;
        try {
            DecodeSoundBlock(source, kSoundZlibChunks, sink);
            ADD_FAILURE() << "the damage went unnoticed";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), ErrorKind::Damaged);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            EXPECT_EQ(error.offset(), 7 + int64_t(chunkAt[c.chunk]));
        }
        EXPECT_EQ(sink.bytes, Bytes(wav.begin(), wav.begin() + int64_t(c.chunk) * 64000));
        std::vector<int64_t> counted(c.chunk);
        for (size_t k = 0; k < c.chunk; ++k) counted[k] = int64_t(k);
        EXPECT_EQ(sink.progressed, counted);
    }
}

}  // namespace
}  // namespace capsule
