/*
 * Draws the demo's synthetic desktop and turns it into a recorded section. For each frame the
 * whole screen is painted anew from the frame number alone: the desktop first, then the story's
 * windows with as much text as has been typed by then. The picture goes to the SectionWriter
 * together with a cursor position worked out from a list of stops; the cursor itself is not
 * painted into it. While painting, the texts that are seen whole are collected, and they are taken
 * out once a frame when the caller wants them. The stops and the frame numbers in the painting
 * code belong together, so a change in one needs a look at the other.
 */
#include "demo/Desktop.h"

#include "demo/Scene.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace capsule::demo {

namespace {

// What is typed in the terminal, a line at a time; lines starting with '$'
// are typed by the user, the others are the answers that appear at once.
const char* const kSession[] = {
    "$ ls -l",
    "total 12",
    "-rw-r--r-- 1 ada ada  112 Dec 16 09:41 hello.c",
    "-rw-r--r-- 1 ada ada   74 Dec 16 09:40 Makefile",
    "-rw-r--r-- 1 ada ada  305 Dec 16 09:38 notes.txt",
    "$ cat hello.c",
    "#include <stdio.h>",
    "",
    "int main(void) {",
    "    printf(\"Hello from the recording!\\n\");",
    "    return 0;",
    "}",
    "$ make hello",
    "cc -O2 -Wall    hello.c   -o hello",
    "$ ./hello",
    "Hello from the recording!",
    "$ ",
};

const char* const kProgram[] = {
    "// count.c: counts the lines of a file",
    "#include <stdio.h>",
    "",
    "int main(int argc, char **argv) {",
    "    FILE *f = fopen(argv[1], \"r\");",
    "    int lines = 0, c;",
    "    if (!f) return 1;",
    "    while ((c = fgetc(f)) != EOF)",
    "        if (c == '\\n') ++lines;",
    "    printf(\"%d lines\\n\", lines);",
    "    fclose(f);",
    "    return 0;",
    "}",
};

// QRgb is 0xAARRGGBB, red before blue, unlike the 0x00BBGGRR of the caption colour in the section
// settings.
constexpr QRgb kDesktop = 0xFF2F5F8F;
constexpr QRgb kActiveTitle = 0xFF1F4E99;
constexpr QRgb kIdleTitle = 0xFF7A8391;

// The cursor's way: at frame `frame` it is at x, y; in between it moves in a
// straight line. A click happens where a stop says so.
struct Stop {
    int frame, x, y;
    bool click = false;
};

// The path must not be empty and its stops must be in ascending order of frame. Before the first
// stop and after the last the cursor rests there. In between, the first stop not yet passed ends
// the current leg: from {6, 300, 200} to {40, 320, 210}, frame 23 is 17/34 of the way and gives
// 310, 205.
QPoint CursorAt(const std::vector<Stop>& path, int frame) {
    if (frame <= path.front().frame) return {path.front().x, path.front().y};
    for (size_t i = 1; i < path.size(); ++i) {
        const Stop& a = path[i - 1];
        const Stop& b = path[i];
        if (frame > b.frame) continue;
        const double t = double(frame - a.frame) / std::max(1, b.frame - a.frame);
        return {int(a.x + (b.x - a.x) * t), int(a.y + (b.y - a.y) * t)};
    }
    return {path.back().x, path.back().y};
}

// One screen image, painted over frame after frame, and the list of texts seen whole in it. A text
// is judged only against its own rectangle and clip, so covering it later does not take it off the
// list; the stories keep their windows apart from each other and from the bar at the bottom.
class Painter {
public:
    // ToBitmap() copies four bytes a pixel and so relies on this 32-bit format. Pixel sizes keep
    // the fonts in step with the layout, which is in pixels too, whatever the screen's density.
    Painter(int width, int height) : image_(width, height, QImage::Format_RGB32) {
        mono_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono_.setPixelSize(13);
        sans_ = QFontDatabase::systemFont(QFontDatabase::TitleFont);
        sans_.setPixelSize(13);
        sans_.setBold(true);
    }

