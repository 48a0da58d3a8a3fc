#include "Jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace capsule {

namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string Reason(const char* what, tjhandle handle) {
    return std::string(what) + ": " + tjGetErrorStr2(handle);
}

// One decoder per thread, kept: creating it costs as much as decoding a small
// rectangle. After anything but a clean decode it is made anew, so no state
// of a broken image reaches the next one.
Handle& ThreadDecoder() {
    thread_local Handle handle;
    if (!handle) handle.reset(tjInitDecompress());
    return handle;
}

struct Renew {
    Handle& h;
    bool clean = false;
    ~Renew() {
        if (!clean) h.reset();
    }
};

// Reads the headers as DecodeJpeg does; "" or the reason it would stop.
std::string ReadHeader(Handle& handle, std::span<const uint8_t> data, int& width, int& height) {
    if (data.empty()) return "JPEG image is empty";
    if (data.size() > 0xFFFFFFFFu) return "JPEG image is too large";
    if (!handle) return "JPEG decoder could not be created";
    int subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data.data(), static_cast<unsigned long>(data.size()), &width,
                            &height, &subsampling, &colorspace) != 0)
        return Reason("JPEG header unreadable", handle.get());
    if (!SizeAcceptable(width, height))
        return "JPEG size " + std::to_string(width) + " x " + std::to_string(height) +
               " is out of range";
    return "";
}

}  // namespace

std::string JpegSize(std::span<const uint8_t> data, int& width, int& height) {
    Handle& handle = ThreadDecoder();
    Renew renew{handle};
    std::string why = ReadHeader(handle, data, width, height);
    renew.clean = why.empty();
    return why;
}

std::string DecodeJpeg(std::span<const uint8_t> data, Bitmap& out, int maxWidth, int maxHeight) {
    Handle& handle = ThreadDecoder();
    Renew renew{handle};
    int width = 0, height = 0;
    if (std::string why = ReadHeader(handle, data, width, height); !why.empty()) return why;
    if (width > maxWidth || height > maxHeight)
        return std::to_string(width) + " x " + std::to_string(height) + " is larger than the frame";
    const auto size = static_cast<unsigned long>(data.size());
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

namespace {

// The libjpeg side, for decoding regions of pictures (which TurboJPEG 2.1
// cannot). Errors leave through a long jump back into decode(); warnings pass,
// as they do in DecodeJpeg.
class RegionDecoder {
public:
    RegionDecoder() {
        info_.err = jpeg_std_error(&trap_.manager);
        trap_.manager.error_exit = Bail;
        trap_.manager.emit_message = [](j_common_ptr, int) {};
    }
    ~RegionDecoder() {
        if (made_) jpeg_destroy_decompress(&info_);
    }
    RegionDecoder(const RegionDecoder&) = delete;
    RegionDecoder& operator=(const RegionDecoder&) = delete;

    // ManyScans: the image comes in several scans (progressive ones do), all
    // of which are read before the first row; not decoded here.
    enum class Outcome { Decoded, Failed, ManyScans };

    // Rows [top, bottom) and at least columns [left, right) into out, then as
    // much of the rest as it takes to tell that the image decodes. Only
    // trivially destructible objects live between the set jump and the calls
    // that may jump back to it.
    Outcome decode(std::span<const uint8_t> data, int left, int top, int right, int bottom,
                   JpegRegion& out) {
        if (setjmp(trap_.jump) != 0) {
            jpeg_abort_decompress(&info_);
            return Outcome::Failed;
        }
        if (!made_) {
            jpeg_create_decompress(&info_);
            made_ = true;
        }
        jpeg_mem_src(&info_, data.data(), static_cast<unsigned long>(data.size()));
        jpeg_read_header(&info_, TRUE);
        if (jpeg_has_multiple_scans(&info_)) {
            jpeg_abort_decompress(&info_);
            return Outcome::ManyScans;
        }
        info_.out_color_space = JCS_EXT_BGRA;  // our 0xAARRGGBB words, as in DecodeJpeg
        jpeg_start_decompress(&info_);
        if (JDIMENSION(right) > info_.output_width || JDIMENSION(bottom) > info_.output_height) {
            jpeg_abort_decompress(&info_);
            std::snprintf(trap_.message, sizeof trap_.message, "the region asked for lies outside the picture");
            return Outcome::Failed;
        }
        // Smooth upsampling of subsampled chroma treats the edges of a cropped
        // row as picture edges, so the crop reaches one iMCU further each way.
        const int reach = info_.max_h_samp_factor * DCTSIZE;
        JDIMENSION x = JDIMENSION(std::max(0, left - reach));
        JDIMENSION width = JDIMENSION(std::min<int64_t>(info_.output_width, int64_t(right) + reach)) - x;
        if (width < info_.output_width) jpeg_crop_scanline(&info_, &x, &width);
        out.x = int(x);
        out.y = top;
        out.pixels.width = int(width);
        out.pixels.height = bottom - top;
        out.pixels.pixels.resize(size_t(width) * size_t(bottom - top));
        if (top > 0) jpeg_skip_scanlines(&info_, JDIMENSION(top));
        while (info_.output_scanline < JDIMENSION(bottom)) {
            JSAMPROW row = reinterpret_cast<JSAMPROW>(out.pixels.row(int(info_.output_scanline) - top));
            jpeg_read_scanlines(&info_, &row, 1);
        }
        if (info_.output_scanline < info_.output_height) {
            // The rest of the rows cannot fail the image: damaged coded data
            // only gives warnings. The markers after it can, unless the next
            // one is the end of the image.
            if (NextMarkerEndsImage()) {
                jpeg_abort_decompress(&info_);
                return Outcome::Decoded;
            }
            // Skipping to the bottom would not read the rest of the data, so
            // the last row is read: jpeg_finish_decompress then reads on to
            // the end, as a whole decode does.
            if (info_.output_height - info_.output_scanline > 1)
                jpeg_skip_scanlines(&info_, info_.output_height - info_.output_scanline - 1);
            lastRow_.resize(width);
            JSAMPROW row = reinterpret_cast<JSAMPROW>(lastRow_.data());
            jpeg_read_scanlines(&info_, &row, 1);
        }
        jpeg_finish_decompress(&info_);
        return Outcome::Decoded;
    }

    const char* message() const { return trap_.message; }

private:
    // Whether the first marker that the decoder meets after the coded data it
    // has read is the end of the image (or the data ends, and the decoder
    // supplies that end itself). Stuffed zeros, fill bytes and restart
    // markers belong to the coded data.
    bool NextMarkerEndsImage() const {
        if (info_.unread_marker != 0) return info_.unread_marker == JPEG_EOI;
        const uint8_t* p = info_.src->next_input_byte;
        const uint8_t* end = p + info_.src->bytes_in_buffer;
        while ((p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, size_t(end - p)))) != nullptr) {
            if (++p == end) break;
            const uint8_t c = *p;
            if (c == 0x00 || c == 0xFF || (c >= JPEG_RST0 && c < JPEG_RST0 + 8)) continue;
            return c == JPEG_EOI;
        }
        return true;
    }

    struct Trap {
        jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
        std::jmp_buf jump;
        char message[JMSG_LENGTH_MAX] = {};
    };
    [[noreturn]] static void Bail(j_common_ptr info) {
        Trap* trap = reinterpret_cast<Trap*>(info->err);
        (*info->err->format_message)(info, trap->message);
        std::longjmp(trap->jump, 1);
    }

    Trap trap_;
    jpeg_decompress_struct info_{};
    std::vector<uint32_t> lastRow_;
    bool made_ = false;
};

}  // namespace

