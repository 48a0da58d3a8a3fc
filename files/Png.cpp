#include "files/Png.h"

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <zlib.h>

namespace capsule {

namespace {

void PutBE(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void Chunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& data) {
    PutBE(out, uint32_t(data.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + typeAt, uInt(out.size() - typeAt));
    PutBE(out, uint32_t(crc));
}

}  // namespace

std::vector<uint8_t> EncodePng(const Bitmap& picture) {
    const size_t rowBytes = size_t(picture.width) * 3 + 1;
    std::vector<uint8_t> raw(rowBytes * size_t(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        uint8_t* d = raw.data() + rowBytes * size_t(y);
        *d++ = 0;  // no filter
        const uint32_t* s = picture.row(y);
        for (int x = 0; x < picture.width; ++x) {
            *d++ = uint8_t(s[x] >> 16);
            *d++ = uint8_t(s[x] >> 8);
            *d++ = uint8_t(s[x]);
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 1) != Z_OK)
        throw std::runtime_error("zlib could not compress the picture");
    packed.resize(packedSize);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBE(ihdr, uint32_t(picture.width));
    PutBE(ihdr, uint32_t(picture.height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter, no interlace
    Chunk(out, "IHDR", ihdr);
    Chunk(out, "IDAT", packed);
    Chunk(out, "IEND", {});
    return out;
}

}  // namespace capsule
