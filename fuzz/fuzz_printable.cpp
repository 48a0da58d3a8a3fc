// A recording's texts as the tool prints them, from any bytes (read as UTF-8,
// or as the GBK a recording stores): no control character reaches the output
// unescaped, and what comes out is well-formed UTF-8.
#include "files/Printable.h"
#include "payload/Text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// A byte sequence that a terminal could act on, or that is not UTF-8.
bool Unsafe(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c < 0x80) {
            ++i;
            continue;
        }
        const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return true;
        uint32_t code = c & (0xFFu >> (n + 1));
        for (size_t k = 1; k < n; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80) return true;
            code = code << 6 | (next & 0x3Fu);
        }
        const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < shortest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return true;
        if (code < 0xA0) return true;  // C1
        i += n;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (Unsafe(capsule::Printable(bytes)) || Unsafe(capsule::Printable(capsule::GbkToUtf8(bytes)))) std::abort();
    return 0;
}
