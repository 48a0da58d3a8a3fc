// How well the words of real-looking screens are found: seven recordings
// drawn here with Qt, whose words are known because we drew them (a dark
// terminal typed into, a scrolling editor with syntax colours, a small dialog
// on a blue desktop, a Chinese and English settings window under a Chinese
// and under an English title, slides on a gradient, a full-size desktop with
// a ticking clock), each indexed from nothing with the real reader on one
// core. Per kind it prints:
//   found     % of the words found at all, in the frame they became whole
//             or the next (1 frame), or within a second (1 s)
//   false     hits per 100 words the screen never shows (near misses too)
//   lines     % of the lines shown found as a phrase
//   junk      % of the lines of the index that are not the screen's words
//   speed     seconds of recording indexed per second of processor time
// A word "became whole" in the first frame of three in a row that show it,
// so a word being typed counts from the frame its last letter is drawn.
//
// bench_words_screens [--keep FOLDER]: --keep leaves the recordings there.
// CAPSULE_SCREENS_ONLY=WORD measures only the kinds whose name holds WORD;
// CAPSULE_SCREENS_VERBOSE=1 lists what was missed and the index's lines.

#include "payload/Bitmap.h"
#include "payload/Recording.h"
#include "payload/Writer.h"
#include "words/Index.h"
#include "words/Search.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace capsule;

// What a frame shows, as text: each line drawn on it.
using Shown = std::vector<std::string>;

// One screen to measure. Measure calls `draw` once for each frame, in order, and takes the lines
// it returns as the truth, so `draw` must report exactly what it paints. An unreported line would
// count as junk when the reader finds it.
struct Kind {
    // Also the file name of the recording and the source of its index folder's name, so it must be
    // unique among the kinds and hold no slash.
    std::string name;
    std::string title;  // the section's name
    // The recording lasts frames x intervalMs: the terminal's 90 frames of 100 ms make 9 s.
    int width = 0, height = 0, frames = 0, intervalMs = 100;
    // Draws frame `f` and says which lines it shows.
    std::function<Shown(int f, QImage& image)> draw;
    // Each entry is searched for once over the whole index, and one or more hits make it one false
    // find.
    std::vector<std::string> absent;  // never shown, near misses among them
};

