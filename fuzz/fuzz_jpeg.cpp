// A JPEG frame image through our libjpeg-turbo wrapper: whole, and a band of
// it as a seek decodes what is still seen of images. The player decodes no
// picture larger than its frame; frames here are at most 2048 x 2048.
#include "payload/Jpeg.h"

using namespace capsule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> jpeg(data, size);
    int w = 0, h = 0;
    const bool sized = JpegSize(jpeg, w, h).empty();
    if (sized && (w > 2048 || h > 2048)) return 0;
    Bitmap out;
    DecodeJpeg(jpeg, out);
    if (sized) {
        JpegRegion region;
        DecodeJpegRegion(jpeg, w / 3, h / 3, w / 3 + 1 + w / 4, h / 3 + 1 + h / 4, region);
    }
    return 0;
}