std::string DecodeJpegRegion(std::span<const uint8_t> data, int left, int top, int right, int bottom,
                           JpegRegion& out) {
    if (data.empty() || data.size() > 0xFFFFFFFFu) return "JPEG image is empty or too large";
    if (left < 0 || top < 0 || left >= right || top >= bottom) return "no region of the JPEG image asked for";
    thread_local RegionDecoder decoder;
    thread_local JpegRegion region;  // swapped in on success: `out` is untouched on failure
    switch (decoder.decode(data, left, top, right, bottom, region)) {
    case RegionDecoder::Outcome::Decoded:
        std::swap(out, region);
        return "";
    case RegionDecoder::Outcome::ManyScans:
        if (std::string why = DecodeJpeg(data, region.pixels); !why.empty()) return why;
        region.x = region.y = 0;
        std::swap(out, region);
        return "";
    case RegionDecoder::Outcome::Failed:
        break;
    }
    return std::string("JPEG data undecodable: ") + decoder.message();
}

std::vector<uint8_t> EncodeJpeg(const Bitmap& src, int quality, bool halfColour) {
    if (src.empty()) return {};
    const Handle handle(tjInitCompress());
    if (!handle) return {};
    // 4:4:4 keeps small text on screen recordings legible.
    const int sampling = halfColour ? TJSAMP_420 : TJSAMP_444;
    const unsigned long capacity = tjBufSize(src.width, src.height, sampling);
    std::vector<uint8_t> jpeg(capacity);
    unsigned char* buffer = jpeg.data();
    unsigned long length = capacity;
    if (tjCompress2(handle.get(), reinterpret_cast<const uint8_t*>(src.pixels.data()), src.width,
                    src.width * 4, src.height, TJPF_BGRX, &buffer, &length, sampling,
                    std::clamp(quality, 1, 100), TJFLAG_NOREALLOC) != 0)
        return {};
    jpeg.resize(length);
    return jpeg;
}

}  // namespace capsule
