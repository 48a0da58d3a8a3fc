// capsule sheet FILE -o SHEET.png|SHEET.jpg [--cols C] [--rows R] [--width W]:
// a grid of frames at even times over the whole recording, each with its time
// written on it, under a band with the title, the sections and the length.
// The times show tenths (or hundredths) of a second where the tiles lie less
// than a second apart, so that no two read alike.
//
// The sheet is `W` pixels wide. A gap of max(4, W / 200) pixels lies around
// and between the tiles; a tile is (W - gap * (C + 1)) / C pixels wide and as
// high as the frame's aspect makes it (the highest of the sections'). The
// grid's last row ends one gap above the sheet's bottom edge; the band above
// the grid is as high as its text needs. Each frame is scaled to fit its tile,
// aspect kept, and centred in it. Tile i shows the frame on screen at
// i * length / (C * R) of the recording, its sections played one after another.

#include "app/tool/Command.h"
#include "app/tool/ImageWarnings.h"
#include "files/Output.h"
#include "files/Png.h"
#include "files/Thumbnail.h"
#include "files/TimeText.h"
#include "payload/Jpeg.h"
#include "payload/Recording.h"
#include "payload/Text.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace capsule {

namespace {

constexpr int kMostColumns = 20, kMostRows = 50, kNarrowestTile = 16, kWidest = 16384, kTallest = 4 * kWidest;
// The largest sheet: 400 MB of pixels while it is painted, a PNG any viewer opens.
constexpr int64_t kMostPixels = 100'000'000;

int BoundedArg(const std::string& flag, const std::string& value, int lowest, int highest) {
    const int64_t n = NumberArg(flag, value.c_str());
    if (n < lowest || n > highest)
        throw CommandLineError(flag + " must lie between " + std::to_string(lowest) + " and " +
                               std::to_string(highest) + ", not " + value);
    return int(n);
}

struct Tile {
    int64_t ms = 0;       // its time in the whole recording
    int section = 0;
    int64_t frame = 0;
};

// The frame fitted into a w x h box, aspect kept.
Bitmap FitInto(const Bitmap& frame, int w, int h) {
    const double scale = std::min(double(w) / frame.width, double(h) / frame.height);
    const int longer = std::max(1, int(std::lround(std::max(frame.width, frame.height) * scale)));
    return ScaleToLongerSide(frame, longer);
}

QImage AsImage(const Bitmap& b) {
    return QImage(reinterpret_cast<const uchar*>(b.pixels.data()), b.width, b.height, b.width * 4,
                  QImage::Format_RGB32);
}

QFont SheetFont(int pixels, bool bold) {
    QFont font;
    font.setPixelSize(std::max(1, pixels));
    font.setBold(bold);
    return font;
}

// Where everything lies on a sheet `width` pixels wide.
struct Geometry {
    int width = 0, gap = 0, tileWidth = 0, tileHeight = 0, band = 0;
    int64_t height = 0;
    int64_t pixels() const { return int64_t(width) * height; }
    bool fits() const { return height <= kTallest && pixels() <= kMostPixels; }
};

QFont TitleFont(int width) { return SheetFont(std::clamp(width / 50, 10, 48), true); }
QFont AboutFont(int width) { return SheetFont(std::clamp(width / 75, 9, 32), false); }
QFont TimeFont(int tileWidth) { return SheetFont(std::clamp(tileWidth / 10, 9, 32), true); }

// `aspect` is the tallest frame's height over its width.
Geometry GeometryFor(int width, int columns, int rows, double aspect) {
    Geometry g;
    g.width = width;
    g.gap = std::max(4, width / 200);
    g.tileWidth = (width - g.gap * (columns + 1)) / columns;
    // A sliver of a frame stays a sheet, not a tower.
    g.tileHeight = std::clamp(int(std::lround(double(g.tileWidth) * aspect)), 1, std::max(1, 4 * g.tileWidth));
    g.band = g.gap + QFontMetrics(TitleFont(width)).height() + QFontMetrics(AboutFont(width)).height() + g.gap;
    g.height = g.band + int64_t(rows) * (g.tileHeight + g.gap) + g.gap;
    return g;
}

}  // namespace

