#include "Bmp.h"

#include "FileSource.h"
#include "PixelRows.h"
#include "WordRle.h"
#include "WordRleCore.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace capsule {

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;
constexpr uint32_t kOpaque = 0xFF000000u;

std::string Num(int64_t v) { return std::to_string(v); }

// One colour channel of a bit-field pixel, widened to 8 bits by repeating its
// bits (5 bits r become r << 3 | r >> 2, as From565 does).
class Channel {
public:
    explicit Channel(uint32_t mask) {
        if (mask == 0) return;
        shift_ = std::countr_zero(mask);
        bits_ = std::popcount(mask);
        valueMask_ = mask >> shift_;
        if (bits_ > 8) return;
        for (uint32_t v = 0; v < (1u << bits_); ++v) {
            uint32_t acc = 0;
            int have = 0;
            while (have < 8) {
                acc = acc << bits_ | v;
                have += bits_;
            }
            widen_[v] = uint8_t(acc >> (have - 8));
        }
    }
    uint32_t operator()(uint32_t pixel) const {
        const uint32_t v = (pixel >> shift_) & valueMask_;
        return bits_ > 8 ? v >> (bits_ - 8) : widen_[v];
    }

private:
    int shift_ = 0;
    int bits_ = 0;
    uint32_t valueMask_ = 0;
    std::array<uint8_t, 256> widen_{};
};

enum class PixelKind { Indexed, Rgb24, Masked };

struct BmpLayout {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitCount = 0;
    PixelKind kind = PixelKind::Indexed;
    uint32_t masks[3] = {};  // red, green, blue
    size_t paletteOffset = 0;
    size_t paletteCount = 0;
    size_t paletteEntryBytes = 4;
    size_t pixelOffset = 0;
    size_t stride = 0;    // bytes from one stored row to the next
    size_t rowBytes = 0;  // bytes of a row that hold pixels

    // The last row needs no padding after it.
    size_t pixelBytes() const { return (size_t(height) - 1) * stride + rowBytes; }
    bool is565() const {
        return kind == PixelKind::Masked && bitCount == 16 && masks[0] == 0xF800 &&
               masks[1] == 0x07E0 && masks[2] == 0x001F;
    }
};

bool Contiguous(uint32_t mask) {
    if (mask == 0) return true;  // an absent channel reads as 0
    const uint32_t m = mask >> std::countr_zero(mask);
    return (m & (m + 1)) == 0;
}

std::string CheckMasks(const BmpLayout& b) {
    const uint32_t pixelBits = b.bitCount == 32 ? 0xFFFFFFFFu : 0xFFFFu;
    for (uint32_t m : b.masks) {
        if (!Contiguous(m)) return "BMP colour mask " + HexOffset(m) + " is not contiguous";
        if ((m & ~pixelBits) != 0)
            return "BMP colour mask " + HexOffset(m) + " lies outside the " +
                   Num(b.bitCount) + "-bit pixel";
    }
    return "";
}

std::string CheckCompression(int bitCount, uint32_t compression) {
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
        if (compression == kBiRgb) return "";
        break;
    case 16:
    case 32:
        if (compression == kBiRgb || compression == kBiBitfields ||
            compression == kBiAlphaBitfields)
            return "";
        break;
    default:
        return "BMP bit count " + Num(bitCount) + " is not supported";
    }
    if (compression == kBiRle8 || compression == kBiRle4)
        return "run-length compressed BMP images are not supported";
    return "BMP compression " + Num(compression) + " is not supported with " +
           Num(bitCount) + " bits per pixel";
}

// Reads the masks of a bit-field BMP; `next` is the first byte after the info
// header and moves past masks stored there.
std::string ReadMasks(std::span<const uint8_t> file, size_t infoSize, uint32_t compression,
                      size_t& next, BmpLayout& b) {
    if (compression == kBiRgb) {
        if (b.bitCount == 16) {
            b.masks[0] = 0x7C00, b.masks[1] = 0x03E0, b.masks[2] = 0x001F;
        } else {
            b.masks[0] = 0xFF0000, b.masks[1] = 0xFF00, b.masks[2] = 0xFF;
        }
        return "";
    }
    size_t at = kFileHeaderSize + kInfoHeaderSize;  // larger headers hold them here
    if (infoSize == kInfoHeaderSize) {
        const size_t maskBytes = compression == kBiAlphaBitfields ? 16 : 12;
        if (next + maskBytes > file.size()) return "BMP colour masks run past the end of the file";
        at = next;
        next += maskBytes;
    }
    for (int c = 0; c < 3; ++c) b.masks[c] = LoadU32(&file[at + 4 * c]);
    return CheckMasks(b);
}

