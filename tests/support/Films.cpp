#include "support/Films.h"

namespace capsule::testing {

std::shared_ptr<const CursorIcon> MarkIcon() {
    auto icon = std::make_shared<CursorIcon>();
    icon->width = icon->height = 32;
    icon->color.assign(32 * 32, 0);
    icon->mask.assign(32 * 32, 0xFFFFFFFFu);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) icon->color[size_t(y) * 32 + x] = kMark, icon->mask[size_t(y) * 32 + x] = 0;
    return icon;
}

uint32_t As565(uint32_t p) {
    const uint32_t r = (p >> 16 & 0xFF) >> 3, g = (p >> 8 & 0xFF) >> 2, b = (p & 0xFF) >> 3;
    return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

Bitmap As565(const Bitmap& b) {
    Bitmap out = b;
    for (uint32_t& p : out.pixels) p = As565(p);
    return out;
}

std::string WriteFilm(const TempDir& dir, SectionSpec spec, const Film& film, const char* name,
                      std::vector<Bitmap>* drawn) {
    SectionWriter w(spec, film.width, film.height);
    Bitmap picture(film.width, film.height, kGrey);
    if (drawn) drawn->clear();
    for (int i = 0; i < film.frames; ++i) {
        film.paint(i, picture);
        if (drawn) drawn->push_back(spec.settings.ImageCoding == 0 ? picture : As565(picture));
        const auto [x, y] = film.cursor(i);
        w.addFrame(picture, x, y, i == 0 ? MarkIcon() : film.icon(i));
    }
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(w));
    WriteFile(dir.file(name), BuildRecordingFile(FakeProgram(), sections));
    return dir.file(name);
}

SectionSpec WindowSpec(int interval) {
    SectionSpec spec = PlainSpec(2);
    spec.frameInterval = interval;
    spec.settings.Sizeable = 1;
    spec.settings.Title = "测试";
    return spec;
}

void MovingBlock(int i, Bitmap& b) {
    if (i % 3 != 0) return;
    b.reset(b.width, b.height, kGrey);
    for (int y = 10; y < 20; ++y)
        for (int x = 0; x < 8; ++x) b.at((i + x) % b.width, y) = kBlue;
}

Bitmap Screen(const Bitmap& frame, int x, int y) {
    Bitmap b = frame;
    DrawIcon(b, *MarkIcon(), x, y);
    return b;
}

std::pair<int, int> FindCursor(const Bitmap& b) {
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            if (b.at(x, y) == kMark) return {x, y};
    return {-1, -1};
}

}  // namespace capsule::testing
