#include "support/TextScreens.h"

#include "payload/Writer.h"
#include "support/PlayerDoubles.h"

#include <QFontDatabase>
#include <QPainter>

#include <cstring>

namespace capsule::testing {

TextScreen::TextScreen(int width, int height) : image_(width, height, QImage::Format_RGB32) {
    EnsureQtApp();
    font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font_.setPixelSize(14);
    clear();
}

void TextScreen::clear() { image_.fill(Qt::white); }

void TextScreen::line(int line, const std::string& text) {
    QPainter p(&image_);
    p.fillRect(0, 10 + line * 20, image_.width(), 20, Qt::white);
    p.setFont(font_);
    p.setPen(QColor(0x20, 0x20, 0x20));
    p.drawText(QRect(10, 10 + line * 20, image_.width() - 20, 20), Qt::AlignVCenter, QString::fromStdString(text));
}

void TextScreen::scroll() {
    const QImage copy = image_.copy(0, 30, image_.width(), image_.height() - 30);
    clear();
    QPainter(&image_).drawImage(0, 10, copy);
}

Bitmap TextScreen::bitmap() const {
    Bitmap b(image_.width(), image_.height());
    for (int y = 0; y < b.height; ++y) std::memcpy(b.row(y), image_.constScanLine(y), size_t(b.width) * 4);
    return b;
}

std::vector<uint8_t> RecordSections(const std::vector<std::pair<int, DrawFrame>>& sections) {
    std::vector<SectionWriter> writers;
    int n = 0;
    for (const auto& [frames, draw] : sections) {
        TextScreen screen;
        SectionSpec spec;
        if (sections.size() > 1) spec.name = "part " + std::to_string(++n);
        spec.frameInterval = 100;
        spec.settings.ImageCoding = 2;
        SectionWriter writer(spec, 480, 200);
        for (int i = 0; i < frames; ++i) {
            draw(i, screen);
            writer.addFrame(screen.bitmap(), 5, 5);
        }
        writers.push_back(std::move(writer));
    }
    return BuildRecordingFile({}, writers);
}

std::vector<uint8_t> Record(int frames, const DrawFrame& draw) { return RecordSections({{frames, draw}}); }

}  // namespace capsule::testing
