/*
 * Checks that sound packed in a recording as plain bytes, zlib chunks or Huffman code comes out
 * byte for byte, and that damaged blocks end in one exact message. Extract wraps a block in a
 * temporary recording, runs ExtractSound on it and gathers the result, output file, messages and
 * progress calls in an Extraction. The Huffman decoder is also compared with a simple bit-by-bit
 * reference walk, first directly in small pieces and then through ExtractSound on large blocks.
 * The last tests cover the folder that receives the sound file; they change environment variables,
 * which their fixture puts back.
 */
#include "audio/ExtractSound.h"
#include "audio/TempDir.h"
#include "payload/HuffmanDecoder.h"
#include "payload/SoundBlock.h"
#include "support/Fixtures.h"
#include "support/audio_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <tuple>

namespace capsule {
namespace CAPSULE_TEST_FILE {

namespace fs = std::filesystem;
using audio_test::MakeSpeechLikeWav;
using audio_test::ReferenceHuffmanWalk;
using audio_test::WalkEnd;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kBlockStart = 4;  // the VideoOffset word comes first
// With a table of 8176 bytes this is 4 + 8176 + 4 = 8184, or 0x1ff8: the code follows the table
// and the 4-byte decoded length.
constexpr int64_t kCodeStart = kBlockStart + kHuffmanTableBytes + 4;

using ScratchDir = capsule::testing::TempDir;
std::string operator/(const ScratchDir& dir, const std::string& name) { return dir.file(name); }

// A missing file, a folder and an empty file all give an empty result, so tests also look at the
// result code to tell them apart.
Bytes ReadAll(const std::string& path) {
    if (!fs::is_regular_file(path)) return {};
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // bytes are therefore in the file before a caller opens or truncates it. An existing file is
    // emptied first.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes Word(int32_t value) {
    Bytes b(4);
    // Negative values wrap to unsigned, so -1 is stored as four 0xFF bytes. The damage tests use
    // this to plant negative sizes and counts.
    StoreU32(b.data(), uint32_t(value));
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Zlib(const Bytes& raw) {
    Bytes packed(compressBound(raw.size()));
    // On entry n is the room available, the worst case from compressBound; compress replaces it
    // with the real packed size, and the buffer is then trimmed to that.
    uLongf n = packed.size();
    EXPECT_EQ(compress(packed.data(), &n, raw.data(), raw.size()), Z_OK);
    packed.resize(n);
    return packed;
}

// A Huffman table whose inner nodes are all (one, zero) = (0, 0) except those given.
Bytes HandTable(std::initializer_list<std::tuple<int, int32_t, int32_t>> nodes) {
    Bytes table(kHuffmanTableBytes, 0);
    // Each node takes 16 bytes, with the child for a 1 bit at offset 8 and the child for a 0 bit
    // at offset 12. Node 300 thus has its children at 4808 and 4812. The walk starts at node 510;
    // a child below 256 is a decoded byte, and 256 to 510 are inner nodes.
    for (auto [node, one, zero] : nodes) {
        StoreU32(&table[size_t(node) * 16 + 8], uint32_t(one));
        StoreU32(&table[size_t(node) * 16 + 12], uint32_t(zero));
    }
    return table;
}

// A maximum of -1 means start was never called. The counts of windows made and closed are kept
// apart so that a test can see one left open.
struct ProgressLog {
    int made = 0, closed = 0, maximum = -1;
    std::string label;
    std::vector<int> positions;
};

// Writes into a log owned by the test, because ExtractSound receives the progress object through a
// unique_ptr and the object is gone by the time the test looks.
class RecordingProgress : public ExtractProgress {
public:
    explicit RecordingProgress(ProgressLog& log) : log_(log) {}
    void start(int maximum, const std::string& label) override {
        log_.maximum = maximum;
        log_.label = label;
    }
    void setPosition(int position) override {
        position_ = position;
        log_.positions.push_back(position);
    }
    int position() const override { return position_; }
    void close() override { ++log_.closed; }

private:
    ProgressLog& log_;
    int position_ = 0;
};

// The defaults ask for a progress window with the plain label; section shows up in the label only
// together with multiSection.
struct Options {
    int showProgress = 1;
    bool multiSection = false;
    int section = 1;
};

// What one extraction left behind. The result is 1 on success and -1 on refusal, and the messages
// are kept in the order in which they were reported.
struct Extraction {
    int result = 0;
    Bytes output;
    std::vector<std::string> messages;
    ProgressLog progress;
};

// Both callbacks hold a reference to x, so x must outlive the context and must not be moved while
// the context is in use.
ExtractContext MakeContext(const Options& options, Extraction& x) {
    ExtractContext context;
    context.showExtractProgress = options.showProgress;
    context.multiSection = options.multiSection;
    context.sectionNumber = options.section;
    context.makeProgress = [&x]() -> std::unique_ptr<ExtractProgress> {
        ++x.progress.made;
        return std::make_unique<RecordingProgress>(x.progress);
    };
    context.notify = [&x](std::string_view m) {
        // The text is copied into a string, since a string_view does not own the characters it
        // points to.
        x.messages.emplace_back(m);
    };
    return context;
}

// Extracts `block` from a recording laid out as the VideoOffset word, the
// block and a stand-in video stream, writing to `outPath`.
Extraction ExtractTo(const std::string& outPath, const Bytes& block, int coding,
                     Options options = {}) {
    ScratchDir dir;
    const std::string recording = dir / "recording";
    // The 300 bytes of 0xEE lie right after the block but outside the reader's range. A read that
    // strays past the block would find them there instead of the end of the file, and would show
    // up as wrong output.
    WriteAll(recording, Cat({Word(0x1234), block, Bytes(300, 0xEE)}));
    auto file = RecordingFile::Open(recording);
    StreamReader source(*file, kBlockStart, kBlockStart + int64_t(block.size()), "sound block");
    Extraction x;
    x.result = ExtractSound(MakeContext(options, x), outPath, source, coding);
    // The output is read whatever the result was, so tests can check what a failed extraction left
    // in the file.
    x.output = ReadAll(outPath);
    return x;
}

Extraction Extract(const Bytes& block, int coding, Options options = {}) {
    // The folder lives until ExtractTo has read the output back into the Extraction, after which
    // the file is no longer needed.
    ScratchDir out;
    return ExtractTo(out / "wumb.wav", block, coding, options);
}

// An empty range comes out when from equals to: Range(1, 1) expects no progress steps, while
// Range(1, 30) gives 1 to 29.
std::vector<int> Range(int from, int to) {  // from .. to - 1
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
}

// Test sounds: speech-like, a single byte value, two values, all values evenly.
Bytes MakeSound(int kind, size_t size) {
    if (kind == 0) return MakeSpeechLikeWav(size, uint32_t(size));
    Bytes sound(size, 0x80);
    // Seeding with the size makes the sound the same on each run, so a failing combination of kind
    // and size can be repeated.
    std::mt19937 random{uint32_t(size)};
    for (size_t i = 0; i < size; ++i) {
        // Kind 2 gives FE 01 01 FE 01 01 and so on. Kind 1 matches neither line and keeps the 0x80
        // fill, the case of a sound with a single symbol.
        if (kind == 2) sound[i] = i % 3 == 0 ? 0xFE : 0x01;
        if (kind == 3) sound[i] = uint8_t(random());
    }
    return sound;
}

TEST(SoundExtract, RoundTripsEveryFormByteForByte) {
    const char* const kinds[] = {"speech", "one value", "two values", "uniform"};
    // The sizes sit on and around 10000, the step of the progress bar, and 64000. At 130000 bytes
    // the zlib form needs three chunks, as the progress test below also expects.
    const size_t sizes[] = {0, 1, 9999, 10000, 10001, 20000, 64000, 64001, 130000};
    // Coding values other than the named ones must work too; the tests below expect coding 0 to
    // behave as Huffman.
    for (int coding : {kSoundStored, kSoundZlibChunks, kSoundHuffman, 0, -7}) {
        for (int kind = 0; kind < 4; ++kind) {
            for (size_t size : sizes) {
                SCOPED_TRACE(::testing::Message() << "coding " << coding << ", " << kinds[kind]
                                                << ", " << size << " bytes");
                const Bytes wav = MakeSound(kind, size);
                const Extraction x =
                    Extract(EncodeSoundBlock(wav, coding), coding, {.showProgress = 0});
                EXPECT_EQ(x.result, 1);
                EXPECT_TRUE(x.messages.empty());
                EXPECT_EQ(x.output, wav);
            }
        }
    }
}

TEST(SoundExtract, ProgressFollowsEachForm) {
    struct Case {
        const char* name;
        int coding;
        size_t size;
        int maximum;
        std::vector<int> positions;
    };
    // For stored and Huffman sound the maximum is size / 10000 + 1, so 25000 and 20000 both give
    // 3; for zlib it is the chunk count plus one. Stored sound of 25000 bytes reports 0 and 1 for
    // its two full blocks and nothing for the last 5000 bytes. Huffman sound of 20000 bytes
    // reports only 1, since nothing follows its second block.
    const Case cases[] = {
        // Stored and zlib: the bar shows the number of the unit just written.
        {"stored, 2.5 blocks", kSoundStored, 25000, 3, {0, 1}},
        {"stored, whole blocks", kSoundStored, 20000, 3, {0, 1}},
        {"stored, empty", kSoundStored, 0, 1, {}},
        {"zlib, 3 chunks", kSoundZlibChunks, 130000, 4, {0, 1, 2}},
        {"zlib, no chunks", kSoundZlibChunks, 0, 1, {}},
        // Huffman: one step per 10000 bytes with more to come.
        {"huffman, 2.5 blocks", kSoundHuffman, 25000, 3, {1, 2}},
        {"huffman, whole blocks", kSoundHuffman, 20000, 3, {1}},
        {"huffman, 30 blocks", 0, 300000, 31, Range(1, 30)},
        {"huffman, under a block", kSoundHuffman, 9999, 1, {}},
        {"huffman, empty", kSoundHuffman, 0, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes wav = MakeSpeechLikeWav(c.size);
        const Extraction x = Extract(EncodeSoundBlock(wav, c.coding), c.coding);
        EXPECT_EQ(x.result, 1);
        EXPECT_EQ(x.output, wav);
        // One window is made and closed once even when the sound is empty and no position is ever
        // set.
        EXPECT_EQ(x.progress.made, 1);
        EXPECT_EQ(x.progress.closed, 1);
        EXPECT_EQ(x.progress.label, "正在打开");
        EXPECT_EQ(x.progress.maximum, c.maximum);
        EXPECT_EQ(x.progress.positions, c.positions);
    }
}

TEST(SoundExtract, ProgressWindowOnlyWhenAskedAndLabelledBySection) {
    const Bytes wav = MakeSpeechLikeWav(12345);
    const Bytes block = EncodeSoundBlock(wav, kSoundStored);
    const Extraction section = Extract(block, kSoundStored, {.multiSection = true, .section = 3});
    EXPECT_EQ(section.progress.label, "正在打开第3节");
    // Only the exact value 1 opens a window. Other values, nonzero ones included, extract the same
    // sound without one.
    for (int show : {0, 2, -1}) {
        const Extraction x = Extract(block, kSoundStored, {.showProgress = show});
        EXPECT_EQ(x.progress.made, 0) << show;
        EXPECT_EQ(x.output, wav);
    }
}

TEST(SoundExtract, ShortHuffmanCodeKeepsWhatWasDecoded) {
    const Bytes wav = MakeSpeechLikeWav(35000);
    const Bytes block = EncodeSoundBlock(wav, kSoundHuffman);
    const std::span<const uint8_t> table(block.data(), kHuffmanTableBytes);
    // What remains after the table and the 4-byte length word is the code itself, whose tail is
    // cut off below while the stored length still promises 35000 bytes.
    const size_t codeBytes = block.size() - kHuffmanTableBytes - 4;
    // The cuts range from no code at all to a single missing byte, with 1, 7 and 9 bytes covering
    // very short input around a multiple of eight.
    for (size_t kept : {size_t(0), size_t(1), size_t(7), size_t(9), size_t(12345), codeBytes - 1}) {
        SCOPED_TRACE(kept);
        const Bytes cut(block.begin(), block.end() - std::ptrdiff_t(codeBytes - kept));
        const auto expected = ReferenceHuffmanWalk(table, int64_t(wav.size()),
                                                   {cut.data() + kHuffmanTableBytes + 4, kept});
        // Confirms that the cut really takes away needed code; if the walk finished anyway, the
        // checks below would prove nothing about short input.
        ASSERT_EQ(expected.end, WalkEnd::InputEnded);
        const Extraction x = Extract(cut, kSoundHuffman);
        EXPECT_EQ(x.result, 1);
        EXPECT_TRUE(x.messages.empty());
        EXPECT_EQ(x.output, expected.bytes);
        // Running out of code counts as success, and the bytes decoded so far must be the true
        // beginning of the sound.
        EXPECT_TRUE(std::equal(x.output.begin(), x.output.end(), wav.begin()));
        // More sound is always due here, so each full 10000 bytes gives a step: 25000 decoded
        // bytes would report 1 and 2.
        EXPECT_EQ(x.progress.positions, Range(1, 1 + int(expected.bytes.size() / 10000)));
        EXPECT_EQ(x.progress.closed, 1);
    }
}

TEST(SoundExtract, HuffmanBadChildOnlyMattersWhenReached) {
    // Root: 1 -> node 600 (outside the table), 0 -> 'A'.
    const Bytes table = HandTable({{510, 600, 'A'}});
    // Ten 0 bits give ten times 'A' and the length is reached. The other six bits are never looked
    // at, and no 1 bit ever leads to node 600.
    const Extraction unused = Extract(Cat({table, Word(10), {0x00, 0x00}}), kSoundHuffman);
    EXPECT_EQ(unused.result, 1);
    EXPECT_EQ(unused.output, Bytes(10, 'A'));
    // Length reached before the bad bit: decoding stops at once, nothing is refused.
    const Extraction stopped = Extract(Cat({table, Word(3), {0x1F}}), kSoundHuffman);
    EXPECT_EQ(stopped.result, 1);
    EXPECT_EQ(stopped.output, Bytes(3, 'A'));
}

TEST(SoundExtract, RefusesDamagedBlocks) {
    const Bytes goodChunk = Zlib(Bytes(1000, 5));
    // 1 -> 'A', 00 -> 'B', 01 -> node 300's 1-child, -1.
    const Bytes deepBad = HandTable({{510, 'A', 300}, {300, -1, 'B'}});
    struct Case {
        const char* name;
        int coding;
        Bytes block;
        std::string message;  // the whole message or, when it starts with '~', a part of it
    };
    // Offsets in the messages count from the start of the recording, so a block's first word is at
    // 0x4 and the first chunk length at 0x8. A table entry is at 4 + node * 16, which gives 0x1fe4
    // for node 510 and 0x12c4 for node 300. The second chunk's length word is at 12 plus the size
    // of the first chunk: two leading words, one length word and the chunk's data.
    const Case cases[] = {
        {"negative stored size", kSoundStored, Word(-1),
         "damaged sound block: negative sound size -1 at offset 0x4"},
        {"stored size past the block", kSoundStored, Cat({Word(100), Bytes(50)}),
         "damaged sound block: sound size 100 runs past the end of the block (50 bytes left) "
         "at offset 0x4"},
        {"negative chunk count", kSoundZlibChunks, Word(-1),
         "damaged sound block: negative sound chunk count -1 at offset 0x4"},
        {"chunk count past the block", kSoundZlibChunks, Cat({Word(1000), Word(0)}),
         "~1000 sound chunks cannot fit in the 4 bytes left at offset 0x4"},
        {"chunk length 100001", kSoundZlibChunks, Cat({Word(1), Word(100001), Bytes(100001)}),
         "damaged sound block: sound chunk 0 length 100001 is outside 0..100000 at offset 0x8"},
        {"chunk length -1", kSoundZlibChunks, Cat({Word(1), Word(-1), Bytes(8)}),
         "~sound chunk 0 length -1 is outside 0..100000 at offset 0x8"},
        {"second chunk past the block", kSoundZlibChunks,
         Cat({Word(2), Word(int32_t(goodChunk.size())), goodChunk, Word(20), Bytes(10)}),
         "~sound chunk 1 of 20 bytes runs past the end of the block at offset " +
             HexOffset(12 + int64_t(goodChunk.size()))},
        {"chunk inflating past 125000", kSoundZlibChunks,
         Cat({Word(1), Word(int32_t(Zlib(Bytes(125001, 3)).size())), Zlib(Bytes(125001, 3))}),
         kMsgChunkInflate},
        {"chunk that is not zlib", kSoundZlibChunks, Cat({Word(1), Word(6), Bytes(6, 0x55)}),
         kMsgChunkInflate},
        {"empty chunk", kSoundZlibChunks, Cat({Word(1), Word(0)}), kMsgChunkInflate},
        {"table cut short", kSoundHuffman, Bytes(100),
         "damaged sound block: read of 8176 bytes runs past the end in the sound block at "
         "offset 0x4"},
        {"negative decoded length", kSoundHuffman, Cat({Bytes(kHuffmanTableBytes), Word(-1)}),
         "~negative decoded sound length -1 at offset 0x1ff4"},
        {"child 600 reached", kSoundHuffman,
         Cat({HandTable({{510, 600, 'A'}}), Word(10), {0x00, 0x80}}),
         "~Huffman node 510 (table entry at 0x1fe4) leads by a 1 bit to node 600, outside "
         "0..510; met in the code byte at offset " +
             HexOffset(kCodeStart + 1)},
        {"child -1 reached below the root", 0, Cat({deepBad, Word(100), {0x94}}),
         "~Huffman node 300 (table entry at 0x12c4) leads by a 1 bit to node -1, outside "
         "0..510; met in the code byte at offset " +
             HexOffset(kCodeStart)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Extraction x = Extract(c.block, c.coding);
        EXPECT_EQ(x.result, -1);
        // Stops here unless there is exactly one message, because the lines below read the first
        // one.
        ASSERT_EQ(x.messages.size(), 1u);
        if (c.message[0] == '~')
            EXPECT_NE(x.messages[0].find(c.message.substr(1)), std::string::npos) << x.messages[0];
        else
            EXPECT_EQ(x.messages[0], c.message);
        // Some blocks are refused before a window exists and others after, so the counts are
        // compared with each other rather than with 1.
        EXPECT_EQ(x.progress.closed, x.progress.made);
    }
}

// Stored sound is copied file to file; a recording cut short after it was
// opened still ends in a clean error, and the file keeps the sound before the cut.
TEST(SoundExtract, StoredSoundCutShortAfterOpeningKeepsWhatWasThere) {
    const Bytes wav = MakeSpeechLikeWav(3'000'000, 7);
    const Bytes block = EncodeSoundBlock(wav, kSoundStored);
    ScratchDir dir;
    const std::string recording = dir / "recording";
    WriteAll(recording, Cat({Word(0x1234), block}));
    auto file = RecordingFile::Open(recording);
    // Skips the VideoOffset word and the size word, so exactly 1,500,000 of the 3,000,000 sound
    // bytes remain in the file.
    const int64_t cut = kBlockStart + 4 + 1'500'000;
    ASSERT_EQ(::truncate(recording.c_str(), cut), 0);
    // The range still uses the full block size from before the cut. The size check against the
    // block therefore passes, and the loss only shows while the sound is being copied.
    StreamReader source(*file, kBlockStart, kBlockStart + int64_t(block.size()), "sound block");
    Extraction x;
    x.result = ExtractSound(MakeContext({.showProgress = 0}, x), dir / "out.wav", source, kSoundStored);
    x.output = ReadAll(dir / "out.wav");
    EXPECT_EQ(x.result, -1);
    ASSERT_EQ(x.messages.size(), 1u);
    EXPECT_NE(x.messages[0].find("damaged sound block"), std::string::npos) << x.messages[0];
    // The bounds leave room for copying in large pieces: a piece that straddles the cut may be
    // missing, but nothing beyond the 1,500,000 remaining bytes may appear.
    ASSERT_GE(x.output.size(), 1'000'000u);
    ASSERT_LE(x.output.size(), 1'500'000u);
    EXPECT_TRUE(std::equal(x.output.begin(), x.output.end(), wav.begin()));
}

// The largest size a chunk may inflate to; the damage test above has 125001 bytes refused, so the
// two together pin the limit from both sides.
TEST(SoundExtract, ChunkMayInflateToExactly125000) {
    Bytes raw(125000);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i % 251);
    const Bytes packed = Zlib(raw);
    const Extraction x =
        Extract(Cat({Word(1), Word(int32_t(packed.size())), packed}), kSoundZlibChunks);
    EXPECT_EQ(x.result, 1);
    EXPECT_EQ(x.output, raw);
}

TEST(SoundExtract, ReplacesTheFileAndNeverFollowsALink) {
    ScratchDir dir;
    const Bytes wav = MakeSpeechLikeWav(100);
    const Bytes block = EncodeSoundBlock(wav, kSoundStored);

    const std::string fresh = dir / "fresh.wav";
    EXPECT_EQ(ExtractTo(fresh, block, kSoundStored).output, wav);
    struct stat st {};
    ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
    // Only the owner may read or write the new sound file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string existing = dir / "existing.wav";
    // The old file is far longer than the 100-byte sound, so leftovers from a file that was not
    // emptied would show in the comparison.
    WriteAll(existing, Bytes(50000, 0xAB));
    EXPECT_EQ(ExtractTo(existing, block, kSoundStored).output, wav);

    const std::string victim = dir / "victim";
    WriteAll(victim, Bytes(10, 0x42));
    fs::create_symlink(victim, dir / "link.wav");
    fs::create_directory(dir / "folder.wav");
    // Three paths that cannot be written: a link to an existing file, a name in a folder that does
    // not exist, and a name already taken by a folder. Each must fail before a progress window is
    // made.
    for (const std::string& path :
         {dir / "link.wav", dir / "missing/wumb.wav", dir / "folder.wav"}) {
        SCOPED_TRACE(path);
        const Extraction x = ExtractTo(path, block, kSoundStored);
        EXPECT_EQ(x.result, -1);
        EXPECT_EQ(x.messages, std::vector<std::string>{kMsgCannotCreate});
        EXPECT_EQ(x.progress.made, 0);
    }
    // Writing through the link would have replaced these ten bytes.
    EXPECT_EQ(ReadAll(victim), Bytes(10, 0x42));
}

// ---- The fast Huffman decoder against the bit-by-bit walk ----

// Random trees of three kinds: well formed (with runs of long codes), well
// formed with a few bad children, and arbitrary (cycles, bad children anywhere).
Bytes RandomTable(std::mt19937& random, int kind) {
    Bytes table(kHuffmanTableBytes);
    for (auto& b : table) b = uint8_t(random());  // leaves and unused words hold junk
    // The pool holds the subtrees that have no parent yet, at first the 256 byte values. Each
    // inner node takes two and puts itself back, so the pool shrinks by one per node and only the
    // root, node 510, is left at the end.
    std::vector<int32_t> pool(256);
    for (int i = 0; i < 256; ++i) pool[size_t(i)] = i;
    for (int node = 256; node < kHuffmanNodes; ++node) {
        int32_t children[2];
        for (int32_t& child : children) {
            // Often take the newest node so that some codes grow long.
            size_t pick = random() % 3 == 0 ? pool.size() - 1 : random() % pool.size();
            child = pool[pick];
            // Removing the chosen child keeps it from getting a second parent, which is what makes
            // the unaltered table a proper tree.
            pool.erase(pool.begin() + std::ptrdiff_t(pick));
        }
        pool.push_back(node);
        StoreU32(&table[size_t(node) * 16 + 8], uint32_t(children[0]));
        StoreU32(&table[size_t(node) * 16 + 12], uint32_t(children[1]));
    }
    // The values just outside 0..510 on both sides, one further out, and the two extremes of a
    // 32-bit integer.
    const int32_t bad[] = {-1, 511, 600, INT32_MIN, INT32_MAX};
    // Kind 1 spoils three links. Kind 2 makes 510 rewrites, as many as there are child links in
    // 255 inner nodes, though some links may be hit twice and others not at all.
    const int rewrites = kind == 1 ? 3 : kind == 2 ? 510 : 0;
    for (int i = 0; i < rewrites; ++i) {
        // Picks an inner node from 256 to 510 and one of its two child words. For kind 2 the new
        // value is usually any node from 0 to 510, so a node can lead back to itself or to one
        // above it.
        const size_t at = (256 + random() % 255) * 16 + 8 + 4 * (random() % 2);
        const int32_t value =
            kind == 1 || random() % 40 == 0 ? bad[random() % 5] : int32_t(random() % 511);
        StoreU32(&table[at], uint32_t(value));
    }
    return table;
}

// Feeds the decoder the input in random pieces with a small, randomly sized
// output buffer. Each piece is a buffer of its own, so that the address
// sanitizer sees any read past its end.
audio_test::WalkResult FastDecode(std::mt19937& random, const Bytes& table, int64_t length,
                                  const Bytes& code) {
    audio_test::WalkResult result;
    HuffmanDecoder decoder(table, length);
    // The buffer has at least kOutputSlack bytes and at most 299 more, so the decoder often stops
    // with OutputFull in the middle of a piece and has to be resumed.
    Bytes out(HuffmanDecoder::kOutputSlack + random() % 300);
    size_t outLen = 0;
    for (size_t at = 0; at < code.size() && decoder.remaining() > 0;) {
        const size_t n = std::min(code.size() - at, 1 + size_t(random() % 700));
        const Bytes piece(code.begin() + std::ptrdiff_t(at), code.begin() + std::ptrdiff_t(at + n));
        // The bit position counts within the piece and starts again at 0 for each one. A code
        // split between two pieces has to be carried by the decoder itself, as nothing else here
        // passes on the half-finished walk.
        size_t bitPos = 0;
        auto stop = HuffmanDecoder::Stop::OutputFull;
        // The same piece is offered again until the decoder stops for another reason; bitPos keeps
        // the place in it, and the output is emptied after each call.
        while (stop == HuffmanDecoder::Stop::OutputFull) {
            stop = decoder.decode({piece.data(), n}, bitPos, out, outLen);
            result.bytes.insert(result.bytes.end(), out.begin(),
                                out.begin() + std::ptrdiff_t(outLen));
            outLen = 0;
        }
        if (stop == HuffmanDecoder::Stop::BadChild) {
            result.end = WalkEnd::BadChild;
            result.faultNode = decoder.faultNode();
            result.faultChild = decoder.faultChild();
            // Turns the bit position in the piece into a byte offset in the whole code: with at =
            // 700 and bitPos = 13 the fault is in byte 701.
            result.faultByte = int64_t(at + bitPos / 8);
            return result;
        }
        at += n;
    }
    // Finished wins when the length is reached together with the last of the input, and a length
    // of 0 counts as finished without any decoding.
    result.end = decoder.remaining() == 0 ? WalkEnd::Finished : WalkEnd::InputEnded;
    return result;
}

TEST(SoundHuffman, FastDecoderMatchesTheBitWalk) {
    std::mt19937 random(2024);
    // Counts the rounds by how the reference walk ended; indexing by the enum relies on its values
    // being 0 to 2.
    int ends[3] = {};
    for (int round = 0; round < 1500; ++round) {
        const Bytes table = RandomTable(random, round % 3);
        Bytes code(random() % 2500);
        for (auto& b : code) b = uint8_t(random());
        // A quarter of the rounds ask for more bytes than the code can hold, since each decoded
        // byte takes at least one bit. Those rounds can end only by running out of input or on a
        // bad child.
        const int64_t length = random() % 4 == 0 ? INT32_MAX : int64_t(random() % 25000);
        const auto expected = ReferenceHuffmanWalk(table, length, code);
        const auto actual = FastDecode(random, table, length, code);
        ++ends[int(expected.end)];
        ASSERT_EQ(actual.bytes, expected.bytes) << "round " << round;
        ASSERT_EQ(actual.end, expected.end) << "round " << round;
        ASSERT_EQ(actual.faultNode, expected.faultNode) << "round " << round;
        ASSERT_EQ(actual.faultChild, expected.faultChild) << "round " << round;
        ASSERT_EQ(actual.faultByte, expected.faultByte) << "round " << round;
    }
    // Every way of ending was met often enough to mean something.
    for (int end : ends) EXPECT_GT(end, 100);
}

// Bits written most significant first, as the codes are: "10" "001" ...
Bytes PackBits(const std::string& bits) {
    // Rounds up to whole bytes and leaves the unused low bits 0: "10001" becomes the single byte
    // 0x88.
    Bytes out((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

// Large blocks are decoded in halves at once; what comes out must still be
// the one walk from the beginning: bytes, end and fault.
TEST(SoundHuffman, LargeBlocksDecodeAsOneWalk) {
    // A = 11, B = 10, C = 01, D = 001, and 000 reaches a bad child. "10 001"
    // repeated decodes to B D ..., but a walk started one bit late meets 000.
    const Bytes hand = HandTable({{510, 300, 301}, {300, 'A', 'B'}, {301, 'C', 302}, {302, 'D', -1}});
    std::string pattern;
    for (int i = 0; i < 800'000; ++i) pattern += "10001";  // 500000 bytes of code
    // The cut at 2,000,003 bits ends in "100", so after B the walk has a 0 in hand and the added
    // zeros complete 000. The bad child is met at bit 6,000,004, in code byte 750,000 of
    // 1,250,001, after 2,400,001 good bytes.
    const std::string faultLate = pattern + pattern.substr(0, 2'000'003) + "000" + pattern;
    std::mt19937 random(77);
    struct Case {
        std::string name;
        Bytes table, code;
        int64_t length;
    };
    // INT32_MAX is out of reach for these code sizes, so those walks end at the fault or at the
    // end of the code. The lengths 300,000 and 1,000,001 are reached before the late fault, which
    // must then not be reported even if a decoder working ahead has seen it.
    std::vector<Case> cases = {
        {"misaligned starts fault", hand, PackBits(pattern + pattern + pattern), INT32_MAX},
        {"fault late in the second half", hand, PackBits(faultLate), INT32_MAX},
        {"length ends in a first half", hand, PackBits(faultLate), 300'000},
        {"length ends in a second half", hand, PackBits(faultLate), 1'000'001},
    };
    for (int kind = 0; kind < 3; ++kind) {
        Bytes code(100'000 + random() % 3'000'000);
        for (auto& b : code) b = uint8_t(random());
        cases.push_back({"random tree of kind " + std::to_string(kind), RandomTable(random, kind), code,
                         kind == 0 ? int64_t(code.size()) : INT32_MAX});
    }
    const Bytes speech = MakeSpeechLikeWav(3'000'000);
    const Bytes encoded = EncodeSoundBlock(speech, kSoundHuffman);
    // The encoder's own length word between table and code is skipped, because the loop below
    // writes one from the case.
    cases.push_back({"speech", Bytes(encoded.begin(), encoded.begin() + kHuffmanTableBytes),
                     Bytes(encoded.begin() + kHuffmanTableBytes + 4, encoded.end()), int64_t(speech.size())});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = ReferenceHuffmanWalk(c.table, c.length, c.code);
        const Extraction x = Extract(Cat({c.table, Word(int32_t(c.length)), c.code}), kSoundHuffman);
        EXPECT_EQ(x.output.size(), expected.bytes.size());
        EXPECT_TRUE(x.output == expected.bytes);
        if (expected.end == WalkEnd::BadChild) {
            EXPECT_EQ(x.result, -1);
            ASSERT_EQ(x.messages.size(), 1u);
            const std::string where = "to node " + std::to_string(expected.faultChild) +
                                      ", outside 0..510; met in the code byte at offset " +
                                      HexOffset(kCodeStart + expected.faultByte);
            // The space after the number keeps node 30 from matching a message about node 300.
            EXPECT_NE(x.messages[0].find("Huffman node " + std::to_string(expected.faultNode) + " "),
                      std::string::npos)
                << x.messages[0];
            EXPECT_NE(x.messages[0].find(where), std::string::npos) << x.messages[0];
        } else {
            EXPECT_EQ(x.result, 1);
            EXPECT_TRUE(x.messages.empty());
        }
    }
    // Checks the test data itself: without a length limit the late fault must really be reached,
    // or the cases named after it would prove nothing.
    EXPECT_EQ(ReferenceHuffmanWalk(hand, INT32_MAX, PackBits(faultLate)).end, WalkEnd::BadChild);
}

// ---- The private folder of the sound file ----

class SoundTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
            const char* v = std::getenv(name);
            // The value is copied before the variable is changed, as the pointer from getenv need
            // not stay valid after setenv. An unset variable is kept as nullopt, so that TearDown
            // removes it again rather than setting it to an empty string.
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("TMPDIR", scratch_.path().c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    // The user id is part of the name, so users who share a temporary folder get separate ones:
    // user 1000 gets capsule-1000.
    std::string ownFolder() const { return scratch_ / ("capsule-" + std::to_string(::getuid())); }

    ScratchDir scratch_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(SoundTempDir, MakesAPrivateFolderUnderTmpdir) {
    std::string error;
    EXPECT_EQ(SoundTempPath(&error), ownFolder() + "/wumb.wav") << error;
    struct stat st {};
    ASSERT_EQ(::lstat(ownFolder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second call must accept the folder the first one made instead of failing because it
    // exists.
    EXPECT_EQ(SoundTempPath(&error), ownFolder() + "/wumb.wav") << "existing folder: " << error;
}

TEST_F(SoundTempDir, PrefersOwnRuntimeDirectory) {
    const std::string runtime = scratch_ / "run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // In the runtime directory the folder is plainly called capsule, without the user id. When
    // that directory does not exist, the path falls back to the one under TMPDIR. Both calls also
    // show that the error pointer may be null.
    EXPECT_EQ(SoundTempPath(nullptr), runtime + "/capsule/wumb.wav");
    ::setenv("XDG_RUNTIME_DIR", (scratch_ / "missing").c_str(), 1);
    EXPECT_EQ(SoundTempPath(nullptr), ownFolder() + "/wumb.wav");
}

TEST_F(SoundTempDir, RefusesAnUnsafeFolder) {
    const std::string elsewhere = scratch_ / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    // Each case puts something unsuitable where the private folder belongs. The open folder gets
    // its mode from a separate chmod, because the umask can take bits away from the mode given to
    // mkdir but does not affect chmod.
    const std::vector<std::tuple<const char*, std::function<void(const std::string&)>, const char*>>
        cases = {
            {"link planted", [&](const std::string& p) { fs::create_symlink(elsewhere, p); },
             "is not a directory"},
            {"plain file", [](const std::string& p) { WriteAll(p, Bytes(1)); },
             "is not a directory"},
            {"open folder",
             [](const std::string& p) {
                 ::mkdir(p.c_str(), 0700);
                 ::chmod(p.c_str(), 0755);
             },
             "open to other users"},
        };
    for (const auto& [name, plant, reason] : cases) {
        SCOPED_TRACE(name);
        // Clears what the previous case planted. For a link, remove_all deletes the link itself
        // and leaves the folder it points to.
        fs::remove_all(ownFolder());
        plant(ownFolder());
        std::string error;
        // A refusal gives an empty path and a reason; the folder is not replaced or repaired, nor
        // is another place used instead.
        EXPECT_EQ(SoundTempPath(&error), "");
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace capsule