std::string ReadPalette(std::span<const uint8_t> file, bool core, uint32_t colorsUsed,
                        size_t next, BmpLayout& b) {
    const size_t most = size_t(1) << b.bitCount;
    const size_t count = colorsUsed == 0 ? most : colorsUsed;
    if (count > most)
        return "BMP palette of " + Num(colorsUsed) + " colours is too large for " +
               Num(b.bitCount) + "-bit pixels";
    b.paletteOffset = next;
    b.paletteCount = count;
    b.paletteEntryBytes = core ? 3 : 4;
    if (next + count * b.paletteEntryBytes > file.size())
        return "BMP palette runs past the end of the file";
    return "";
}

// Everything about the file but the length of its pixel data; `file` needs to
// hold only the headers, masks and palette.
std::string ParseBmpLayout(std::span<const uint8_t> file, BmpLayout& b) {
    if (file.size() < kFileHeaderSize + 4) return "file too short for a BMP header";
    if (file[0] != 'B' || file[1] != 'M') return "not a BMP file (no \"BM\" signature)";
    const uint32_t offBits = LoadU32(&file[10]);
    const uint32_t infoSize = LoadU32(&file[14]);
    if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 &&
        infoSize != 108 && infoSize != 124)
        return "BMP info header size " + Num(infoSize) + " is not supported";
    if (kFileHeaderSize + infoSize > file.size())
        return "BMP info header runs past the end of the file";

    const uint8_t* h = &file[kFileHeaderSize];
    const bool core = infoSize == 12;
    int64_t width, height;
    uint32_t compression = kBiRgb, colorsUsed = 0;
    if (core) {
        width = LoadU16(h + 4);
        height = LoadU16(h + 6);
        b.bitCount = LoadU16(h + 10);
    } else {
        width = LoadI32(h + 4);
        height = LoadI32(h + 8);
        b.bitCount = LoadU16(h + 14);
        compression = LoadU32(h + 16);
        colorsUsed = LoadU32(h + 32);
    }
    b.topDown = height < 0;
    height = height < 0 ? -height : height;
    if (!SizeAcceptable(width, height))
        return "BMP size " + Num(width) + " x " + Num(height) + " is out of range";
    b.width = int(width);
    b.height = int(height);
    if (std::string e = CheckCompression(b.bitCount, compression); !e.empty()) return e;

    size_t next = kFileHeaderSize + infoSize;
    if (b.bitCount <= 8) {
        b.kind = PixelKind::Indexed;
        if (std::string e = ReadPalette(file, core, colorsUsed, next, b); !e.empty()) return e;
    } else if (b.bitCount == 24) {
        b.kind = PixelKind::Rgb24;
    } else {
        b.kind = PixelKind::Masked;
        if (std::string e = ReadMasks(file, infoSize, compression, next, b); !e.empty())
            return e;
    }

    if (offBits < kFileHeaderSize + infoSize)
        return "BMP pixel data offset " + Num(offBits) + " overlaps the headers";
    if (offBits > file.size())
        return "BMP pixel data offset " + Num(offBits) + " is past the end of the file";
    b.pixelOffset = offBits;
    const size_t rowBits = size_t(b.width) * size_t(b.bitCount);
    b.stride = (rowBits + 31) / 32 * 4;
    b.rowBytes = (rowBits + 7) / 8;
    return "";
}

void ConvertIndexed(const BmpLayout& b, const uint32_t* palette, const uint8_t* src,
                    uint32_t* dst) {
    const int bits = b.bitCount;
    const unsigned mask = (1u << bits) - 1;
    const int perByte = 8 / bits;
    for (int x = 0; x < b.width; ++x) {
        const int shift = 8 - bits * (x % perByte + 1);
        dst[x] = palette[(src[x / perByte] >> shift) & mask];
    }
}

void ConvertRgb24(int width, const uint8_t* src, uint32_t* dst) {
    for (int x = 0; x < width; ++x, src += 3)
        dst[x] = kOpaque | uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
}

