/*
 * Moves text between the raw bytes of a recording and ordinary strings, and between GBK and UTF-8.
 * The field and line functions only cut and join bytes; converting the encoding is a separate
 * step. Both conversion directions run through Convert, which replaces what it cannot convert
 * instead of failing. Utf8ToGbk cuts its input into characters by Utf8SequenceLength, and
 * FirstCharacterNotInGbk finds a loss by sending each character to GBK and back.
 */
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iconv.h>

namespace capsule {

std::string FixedText(const uint8_t* field, size_t width) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(field, 0, width));
    return std::string(reinterpret_cast<const char*>(field), end ? size_t(end - field) : width);
}

// A text of exactly width bytes or more leaves no NUL in the field; FixedText reads such a field
// back in full.
void StoreFixedText(uint8_t* field, size_t width, std::string_view text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

std::vector<std::string> SplitLines(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        // CR LF is one break, so its LF is skipped here; otherwise "a\r\nb" would give an empty
        // line between "a" and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

std::optional<int64_t> ParseDecimal(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // std::from_chars takes a minus sign but no plus sign, so the plus is dropped first.
    if (!line.empty() && line.front() == '+') line.remove_prefix(1);
    int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    // Rejects blank lines, values beyond int64_t and anything left after the digits, such as
    // "12x".
    if (line.empty() || ec != std::errc() || ptr != line.data() + line.size()) return std::nullopt;
    return value;
}

namespace {

// Converts with iconv, replacing what cannot be converted.
std::string Convert(std::string_view in, const char* to, const char* from, std::string_view bad,
                    size_t badInputStep) {
    iconv_t cd = iconv_open(to, from);
    // With no converter for the pair, the text is returned unconverted.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out;
    char buf[1024];
    auto* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, size_t(dst - buf));
        if (r != size_t(-1)) break;
        // The output buffer is full but has been emptied into out; src and left already point at
        // the rest.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut short at the end): replace and go on.
        out.append(bad);
        // iconv leaves src at the start of the bad sequence, so the step decides how much input
        // one replacement stands for. It is capped for a sequence cut short at the end.
        const size_t step = std::min(left, badInputStep);
        src += step;
        left -= step;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}
}  // namespace

size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    // Continuation bytes land here too; a length of at least 1 keeps the loops that step by it
    // moving.
    return 1;
}

// The first character of a UTF-8 text that GBK, the recording's text
// encoding, cannot hold; "" when it holds them all.
std::string FirstCharacterNotInGbk(const std::string& utf8) {
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = std::min(utf8.size() - i, Utf8SequenceLength(lead));
        const std::string character = utf8.substr(i, length);
        // A character GBK lacks comes back as '?'.
        if (character != "?" && GbkToUtf8(Utf8ToGbk(character)) != character) return character;
        i += length;
    }
    return {};
}

// "U+1F600" for a UTF-8 character.
std::string CodePoint(const std::string& character) {
    // For the bytes F0 9F 98 80 the payload bits are 0, 1F, 18 and 0, which join to 1F600.
    const auto* b = reinterpret_cast<const unsigned char*>(character.data());
    uint32_t c = b[0];
    if (character.size() == 2) c = (b[0] & 0x1Fu) << 6 | (b[1] & 0x3Fu);
    if (character.size() == 3) c = (b[0] & 0x0Fu) << 12 | (b[1] & 0x3Fu) << 6 | (b[2] & 0x3Fu);
    if (character.size() == 4) c = (b[0] & 0x07u) << 18 | (b[1] & 0x3Fu) << 12 | (b[2] & 0x3Fu) << 6 | (b[3] & 0x3Fu);
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", c);
    return text;
}

// Skipping a single byte after a failure lets decoding pick up again at the very next one.
std::string GbkToUtf8(std::string_view gbk) { return Convert(gbk, "UTF-8", "GBK", "\xEF\xBF\xBD", 1); }

std::string Utf8ToGbk(std::string_view utf8) {
    // Converted one character at a time where needed so that a character GBK
    // lacks costs one '?' and not the rest of the text.
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        size_t n = std::min(Utf8SequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        if (n == 1 && static_cast<unsigned char>(utf8[i]) < 0x80) {
            out += utf8[i++];
            continue;
        }
        out += Convert(utf8.substr(i, n), "GBK", "UTF-8", "?", n);
        i += n;
    }
    return out;
}

std::string FormatPlayTime(int64_t frames, int64_t intervalMs) {
    // Multiplying before dividing keeps the fractions: 333 / 1000 alone would be 0.
    const int64_t seconds = frames * intervalMs / 1000;
    return std::to_string(seconds / 60) + ":" + std::to_string(seconds % 60);
}

}  // namespace capsule
