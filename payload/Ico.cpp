/*
 * Reads .ico files into CursorIcon planes, paints those planes into a bitmap and writes them back
 * as .ico files. Loading has a fixed order: FirstImage cuts out the image bytes, ParseIconDib
 * checks header, palette and rows against them and fills an IconLayout, and DecodeIcon then
 * indexes by that layout without bounds checks of its own. The two checking steps return a reason
 * as text, empty on success. The encoders zero the whole file first, because their helpers skip
 * zero fields and OR bits in. Rows are bottom-up in files and top-down in CursorIcon.
 */
#include "Ico.h"

#include "FileSource.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace capsule {

namespace {

constexpr size_t kDirSize = 6;
constexpr size_t kEntrySize = 16;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kRgb = 0x00FFFFFFu;

std::string Num(int64_t v) { return std::to_string(v); }

// Bytes in one DIB row, padded to a multiple of 4: 33 pixels of 1 bit need 5 bytes and take (33 +
// 31) / 32 * 4 = 8.
size_t RowStride(size_t width, size_t bits) { return (width * bits + 31) / 32 * 4; }

// The 16 colours of the standard VGA palette, in their usual order.
constexpr std::array<uint32_t, 16> kVgaPalette = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// The icon's DIB as the directory's first entry places it.
std::string FirstImage(std::span<const uint8_t> file, std::span<const uint8_t>& image) {
    if (file.size() < kDirSize) return "file too short for an icon directory";
    if (LoadU16(&file[0]) != 0) return "icon directory's reserved field is not 0";
    const uint16_t type = LoadU16(&file[2]);
    if (type != 1 && type != 2)
        return "icon directory type " + Num(type) + " is neither icon (1) nor cursor (2)";
    if (LoadU16(&file[4]) == 0) return "icon file holds no images";
    if (file.size() < kDirSize + kEntrySize) return "icon directory entry runs past the end";
    const uint32_t bytes = LoadU32(&file[kDirSize + 8]);
    const uint32_t offset = LoadU32(&file[kDirSize + 12]);
    // The offset is tested first so that the subtraction cannot wrap; the sum of offset and bytes
    // could overflow 32 bits.
    if (offset > file.size() || bytes > file.size() - offset)
        return "icon image of " + Num(bytes) + " bytes at offset " + Num(offset) +
               " runs past the end of the " + Num(int64_t(file.size())) + "-byte file";
    image = file.subspan(offset, bytes);
    return "";
}

// What DecodeIcon needs to find a pixel. The mask rows have no offset of their own: they start
// colorStride * height bytes after colorOffset.
struct IconLayout {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    std::array<uint32_t, 256> palette{};
    size_t colorOffset = 0;
    size_t colorStride = 0;
    size_t maskStride = 0;
    bool hasMask = false;
};

// On entry colorOffset points at the palette, on success it is moved to the first colour row. A
// colour count of 0 means the full table: 16 entries at 4 bits, so after a 40-byte header
// colorOffset goes from 40 to 104.
std::string ReadPalette(std::span<const uint8_t> dib, uint32_t colorsUsed, IconLayout& b) {
    const size_t most = size_t(1) << b.bitCount;
    const size_t count = colorsUsed == 0 ? most : colorsUsed;
    if (count > most)
        return "icon palette of " + Num(colorsUsed) + " colours is too large for " +
               Num(b.bitCount) + "-bit pixels";
    if (b.colorOffset + count * 4 > dib.size()) return "icon palette runs past the end";
    // A short palette leaves the higher pixel values without an entry; they come out as opaque
    // black.
    b.palette.fill(kOpaque);
    for (size_t i = 0; i < count; ++i)
        b.palette[i] = kOpaque | (LoadU32(&dib[b.colorOffset + 4 * i]) & kRgb);
    b.colorOffset += count * 4;
    return "";
}

std::string ParseIconDib(std::span<const uint8_t> dib, IconLayout& b) {
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Tested before the header, since the signature would otherwise be read as a header size and
    // give a misleading reason.
    if (dib.size() >= 8 && std::memcmp(dib.data(), kPng, 8) == 0)
        return "PNG-compressed icon images are not supported";
    if (dib.size() < kInfoHeaderSize) return "icon image too short for its bitmap header";
    const uint32_t infoSize = LoadU32(&dib[0]);
    if (infoSize < kInfoHeaderSize || infoSize > dib.size())
        return "icon bitmap header size " + Num(infoSize) + " does not fit the image";
    const int64_t width = LoadI32(&dib[4]);
    const int64_t doubleHeight = LoadI32(&dib[8]);  // colour rows and mask rows
    b.bitCount = LoadU16(&dib[14]);
    const uint32_t compression = LoadU32(&dib[16]);
    if (!SizeAcceptable(width, doubleHeight / 2))
        return "icon size " + Num(width) + " x " + Num(doubleHeight) + "/2 is out of range";
    b.width = int(width);
    b.height = int(doubleHeight / 2);
    if (compression != 0)
        return "icon bitmap compression " + Num(compression) + " is not supported";
    const int bits = b.bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return "icon bit count " + Num(bits) + " is not supported";

    b.colorOffset = infoSize;
    if (bits <= 8) {
        if (std::string e = ReadPalette(dib, LoadU32(&dib[32]), b); !e.empty()) return e;
    }
    b.colorStride = RowStride(size_t(b.width), size_t(bits));
    b.maskStride = RowStride(size_t(b.width), 1);
    const size_t colorBytes = b.colorStride * size_t(b.height);
    const size_t maskBytes = b.maskStride * size_t(b.height);
    // colorOffset lies within the image by now, so this subtraction cannot wrap; the one in the
    // mask test below relies on this check having passed.
    if (colorBytes > dib.size() - b.colorOffset) return "icon colour rows run past the end";
    b.hasMask = maskBytes <= dib.size() - b.colorOffset - colorBytes;
    // A 32-bit image draws by its alpha and may come without a mask.
    if (!b.hasMask && bits != 32) return "icon AND mask runs past the end";
    return "";
}

// Packed pixels run from the high bits down: at 1 bit, x = 10 is bit 5 of byte 1. 24-bit pixels
// are stored blue, green, red. 32-bit pixels keep their stored alpha, which may be 0; the other
// depths give opaque colours.
uint32_t ColorAt(const IconLayout& b, const uint8_t* row, int x) {
    switch (b.bitCount) {
    case 1: return b.palette[(row[x / 8] >> (7 - x % 8)) & 1];
    case 4: return b.palette[(row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF];
    case 8: return b.palette[row[x]];
    case 24: {
        const uint8_t* p = row + 3 * x;
        return kOpaque | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    default: return LoadU32(row + 4 * x);
    }
}

void DecodeIcon(std::span<const uint8_t> dib, const IconLayout& b, CursorIcon& icon) {
    const size_t pixels = size_t(b.width) * size_t(b.height);
    icon.width = b.width;
    icon.height = b.height;
    icon.color.assign(pixels, 0);
    icon.mask.assign(pixels, 0);
    const uint8_t* colors = dib.data() + b.colorOffset;
    const uint8_t* masks = colors + b.colorStride * size_t(b.height);
    uint32_t alphaSeen = 0;
    for (int r = 0; r < b.height; ++r) {
        const size_t y = size_t(b.height - 1 - r);  // stored bottom-up
        const uint8_t* colorRow = colors + size_t(r) * b.colorStride;
        const uint8_t* maskRow = masks + size_t(r) * b.maskStride;
        for (int x = 0; x < b.width; ++x) {
            const uint32_t c = ColorAt(b, colorRow, x);
            alphaSeen |= c & kOpaque;
            icon.color[y * size_t(b.width) + size_t(x)] = c;
            if (b.hasMask && (maskRow[x / 8] >> (7 - x % 8)) & 1)
                icon.mask[y * size_t(b.width) + size_t(x)] = 0xFFFFFFFFu;
        }
    }
    // A 32-bit image whose alpha is 0 throughout counts as having none, since blending would make
    // it invisible. It is drawn through the mask instead, its colours made opaque here.
    icon.hasAlpha = b.bitCount == 32 && alphaSeen != 0;
    if (!icon.hasAlpha)
        for (uint32_t& c : icon.color) c |= kOpaque;
}

// Blends with straight, not premultiplied, alpha; adding 127 rounds to nearest. At alpha 128, 200
// over 100 gives (25600 + 12700 + 127) / 255 = 150. The result is opaque whatever dst held.
uint32_t Blend(uint32_t src, uint32_t dst) {
    const uint32_t a = src >> 24;
    uint32_t out = kOpaque;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

// Writes the directory, its one entry and the bitmap header, 62 bytes together; bytes is the size
// of the whole file. p must be zeroed beforehand, because the compression and colour count fields
// are not written and have to read as 0.
void PutIconHeader(uint8_t* p, int width, int height, int colors, int bitCount, size_t bytes) {
    StoreU16(p + 0, 0);
    StoreU16(p + 2, 1);  // an icon
    StoreU16(p + 4, 1);  // one image
    uint8_t* e = p + kDirSize;
    e[0] = uint8_t(width >= 256 ? 0 : width);
    e[1] = uint8_t(height >= 256 ? 0 : height);
    e[2] = uint8_t(colors);
    e[3] = 0;
    StoreU16(e + 4, 1);
    StoreU16(e + 6, uint16_t(bitCount));
    StoreU32(e + 8, uint32_t(bytes - kDirSize - kEntrySize));
    StoreU32(e + 12, uint32_t(kDirSize + kEntrySize));
    uint8_t* h = e + kEntrySize;
    const size_t colorBytes = RowStride(size_t(width), size_t(bitCount)) * size_t(height);
    StoreU32(h + 0, kInfoHeaderSize);
    StoreU32(h + 4, uint32_t(width));
    StoreU32(h + 8, uint32_t(2 * height));
    StoreU16(h + 12, 1);
    StoreU16(h + 14, uint16_t(bitCount));
    StoreU32(h + 20, uint32_t(colorBytes + RowStride(size_t(width), 1) * size_t(height)));
}

// The AND mask rows, bottom-up, for pixels whose mask entry is non-zero.
void PutMask(uint8_t* p, const CursorIcon& icon, int width, int height) {
    const size_t stride = RowStride(size_t(width), 1);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = p + size_t(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            // Pixels beyond the icon become transparent, while an empty mask plane leaves those
            // inside it opaque. i means something only when inside is true, hence the order of the
            // test.
            const bool inside = x < icon.width && y < icon.height;
            const size_t i = size_t(y) * size_t(icon.width) + size_t(x);
            if (!inside || (i < icon.mask.size() && icon.mask[i] != 0))
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
}

// Compares squared distances over red, green and blue and ignores alpha. A tie goes to the lower
// index: 0x404040 is 12288 away from both 0x000000 and 0x808080 and becomes index 0.
uint8_t NearestVgaIndex(uint32_t argb) {
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < 16; ++i) {
        int64_t d = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int64_t want = (argb >> shift) & 0xFF, have = (kVgaPalette[i] >> shift) & 0xFF;
            const int64_t diff = want - have;
            d += diff * diff;
        }
        if (d < bestDistance) bestDistance = d, best = i;
    }
    return uint8_t(best);
}

// Guards the indexed reads of the planes in drawing and encoding. Negative sides count as 0; the
// mask may be missing altogether, but not be shorter than the picture.
bool PlanesFit(const CursorIcon& icon) {
    const size_t n = size_t(std::max(icon.width, 0)) * size_t(std::max(icon.height, 0));
    return icon.color.size() >= n && (icon.mask.empty() || icon.mask.size() >= n);
}

}  // namespace

std::string LoadIco(std::span<const uint8_t> file, CursorIcon& out) {
    std::span<const uint8_t> dib;
    if (std::string e = FirstImage(file, dib); !e.empty()) return e;
    IconLayout layout;
    if (std::string e = ParseIconDib(dib, layout); !e.empty()) return e;
    CursorIcon icon;
    DecodeIcon(dib, layout, icon);
    out = std::move(icon);
    return "";
}

void DrawIcon(Bitmap& dst, const CursorIcon& icon, int x, int y) {
    if (!PlanesFit(icon)) return;
    // The clip is worked out in 64 bits, since x + width could overflow an int. At x = -5 a
    // 32-pixel icon puts its columns 5 to 31 at 0 to 26; an icon wholly outside dst leaves the
    // loops empty.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + icon.width, dst.width);
    const int64_t y1 = std::min<int64_t>(int64_t(y) + icon.height, dst.height);
    for (int64_t dy = y0; dy < y1; ++dy) {
        uint32_t* d = dst.row(int(dy));
        const size_t rowStart = size_t(dy - y) * size_t(icon.width);
        for (int64_t dx = x0; dx < x1; ++dx) {
            const size_t i = rowStart + size_t(dx - x);
            const uint32_t c = icon.color[i];
            // A missing mask acts as all 0, so the colour replaces what is there.
            const uint32_t m = icon.mask.empty() ? 0 : icon.mask[i];
            d[dx] = icon.hasAlpha ? Blend(c, d[dx]) : kOpaque | (((d[dx] & m) ^ c) & kRgb);
        }
    }
}

// The colours start at 6 + 16 + 40 + 64 = 126 and take 512 bytes, the mask another 128. Rows of 32
// pixels are 16 bytes at 4 bits and 4 bytes at 1 bit, so neither needs padding.
std::vector<uint8_t> EncodeIco4(const CursorIcon& icon) {
    constexpr int kSide = 32;
    constexpr size_t kColorOffset = kDirSize + kEntrySize + kInfoHeaderSize + 16 * 4;
    constexpr size_t kColorBytes = kSide * kSide / 2;
    constexpr size_t kSize = kColorOffset + kColorBytes + kSide * 4;  // 766
    std::vector<uint8_t> file(kSize, 0);
    PutIconHeader(file.data(), kSide, kSide, 16, 4, kSize);
    for (size_t i = 0; i < kVgaPalette.size(); ++i)
        StoreU32(&file[kDirSize + kEntrySize + kInfoHeaderSize + 4 * i], kVgaPalette[i]);
    const bool planesFit = PlanesFit(icon);
    for (int y = 0; y < std::min(kSide, icon.height) && planesFit; ++y) {
        uint8_t* row = &file[kColorOffset + size_t(kSide - 1 - y) * (kSide / 2)];
        for (int x = 0; x < std::min(kSide, icon.width); ++x) {
            const uint8_t index = NearestVgaIndex(icon.color[size_t(y) * icon.width + x]);
            // The left pixel of a pair takes the high half of the byte. Pixels beyond a smaller
            // icon keep index 0, black, which the mask makes transparent.
            row[x / 2] |= uint8_t(x % 2 ? index : index << 4);
        }
    }
    if (planesFit) {
        PutMask(&file[kColorOffset + kColorBytes], icon, kSide, kSide);
    } else {
        // Planes that do not match the stated size give an icon that draws nothing: black
        // throughout under a mask of all ones.
        std::fill(file.begin() + kColorOffset + kColorBytes, file.end(), 0xFF);
    }
    return file;
}

std::vector<uint8_t> EncodeIco32(const CursorIcon& icon) {
    const int w = icon.width, h = icon.height;
    if (w < 1 || h < 1 || w > 256 || h > 256 || !PlanesFit(icon)) return {};
    const size_t colorOffset = kDirSize + kEntrySize + kInfoHeaderSize;
    const size_t colorBytes = size_t(w) * size_t(h) * 4;
    const size_t size = colorOffset + colorBytes + RowStride(size_t(w), 1) * size_t(h);
    std::vector<uint8_t> file(size, 0);
    PutIconHeader(file.data(), w, h, 0, 32, size);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = &file[colorOffset + size_t(h - 1 - y) * size_t(w) * 4];
        for (int x = 0; x < w; ++x) {
            const uint32_t c = icon.color[size_t(y) * size_t(w) + size_t(x)];
            // Alpha without meaning is written as 0, so that a reader that finds no alpha falls
            // back on the mask, as DecodeIcon does.
            StoreU32(row + 4 * x, icon.hasAlpha ? c : c & kRgb);
        }
    }
    PutMask(&file[colorOffset + colorBytes], icon, w, h);
    return file;
}

// The arrow widens by a pixel a row up to 12 columns and ends at row 18: row 5 spans columns 0 to
// 5, row 15 columns 0 to 11. Around it, colour 0 under a full mask keeps the background. hasAlpha
// stays false, so the mask decides and not the alpha in the colours.
CursorIcon StandardArrowIcon() {
    CursorIcon icon;
    icon.width = icon.height = 32;
    icon.color.assign(32 * 32, 0);
    icon.mask.assign(32 * 32, 0xFFFFFFFFu);
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x <= std::min(y, 11); ++x) {
            const bool edge = x == 0 || x == std::min(y, 11) || y == 18;
            icon.color[size_t(y) * 32 + size_t(x)] = edge ? 0xFF000000u : 0xFFFFFFFFu;
            icon.mask[size_t(y) * 32 + size_t(x)] = 0;
        }
    return icon;
}

}  // namespace capsule
