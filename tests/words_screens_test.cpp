// The words of screens as people see them: which misreadings a search
// forgives and which it does not, and words gathered into the lines they
// stand on.

#include "payload/Recording.h"
#include "payload/Writer.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "words/Index.h"
#include "words/Ocr.h"
#include "words/Search.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

using words::Box;

words::Word ScreenWord(const std::string& text, int32_t first, Box box, int32_t end = -1) {
    words::Word w;
    w.text = text;
    w.first = first;
    w.end = end;
    w.box = box;
    return w;
}

words::Index OneSection(std::vector<words::Word> ws) {
    words::Index index;
    index.sections = {{"screen", 1000, 100}};
    index.words = std::move(ws);
    return index;
}

// Reading takes l, 1, I and | for one another, and O for 0: a query finds
// those. A lowercase i is a letter of its own: folding it to l would make
// near misses ("complier", "flies") find other words.
TEST(WordsFold, OnlyTheStrokesReadingConfusesAreOne) {
    struct Case {
        const char* read;
        const char* query;
        bool found;
    };
    const Case cases[] = {
        {"compiler", "complier", false},
        {"complier", "compiler", false},
        {"files", "flies", false},
        {"flies", "files", false},
        {"fix", "flx", false},
        {"hel1o", "hello", true},    // l read as 1
        {"3f2alc9", "3f2a1c9", true},  // 1 read as l
        {"Is", "ls", true},          // l read as a capital I
        {"|s", "ls", true},
        {"lnit", "Init", true},      // a capital I read as l
        {"FILES", "files", true},    // case alone
        {"Files", "FILES", true},
        {"2O24", "2024", true},
        {"b00t", "boot", true},
        {"ship", "shlp", false},
    };
    for (const Case& c : cases) {
        const words::Index index = OneSection({ScreenWord(c.read, 3, Box{10, 10, 60, 12})});
        EXPECT_EQ(!words::Search(index, c.query).empty(), c.found) << c.query << " in " << c.read;
    }
}

// Words in boxes as reading gives them: a word of x-height letters sits
// lower and is shorter than one with capitals or ascenders.
TEST(WordsLines, WordsOnOneRowAreOneLineLeftToRight) {
    struct Case {
        const char* what;
        std::vector<words::Word> words;
        std::vector<std::string> lines;   // screen lines, in reading order
        std::vector<const char*> phrases;  // found as phrases
    };
    const std::vector<Case> cases = {
        {"words without tall letters",
         {ScreenWord("usage:", 2, Box{10, 14, 48, 10}), ScreenWord("run", 2, Box{64, 14, 24, 7}),
          ScreenWord("Tidy", 2, Box{94, 10, 32, 14}), ScreenWord("on", 2, Box{132, 14, 16, 7}),
          ScreenWord("your", 2, Box{154, 14, 32, 10}), ScreenWord("Help", 2, Box{192, 10, 32, 11})},
         {"usage: run Tidy on your Help"},
         {"usage run tidy on your help", "on your"}},
        {"column gaps of a listing",
         {ScreenWord("drwxr-xr-x", 4, Box{0, 40, 80, 12}), ScreenWord("2", 4, Box{96, 40, 8, 11}),
          ScreenWord("mira", 4, Box{112, 40, 32, 9}), ScreenWord("4096", 4, Box{200, 40, 32, 11}),
          ScreenWord("Jun", 4, Box{272, 40, 24, 11}), ScreenWord("build", 4, Box{360, 40, 40, 11})},
         {"drwxr-xr-x 2 mira 4096 Jun build"},
         {"mira 4096 jun", "jun build"}},
        {"two windows side by side",
         {ScreenWord("left", 1, Box{0, 10, 32, 12}), ScreenWord("right", 1, Box{600, 10, 40, 12})},
         {"left", "right"},
         {}},
        {"two close rows, given right to left",
         {ScreenWord("beta", 1, Box{60, 10, 32, 12}), ScreenWord("alpha", 1, Box{0, 10, 40, 12}),
          ScreenWord("delta", 1, Box{60, 24, 40, 12}), ScreenWord("gamma", 1, Box{0, 25, 40, 12})},
         {"alpha beta", "gamma delta"},
         {"alpha beta", "gamma delta"}},
        {"a word typed after the rest of its line",
         {ScreenWord("$", 1, Box{0, 10, 8, 12}), ScreenWord("make", 5, Box{16, 10, 32, 12}),
          ScreenWord("install", 12, Box{56, 10, 56, 12})},
         {"$ make install"},
         {"make install"}},
        {"a line overwritten: what follows is another line",
         {ScreenWord("old", 1, Box{0, 10, 24, 12}, 6), ScreenWord("news", 8, Box{32, 10, 32, 12})},
         {"old", "news"},
         {}},
    };
    for (const Case& c : cases) {
        const words::Index index = OneSection(c.words);
        std::vector<std::string> got;
        for (const words::TextLine& l : words::Lines(index)) got.push_back(l.text);
        EXPECT_EQ(got, c.lines) << c.what;
        for (const char* phrase : c.phrases) EXPECT_EQ(words::Search(index, phrase).size(), 1u) << c.what << ": " << phrase;
    }
    // Phrases that are not on one line are not found.
    EXPECT_TRUE(words::Search(OneSection(cases[2].words), "left right").empty());
    EXPECT_TRUE(words::Search(OneSection(cases[3].words), "beta gamma").empty());
}

