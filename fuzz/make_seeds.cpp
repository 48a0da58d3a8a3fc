// Writes the seed corpora of the fuzz targets, all made by our own payload
// writer and encoders: make-fuzz-seeds DIR gives DIR/<target>/<name>.
#include "payload/Bmp.h"
#include "payload/Ico.h"
#include "payload/Jpeg.h"
#include "payload/Recording.h"
#include "payload/SoundBlock.h"
#include "payload/WordRle.h"
#include "payload/Writer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

using namespace capsule;
namespace fs = std::filesystem;

namespace {

// The output directory; main sets it before the first Put, which builds its paths on it.
fs::path root;

void Put(const std::string& target, const std::string& name, std::span<const uint8_t> bytes);

// Whole recordings serve the section table and verify targets alike.
void PutRecording(const std::string& name, std::span<const uint8_t> bytes) {
    Put("fuzz_section_table", name, bytes);
    Put("fuzz_verify", name, bytes);
}

void Put(const std::string& target, const std::string& name, std::span<const uint8_t> bytes) {
    fs::create_directories(root / target);
    std::ofstream out(root / target / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A small screen: a gradient with a block that moves with t and a bar of text-like stripes.
Bitmap Screen(int w, int h, int t) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.at(x, y) = 0xFF000000u | uint32_t(x * 9) << 16 | uint32_t(y * 13) << 8 | 0x40;
    // The block steps two columns per t and wraps: at w = 8 and t = 2, x = 4 lands in column 0.
    // The modulo also keeps it inside pictures narrower than 5.
    for (int y = 2; y < std::min(h, 7); ++y)
        for (int x = 0; x < 5; ++x)
            if ((x + t) % w >= 0) b.at((x + 2 * t) % w, y) = 0xFFFFFFFFu;
    for (int x = 1; x < w - 1; x += 2) b.at(x, h - 2) = 0xFF202020u;
    return b;
}

std::shared_ptr<CursorIcon> Arrow(int size, bool alpha) {
    auto icon = std::make_shared<CursorIcon>();
    icon->width = icon->height = size;
    icon->hasAlpha = alpha;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // A triangle with its lower right cut off: at size 8, row 7 keeps x 0 to 4, as x + 7
            // must stay below 12. The mask is 0 where the arrow shows and all ones around it.
            const bool inside = x <= y && x + y < size + size / 2;
            icon->color.push_back(inside ? (alpha ? 0xC0FFFFFFu : 0xFFFFFFFFu) : 0);
            icon->mask.push_back(inside ? 0 : 0xFFFFFFFFu);
        }
    return icon;
}

std::vector<uint8_t> Wav(int samples) {
    std::vector<uint8_t> wav(44 + size_t(samples) * 2);
    std::memcpy(wav.data(), "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes, and the data size at offset 40 counts two bytes
    // a sample; both must agree with the length of the buffer.
    StoreU32(wav.data() + 4, uint32_t(wav.size() - 8));
    std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
    StoreU32(wav.data() + 16, 16);
    StoreU16(wav.data() + 20, 1);
    StoreU16(wav.data() + 22, 1);
    StoreU32(wav.data() + 24, 8000);
    StoreU32(wav.data() + 28, 16000);
    StoreU16(wav.data() + 32, 2);
    StoreU16(wav.data() + 34, 16);
    std::memcpy(wav.data() + 36, "data", 4);
    StoreU32(wav.data() + 40, uint32_t(samples * 2));
    for (int i = 0; i < samples; ++i) StoreU16(wav.data() + 44 + 2 * i, uint16_t((i * 37) % 900 - 450));
    return wav;
}

SectionWriter Film(int coding, bool cursor, int w, int h, int frames, int keyInterval,
                   std::vector<uint8_t> wav = {}, int soundCoding = 1) {
    SectionSpec spec;
    spec.name = "第 " + std::to_string(coding) + " 节";
    spec.settings.ImageCoding = coding;
    spec.settings.SoundCoding = soundCoding;
    spec.settings.HasClickList = 1;
    spec.settings.Title = "seed";
    spec.hasCursor = cursor;
    spec.keyInterval = keyInterval;
    spec.caption.Text = "字幕";
    spec.caption.FontName = "Sans";
    spec.wav = std::move(wav);
    spec.clicks = {{1, 3, 2, 1}, {2, 5, 4, 2}};
    SectionWriter writer(spec, w, h);
    // Every third frame brings a cursor image, the others nullptr: frame 0 one of 8 pixels without
    // alpha, frame 3 one of 16 with alpha, frame 6 the first kind again.
    for (int t = 0; t < frames; ++t)
        writer.addFrame(Screen(w, h, t), t, t / 2, t % 3 == 0 ? Arrow(8 + t % 2 * 8, t % 2) : nullptr);
    return writer;
}

void SectionTables() {
    const std::vector<uint8_t> program = {'\x7f', 'E', 'L', 'F'};
    // coding % 3 + 1 gives the sound forms 1, 2, 3, 1, so the four image codings also cover the
    // three sound forms; the cursor is left out for coding 1 alone.
    for (int coding = 0; coding < 4; ++coding) {
        std::vector<SectionWriter> one{Film(coding, coding != 1, 8, 6, 3, 2, Wav(64), coding % 3 + 1)};
        PutRecording("single-" + std::to_string(coding), BuildRecordingFile(program, one));
    }
    std::vector<SectionWriter> three{Film(2, true, 8, 6, 2, 100), Film(3, false, 6, 4, 3, 2),
                                     Film(0, true, 8, 8, 2, 100, Wav(32), 2)};
    PutRecording("three-sections", BuildRecordingFile(program, three));
    std::vector<SectionWriter> tabled{Film(1, true, 4, 4, 2, 100)};
    PutRecording("one-section-table", BuildRecordingFile(program, tabled, true));
}

// The records target takes the stream head and key points in its own short
// form, then the records as written.
void FrameRecords() {
    const fs::path scratch = root / "scratch-recording";
    int n = 0;
    for (int coding = 0; coding < 4; ++coding)
        for (bool cursor : {true, false}) {
            const int w = 24 + coding * 8, h = 16, frames = 12;
            std::vector<SectionWriter> one{Film(coding, cursor, w, h, frames, 4)};
            const auto file = BuildRecordingFile({}, one);
            // Recording::Open is given a path, so the film passes through a file: target "." puts
            // it in root itself, where scratch points. Each round overwrites it.
            Put(".", scratch.filename().string(), file);
            auto recording = Recording::Open(scratch.string());
            const Section s = recording->section(0);
            const int64_t first = s.videoStart + kStreamHeadSize;
            // The target undoes this with % 64 + 1, so a width of 24 goes in as 23. It takes the
            // key count % 17, so more than 16 keys would be misread.
            std::vector<uint8_t> input = {uint8_t(coding | (cursor ? 4 : 0)), uint8_t(w - 1),
                                          uint8_t(h - 1), uint8_t(frames - 1), uint8_t(s.keys.size())};
            for (const KeyPoint& k : s.keys) {
                // Offsets go in counted from the first record, as the target adds kStreamHeadSize
                // back. The low byte comes first: 300 becomes 44, 1. Two bytes hold up to 65535.
                const int64_t rel = k.offset - kStreamHeadSize;
                input.insert(input.end(), {uint8_t(k.frame), uint8_t(rel), uint8_t(rel >> 8)});
            }
            input.insert(input.end(), file.begin() + first, file.begin() + s.recordsEnd);
            Put("fuzz_frame_records", "film-" + std::to_string(n++), input);
        }
    fs::remove(scratch);
}

void Images() {
    int n = 0;
    // Odd widths bring row padding: 7 pixels of 2 bytes are 14, stored as 16, and 33 take 68 for
    // 66; 16 pixels fill their 32 exactly.
    for (auto [w, h] : {std::pair{7, 5}, {16, 9}, {33, 20}}) {
        const Bitmap picture = Screen(w, h, n);
        auto rle = EncodeWordRle(EncodeBmp565(picture));
        std::vector<uint8_t> input = {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
        input.insert(input.end(), rle.begin(), rle.end());
        Put("fuzz_rle_bmp", "rle-" + std::to_string(n), input);
        auto bmp = EncodeBmp565(picture);
        // The target also gives the bytes after the size straight to LoadBmp; this seed lets that
        // path start from a well-formed file.
        std::vector<uint8_t> plain = {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
        plain.insert(plain.end(), bmp.begin(), bmp.end());
        Put("fuzz_rle_bmp", "bmp-" + std::to_string(n), plain);
        Put("fuzz_jpeg", "q85-" + std::to_string(n), EncodeJpeg(picture, 85));
        Put("fuzz_jpeg", "q20-" + std::to_string(n), EncodeJpeg(picture, 20));
        ++n;
    }
    Put("fuzz_ico", "four-bit", EncodeIco4(*Arrow(32, false)));
    Put("fuzz_ico", "32-bit-alpha", EncodeIco32(*Arrow(16, true)));
    Put("fuzz_ico", "32-bit-mask", EncodeIco32(*Arrow(24, false)));
}

void Sound() {
    // The target reads the form as byte % 3 + 1, hence coding - 1. With 0 samples the WAV is its
    // 44-byte header alone; 70000 make 140044 bytes.
    for (int coding = 1; coding <= 3; ++coding)
        for (int samples : {0, 300, 70000}) {
            std::vector<uint8_t> input = {uint8_t(coding - 1)};
            const auto block = EncodeSoundBlock(Wav(samples), coding);
            input.insert(input.end(), block.begin(), block.end());
            Put("fuzz_sound", "form" + std::to_string(coding) + "-" + std::to_string(samples), input);
        }
}

// Texts a hostile recording might carry: terminal escapes, C1 controls,
// broken UTF-8 and GBK with Chinese.
void Texts() {
    // The literal is split after \x9b because a hex escape takes every hex digit that follows, and
    // 31 would join it.
    const std::string texts[] = {"\x1b]0;PWNED\x07\x1b[2J\x1b[31mRED", "line\nfake line\r\t", "\xc2\x9b" "31m\xc2\x85",
                                 "\xff\xfe\xc0\x80\xed\xa0\x80", "\xb2\xe2\xca\xd4 \xc4\xa3\xbf\xe9"};
    int n = 0;
    for (const std::string& t : texts)
        Put("fuzz_printable", "text-" + std::to_string(n++), std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make-fuzz-seeds DIR\n";
        return 64;
    }
    root = argv[1];
    try {
        SectionTables();
        FrameRecords();
        Images();
        Sound();
        Texts();
    } catch (const std::exception& e) {
        std::cerr << "make-fuzz-seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