class MaskedConverter {
public:
    explicit MaskedConverter(const BmpLayout& b)
        : bytes_(b.bitCount / 8), r_(b.masks[0]), g_(b.masks[1]), b_(b.masks[2]) {}

    void operator()(int width, const uint8_t* src, uint32_t* dst) const {
        for (int x = 0; x < width; ++x, src += bytes_) {
            const uint32_t v = bytes_ == 2 ? LoadU16(src) : LoadU32(src);
            dst[x] = kOpaque | r_(v) << 16 | g_(v) << 8 | b_(v);
        }
    }

private:
    int bytes_;
    Channel r_, g_, b_;
};

std::array<uint32_t, 256> ReadPaletteColours(std::span<const uint8_t> file, const BmpLayout& b) {
    std::array<uint32_t, 256> palette;
    palette.fill(kOpaque);  // indices past the palette read as black
    for (size_t i = 0; i < b.paletteCount; ++i) {
        const uint8_t* e = &file[b.paletteOffset + i * b.paletteEntryBytes];
        palette[i] = kOpaque | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
    }
    return palette;
}

void DecodePixels(std::span<const uint8_t> file, const BmpLayout& b, Bitmap& img) {
    const uint8_t* data = file.data() + b.pixelOffset;
    auto target = [&](int r) { return img.row(b.topDown ? r : b.height - 1 - r); };
    switch (b.kind) {
    case PixelKind::Indexed: {
        const auto palette = ReadPaletteColours(file, b);
        for (int r = 0; r < b.height; ++r)
            ConvertIndexed(b, palette.data(), data + r * b.stride, target(r));
        break;
    }
    case PixelKind::Rgb24:
        for (int r = 0; r < b.height; ++r) ConvertRgb24(b.width, data + r * b.stride, target(r));
        break;
    case PixelKind::Masked:
        if (b.is565()) {
            for (int r = 0; r < b.height; ++r)
                pixels::Convert565(data + r * b.stride, target(r), size_t(b.width));
        } else {
            const MaskedConverter convert(b);
            for (int r = 0; r < b.height; ++r) convert(b.width, data + r * b.stride, target(r));
        }
        break;
    }
}

std::string ShortPixelData(const BmpLayout& b, size_t fileSize) {
    return "BMP pixel data is short: " + Num(int64_t(b.pixelBytes())) + " bytes needed at " +
           "offset " + Num(int64_t(b.pixelOffset)) + ", the file has " + Num(int64_t(fileSize));
}

// Gives out the size w x h, keeping its buffer when it is large enough: every
// pixel is written next, so what it holds does not matter.
void Reshape(Bitmap& out, int w, int h) {
    const size_t n = size_t(w) * size_t(h);
    if (out.pixels.capacity() < n) std::vector<uint32_t>().swap(out.pixels);
    out.pixels.resize(n);
    out.width = w;
    out.height = h;
}

}  // namespace

std::string LoadBmp(std::span<const uint8_t> file, Bitmap& out) {
    BmpLayout b;
    if (std::string e = ParseBmpLayout(file, b); !e.empty()) return e;
    if (b.pixelBytes() > file.size() - b.pixelOffset) return ShortPixelData(b, file.size());
    Reshape(out, b.width, b.height);  // nothing can fail from here on
    DecodePixels(file, b, out);
    return "";
}

std::vector<uint8_t> EncodeBmp565(const Bitmap& src) {
    const size_t w = size_t(std::max(src.width, 0)), h = size_t(std::max(src.height, 0));
    const size_t stride = (w * 16 + 31) / 32 * 4;
    const size_t headerBytes = kFileHeaderSize + kInfoHeaderSize + 12;
    std::vector<uint8_t> file(headerBytes + stride * h, 0);
    uint8_t* p = file.data();
    p[0] = 'B';
    p[1] = 'M';
    StoreU32(p + 2, uint32_t(file.size()));
    StoreU32(p + 10, uint32_t(headerBytes));
    uint8_t* info = p + kFileHeaderSize;
    StoreU32(info + 0, kInfoHeaderSize);
    StoreU32(info + 4, uint32_t(w));
    StoreU32(info + 8, uint32_t(h));  // positive: bottom-up
    StoreU16(info + 12, 1);
    StoreU16(info + 14, 16);
    StoreU32(info + 16, kBiBitfields);
    StoreU32(info + 20, uint32_t(stride * h));
    StoreU32(info + 40, 0xF800);
    StoreU32(info + 44, 0x07E0);
    StoreU32(info + 48, 0x001F);
    for (size_t r = 0; r < h; ++r) {
        uint8_t* row = p + headerBytes + r * stride;
        const uint32_t* s = src.row(int(h - 1 - r));
        for (size_t x = 0; x < w; ++x) StoreU16(row + 2 * x, To565(s[x]));
    }
    return file;
}