// A recording of `frames` 200 ms frames, frame f drawn by `draw(p, f)`, in a
// section named `title`, and its index built in `dir`.
words::Index IndexOfFrames(TempDir& dir, const std::string& title, int width, int height, int frames,
                           const std::function<void(QPainter&, int)>& draw) {
    EnsureQtApp();
    SectionSpec spec;
    spec.name = title;
    spec.frameInterval = 200;
    spec.settings.ImageCoding = 2;
    std::vector<SectionWriter> sections;
    sections.emplace_back(spec, width, height);
    for (int f = 0; f < frames; ++f) {
        QImage image(width, height, QImage::Format_RGB32);
        {
            QPainter p(&image);
            draw(p, f);
        }
        Bitmap picture(width, height);
        for (int y = 0; y < height; ++y) std::memcpy(picture.row(y), image.constScanLine(y), size_t(width) * 4);
        sections.back().addFrame(picture, 2, 2);
    }
    WriteFile(dir.file("drawn"), BuildRecordingFile({}, sections, true));
    words::IndexOptions o;
    o.folder = dir.file("index");
    o.warn = [](const std::string& w) { ADD_FAILURE() << w; };
    return words::IndexFor(*OpenFile(dir.file("drawn")), o).index;
}

words::Index IndexOfDrawing(TempDir& dir, const std::string& title, int width, int height, int frames,
                            const std::function<void(QPainter&)>& draw) {
    return IndexOfFrames(dir, title, width, height, frames, [&](QPainter& p, int) { draw(p); });
}

QFont PixelFont(const char* family, int px) {
    QFont f(family);
    f.setPixelSize(px);
    return f;
}

// Small text in the colours of a desktop: a white label on a blue desktop
// beside a grey dialog with dark and greyed labels, read with its own
// polarity each; words never drawn are not found.
TEST(WordsScreens, LabelsOfBothPolaritiesOnADesktopAreRead) {
    TempDir dir;
    const words::Index index = IndexOfDrawing(dir, "desk", 480, 240, 8, [](QPainter& p) {
        p.fillRect(0, 0, 480, 240, QColor(0x2a, 0x5c, 0xa8));
        p.setFont(PixelFont("DejaVu Sans", 12));
        p.setPen(Qt::white);
        p.drawText(12, 40, "Shredder");
        p.fillRect(160, 40, 300, 160, QColor(0xd4, 0xd0, 0xc8));
        p.setPen(Qt::black);
        p.drawText(176, 80, "Rotate pages clockwise");
        p.setPen(QColor(0x9a, 0x98, 0x94));
        p.drawText(176, 110, "Staple corners");
    });
    for (const char* phrase : {"Shredder", "Rotate pages clockwise", "Staple"})
        EXPECT_FALSE(words::Search(index, phrase).empty()) << phrase;
    for (const char* absent : {"Shredders", "rotated", "Stapler"}) EXPECT_TRUE(words::Search(index, absent).empty()) << absent;
}

