#include "payload/Identity.h"

#include "payload/Recording.h"
#include "payload/Sha256.h"

#include <algorithm>
#include <vector>

namespace capsule {

namespace {

// How much of each end of a section goes into the identity.
constexpr int64_t kIdentityWindow = 16 * 1024;
constexpr int kIdLength = 32;

void AddNumber(Sha256& hash, int64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(uint64_t(value) >> (8 * i));
    hash.add(bytes, 8);
}

}  // namespace

std::string RecordingIdentity(const Recording& recording) {
    // A handle of its own: the player's stays where its playhead left it.
    const std::unique_ptr<Recording> r = recording.duplicate();
    Sha256 hash;
    AddNumber(hash, r->size());
    AddNumber(hash, r->multi() ? 1 : 0);
    AddNumber(hash, r->sectionCount());
    std::vector<char> bytes;
    auto addBytes = [&](int64_t from, int64_t to) {
        if (to <= from) return;
        bytes.resize(size_t(to - from));
        r->file().readAt(from, bytes.data(), bytes.size());
        hash.add(bytes.data(), bytes.size());
    };
    for (const SectionEntry& e : r->table().sections) {
        AddNumber(hash, e.start);
        AddNumber(hash, e.end);
        AddNumber(hash, int64_t(e.name.size()));
        hash.add(e.name.data(), e.name.size());
        const int64_t start = std::clamp<int64_t>(e.start, 0, r->size());
        const int64_t end = std::clamp<int64_t>(e.end, start, r->size());
        const int64_t headEnd = std::min(end, start + kIdentityWindow);
        addBytes(start, headEnd);
        addBytes(std::max(headEnd, end - kIdentityWindow), end);
    }
    // The first half of the digest, in lower-case hex.
    const std::array<uint8_t, 32> digest = hash.finish();
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < kIdLength / 2; ++i) {
        id += kHex[digest[i] >> 4];
        id += kHex[digest[i] & 15];
    }
    return id;
}

}  // namespace capsule
