#include "Jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace capsule {

namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string Reason(const char* what, tjhandle handle) {
    return std::string(what) + ": " + tjGetErrorStr2(handle);
}

}  // namespace

std::string DecodeJpeg(std::span<const uint8_t> data, Bitmap& out) {
    if (data.empty()) return "JPEG image is empty";
    if (data.size() > 0xFFFFFFFFu) return "JPEG image is too large";
    // One decoder per thread, kept: creating it costs as much as decoding a
    // small rectangle. After anything but a clean decode it is made anew, so
    // no state of a broken image reaches the next one.
    thread_local Handle handle;
    if (!handle) handle.reset(tjInitDecompress());
    if (!handle) return "JPEG decoder could not be created";
    struct Renew {
        Handle& h;
        bool clean = false;
        ~Renew() {
            if (!clean) h.reset();
        }
    } renew{handle};
    const auto size = static_cast<unsigned long>(data.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data.data(), size, &width, &height, &subsampling,
                            &colorspace) != 0)
        return Reason("JPEG header unreadable", handle.get());
    if (!SizeAcceptable(width, height))
        return "JPEG size " + std::to_string(width) + " x " + std::to_string(height) +
               " is out of range";
    // Decoded into a kept buffer and swapped in, so that `out` is untouched on
    // failure and steady playback allocates nothing.
    thread_local Bitmap img;
    img.width = width;
    img.height = height;
    img.pixels.resize(size_t(width) * size_t(height));
    // BGRA bytes are our 0xAARRGGBB words on a little-endian host, and the
    // decoder sets A to 0xFF. A bounded number of progressive scans keeps a
    // hostile file from taking forever.
    const int flags = TJFLAG_LIMITSCANS;
    auto* pixels = reinterpret_cast<uint8_t*>(img.pixels.data());
    if (tjDecompress2(handle.get(), data.data(), size, pixels, width, width * 4, height, TJPF_BGRA,
                      flags) != 0 &&
        tjGetErrorCode(handle.get()) != TJERR_WARNING)
        return Reason("JPEG data undecodable", handle.get());
    // A warning (such as data ending early) still leaves a whole picture.
    std::swap(out, img);
    renew.clean = tjGetErrorCode(handle.get()) != TJERR_WARNING;
    return "";
}

std::vector<uint8_t> EncodeJpeg(const Bitmap& src, int quality) {
    if (src.empty()) return {};
    const Handle handle(tjInitCompress());
    if (!handle) return {};
    // 4:4:4 keeps small text on screen recordings legible.
    const unsigned long capacity = tjBufSize(src.width, src.height, TJSAMP_444);
    std::vector<uint8_t> jpeg(capacity);
    unsigned char* buffer = jpeg.data();
    unsigned long length = capacity;
    if (tjCompress2(handle.get(), reinterpret_cast<const uint8_t*>(src.pixels.data()), src.width,
                    src.width * 4, src.height, TJPF_BGRX, &buffer, &length, TJSAMP_444,
                    std::clamp(quality, 1, 100), TJFLAG_NOREALLOC) != 0)
        return {};
    jpeg.resize(length);
    return jpeg;
}

}  // namespace capsule