// The script is read off the screen, not off the title: Chinese under an
// English title is found, white on a button too.
TEST(WordsScreens, ChineseUnderAnEnglishTitleIsRead) {
    TempDir dir;
    const words::Index index = IndexOfDrawing(dir, "Preferences", 400, 160, 8, [](QPainter& p) {
        p.fillRect(0, 0, 400, 160, QColor(0xf4, 0xf5, 0xf7));
        p.setFont(PixelFont("Noto Sans CJK SC", 18));
        p.setPen(QColor(0x22, 0x22, 0x22));
        p.drawText(20, 50, "打开终端窗口");
        p.drawText(20, 100, "Check for updates");
        // White on a blue button, the white of the window about it.
        p.fillRect(240, 112, 80, 32, QColor(0x1e, 0x6f, 0xd9));
        p.setPen(Qt::white);
        p.drawText(262, 136, "确定");
    });
    EXPECT_EQ(index.languages, "eng+chi_sim");
    std::string read;
    for (const words::TextLine& l : words::Lines(index)) read += "\n  " + l.text;
    EXPECT_FALSE(words::Search(index, "终端窗口").empty()) << read;
    EXPECT_FALSE(words::Search(index, "check for updates").empty());
    EXPECT_FALSE(words::Search(index, "确定").empty()) << read;
}

// Windows side by side on a desktop, framed, with a title bar and buttons:
// read in English once. Their borders, panels and buttons are no ideographs,
// so nothing is read again in every language (reading a screen of windows
// again in Chinese cost four times its reading); a Chinese line among the
// same windows is.
TEST(WordsScreens, FramedWindowsAreReadInEnglishAndOnlyChineseAgain) {
    EnsureQtApp();
    auto screen = [](bool chinese) {
        QImage image(640, 360, QImage::Format_RGB32);
        QPainter p(&image);
        p.fillRect(image.rect(), QColor(0x2a, 0x5c, 0xa8));
        p.setFont(PixelFont("DejaVu Sans Mono", 13));
        // A framed window with a title bar (light words on it are a
        // weakness of their own, not asked for here).
        auto window = [&](QRect r, QColor body, QColor bar, const char* title) {
            p.fillRect(r, body);
            p.fillRect(r.x(), r.y(), r.width(), 22, bar);
            p.setPen(QColor(0x90, 0x90, 0x90));
            p.drawRect(r);
            p.setPen(Qt::white);
            p.drawText(r.x() + 10, r.y() + 16, title);
        };
        window(QRect(16, 40, 300, 280), QColor(0x18, 0x1a, 0x18), QColor(0x7a, 0x80, 0x96), "Console");
        p.setPen(QColor(0xd8, 0xd8, 0xd0));
        const char* console[] = {"$ make parcel", "gcc -c parcel.c", "ld parcel.o -o parcel", "$ ./parcel --verbose", "parcel ready"};
        for (int i = 0; i < 5; ++i) p.drawText(26, 84 + 18 * i, console[i]);
        // A white editor with two buttons.
        window(QRect(340, 60, 280, 260), Qt::white, QColor(0x1a, 0x4f, 0xa0), "notes.txt");
        p.setPen(QColor(0x10, 0x20, 0x50));
        p.drawText(352, 110, "Buy lanterns for the shed");
        p.drawText(352, 130, "Call the glazier");
        if (chinese) {
            p.setFont(PixelFont("Noto Sans CJK SC", 16));
            p.drawText(352, 156, "打开终端窗口");
            p.setFont(PixelFont("DejaVu Sans Mono", 13));
        } else {
            p.drawText(352, 150, "Mend the trellis");
        }
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawRect(360, 270, 80, 24);
        p.drawRect(460, 270, 80, 24);
        p.setPen(Qt::black);
        p.drawText(376, 287, "Apply");
        p.drawText(474, 287, "Revert");
        Bitmap picture(640, 360);
        for (int y = 0; y < 360; ++y) std::memcpy(picture.row(y), image.constScanLine(y), 640 * 4);
        return picture;
    };
    auto text = [](const std::vector<words::Word>& ws) {
        std::string all;
        for (const words::Word& w : ws) all += " " + w.text;
        return all + " ";
    };

    words::OcrReader english("eng+chi_sim");
    const std::string read = text(english.read(screen(false), Box{0, 0, 640, 360}));
    for (const char* w : {"make", "parcel.c", "parcel.o", "--verbose", "ready", "lanterns", "glazier", "trellis", "Apply", "Revert"})
        EXPECT_NE(read.find(std::string(" ") + w + " "), std::string::npos) << w << " in" << read;
    EXPECT_EQ(english.rereads(), 0) << read;

    words::OcrReader both("eng+chi_sim");
    const std::string mixed = text(both.read(screen(true), Box{0, 0, 640, 360}));
    EXPECT_NE(mixed.find("打开终端窗口"), std::string::npos) << mixed;
    EXPECT_NE(mixed.find(" glazier "), std::string::npos) << mixed;
    EXPECT_GT(both.rereads(), 0);
}