namespace {

constexpr size_t kStdHeaderBytes = kFileHeaderSize + kInfoHeaderSize + 12;
constexpr size_t kStdHeaderWords = kStdHeaderBytes / 2;

// Keeps the first 33 output words and judges them once complete: standard()
// tells whether they are the writers' 5-6-5 bottom-up header.
class HeaderWords {
public:
    bool complete() const { return have_ == kStdHeaderWords; }
    bool standard() const { return standard_; }
    const BmpLayout& layout() const { return layout_; }

    // Takes up to the missing header words from a literal or a run; returns
    // how many it took.
    size_t takeLiteral(const uint8_t* bytes, size_t words) {
        const size_t take = std::min(words, kStdHeaderWords - have_);
        std::memcpy(bytes_.data() + 2 * have_, bytes, 2 * take);
        return added(take);
    }
    size_t takeRun(uint16_t value, size_t count) {
        const size_t take = std::min(count, kStdHeaderWords - have_);
        for (size_t k = 0; k < take; ++k) StoreU16(&bytes_[2 * (have_ + k)], value);
        return added(take);
    }

private:
    size_t added(size_t words) {
        have_ += words;
        if (complete())
            standard_ = ParseBmpLayout(bytes_, layout_).empty() && layout_.is565() &&
                        !layout_.topDown && layout_.pixelOffset == kStdHeaderBytes;
        return words;
    }

    std::array<uint8_t, kStdHeaderBytes> bytes_{};
    size_t have_ = 0;
    bool standard_ = false;
    BmpLayout layout_;
};

// Hands the decoded words of the standard header's picture on row by row as
// they arrive, bottom row first, skipping each row's padding, without building
// the BMP file. What becomes of them is `Out`'s: where a stored row goes (null:
// nowhere, its words are only counted), how literal words and runs turn into
// its units, and what to do with a row once it is full. Stops the parse at
// once when the header is not the standard one; after the last row it only
// lets the parser count.
template <class Out>
class RowSink {
public:
    using Unit = typename Out::Unit;

    RowSink(Out out, size_t limitWords) : out_(std::move(out)), limitWords_(limitWords) {}

    // The common cases, small enough to be inlined into the parse loop: the
    // words land within the pixels of the current row.
    bool literal(const uint8_t* bytes, size_t words) {
        if (words <= pixelsLeft_) [[likely]] {
            if (Out::kEveryRow || row_) Out::Literal(bytes, row_ + col_, words);
            col_ += words;
            pixelsLeft_ -= words;
            return true;
        }
        return literalSlow(bytes, words);
    }
    bool run(uint16_t value, size_t count) {
        if (count <= pixelsLeft_) [[likely]] {
            if (Out::kEveryRow || row_) Out::Run(value, row_ + col_, count);
            col_ += count;
            pixelsLeft_ -= count;
            return true;
        }
        return runSlow(value, count);
    }

    // True when every pixel arrived; the last row may lack its padding.
    bool complete() const {
        return started_ && (y_ == height_ || (y_ == height_ - 1 && col_ >= width_));
    }

    // After the parse: hands over the last row when it lacked its padding.
    // True when every pixel arrived.
    bool finish() {
        if (!complete()) return false;
        if (y_ == height_ - 1 && row_) out_.rowDone(0, row_);
        return true;
    }

private:
    [[gnu::noinline]] bool literalSlow(const uint8_t* bytes, size_t words) {
        if (!header_.complete()) {
            const size_t took = header_.takeLiteral(bytes, words);
            if (!begin()) return !header_.complete();
            bytes += 2 * took;
            words -= took;
        }
        consume(words, [&](Unit* dst, size_t n, size_t from) { Out::Literal(bytes + 2 * from, dst, n); });
        return true;
    }
    [[gnu::noinline]] bool runSlow(uint16_t value, size_t count) {
        if (!header_.complete()) {
            const size_t took = header_.takeRun(value, count);
            if (!begin()) return !header_.complete();
            count -= took;
        }
        consume(count, [&](Unit* dst, size_t n, size_t) { Out::Run(value, dst, n); });
        return true;
    }

