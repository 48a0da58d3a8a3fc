/*
 * Copies text while turning whatever could act on a terminal, or is not valid UTF-8, into visible
 * escapes. One pass takes ASCII byte by byte and decodes longer sequences to a code point, which
 * decides between copying and escaping. Bad input never fails; it only shows up as escapes.
 */
#include "files/Printable.h"

#include "payload/Text.h"

#include <cstdint>
#include <cstdio>

namespace capsule {

std::string Printable(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    auto escape = [&out](const char* format, unsigned value) {
        char buf[8];
        std::snprintf(buf, sizeof buf, format, value);
        out += buf;
    };
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c == '\r') out += "\\r";
            else if (c < 0x20 || c == 0x7f) escape("\\x%02x", c);
            else out += char(c);
            ++i;
            continue;
        }
        // A well-formed sequence: the right number of continuation bytes, the
        // shortest form, no surrogate, nothing beyond U+10FFFF.
        const size_t n = Utf8SequenceLength(c);
        uint32_t code = n == 2 ? c & 0x1Fu : n == 3 ? c & 0x0Fu : c & 0x07u;
        // The length test comes first so that a sequence cut off by the end of the text is not
        // read past it.
        bool valid = n > 1 && i + n <= utf8.size();
        for (size_t k = 1; valid && k < n; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Indexed by sequence length: the three bytes E0 80 AF decode to 0x2F, below 0x800, and
        // are rejected.
        constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= kShortest[n] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            escape("\\x%02x", c);
            // Only the first byte is consumed, so a good character right after a broken lead byte
            // is kept.
            ++i;
        } else if (code < 0xA0) {
            escape("\\u%04x", code);  // C1: some terminals act on these too
            i += n;
        } else {
            out.append(utf8.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace capsule