// The size is in pixels, not points, so the letters keep the height named in each kind whatever
// the screen's resolution.
QFont Font(const char* family, int px, bool bold = false) {
    QFont f(family);
    f.setPixelSize(px);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// Paints a line and records it in one step, which keeps the picture and the truth about it
// together. `y` is the baseline, not the top of the letters. An empty text is not recorded, so the
// editor's blank lines never become lines to find.
void Text(QPainter& p, const QFont& font, QColor colour, int x, int y, const std::string& text, Shown& shown) {
    p.setFont(font);
    p.setPen(colour);
    p.drawText(x, y, QString::fromStdString(text));
    if (!text.empty()) shown.push_back(text);
}

// The part of `text` typed `chars` characters in.
std::string Typed(const std::string& text, int chars) { return text.substr(0, size_t(std::clamp(chars, 0, int(text.size())))); }

// Each frame is drawn afresh from its number alone: `f` is a budget of frames that the steps spend
// in turn, and drawing stops where it runs out. The first command has 20 characters, so it is
// whole at frame 20, its output comes at 24 and the second prompt at 32. The second has 21, so its
// output comes at 57 and the last prompt at 65, which then rests until frame 89.
Kind Terminal() {
    Kind k{"terminal 14px", "build log", 720, 320, 90, 100, {}, {}};
    struct Step {
        std::string command;
        std::vector<std::pair<std::string, bool>> output;  // text, in red
    };
    const std::vector<Step> steps = {
        {"git log --oneline -3", {{"9c4e1b7 Tidy the scanner tables", false}, {"e07d2a4 Quieter warnings in quartz", false}, {"b51f3c8 Bump version to 0.9.4", false}}},
        {"cmake --build out -j2", {{"[ 50%] Building CXX object quartz/lexer.o", false}, {"error: unknown flag -Wextra-semi", true}, {"gmake: *** [Makefile:88] Error 1", false}}},
    };
    k.draw = [steps](int f, QImage& image) {
        Shown shown;
        image.fill(QColor(0x12, 0x14, 0x18));
        QPainter p(&image);
        const QFont font = Font("Nimbus Mono PS", 14);
        const std::string prompt = "vega@kiln:~/quartz$ ";
        int y = 20, t = f;  // t: frames left to spend
        for (const Step& s : steps) {
            const int typing = int(s.command.size());
            // One more character a frame. A half-typed command stands for a single frame, so it
            // never lasts the three frames Measure asks of a line.
            Text(p, font, QColor(0xc8, 0xc8, 0xc8), 8, y, prompt + Typed(s.command, t), shown);
            y += 18;
            // The whole command stands four frames before its output appears.
            if (t < typing + 4) return shown;
            t -= typing + 4;
            for (const auto& [line, red] : s.output) {
                Text(p, font, red ? QColor(0xe0, 0x50, 0x48) : QColor(0xc8, 0xc8, 0xc8), 8, y, line, shown);
                y += 18;
            }
            // The output stands eight frames before the next prompt is drawn.
            if (t < 8) return shown;
            t -= 8;
        }
        Text(p, font, QColor(0xc8, 0xc8, 0xc8), 8, y, prompt, shown);
        return shown;
    };
    k.absent = {"complier", "flies", "scaner", "qaurtz", "lexor", "Wextra-semis", "kangaroo", "printf", "9c4e1b8", "Bump version to 1.0"};
    return k;
}

Kind Editor() {
    Kind k{"editor 12px scroll", "orchard.py", 640, 300, 60, 100, {}, {}};
    std::vector<std::string> source;
    const char* names[] = {"apple", "pear", "quince", "plum", "cherry", "medlar", "damson", "greengage", "loquat", "persimmon"};
    for (int i = 0; i < 10; ++i) {
        source.push_back(std::string("def harvest_") + names[i] + "(basket, weight):");
        source.push_back(std::string("    # weigh each ") + names[i] + " before storing");
        source.push_back(std::string("    return store(basket, \"") + names[i] + "\", weight * " + std::to_string(i + 2) + ")");
        source.push_back("");
    }
    k.draw = [source](int f, QImage& image) {
        Shown shown;
        image.fill(QColor(0xfb, 0xfa, 0xf3));
        QPainter p(&image);
        const QFont font = Font("Noto Sans Mono CJK SC", 12);
        const int top = std::min(f, 20);  // a line a frame, then at rest
        for (int row = 0; row < 18 && top + row < int(source.size()); ++row) {
            const std::string& line = source[size_t(top + row)];
            // `rfind` from position 0 matches only at the start of the line. Blank lines fall
            // through to the last colour and paint nothing.
            const QColor colour = line.find('#') != std::string::npos    ? QColor(0x80, 0x80, 0x78)
                                  : line.rfind("def", 0) == 0            ? QColor(0x1a, 0x4f, 0xb0)
                                  : line.find('"') != std::string::npos ? QColor(0x2a, 0x7a, 0x30)
                                                                         : QColor(0x20, 0x20, 0x20);
            Text(p, font, colour, 12, 16 + row * 16, line, shown);
        }
        return shown;
    };
    k.absent = {"harvset", "baskets", "wieght", "stored", "mango", "kiwi", "banana", "fig", "harvest_mango", "retrun"};
    return k;
}

// The text is the same in every frame; only the colour of one line changes.
Kind Dialog() {
    Kind k{"dialog 11px", "export", 560, 360, 40, 100, {}, {}};
    k.draw = [](int f, QImage& image) {
        Shown shown;
        image.fill(QColor(0x2a, 0x5c, 0xa8));
        QPainter p(&image);
        const QFont font = Font("Nimbus Sans", 11);
        p.fillRect(20, 16, 32, 32, QColor(0xe8, 0xe8, 0xe8));
        Text(p, font, Qt::white, 12, 64, "Wastebasket", shown);
        p.fillRect(140, 80, 340, 200, QColor(0xd4, 0xd0, 0xc8));
        p.fillRect(140, 80, 340, 20, QColor(0x0a, 0x24, 0x6a));
        Text(p, Font("Nimbus Sans", 11, true), Qt::white, 148, 94, "Export Settings", shown);
        Text(p, font, Qt::black, 156, 124, "Embed fonts in the document", shown);
        // The line is grey for 20 frames, then black, but its text counts as whole from frame 0.
        // To be found in time it has to be read while it is still grey.
        const bool enabled = f >= 20;
        Text(p, font, enabled ? Qt::black : QColor(0x9a, 0x98, 0x94), 156, 146, "Compress images losslessly", shown);
        Text(p, font, Qt::black, 156, 168, "Paper size: Letter", shown);
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawRect(300, 240, 76, 24);
        p.drawRect(390, 240, 76, 24);
        Text(p, font, Qt::black, 316, 256, "Proceed", shown);
        Text(p, font, Qt::black, 406, 256, "Dismiss", shown);
        return shown;
    };
    k.absent = {"Wastebaskets", "Embedd", "Compres", "losslesly", "Proceeds", "Dismis", "Recycle", "Cancel", "Papers", "Ledger"};
    return k;
}

// The title goes into the section's name and into the kind's name, while the screens stay the
// same. Two calls with different titles therefore differ in their results only through the title.
Kind Chinese(const std::string& title) {
    Kind k{"chinese ui (" + title + ")", title, 640, 360, 36, 100, {}, {}};
    k.draw = [](int f, QImage& image) {
        Shown shown;
        image.fill(QColor(0xf4, 0xf5, 0xf7));
        QPainter p(&image);
        const QFont font = Font("Noto Sans CJK SC", 16);
        Text(p, Font("Noto Sans CJK SC", 20, true), QColor(0x22, 0x22, 0x22), 24, 40, "偏好设置", shown);
        Text(p, font, QColor(0x22, 0x22, 0x22), 24, 84, "语言 简体中文", shown);
        // The lines arrive in stages, at frames 6, 12 and 18, so each has a moment of its own to
        // be found: the one of frame 12 must be hit in frame 12 or 13 to count as found within one
        // frame.
        if (f >= 6) Text(p, font, QColor(0x22, 0x22, 0x22), 24, 120, "日期 2025年3月14日", shown);
        if (f >= 12) Text(p, font, QColor(0x22, 0x22, 0x22), 24, 156, "打开终端窗口", shown);
        if (f >= 18) Text(p, font, QColor(0x22, 0x22, 0x22), 24, 192, "Theme: Dusk", shown);
        if (f >= 18) Text(p, font, QColor(0x22, 0x22, 0x22), 24, 228, "插件模块 Check for updates", shown);
        p.fillRect(420, 300, 80, 32, QColor(0x1e, 0x6f, 0xd9));
        Text(p, font, Qt::white, 444, 322, "确定", shown);
        p.fillRect(520, 300, 80, 32, QColor(0xdd, 0xdd, 0xdd));
        Text(p, font, QColor(0x22, 0x22, 0x22), 544, 322, "取消", shown);
        return shown;
    };
    k.absent = {"樟块", "语音", "确认", "终端机", "Dust", "Theme Dark", "updater", "简体中文版", "2025年3月15日", "取钱"};
    return k;
}

// The gradient runs from corner to corner, so each line of text stands on a background that
// changes under it.
Kind Slides() {
    Kind k{"slides 40px", "orchard review", 800, 450, 45, 200, {}, {}};
    const std::vector<std::pair<std::string, std::vector<std::string>>> slides = {
        {"Orchard Logistics", {"Crates leave at dawn", "Cold store holds ninety tonnes"}},
        {"Quarterly Harvest", {"Pears up eleven percent", "Quince yield steady"}},
        {"Next Season", {"Replant the eastern terraces", "Hire two pickers"}},
    };
    k.draw = [slides](int f, QImage& image) {
        Shown shown;
        QPainter p(&image);
        QLinearGradient g(0, 0, 800, 450);
        g.setColorAt(0, QColor(0x3b, 0x1f, 0x5c));
        g.setColorAt(1, QColor(0xd8, 0x6a, 0x3a));
        p.fillRect(image.rect(), g);
        // Each slide stands for 15 frames, which is 3 s at 200 ms: frames 0 to 14, 15 to 29 and 30
        // to 44. The minimum keeps the index on the last slide should there be more frames.
        const auto& [heading, body] = slides[size_t(std::min(f / 15, 2))];
        Text(p, Font("URW Gothic", 40, true), Qt::white, 48, 96, heading, shown);
        for (size_t i = 0; i < body.size(); ++i) Text(p, Font("URW Gothic", 24), QColor(0xf8, 0xf0, 0xe0), 64, 180 + int(i) * 48, body[i], shown);
        return shown;
    };
    k.absent = {"Logistic", "Harvests", "Quarterly Harvest report", "tonne", "Replanted", "pickers two", "Orchid", "Pear", "dusk", "eastern terrace"};
    return k;
}

// Frames are a whole second apart here, so "within a second" covers the same two frames as "1
// frame".
Kind Desktop() {
    Kind k{"desktop 1920x1080", "desk", 1920, 1080, 30, 1000, {}, {}};
    k.draw = [](int f, QImage& image) {
        Shown shown;
        image.fill(QColor(0x4a, 0x55, 0x60));
        QPainter p(&image);
        p.fillRect(0, 0, 1920, 28, QColor(0x1c, 0x1c, 0x1c));
        const QFont font = Font("Nimbus Sans", 13);
        Text(p, font, QColor(0xee, 0xee, 0xee), 12, 19, "Overview", shown);
        char clock[32];
        // Runs from "Tue 10:42:00" to "Tue 10:42:29". The line differs in every frame and so is
        // never one of the lines to find, but "Tue" stays and is a word to find, and the digits
        // still enter the vocabulary.
        std::snprintf(clock, sizeof clock, "Tue 10:%02d:%02d", 42 + f / 60, f % 60);
        Text(p, font, QColor(0xee, 0xee, 0xee), 900, 19, clock, shown);
        p.fillRect(700, 400, 520, 180, Qt::white);
        p.fillRect(700, 400, 520, 26, QColor(0xe6, 0xe6, 0xe6));
        Text(p, font, QColor(0x30, 0x30, 0x30), 712, 418, "Notes", shown);
        Text(p, font, QColor(0x20, 0x20, 0x20), 716, 456, "Water the ferns on Friday", shown);
        if (f >= 10) Text(p, font, QColor(0x20, 0x20, 0x20), 716, 480, "Order seed potatoes", shown);
        return shown;
    };
    k.absent = {"Overviews", "Activities", "Wednesday", "fern", "Fridays", "potato", "Orders", "Notes app", "Water ferns", "Monday"};
    return k;
}

// The runs of letters, digits and ideographs of a line; `each`: every
// character beyond ASCII a run of its own (as reading splits them).
std::vector<std::string> RunsOf(const std::string& line, bool each = false) {
    std::vector<std::string> out;
    std::string word;
    // Goes one step past the end, where a space stands in for the next byte, so that the last word
    // is closed by the same code as the others.
    for (size_t i = 0; i <= line.size(); ++i) {
        // Taken as unsigned: a negative char would be outside what `isalnum` accepts and would
        // fail the tests against 0x80.
        const auto c = i < line.size() ? uint8_t(line[i]) : uint8_t(' ');
        // In UTF-8 a byte from 0xC0 up begins a character and 0x80 to 0xBF continue it. An ASCII
        // word before it is closed first, then a beginning byte closes the character before.
        // "2025年3月" gives "2025", "年", "3", "月".
        if (each && c >= 0x80) {
            if (!word.empty() && uint8_t(word.back()) < 0x80) out.push_back(word);
            if (!word.empty() && uint8_t(word.back()) < 0x80) word.clear();
            if (c >= 0xC0 && !word.empty()) out.push_back(word), word.clear();
            word += char(c);
            continue;
        }
        // Back to ASCII after an ideograph: the ideograph is closed before the new byte is looked
        // at.
        if (each && !word.empty() && uint8_t(word.back()) >= 0x80) out.push_back(word), word.clear();
        // Without `each`, bytes beyond ASCII join letters and digits, so "2025年3月14日" stays one
        // run. An underscore parts words: "harvest_apple" gives "harvest" and "apple".
        if (std::isalnum(c) || c >= 0x80) {
            word += char(c);
            continue;
        }
        if (!word.empty()) out.push_back(word);
        word.clear();
    }
    return out;
}

// The words of a line looked for: runs of three bytes or more (shorter ones,
// "-j2", "o", are not what anyone looks up).
std::vector<std::string> WordsOf(const std::string& line) {
    // The length is in bytes, so a single Chinese character, three bytes in UTF-8, is long enough,
    // while "up" is not.
    std::vector<std::string> out;
    for (std::string& w : RunsOf(line))
        if (w.size() >= 3) out.push_back(std::move(w));
    return out;
}

// Plain counts for one kind; main turns them into percentages.
struct Result {
    std::string name;
    int words = 0, found = 0, inFrame = 0, inSecond = 0;
    int absent = 0, falseHits = 0;
    int lines = 0, linesFound = 0;
    int indexLines = 0, junk = 0;
    double speed = 0;
};

// Copies four bytes a pixel, so the image must have a 32-bit format, as Measure's has. Going row
// by row lets the two sides lay out their rows differently.
Bitmap ToBitmap(const QImage& image) {
    Bitmap b(image.width(), image.height());
    for (int y = 0; y < b.height; ++y) std::memcpy(b.row(y), image.constScanLine(y), size_t(b.width) * 4);
    return b;
}

// Adds up the time of all threads of the process; only the difference of two readings means
// anything.
double CpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Draws the kind and writes its recording, indexes that file, works out from the drawn lines when
// each word and line became whole, and then searches the index for them. `frames` holds the lines
// of frame f at index f, the same number the hits are compared with.
Result Measure(const Kind& k, const std::string& folder) {
    std::vector<Shown> frames;
    {
        SectionSpec spec;
        spec.name = k.title;
        spec.frameInterval = k.intervalMs;
        spec.settings.ImageCoding = 2;
        SectionWriter writer(spec, k.width, k.height);
        // One image serves all frames, so every `draw` has to paint the whole of it first or the
        // frame before would show through.
        QImage image(k.width, k.height, QImage::Format_RGB32);
        for (int f = 0; f < k.frames; ++f) {
            frames.push_back(k.draw(f, image));
            writer.addFrame(ToBitmap(image), 4, 4);
        }
        std::vector<SectionWriter> sections;
        sections.push_back(std::move(writer));
        const std::vector<uint8_t> bytes = BuildRecordingFile({}, sections, true);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before it is opened below.
        std::ofstream(folder + "/" + k.name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Result r;
    r.name = k.name;
    auto recording = Recording::Open(folder + "/" + k.name);
    words::IndexOptions o;
    o.folder = folder + "/index-" + std::to_string(std::hash<std::string>()(k.name));
    o.threads = 1;
    o.warn = [](const std::string& w) { std::fprintf(stderr, "%s\n", w.c_str()); };
    // The processor time of the whole process (decoding, reading, any thread
    // Tesseract starts), not the wall clock: the machine is shared.
    const double start = CpuSeconds();
    const words::Index index = words::IndexFor(*recording, o).index;
    const double spent = CpuSeconds() - start;
    // For example, 9 s of recording indexed in 3 s of processor time gives 3.
    r.speed = double(k.frames) * k.intervalMs / 1000.0 / spent;

    // When each word and line became whole.
    std::map<std::string, int> firstWord, firstLine;
    std::set<std::string> vocabulary;
    // Stops where two more frames still follow: with 90 frames the last start is 87. What first
    // appears in the last two frames is not counted.
    for (int f = 0; f + 3 <= int(frames.size()); ++f)
        for (const std::string& line : frames[size_t(f)]) {
            // Frame f is known to show `what`, which was taken from it, so only the two frames
            // after it are checked.
            auto stays = [&](const std::string& what, auto wordsOfFrame) {
                for (int d = 1; d < 3; ++d)
                    if (!wordsOfFrame(frames[size_t(f + d)], what)) return false;
                return true;
            };
            const bool lineStays = stays(line, [](const Shown& s, const std::string& l) { return std::find(s.begin(), s.end(), l) != s.end(); });
            // The first time counts: a line that goes and comes back keeps its earlier frame.
            if (lineStays && !firstLine.count(line)) firstLine[line] = f;
            for (const std::string& w : WordsOf(line)) {
                // A word may be on another line in the next frame, but it must be there as a whole
                // word. "oneline" is whole at frame 17; "onelin" stands for frame 16 alone and
                // drops out.
                const bool wordStays = stays(w, [](const Shown& s, const std::string& word) {
                    for (const std::string& l : s)
                        for (const std::string& x : WordsOf(l))
                            if (x == word) return true;
                    return false;
                });
                if (wordStays && !firstWord.count(w)) firstWord[w] = f;
            }
        }
    // Takes in every frame, not only what stayed, so that a half-typed word or a passing clock
    // time in the index is not called junk. The pieces of the index are split and keyed in the
    // same way below.
    for (const Shown& s : frames)
        for (const std::string& line : s)
            for (const std::string& w : RunsOf(line, true)) vocabulary.insert(words::MatchKey(w));

    const std::vector<words::TextLine> lines = words::Lines(index);
    std::vector<std::string> missed;
    for (const auto& [w, f] : firstWord) {
        ++r.words;
        bool any = false, frame = false, second = false;
        // A hit in any frame makes the word found, but the two timed counts ignore hits before f.
        // At 100 ms a second reaches to frame f + 10, at 200 ms to f + 5.
        for (const words::Hit& h : words::Search(index, lines, w)) {
            any = true;
            frame = frame || (h.frame >= f && h.frame <= f + 1);
            second = second || (h.frame >= f && (h.frame - f) * k.intervalMs <= 1000);
        }
        r.found += any;
        r.inFrame += frame;
        r.inSecond += second;
        if (!any) missed.push_back(w);
    }
    for (const std::string& a : k.absent) {
        ++r.absent;
        r.falseHits += !words::Search(index, lines, a).empty();
    }
    std::vector<std::string> lost;
    for (const auto& [line, f] : firstLine) {
        ++r.lines;
        // Where the line was found does not matter here, only that it was.
        const bool found = !words::Search(index, lines, line).empty();
        r.linesFound += found;
        if (!found) lost.push_back(line);
    }
    std::vector<std::string> junk;
    for (const words::TextLine& l : lines) {
        // Lines from other sources are left out, as the drawn vocabulary says nothing about them.
        if (l.source != words::Source::Screen) continue;
        ++r.indexLines;
        int known = 0, all = 0;
        for (const std::string& piece : RunsOf(l.text, true)) {
            const std::string key = words::MatchKey(piece);
            if (key.empty()) continue;
            ++all;
            known += vocabulary.count(key) > 0;
        }
        // Junk is a line with fewer than half its pieces known, or with none to judge by. Two
        // known of five is junk (4 < 5); two of four is not.
        if (2 * known < all || all == 0) {
            ++r.junk;
            junk.push_back(l.text);
        }
    }
    // Being set is enough, whatever the value.
    if (std::getenv("CAPSULE_SCREENS_VERBOSE")) {
        std::fprintf(stderr, "%s: missed:", k.name.c_str());
        for (const std::string& m : missed) std::fprintf(stderr, " %s", m.c_str());
        std::fprintf(stderr, "\n  lines not found:");
        for (const std::string& l : lost) std::fprintf(stderr, " [%s]", l.c_str());
        std::fprintf(stderr, "\n  index lines:");
        for (const words::TextLine& l : lines)
            if (l.source == words::Source::Screen) std::fprintf(stderr, " [%s]", l.text.c_str());
        // With this set as well, lists each indexed word that contains the given text, with its
        // frames and its place on the screen.
        if (const char* about = std::getenv("CAPSULE_SCREENS_WORD"))
            for (const words::Word& w : index.words)
                if (w.text.find(about) != std::string::npos)
                    std::fprintf(stderr, "\n  %s frames %d-%d at %d,%d %dx%d%s", w.text.c_str(), w.first, w.end, w.box.x,
                                 w.box.y, w.box.w, w.box.h, w.moved ? " moved" : "");
        std::fprintf(stderr, "\n  junk:");
        for (const std::string& j : junk) std::fprintf(stderr, " [%s]", j.c_str());
        std::fprintf(stderr, "\n");
    }
    return r;
}

// Nothing to count gives 100 rather than a division by zero.
double Percent(int part, int whole) { return whole ? 100.0 * part / whole : 100.0; }

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Has to exist before a kind is drawn, since fonts and text need it. The platform is set
    // before it because it is chosen as this object is made.
    QGuiApplication app(argc, argv);
    std::string keep;
    // Stops before the last argument, so a `--keep` with no folder after it is ignored. If it is
    // given twice, the later one holds.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--keep") keep = argv[i + 1];
    std::string folder = keep;
    if (folder.empty()) {
        // `mkdtemp` replaces the X's in place, so `folder` then holds the real name.
        folder = std::filesystem::temp_directory_path().string() + "/capsule-bench-screens-XXXXXX";
        if (!::mkdtemp(folder.data())) return 73;
    }
    std::filesystem::create_directories(folder);
    // This is the order of the rows in the table.
    const std::vector<Kind> kinds = {Terminal(), Editor(), Dialog(), Chinese("偏好设置"), Chinese("Preferences"), Slides(), Desktop()};
    std::printf("%-28s %6s %7s %7s %6s %6s %6s %6s\n", "kind", "words", "found", "1 frame", "1 s", "false", "lines", "junk");
    std::printf("%-28s %6s %7s %7s %6s %6s %6s %6s %7s\n", "", "", "%", "%", "%", "/100", "%", "%", "x real");
    // CAPSULE_SCREENS_ONLY=WORD: only the kinds whose name holds it.
    const char* only = std::getenv("CAPSULE_SCREENS_ONLY");
    for (const Kind& k : kinds) {
        // A plain, case-sensitive search within the name: "chinese" picks both settings windows.
        if (only && k.name.find(only) == std::string::npos) continue;
        const Result r = Measure(k, folder);
        std::printf("%-28s %6d %7.0f %7.0f %6.0f %6.0f %6.0f %6.0f %7.1f\n", r.name.c_str(), r.words, Percent(r.found, r.words),
                    Percent(r.inFrame, r.words), Percent(r.inSecond, r.words), Percent(r.falseHits, r.absent),
                    Percent(r.linesFound, r.lines), Percent(r.junk, r.indexLines), r.speed);
        // Shows each row as soon as its kind is done, even when the output goes to a file or a
        // pipe.
        std::fflush(stdout);
    }
    // Only the scratch folder made here is removed; a folder given with `--keep` stays, indexes
    // included.
    if (keep.empty()) std::filesystem::remove_all(folder);
    return 0;
}
