#include "words/Search.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace capsule::words {

char32_t NextPoint(std::string_view s, size_t& i) {
    const auto c = uint8_t(s[i]);
    const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (n == 1 || i + size_t(n) > s.size()) {
        ++i;
        return c;
    }
    char32_t cp = c & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) cp = cp << 6 | (uint8_t(s[i + size_t(k)]) & 0x3F);
    i += size_t(n);
    return cp;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

namespace {

struct Token {
    std::u32string text;
    size_t word = 0;  // in the line's words
};

bool IsIdeograph(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF);
}

// A capital I as matched: it stands for a lowercase i (case does not count)
// and for l, 1 and |, which reading takes it for; a lowercase i stands for
// neither, so "complier" does not find "compiler". A code point of the
// private use area, which no reading gives.
constexpr char32_t kCapitalI = 0xE049;

// What a character counts as when matching; 0 for a separator.
char32_t Fold(char32_t c) {
    if (c == 'I') return kCapitalI;
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    if (c == '0') return 'o';
    if ((c >= 'a' && c <= 'z') || (c >= '1' && c <= '9') || c == '|') return c;
    if (c >= 0xC0 && c < 0x250 && c != 0xD7 && c != 0xF7) return c;  // accented Latin
    if (IsIdeograph(c)) return c;
    return 0;
}

// The strokes reading confuses with one another.
bool IsStroke(char32_t c) { return c == 'l' || c == '1' || c == '|' || c == kCapitalI; }

// Whether a folded character of the query matches one read.
bool Same(char32_t wanted, char32_t read) {
    if (wanted == read) return true;
    if (IsStroke(wanted) && IsStroke(read)) return true;
    return (wanted == 'i' && read == kCapitalI) || (wanted == kCapitalI && read == 'i');
}

// The tokens of a text, each tagged with `word`.
void Tokenize(std::string_view text, size_t word, std::vector<Token>& out) {
    std::u32string current;
    auto flush = [&] {
        if (!current.empty()) out.push_back({std::move(current), word});
        current.clear();
    };
    for (size_t i = 0; i < text.size();) {
        const char32_t c = Fold(NextPoint(text, i));
        if (c == 0) {
            flush();
        } else if (IsIdeograph(c)) {
            flush();
            current += c;
            flush();
        } else {
            current += c;
        }
    }
    flush();
}

// How well a word stands on a line whose tallest word is `band` and whose
// words so far span `line`: 0 when it does not. A row is what overlaps
// vertically by half the shorter height (so that "you", all x-height, sits on
// the line of "Help"); the tallest word is the row's measure, so a line does
// not creep up or down word by word. Gaps as wide as a table's columns (a
// listing's owner, size and date) stay in the row; wider ones are another
// window's or panel's.
int Beside(const Box& band, const Box& line, const Box& w) {
    const int top = std::max(band.y, w.y), bottom = std::min(band.bottom(), w.bottom());
    const int shorter = std::min(band.h, w.h);
    if (shorter <= 0 || 2 * (bottom - top) < shorter) return 0;
    const int gap = std::max(w.x - line.right(), line.x - w.right());
    if (gap > 8 * std::max(band.h, w.h)) return 0;
    return 1 + bottom - top;
}

Box Union(const Box& a, const Box& b) {
    if (a.w <= 0 || a.h <= 0) return b;
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return Box{x0, y0, std::max(a.right(), b.right()) - x0, std::max(a.bottom(), b.bottom()) - y0};
}

// Words and lines in the order they are read: by section, the recording's
// own texts first, then by the time they appeared, top to bottom and left to
// right.
template <typename T>
auto ReadingOrder(const T& t) {
    return std::make_tuple(t.section, t.source == Source::Screen, t.first, t.box.y, t.box.x);
}

}  // namespace

std::string MatchKey(const std::string& text) {
    std::vector<Token> tokens;
    Tokenize(text, 0, tokens);
    std::string key;
    for (const Token& t : tokens)
        for (const char32_t c : t.text) AppendUtf8(key, IsStroke(c) ? U'l' : c);
    return key;
}

