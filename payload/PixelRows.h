#pragma once
// Row conversion and run fills on the decoding hot path. They use SSE2 where
// the target has it (every x86-64) and plain loops elsewhere.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace capsule::pixels {

// n little-endian 5-6-5 words at src to opaque 0xAARRGGBB pixels, as From565.
void Convert565(const uint8_t* src, uint32_t* dst, size_t n);

// Fills a run; inline because most runs are short and a call would cost as
// much as the fill.
inline void FillPixels(uint32_t* dst, size_t n, uint32_t value) {
    size_t x = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(int32_t(value));
    for (; x + 4 <= n; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), v);
#endif
    for (; x < n; ++x) dst[x] = value;
}

inline void FillWords(uint16_t* dst, size_t n, uint16_t value) {
    size_t x = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi16(int16_t(value));
    for (; x + 8 <= n; x += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), v);
#endif
    for (; x < n; ++x) dst[x] = value;
}

}  // namespace capsule::pixels
