#pragma once
// SHA-256, for names that must stay the same across versions and machines
// (a recording's identity). Not for secrets: nothing here is constant-time.

#include <array>
#include <cstddef>
#include <cstdint>

namespace capsule {

class Sha256 {
public:
    Sha256();
    void add(const void* data, size_t size);
    // The digest of everything added; the object is spent afterwards.
    std::array<uint8_t, 32> finish();

private:
    void block(const uint8_t* p);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t length_ = 0;  // bytes added
};

}  // namespace capsule
