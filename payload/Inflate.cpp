#include "Inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <memory>

namespace capsule {

namespace {

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* ThreadDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(
        libdeflate_alloc_decompressor());
    return d.get();
}

}  // namespace

InflateResult InflateWithZlib(std::span<const uint8_t> in, std::span<uint8_t> out, size_t* written) {
    if (in.size() > ULONG_MAX || out.size() > ULONG_MAX) return InflateResult::Damaged;
    uLongf got = uLongf(out.size());
    const int rc = uncompress(out.data(), &got, in.data(), uLong(in.size()));
    *written = 0;
    if (rc == Z_OK) {
        *written = size_t(got);
        return InflateResult::Ok;
    }
    return rc == Z_BUF_ERROR ? InflateResult::OutputFull : InflateResult::Damaged;
}

InflateResult InflateWhole(std::span<const uint8_t> in, std::span<uint8_t> out, size_t* written) {
    if (libdeflate_decompressor* d = ThreadDecompressor()) {
        size_t consumed = 0, got = 0;
        // Passing the consumed count lets bytes follow the stream, as zlib allows.
        if (libdeflate_zlib_decompress_ex(d, in.data(), in.size(), out.data(), out.size(),
                                          &consumed, &got) == LIBDEFLATE_SUCCESS) {
            *written = got;
            return InflateResult::Ok;
        }
    }
    return InflateWithZlib(in, out, written);
}

}  // namespace capsule
