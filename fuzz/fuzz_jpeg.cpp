// A JPEG frame image through our libjpeg-turbo wrapper: whole, and a band of
// it as a seek decodes the parts of images still seen.
#include "payload/Jpeg.h"

using namespace capsule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bitmap out;
    DecodeJpeg(std::span(data, size), out);
    int w = 0, h = 0;
    if (JpegSize(std::span(data, size), w, h).empty()) {
        JpegPart part;
        DecodeJpegPart(std::span(data, size), w / 3, h / 3, w / 3 + 1 + w / 4, h / 3 + 1 + h / 4, part);
    }
    return 0;
}