    // Sets up the rows once the header is complete and standard.
    bool begin() {
        if (!header_.standard()) return false;
        const BmpLayout& b = header_.layout();
        // A picture whose pixels cannot all arrive within the limit is never
        // made here: its header alone must not have us allocate it. The
        // general path says whether the data runs over or falls short.
        if ((b.pixelOffset + b.pixelBytes()) / 2 > limitWords_) return false;
        out_.begin(b);
        width_ = size_t(b.width);
        height_ = b.height;
        rowWords_ = b.stride / 2;
        started_ = true;
        startRow();
        return true;
    }

    // Hands `words` words on as spans across rows, skipping the row padding:
    // write(destination, count, index of the first word). A row goes out when
    // the first word after it arrives (the last row in finish()).
    template <class Write>
    void consume(size_t words, Write write) {
        size_t done = 0;
        while (done < words && y_ < height_) {
            if (col_ == rowWords_) {
                if (row_) out_.rowDone(height_ - 1 - y_, row_);
                ++y_;
                startRow();
                continue;
            }
            const size_t take = std::min(words - done, rowWords_ - col_);
            if (row_ && col_ < width_) write(row_ + col_, std::min(take, width_ - col_), done);
            col_ += take;
            done += take;
        }
        pixelsLeft_ = y_ < height_ && col_ < width_ ? width_ - col_ : 0;
    }
    void startRow() {
        col_ = 0;
        row_ = y_ < height_ ? out_.rowStart(height_ - 1 - y_) : nullptr;
    }

    Out out_;
    size_t limitWords_;
    HeaderWords header_;
    bool started_ = false;
    size_t width_ = 0;
    int height_ = 0;
    size_t rowWords_ = 0;
    int y_ = 0;             // stored row being decoded, bottom first
    size_t col_ = 0;        // words of it so far
    Unit* row_ = nullptr;   // where its units go; null: not wanted
    size_t pixelsLeft_ = 0; // pixels the fast paths may still write in it
};

// Every row into a picture's pixels.
struct PixelsOut {
    using Unit = uint32_t;
    static constexpr bool kEveryRow = true;
    Bitmap& image;

    void begin(const BmpLayout& b) { Reshape(image, b.width, b.height); }
    Unit* rowStart(int y) { return image.row(y); }
    void rowDone(int, Unit*) {}
    static void Literal(const uint8_t* bytes, Unit* dst, size_t n) { pixels::Convert565(bytes, dst, n); }
    static void Run(uint16_t value, Unit* dst, size_t n) { pixels::FillPixels(dst, n, From565(value)); }
};
using PixelSink = RowSink<PixelsOut>;

// The wanted rows as 5-6-5 words: gathered in a row buffer and handed over
// once the row is complete; the words of the other rows are only counted.
struct WordRowsOut {
    using Unit = uint16_t;
    static constexpr bool kEveryRow = false;
    Bmp565Rows& rows;
    std::vector<uint16_t> buffer;

    void begin(const BmpLayout& b) {
        buffer.resize(size_t(b.width));
        rows.size(b.width, b.height);
    }
    Unit* rowStart(int y) { return rows.wanted(y) ? buffer.data() : nullptr; }
    void rowDone(int y, Unit* row) { rows.row(y, row); }
    static void Literal(const uint8_t* bytes, Unit* dst, size_t n) {
        std::memcpy(dst, bytes, 2 * n);  // little-endian host
    }
    static void Run(uint16_t value, Unit* dst, size_t n) { pixels::FillWords(dst, n, value); }
};
using WordRowSink = RowSink<WordRowsOut>;

// A spare buffer larger than this (64 MiB) is let go rather than kept.
constexpr size_t kMaxSparePixels = size_t(16) << 20;

std::string OverLimitReason(size_t limitWords) {
    return "RLE data decodes to more than the " + Num(int64_t(limitWords)) +
           " words allowed for the rectangle";
}

}  // namespace