std::string LinesOf(const words::Index& index) {
    std::string read;
    for (const words::TextLine& l : words::Lines(index))
        if (l.source == words::Source::Screen) read += "\n  [" + l.text + "]";
    return read;
}

// A list scrolled a line a frame and then at rest: each line is found as a
// phrase at the frame it came into view, once (no line read mid-scroll twice
// or cut), and the lines that scrolled away end at the frame they left.
TEST(WordsScreens, AScrolledListIsFollowedAndItsLinesKeepTheirFrames) {
    const std::vector<std::string> list = {"copper kettle", "velvet lantern", "granite bridge", "amber meadow",
                                           "silver harbour", "cobalt window", "timber castle", "marble fountain",
                                           "crimson valley", "golden compass", "hollow pillar", "scarlet ribbon"};
    TempDir dir;
    // Six rows of 20 pixels show; frame f shows lines min(f, 6) on.
    const words::Index index = IndexOfFrames(dir, "list", 320, 124, 14, [&](QPainter& p, int f) {
        p.fillRect(0, 0, 320, 124, QColor(0xfa, 0xfa, 0xf5));
        p.setFont(PixelFont("DejaVu Sans Mono", 14));
        p.setPen(QColor(0x20, 0x20, 0x30));
        const int top = std::min(f, 6);
        for (int row = 0; row < 6; ++row) p.drawText(10, 18 + row * 20, QString::fromStdString(list[size_t(top + row)]));
    });
    const std::string read = LinesOf(index);
    for (int i = 0; i < 12; ++i) {
        const auto hits = words::Search(index, list[size_t(i)]);
        ASSERT_EQ(hits.size(), 1u) << list[size_t(i)] << read;
        EXPECT_EQ(hits[0].frame, std::max(0, i - 5)) << list[size_t(i)];
    }
    int screenLines = 0;
    for (const words::TextLine& l : words::Lines(index)) screenLines += l.source == words::Source::Screen;
    EXPECT_EQ(screenLines, 12) << read;
    for (const words::Word& w : index.words) {
        if (w.source != words::Source::Screen) continue;
        const auto at = std::find_if(list.begin(), list.end(), [&](const std::string& l) {
            return words::MatchKey(l).find(words::MatchKey(w.text)) != std::string::npos;
        });
        ASSERT_NE(at, list.end()) << w.text;
        const int line = int(at - list.begin());
        EXPECT_EQ(w.end, line < 6 ? line + 1 : -1) << w.text;
    }
}

// A line drawn again lower down while it stays where it was (a new prompt
// under output) is not a scroll: the first one lives on.
TEST(WordsScreens, ALineDrawnAgainElsewhereIsNoScroll) {
    TempDir dir;
    const words::Index index = IndexOfFrames(dir, "shell", 320, 120, 12, [](QPainter& p, int f) {
        p.fillRect(0, 0, 320, 120, QColor(0x10, 0x12, 0x16));
        p.setFont(PixelFont("DejaVu Sans Mono", 14));
        p.setPen(QColor(0xd0, 0xd0, 0xd0));
        p.drawText(8, 20, "orbit$ deploy");
        if (f >= 4) {
            p.drawText(8, 44, "shipped twelve parcels");
            p.drawText(8, 68, "orbit$ deploy");
        }
    });
    const auto hits = words::Search(index, "orbit deploy");
    ASSERT_EQ(hits.size(), 2u) << LinesOf(index);
    EXPECT_EQ(hits[0].frame, 0);
    EXPECT_EQ(hits[1].frame, 4);
    for (const words::Word& w : index.words) EXPECT_EQ(w.end, -1) << w.text << " at " << w.box.y;
}

}  // namespace CAPSULE_TEST_FILE
}  // namespace capsule::testing