std::string ClockTime(int64_t ms) {
    const int64_t tenths = std::max<int64_t>(ms, 0) / 100;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

std::vector<TextLine> Lines(const Index& index) {
    std::vector<size_t> order(index.words.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Words that appear together are taken left to right, so that a line
    // grows from its start and a far column joins the line it is beside.
    auto placing = [&](size_t i) {
        const Word& w = index.words[i];
        return std::make_tuple(w.section, w.source == Source::Screen, w.first, w.box.x, w.box.y);
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return placing(a) < placing(b); });
    struct Open {
        size_t line;
        Box band;  // its tallest word's
        bool moved;  // a word of it scrolled
    };
    std::vector<TextLine> lines;
    std::vector<Open> open;  // the screen lines of the section that may still take a word
    for (const size_t i : order) {
        const Word& w = index.words[i];
        if (!open.empty() && lines[open.front().line].section != w.section) open.clear();
        Open* into = nullptr;
        if (w.source == Source::Screen) {
            // A line takes a word beside it that appears while the line is seen.
            std::erase_if(open, [&](const Open& o) { return lines[o.line].end >= 0 && lines[o.line].end <= w.first; });
            // The line it overlaps most, when two rows are close.
            int best = 0;
            for (Open& o : open) {
                const TextLine& l = lines[o.line];
                const int fit = Beside(o.band, l.box, w.box);
                // Scrolled words stand where they were last seen: lines that
                // scrolled past the same place are told apart by when they left.
                if ((w.moved || o.moved) && w.end != l.end) continue;
                if (fit > best && (w.end < 0 || w.end > l.first)) {
                    best = fit;
                    into = &o;
                }
            }
        }
        if (!into) {
            TextLine line;
            line.section = w.section;
            line.source = w.source;
            line.first = w.first;
            line.end = w.end;
            line.box = w.box;
            line.text = w.text;
            line.words.push_back(i);
            lines.push_back(std::move(line));
            if (w.source == Source::Screen) open.push_back({lines.size() - 1, w.box, w.moved});
            continue;
        }
        TextLine& line = lines[into->line];
        line.words.push_back(i);
        line.box = Union(line.box, w.box);
        if (w.box.h > into->band.h) into->band = w.box;
        into->moved = into->moved || w.moved;
        if (w.end >= 0 && (line.end < 0 || w.end < line.end)) line.end = w.end;
    }
    for (TextLine& line : lines) {
        if (line.source != Source::Screen) continue;
        std::sort(line.words.begin(), line.words.end(),
                  [&](size_t a, size_t b) { return index.words[a].box.x < index.words[b].box.x; });
        line.text.clear();
        for (const size_t i : line.words) {
            const Word& w = index.words[i];
            if (!line.text.empty()) line.text += ' ';
            line.text += w.text;
            line.first = std::max(line.first, w.first);
        }
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TextLine& a, const TextLine& b) { return ReadingOrder(a) < ReadingOrder(b); });
    return lines;
}

bool HasWords(std::string_view query) {
    std::vector<Token> tokens;
    Tokenize(query, 0, tokens);
    return !tokens.empty();
}

std::vector<Hit> Search(const Index& index, std::string_view query) { return Search(index, Lines(index), query); }

std::vector<Hit> Search(const Index& index, const std::vector<TextLine>& lines, std::string_view query) {
    std::vector<Token> wanted;
    Tokenize(query, 0, wanted);
    std::u32string q;
    for (const Token& t : wanted) q += t.text;
    std::vector<Hit> hits;
    if (q.empty()) return hits;
    std::vector<Token> tokens;
    std::u32string joined;
    std::vector<size_t> starts;
    for (const TextLine& line : lines) {
        tokens.clear();
        for (size_t k = 0; k < line.words.size(); ++k) Tokenize(index.words[line.words[k]].text, k, tokens);
        joined.clear();
        starts.clear();
        for (const Token& t : tokens) {
            starts.push_back(joined.size());
            joined += t.text;
        }
        for (size_t s = 0; s < tokens.size(); ++s) {
            if (joined.size() - starts[s] < q.size() ||
                !std::equal(q.begin(), q.end(), joined.begin() + std::ptrdiff_t(starts[s]), Same))
                continue;
            const size_t endAt = starts[s] + q.size();
            const auto last = std::lower_bound(starts.begin(), starts.end(), endAt);
            if (endAt != joined.size() && (last == starts.end() || *last != endAt)) continue;  // ends inside a token
            const size_t lastToken = size_t(last - starts.begin()) - 1;
            Hit hit;
            hit.section = line.section;
            hit.source = line.source;
            hit.line = line.text;
            hit.frame = 0;
            for (size_t t = s; t <= lastToken; ++t) {
                const Word& w = index.words[line.words[tokens[t].word]];
                hit.frame = std::max(hit.frame, w.first);
                if (w.source == Source::Screen) hit.box = Union(hit.box, w.box);
            }
            hit.ms = index.timeOf(hit.section, hit.frame);
            hits.push_back(std::move(hit));
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.ms < b.ms; });
    return hits;
}

}  // namespace capsule::words
