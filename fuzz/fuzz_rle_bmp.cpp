// A WordRle-coded frame image and the BMP file it spells, through the one-pass
// path, the general one and the row by row one (every other row wanted), its
// size read from its start; and the BMP loader on the raw bytes.
//   bytes 0-1  rectangle width, 2-3 height (each up to 4096)
#include "payload/Bmp.h"
#include "payload/WordRle.h"

using namespace capsule;

namespace {

struct EveryOtherRow final : Bmp565Rows {
    int width = 0;
    uint32_t sum = 0;
    void size(int w, int) override { width = w; }
    bool wanted(int y) override { return y % 2 == 0; }
    void row(int, const uint16_t* words) override {
        for (int x = 0; x < width; ++x) sum += words[x];
    }
};

}  // namespace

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
    EveryOtherRow rows;
    DecodeRleBmp565Rows(rle, RleOutputLimitWords(w, h), rows, &overflow);
    int width = 0, height = 0;
    RleBmpSize(rle, width, height);
    Bitmap plain;
    LoadBmp(rle, plain);
    return 0;
}
