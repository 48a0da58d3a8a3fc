// A JPEG frame image through our libjpeg-turbo wrapper.
#include "payload/Jpeg.h"

using namespace capsule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bitmap out;
    DecodeJpeg(std::span(data, size), out);
    return 0;
}