    QImage& image() { return image_; }
    // The texts drawn whole since the last call.
    std::vector<std::string> takeShown() { return std::exchange(shown_, {}); }

    // Has to come first in a frame: it fills the whole image, which wipes the previous frame and,
    // on the first one, the uninitialised pixels.
    void desktop() {
        QPainter p(&image_);
        p.fillRect(image_.rect(), QColor::fromRgb(kDesktop));
        p.fillRect(0, image_.height() - 28, image_.width(), 28, QColor(0xE4, 0xE6, 0xEA));
        p.setFont(sans_);
        p.setPen(QColor(0x30, 0x30, 0x30));
        draw(p, QRect(10, image_.height() - 28, 200, 28), Qt::AlignVCenter, "Applications");
        draw(p, QRect(image_.width() - 70, image_.height() - 28, 60, 28), Qt::AlignVCenter | Qt::AlignRight, "09:42");
    }

    // A window with its title bar; returns the client rectangle.
    QRect window(const QRect& r, const QString& title, bool active, QRgb client) {
        QPainter p(&image_);
        // The shadow is translucent and blends with what is already there. The title colour then
        // covers all of it but a strip of 3 pixels at the right and bottom.
        p.fillRect(r.adjusted(3, 3, 3, 3), QColor(0, 0, 0, 60));
        p.fillRect(r, QColor::fromRgb(active ? kActiveTitle : kIdleTitle));
        p.setFont(sans_);
        p.setPen(Qt::white);
        draw(p, QRect(r.x() + 10, r.y(), r.width() - 60, 24), Qt::AlignVCenter, title);
        for (int k = 0; k < 3; ++k) p.fillRect(r.right() - 18 - 18 * k, r.y() + 7, 10, 10, QColor(0xDD, 0xDD, 0xDD));
        // Leaves 24 pixels for the title bar and 2 at each side and at the bottom: a window of 560
        // x 400 at 40, 50 has a client area of 556 x 374 at 42, 74.
        const QRect inside(r.x() + 2, r.y() + 24, r.width() - 4, r.height() - 26);
        p.fillRect(inside, QColor::fromRgb(client));
        return inside;
    }

