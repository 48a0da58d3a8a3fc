/*
 * Builds a complete PNG in memory from a bitmap. EncodePng copies the pixels into rows of RGB
 * bytes, each led by a filter type byte, and has FilterRows rewrite those rows in place when the
 * effort is Small. The rows are then deflated as one zlib stream, and Chunk frames the header,
 * that stream and the end mark behind the signature. A zlib failure throws, so no partial picture
 * is returned.
 */
#include "files/Png.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <zlib.h>

namespace capsule {

namespace {

void PutBE(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The length counts the data alone, while the CRC covers type and data, hence the position noted
// after the length is written.
void Chunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& data) {
    PutBE(out, uint32_t(data.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + typeAt, uInt(out.size() - typeAt));
    PutBE(out, uint32_t(crc));
}

// Ties go to a, then b, then c; a decoder repeats this choice, so the order must stay. With a=10,
// b=20, c=12, p is 18, the distances are 8, 2 and 6, and b is chosen.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Each row filtered as the one of None, Sub, Up and Paeth whose bytes add up
// to the least (as signed values): the usual guess at what deflates best.
void FilterRows(std::vector<uint8_t>& raw, size_t rowBytes, int height) {
    const size_t n = rowBytes - 1;
    // Predictions need the unfiltered neighbours, but raw is overwritten row by row, so they are
    // read from this copy.
    const std::vector<uint8_t> plain = raw;
    std::vector<uint8_t> trial(n), best(n);
    const std::vector<uint8_t> none(n, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = plain.data() + rowBytes * size_t(y) + 1;
        const uint8_t* up = y > 0 ? plain.data() + rowBytes * size_t(y - 1) + 1 : none.data();
        uint8_t bestType = 0;
        uint64_t bestCost = UINT64_MAX;
        for (uint8_t type : {0, 1, 2, 4}) {
            uint64_t cost = 0;
            for (size_t i = 0; i < n; ++i) {
                const int a = i >= 3 ? row[i - 3] : 0, b = up[i], c = i >= 3 ? up[i - 3] : 0;
                const int predicted = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : Paeth(a, b, c);
                trial[i] = uint8_t(row[i] - predicted);
                // Read as signed, a byte of 255 costs 1, not 255, as it stands for a difference of
                // -1.
                cost += uint64_t(std::abs(int(int8_t(trial[i]))));
            }
            // None beats the initial cost, so best is filled for every row. The swap leaves old
            // bytes in trial, which the next type overwrites in full.
            if (cost < bestCost) bestCost = cost, bestType = type, best.swap(trial);
        }
        uint8_t* out = raw.data() + rowBytes * size_t(y);
        out[0] = bestType;
        std::copy(best.begin(), best.end(), out + 1);
    }
}

}  // namespace

std::vector<uint8_t> EncodePng(const Bitmap& picture, PngEffort effort) {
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
    if (effort == PngEffort::Small && picture.width > 0) FilterRows(raw, rowBytes, picture.height);
    // Goes in as the room available and comes back from compress2 as the bytes used, hence the
    // resize below.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), effort == PngEffort::Small ? 9 : 1) != Z_OK)
        throw std::runtime_error("zlib could not compress the picture");
    packed.resize(packedSize);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBE(ihdr, uint32_t(picture.width));
    PutBE(ihdr, uint32_t(picture.height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, a filter per row, no interlace
    Chunk(out, "IHDR", ihdr);
    Chunk(out, "IDAT", packed);
    Chunk(out, "IEND", {});
    return out;
}

}  // namespace capsule