bool DecodeRleBmp565Into(std::span<const uint8_t> rleData, size_t limitWords, Bitmap& out,
                         bool* overflow) {
    // The picture is decoded into a spare buffer and swapped into out only
    // when it is complete; the buffer out gave up is the spare next time.
    thread_local std::vector<uint32_t> spare;
    Bitmap image;
    image.pixels.swap(spare);
    PixelSink sink(PixelsOut{image}, limitWords);
    rle::WordRleParser<PixelSink> parser(rleData, limitWords, sink);
    const rle::ParseEnd end = parser.parse();
    const bool overLimit = end == rle::ParseEnd::OverLimit;
    // Short pixel data is left to the general path, which gives the reason.
    const bool decoded = end == rle::ParseEnd::Complete && sink.complete();
    if (decoded) {
        std::swap(out.pixels, image.pixels);
        out.width = image.width;
        out.height = image.height;
    }
    spare.swap(image.pixels);
    if (spare.capacity() > kMaxSparePixels) std::vector<uint32_t>().swap(spare);
    if (overLimit || decoded) {
        if (overflow) *overflow = overLimit;
        return true;
    }
    return false;
}

std::string DecodeRleBmp(std::span<const uint8_t> rleData, size_t limitWords, Bitmap& out,
                         bool* overflow, std::vector<uint16_t>* scratch) {
    bool over = false;
    if (DecodeRleBmp565Into(rleData, limitWords, out, &over)) {
        if (overflow) *overflow = over;
        return over ? OverLimitReason(limitWords) : "";
    }
    std::vector<uint16_t> local;
    std::vector<uint16_t>& words = scratch ? *scratch : local;
    if (!DecodeWordRle(rleData, limitWords, words)) {
        if (overflow) *overflow = true;
        return OverLimitReason(limitWords);
    }
    if (overflow) *overflow = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
    return LoadBmp(std::span<const uint8_t>(bytes, words.size() * 2), out);
}

bool RleBmpSize(std::span<const uint8_t> rleStart, int& width, int& height) {
    // The file header and the info header's size fields: 13 words.
    constexpr size_t kWords = 13;
    struct Collect {
        std::array<uint8_t, 2 * kWords> bytes{};
        size_t have = 0;
        bool literal(const uint8_t* from, size_t words) {
            std::memcpy(bytes.data() + 2 * have, from, 2 * words);
            have += words;
            return true;
        }
        bool run(uint16_t value, size_t count) {
            for (size_t k = 0; k < count; ++k) StoreU16(&bytes[2 * (have + k)], value);
            have += count;
            return true;
        }
    } collect;
    // Within the first kRleBmpSizeBytes, the words that yield the first 13 are
    // parsed as in the whole data (runs of one take four words each).
    static_assert(kRleBmpSizeBytes / 2 >= 4 * kWords + 4);
    rle::WordRleParser<Collect> parser(rleStart.first(std::min(rleStart.size(), kRleBmpSizeBytes)),
                                       kWords, collect);
    parser.parse();  // stops at kWords words
    if (collect.have < kWords) return false;
    const uint8_t* file = collect.bytes.data();
    if (file[0] != 'B' || file[1] != 'M') return false;
    // As ParseBmpLayout reads them.
    int64_t w, h;
    if (LoadU32(file + 14) == 12) {
        w = LoadU16(file + 18);
        h = LoadU16(file + 20);
    } else {
        w = LoadI32(file + 18);
        h = LoadI32(file + 22);
    }
    h = h < 0 ? -h : h;
    if (!SizeAcceptable(w, h)) return false;
    width = int(w);
    height = int(h);
    return true;
}

bool DecodeRleBmp565Rows(std::span<const uint8_t> rleData, size_t limitWords, Bmp565Rows& rows,
                         bool* overflow) {
    WordRowSink sink(WordRowsOut{rows, {}}, limitWords);
    rle::WordRleParser<WordRowSink> parser(rleData, limitWords, sink);
    const rle::ParseEnd end = parser.parse();
    const bool overLimit = end == rle::ParseEnd::OverLimit;
    if (overLimit || (end == rle::ParseEnd::Complete && sink.finish())) {
        if (overflow) *overflow = overLimit;
        return true;
    }
    return false;
}

}  // namespace capsule