    // Lines of monospaced text from the top of `area`, the last ones when they do not all fit.
    void text(const QRect& area, const std::vector<std::string>& lines, QColor color, int left = 8,
              bool numbered = false) {
        QPainter p(&image_);
        p.setFont(mono_);
        p.setClipRect(area);
        const int lineHeight = 17;
        // An area 100 pixels high fits (100 - 8) / 17 = 5 lines. Of 8 lines the first 3 are then
        // left out, and numbering starts at 4, because it counts from the start of the text.
        const int fit = std::max(1, (area.height() - 8) / lineHeight);
        const size_t first = lines.size() > size_t(fit) ? lines.size() - size_t(fit) : 0;
        for (size_t i = first; i < lines.size(); ++i) {
            const int y = area.y() + 6 + int(i - first) * lineHeight;
            int x = area.x() + left;
            if (numbered) {
                p.setPen(QColor(0x99, 0x99, 0x99));
                draw(p, QRect(area.x() + 4, y, 28, lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(i + 1));
                x += 30;
            }
            p.setPen(color);
            draw(p, QRect(x, y, area.width() - (x - area.x()), lineHeight), Qt::AlignVCenter,
                 QString::fromStdString(lines[i]));
        }
    }

    void button(const QRect& r, const QString& label, bool pressed) {
        QPainter p(&image_);
        p.fillRect(r, pressed ? QColor(0xB8, 0xC8, 0xE0) : QColor(0xEE, 0xEE, 0xEE));
        p.setPen(QColor(0x88, 0x88, 0x88));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setFont(sans_);
        p.setPen(QColor(0x20, 0x20, 0x20));
        draw(p, r, Qt::AlignCenter, label);
    }

private:
    // Draws a text and notes the part of it that is seen whole: the words
    // that fit in its rectangle and in the painter's clip.
    void draw(QPainter& p, const QRect& r, int flags, const QString& text) {
        p.drawText(r, flags, text);
        // The clip counts as well as the rectangle, since text() clips to its area. A text that
        // sticks out at the top or bottom is not noted at all.
        QRect seen = r;
        if (p.hasClipping()) seen = seen.intersected(p.clipBoundingRect().toRect());
        const QFontMetrics metrics(p.font());
        const QRect drawn = metrics.boundingRect(r, flags, text);
        if (drawn.top() < seen.top() || drawn.bottom() > seen.bottom()) return;
        // Words cut off at the right edge are not seen whole: the text up to
        // the last word that ends inside.
        QString whole;
        // Tries each word end, and the end of the text as the last one. If "$ cat hello.c" has
        // room only up to "$ cat he", the ends 1 and 5 fit and 13 does not, so "$ cat" is noted.
        for (qsizetype end = 0; end <= text.size(); ++end) {
            if (end < text.size() && text[end] != ' ') continue;
            // right() is the last pixel inside, so the edge itself is one further.
            if (drawn.left() + metrics.horizontalAdvance(text.left(end)) > seen.right() + 1) break;
            whole = text.left(end);
        }
        // Blank lines of the session or the program leave no entry.
        if (!whole.trimmed().isEmpty()) shown_.push_back(whole.toStdString());
    }

    std::vector<std::string> shown_;
    QImage image_;
    QFont mono_, sans_;
};

// The terminal's lines after `typed` characters of the session have been
// typed (answers appear whole once the command before them is complete).
std::vector<std::string> TerminalLines(int typed, bool showCaret) {
    std::vector<std::string> lines;
    for (const char* entry : kSession) {
        const std::string line = entry;
        if (line.rfind("$ ", 0) != 0) {
            lines.push_back(line);
            continue;
        }
        // The prompt is there from the start and does not count as typed.
        const int length = int(line.size()) - 2;
        const int shown = std::min(typed, length);
        lines.push_back("$ " + line.substr(2, size_t(shown)) + (showCaret && typed <= length ? "_" : ""));
        // Enter costs one more character. With "$ ls -l", 5 typed characters complete the command
        // but leave -1, so the loop stops; the sixth leaves 0, and the answers appear together
        // with the next prompt.
        typed -= length + 1;  // a frame for Enter
        if (typed < 0) break;
    }
    return lines;
}

// Every character counts, and so does each line's end. At 45 typed characters the first line takes
// 38 + 1, and the 6 left show "#inclu" of the second.
std::vector<std::string> ProgramLines(int typed) {
    std::vector<std::string> lines;
    for (const char* entry : kProgram) {
        const std::string line = entry;
        if (typed <= 0) break;
        lines.push_back(line.substr(0, size_t(std::min<int>(typed, int(line.size())))));
        typed -= int(line.size()) + 1;
    }
    return lines;
}

// Goes row by row through each side's own accessor, so the two need not lay out their rows alike.
Bitmap ToBitmap(const QImage& image) {
    Bitmap b(image.width(), image.height());
    for (int y = 0; y < b.height; ++y) std::memcpy(b.row(y), image.constScanLine(y), size_t(b.width) * 4);
    return b;
}

}  // namespace

SectionWriter MakeDesktopSection(SectionSpec spec, int width, int height, int frames, DesktopStory story,
                                 std::vector<std::vector<std::string>>* shown) {
    // Fonts need a QGuiApplication, so this is checked before Painter is made.
    if (!QGuiApplication::instance()) throw std::logic_error("the demo's screens need a QGuiApplication");
    std::vector<Stop> path;
    switch (story) {
        case DesktopStory::Terminal:
            // In each story the last stop is at `frames`, one past the last frame drawn, so the
            // cursor is still moving when the section ends.
            path = {{0, width - 60, height - 60}, {6, 300, 200, true}, {40, 320, 210}, {55, 600, 120},
                    {frames, 610, 130}};
            break;
        case DesktopStory::Editor:
            path = {{0, 40, height - 50}, {5, 250, 160, true}, {45, 300, 200}, {52, 93, 61, true},
                    {frames, 120, 90}};
            break;
        case DesktopStory::BothWindows:
            path = {{0, width / 2, height / 2}, {10, 200, 90, true}, {25, 240, 300}, {35, 560, 110, true},
                    {50, 600, 330}, {frames, 610, 340}};
            break;
    }
    SectionWriter writer(std::move(spec), width, height);
    // A short section may end before some stops; clicks beyond its last frame are left out.
    for (const Stop& s : path)
        if (s.click && s.frame < frames) writer.addClick(Click{s.frame, s.x, s.y, 1});

    Painter painter(width, height);
    const QRect terminal(40, 50, 560, 400), editor(20, 30, 600, 400);
    for (int i = 0; i < frames; ++i) {
        painter.desktop();
        const bool blink = i % 2 == 0;
        switch (story) {
            case DesktopStory::Terminal: {
                // Typing starts once the window has been clicked, a character a frame (five a second).
                const int typed = std::max(0, i - 7);
                // Frame 6 is the click in this story's path, which makes the window active; the
                // typing follows a frame or two later.
                const QRect area = painter.window(terminal, "Terminal - ada@desk: ~/hello", i >= 6, 0xFF1E1E1E);
                painter.text(area, TerminalLines(typed, blink), QColor(0xD8, 0xE8, 0xD0));
                break;
            }
            case DesktopStory::Editor: {
                const QRect area = painter.window(editor, "count.c - Editor", i >= 5, 0xFFFFFFFF);
                const QRect bar(area.x(), area.y(), area.width(), 30);
                painter.button(QRect(bar.x() + 6, bar.y() + 4, 58, 22), "Save", i >= 52 && i < 55);
                painter.button(QRect(bar.x() + 70, bar.y() + 4, 58, 22), "Build", false);
                // Nine characters a frame, counted from frame 6, right after the click at frame 5:
                // frame 11 has (11 - 6) * 9 = 45.
                painter.text(area.adjusted(0, 32, 0, 0), ProgramLines(std::max(0, (i - 6) * 9)),
                             QColor(0x10, 0x10, 0x60), 8, true);
                break;
            }
            case DesktopStory::BothWindows: {
                // The same frame as the second click in this story's path, which lands in the
                // right window.
                const bool editorActive = i >= 35;
                const QRect left(20, 60, 380, 360), right(420, 80, 360, 340);
                const QRect t = painter.window(left, "Terminal", !editorActive, 0xFF1E1E1E);
                // 1000 is more than the session or the program holds, so both windows show their
                // full text from the first frame.
                painter.text(t, TerminalLines(1000, false), QColor(0xD8, 0xE8, 0xD0));
                const QRect e = painter.window(right, "count.c - Editor", editorActive, 0xFFFFFFFF);
                painter.text(e, ProgramLines(1000), QColor(0x10, 0x10, 0x60), 8, true);
                break;
            }
        }
        // Taken after all painting of the frame and before the next one starts, which keeps each
        // entry to one frame. The entries are appended, so the caller passes an empty list to have
        // them indexed by frame.
        if (shown) shown->push_back(painter.takeShown());
        const QPoint c = CursorAt(path, i);
        // Only frame 0 brings a cursor picture; the later frames pass null and just a position.
        writer.addFrame(ToBitmap(painter.image()), c.x(), c.y(),
                        i == 0 ? std::make_shared<CursorIcon>(ArrowIcon()) : nullptr);
    }
    return writer;
}

}  // namespace capsule::demo