int Sheet(const Args& a) {
    std::string output;
    int columns = 4, rows = 5, width = 1600;
    const std::string& file =
        a.oneFile(OptionParser("sheet")
                      .value("-o", [&](const std::string& v) { output = v; }, "--output")
                      .value("--cols", [&](const std::string& v) { columns = BoundedArg("--cols", v, 1, kMostColumns); })
                      .value("--rows", [&](const std::string& v) { rows = BoundedArg("--rows", v, 1, kMostRows); })
                      .value("--width", [&](const std::string& v) { width = BoundedArg("--width", v, 1, kWidest); })
                      .parse(a.rest));
    if (output.empty()) throw CommandLineError("sheet needs -o SHEET.png");
    {
        const int gap = std::max(4, width / 200);
        const int tileWidth = (width - gap * (columns + 1)) / columns;
        if (tileWidth < kNarrowestTile)
            throw CommandLineError("--width " + std::to_string(width) + " leaves tiles of " + std::to_string(tileWidth) +
                                   " pixels for " + std::to_string(columns) + " columns; they need at least " +
                                   std::to_string(kNarrowestTile));
    }
    CheckOutputFile(output, {file}, true);

    auto r = Recording::Open(file);
    std::vector<Section> sections;
    int64_t total = 0;
    double aspect = 0;
    for (int i = 0; i < r->sectionCount(); ++i) {
        sections.push_back(r->section(i));
        const StreamHeader& h = sections.back().header;
        const int64_t length = int64_t(h.FrameCount()) * std::max(0, h.FrameInterval());
        if (length <= 0) continue;
        total += length;
        aspect = std::max(aspect, double(h.FrameHeight()) / std::max(1, h.FrameWidth()));
    }
    if (total <= 0) throw Error(ErrorKind::Usage, "the recording has no frames to show");

    // Drawing text needs fonts, not a screen.
    if (!QCoreApplication::instance()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char* argv[] = {a.argv0, nullptr};
        new QGuiApplication(argc, argv);
    }

    // The size is settled before a frame is decoded: a sheet too large is
    // refused at once, with the widest that would do.
    const Geometry g = GeometryFor(width, columns, rows, aspect);
    if (!g.fits()) {
        int widest = 0;
        for (int lo = 1, hi = width - 1; lo <= hi;) {
            const int mid = lo + (hi - lo) / 2;
            const Geometry smaller = GeometryFor(mid, columns, rows, aspect);
            if (smaller.fits()) widest = mid, lo = mid + 1;
            else hi = mid - 1;
        }
        const int narrowest = kNarrowestTile * columns + std::max(4, widest / 200) * (columns + 1);
        throw CommandLineError("a sheet of " + std::to_string(g.width) + " x " + std::to_string(g.height) +
                               " pixels is too large (at most " + std::to_string(kMostPixels / 1000000) +
                               " megapixels, " + std::to_string(kTallest) + " pixels high); " +
                               (widest >= narrowest ? "--width " + std::to_string(widest) + " is the widest that fits " +
                                                          std::to_string(columns) + " x " + std::to_string(rows) + " tiles"
                                                    : "give fewer rows"));
    }
    const int gap = g.gap, tileWidth = g.tileWidth, tileHeight = g.tileHeight, band = g.band;
    const int height = int(g.height);

    // Which frame each tile shows: the one on screen at its time.
    std::vector<Tile> tiles(size_t(columns) * size_t(rows));
    for (size_t i = 0; i < tiles.size(); ++i) {
        Tile& t = tiles[i];
        t.ms = int64_t(i) * total / int64_t(tiles.size());
        int64_t start = 0;
        for (const Section& s : sections) {
            const int64_t count = s.header.FrameCount(), interval = std::max(0, s.header.FrameInterval());
            if (t.ms < start + count * interval) {
                t.section = s.index;
                t.frame = std::min(count - 1, (t.ms - start) / interval);
                break;
            }
            start += count * interval;
        }
    }

    const Section& first = sections.front();
    std::string title = GbkToUtf8(first.settings.Title);
    const std::string caption = GbkToUtf8(first.caption.Text);
    if (!caption.empty() && caption != title) title += (title.empty() ? "" : " — ") + caption;
    if (title.empty()) title = std::filesystem::path(file).filename().string();
    std::string about;
    if (r->multi()) {
        int64_t start = 0;
        for (const Section& s : sections) {
            about += (about.empty() ? "" : "   ") + std::to_string(s.index + 1) + ". " + GbkToUtf8(s.entry.name) +
                     " " + MinutesSeconds(start);
            start += int64_t(s.header.FrameCount()) * std::max(0, s.header.FrameInterval());
            about += "–" + MinutesSeconds(start);
        }
    } else {
        about = std::to_string(first.header.FrameWidth()) + " × " + std::to_string(first.header.FrameHeight()) +
                ", " + std::to_string(first.header.FrameCount()) + " frames";
    }
    const std::string length = "length " + MinutesSeconds(total);

    const QFont titleFont = TitleFont(width), aboutFont = AboutFont(width), timeFont = TimeFont(tileWidth);
    const QFontMetrics titleMetrics(titleFont), aboutMetrics(aboutFont), timeMetrics(timeFont);

    // The sheet is painted in place, each tile as soon as its frame is
    // decoded: memory holds the sheet and one frame, not every tile.
    Bitmap picture(width, height);
    QImage sheet(reinterpret_cast<uchar*>(picture.pixels.data()), width, height, width * 4, QImage::Format_RGB32);
    sheet.fill(QColor(0x2b, 0x2b, 0x2b));
    QPainter p(&sheet);
    p.fillRect(0, 0, width, band, QColor(0x1a, 0x1a, 0x1a));
    const int textWidth = width - 2 * gap;
    p.setFont(titleFont);
    p.setPen(Qt::white);
    const QString lengthText = QString::fromStdString(length);
    const int lengthWidth = titleMetrics.horizontalAdvance(lengthText);
    p.drawText(QRect(gap, gap, textWidth, titleMetrics.height()), Qt::AlignRight | Qt::AlignVCenter, lengthText);
    p.drawText(QRect(gap, gap, textWidth - lengthWidth - gap, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(QString::fromStdString(title), Qt::ElideRight,
                                       std::max(0, textWidth - lengthWidth - 2 * gap)));
    p.setFont(aboutFont);
    p.setPen(QColor(0xc8, 0xc8, 0xc8));
    p.drawText(QRect(gap, gap + titleMetrics.height(), textWidth, aboutMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               aboutMetrics.elidedText(QString::fromStdString(about), Qt::ElideRight, textWidth));

    p.setFont(timeFont);
    const int decimals = DecimalsFor(total / int64_t(tiles.size()));
    auto boxOf = [&](size_t i) {
        const int column = int(i) % columns, row = int(i) / columns;
        return QRect(gap + column * (tileWidth + gap), height - (rows - row) * (tileHeight + gap), tileWidth,
                     tileHeight);
    };
    // The tile's frame (or black, when it could not be drawn) with its time
    // in the frame's lower left corner.
    auto drawTile = [&](size_t i, const Bitmap* frame) {
        const QRect box = boxOf(i);
        p.fillRect(box, Qt::black);
        QRect shown = box;
        if (frame && !frame->empty()) {
            shown = QRect(box.x() + (tileWidth - frame->width) / 2, box.y() + (tileHeight - frame->height) / 2,
                          frame->width, frame->height);
            p.drawImage(shown.topLeft(), AsImage(*frame));
        }
        const QString time = QString::fromStdString(MinutesSeconds(tiles[i].ms, decimals));
        const int pad = std::max(2, timeMetrics.height() / 6);
        const QRect label(shown.x(), shown.bottom() + 1 - timeMetrics.height() - 2 * pad,
                          timeMetrics.horizontalAdvance(time) + 2 * pad, timeMetrics.height() + 2 * pad);
        p.fillRect(label.intersected(box), QColor(0, 0, 0, 170));
        p.setPen(Qt::white);
        p.drawText(label, Qt::AlignCenter, time);
    };
    for (size_t i = 0; i < tiles.size(); ++i) drawTile(i, nullptr);

    // One pass through each section that has tiles, the frames taken as they go by.
    int status = 0;
    for (const Section& s : sections) {
        auto wanted = std::find_if(tiles.begin(), tiles.end(), [&](const Tile& t) { return t.section == s.index; });
        if (wanted == tiles.end()) continue;
        int64_t current = 0;
        ImageWarnings warnings(file, s, &current);
        auto playhead = r->playhead(s, warnings.notify());
        warnings.watch(*playhead);
        DecodeSequentially(*playhead, [&](int64_t n, const Bitmap& frame, const CursorState&) {
            // Tiles of one section come in frame order; two may show one frame.
            if (wanted != tiles.end() && wanted->section == s.index && wanted->frame == n) {
                const Bitmap fitted = FitInto(frame, tileWidth, tileHeight);
                for (; wanted != tiles.end() && wanted->section == s.index && wanted->frame == n; ++wanted)
                    drawTile(size_t(wanted - tiles.begin()), &fitted);
            }
            current = n + 1;
            return wanted != tiles.end() && wanted->section == s.index;
        });
        status = std::max(status, warnings.status());
    }
    p.end();

    std::string extension = std::filesystem::path(output).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == ".jpg" || extension == ".jpeg") {
        // Small pictures of screens: half the colour resolution costs nothing visible.
        const std::vector<uint8_t> jpeg = EncodeJpeg(picture, 75, true);
        if (jpeg.empty()) throw Error(ErrorKind::CannotWrite, "cannot encode " + output + " as JPEG");
        WriteFileAtomically(output, jpeg);
    } else {
        WriteFileAtomically(output, EncodePng(picture, PngEffort::Small));
    }
    return status;
}

}  // namespace capsule
