// A recording's identity keys what we keep about it (the place to go on from,
// the words on its screen): it must not change between versions, or every
// user's remembered places and word indexes are lost.

#include "payload/Identity.h"
#include "payload/Sha256.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

// Sections of two 8x4 frames in the word coding (no compressor whose output
// could vary), no cursor, and a stored sound track of `soundBytes` bytes: one
// long enough that the identity skips its middle.
SectionWriter TinySection(const std::string& name, size_t soundBytes, uint32_t colour) {
    SectionSpec spec = PlainSpec(1, false, 1);
    spec.name = name;
    spec.wav.resize(soundBytes);
    for (size_t i = 0; i < soundBytes; ++i) spec.wav[i] = uint8_t(i * 13 + 5);
    SectionWriter w(spec, 8, 4);
    w.addFrame(Bitmap(8, 4, colour), 0, 0);
    w.addFrame(Bitmap(8, 4, 0xFFFFFFFFu), 0, 0);
    return w;
}

TEST(PayloadIdentity, StaysTheSameAcrossVersions) {
    // Worked out by hand from the files' bytes: SHA-256 over the file size, the
    // multi flag, the section count (each 8 bytes, little-endian), then per
    // section its start, end, name length, name, and its first and last 16 KiB.
    const struct {
        const char* name;
        std::vector<size_t> sounds;
        bool table;
        const char* identity;
    } cases[] = {
        {"one short section", {100}, false, "5f57aa24af2931116c7fc55118ff7998"},
        {"two sections, one longer than both ends", {40000, 300}, true, "b9591c01817b562b016b43aca581d34e"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::vector<SectionWriter> sections;
        for (size_t i = 0; i < c.sounds.size(); ++i)
            sections.push_back(TinySection("part " + std::to_string(i + 1), c.sounds[i], 0xFF102030u + uint32_t(i)));
        WriteFile(dir.file("r"), BuildRecordingFile(FakeProgram(300), sections, c.table));
        EXPECT_EQ(RecordingIdentity(*OpenFile(dir.file("r"))), c.identity) << c.name;
    }
}

// The published examples of SHA-256, fed whole and in pieces that end on
// either side of a 64-byte block.
TEST(PayloadIdentity, Sha256GivesThePublishedDigests) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), c.text.size() + 1}) {
            Sha256 hash;
            for (size_t at = 0; at < c.text.size(); at += piece)
                hash.add(c.text.data() + at, std::min(piece, c.text.size() - at));
            std::string hex;
            for (uint8_t b : hash.finish()) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", b);
                hex += two;
            }
            EXPECT_EQ(hex, c.digest) << c.text.substr(0, 10) << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace capsule::testing
