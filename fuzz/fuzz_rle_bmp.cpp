// A WordRle-coded frame image and the BMP file it spells, through the one-pass
// path and the general one; and the BMP loader on the raw bytes.
//   bytes 0-1  rectangle width, 2-3 height (each up to 4096)
#include "payload/Bmp.h"
#include "payload/WordRle.h"

using namespace capsule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int w = (data[0] | data[1] << 8) % 4097, h = (data[2] | data[3] << 8) % 4097;
    const std::span<const uint8_t> rle(data + 4, size - 4);
    Bitmap out;
    bool overflow = false;
    std::vector<uint16_t> scratch;
    DecodeRleBmp(rle, RleOutputLimitWords(w, h), out, &overflow, &scratch);
    std::vector<uint16_t> words;
    if (DecodeWordRle(rle, RleOutputLimitWords(w, h), words)) {
        Bitmap general;
        LoadBmp(std::span(reinterpret_cast<const uint8_t*>(words.data()), words.size() * 2), general);
    }
    Bitmap plain;
    LoadBmp(rle, plain);
    return 0;
}
