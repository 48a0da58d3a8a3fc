#include "words/Ocr.h"

#include "payload/Errors.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace capsule::words {

namespace {

// Screen text is small (an x-height of 5 to 8 pixels); Tesseract reads it
// best at twice that or more.

// The grounds text stands on are measured in tiles of this many pixels, wider
// than a stroke of the largest text. Differences from the ground under
// kFaintest are no text at all, only noise stretched.
constexpr int kTile = 48;
constexpr int kFaintest = 48;
// A difference this large is full ink whatever else the tile holds.
constexpr int kFullInk = 64;
// Text that differs from its ground by less is faint (greyed), and grounds
// that differ by more are two.
constexpr int kStrongInk = 100;
constexpr int kOtherGround = 40;
constexpr int kSameGround = 12;
// A pixel lies in an area of a shade when four in five of the pixels this
// far about it are of that shade (strokes of text are thinner).
constexpr int kAreaReach = 2;
// Words already read are wiped this far about their boxes before a part is
// read again.
constexpr int kWipeMargin = 2;

// Ink for telling ideographs from letters differs from the ground by more
// than this; a row of text lower than kLeastIdeograph pixels is not looked
// at, and one in kIdeographShare of the columns through a row crossing four
// strokes or more makes it a row that may hold ideographs (letters seldom
// cross so many; rows of letters measure 0 to 2 %, of small ideographs 5 to
// 25 %).
constexpr int kIdeographInk = 64;
constexpr int kLeastIdeograph = 8;
constexpr int kIdeographShare = 25;
// Rows of text this tall (a slide's) are read as they are, smaller ones
// enlarged twice (three or four times reads worse: 100 % -> 97 % and 88 % of
// a 14 px terminal's words).
// A taller run of rows is a panel on another ground, not text.
constexpr int kTallText = 28, kTallestText = 80;

// A short word needs more confidence than a long one: the junk that edges,
// icons and cut glyphs give is short. Measured on drawn screens whose words
// are known, words of three letters or more read wrong are seldom unsure
// (1 of 40 under 60) while right ones can be (4 of 216, one of them at 18:
// a word with a caret beside it), so long words keep almost everything.
constexpr float kShortConfidence = 60, kLongConfidence = 15;

// UTF-8 code points of a text (malformed bytes are passed over).
std::vector<char32_t> CodePoints(const std::string& s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = uint8_t(s[i]);
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + size_t(n) > s.size()) {
            ++i;
            continue;
        }
        char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k) cp = cp << 6 | (uint8_t(s[i + size_t(k)]) & 0x3F);
        out.push_back(cp);
        i += size_t(n);
    }
    return out;
}

bool IsIdeograph(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }

// Whether a reading in English alone can stand: it found words, and read
// them with confidence (text in another script reads as junk, unsure).
constexpr float kSureEnough = 80;
bool ReadWell(const std::vector<Word>& words) {
    double sum = 0, weight = 0;
    for (const Word& w : words) {
        sum += double(w.confidence) * double(w.text.size());
        weight += double(w.text.size());
    }
    return weight > 0 && sum / weight >= kSureEnough;
}

bool Overlap(const Box& a, const Box& b) {
    return std::max(a.x, b.x) < std::min(a.right(), b.right()) && std::max(a.y, b.y) < std::min(a.bottom(), b.bottom());
}

// Letters, digits and ideographs: what makes a word worth keeping.
int WordCharacters(const std::string& text) {
    int n = 0;
    for (const char32_t c : CodePoints(text))
        if ((c < 0x80 && std::isalnum(int(c))) || IsIdeograph(c) || (c >= 0xC0 && c < 0x250)) ++n;
    return n;
}

}  // namespace

bool HasIdeographs(const std::string& utf8) {
    const auto points = CodePoints(utf8);
    return std::any_of(points.begin(), points.end(), IsIdeograph);
}

namespace {

std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
        const size_t at = text.find(by, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::unique_ptr<tesseract::TessBaseAPI> StartReader(const std::string& languages) {
    // Looked for before Tesseract is asked: it would print its own lines
    // about a missing language, or go on quietly without it.
    CheckLanguages(languages);
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const std::string folder = LanguageDataFolder();
    if (api->Init(folder.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        throw Error(ErrorKind::Usage, "the text recognition data for \"" + languages + "\" in " + folder +
                                          " cannot be loaded");
    std::vector<std::string> loaded;
    api->GetLoadedLanguagesAsVector(&loaded);
    for (const std::string& language : Split(languages, '+'))
        if (std::find(loaded.begin(), loaded.end(), language) == loaded.end())
            throw Error(ErrorKind::Usage, "the text recognition data for \"" + language + "\" in " + folder +
                                              " cannot be loaded");
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetVariable("debug_file", "/dev/null");
    return api;
}

}  // namespace

std::string LanguageDataFolder() {
    // As Tesseract takes it: $TESSDATA_PREFIX is the folder itself, and is
    // passed over when there is no such folder.
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    if (prefix && IsFolder(prefix)) return prefix;
    const std::vector<std::string> folders = Split(CAPSULE_TESSDATA_FOLDERS, ':');
    for (const std::string& folder : folders)
        if (IsFolder(folder)) return folder;
    return folders.front();
}

void CheckLanguages(const std::string& languages) {
    const std::string folder = LanguageDataFolder();
    for (const std::string& language : Split(languages, '+')) {
        if (language.empty() || language.find_first_of("/.") != std::string::npos)
            throw Error(ErrorKind::Usage, "\"" + languages + "\" is not a list of languages joined by +");
        struct stat st {};
        const std::string data = folder + "/" + language + ".traineddata";
        if (::stat(data.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(data.c_str(), R_OK) == 0) continue;
        std::string package = "tesseract-ocr-" + language;
        std::replace(package.begin(), package.end(), '_', '-');
        throw Error(ErrorKind::Usage, "the text recognition data for the language \"" + language +
                                          "\" is not installed in " + folder + " (on Debian the package " + package +
                                          " brings it)");
    }
}

OcrReader::OcrReader(const std::string& languages) : languages_(languages) {
    // Each reader is one thread of ours, and there are as many readers as
    // cores: Tesseract's own threads on top only fight them for the cores.
    // Its parallel parts ask for four threads whatever we set, so none is
    // let be parallel at all; sizing them by the idle cores instead asked the
    // kernel at every one (a quarter of the time indexing the demo went to
    // that and to the threads' spinning).
    omp_set_max_active_levels(0);
    // Leptonica's complaints about a region it cannot use are its own
    // business, not the user's.
    setMsgSeverity(L_SEVERITY_NONE);
    // With more languages than English, English is read first: reading in
    // every language costs twice as much, and most screens read well in
    // English alone. What does not is read again in all of them.
    const bool more = languages.rfind("eng+", 0) == 0;
    api_ = StartReader(more ? "eng" : languages);
}

OcrReader::~OcrReader() {
    if (api_) api_->End();
    if (all_) all_->End();
}

std::vector<Word> OcrReader::read(const Bitmap& picture, Box area) {
    const int32_t x0 = std::clamp(area.x, 0, picture.width), y0 = std::clamp(area.y, 0, picture.height);
    const int32_t x1 = std::clamp(area.right(), x0, picture.width), y1 = std::clamp(area.bottom(), y0, picture.height);
    const int w = x1 - x0, h = y1 - y0;
    if (w < 4 || h < 4) return {};
    luma_.resize(size_t(w) * size_t(h));
    int64_t sum = 0;
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = picture.row(y0 + y) + x0;
        for (int x = 0; x < w; ++x) {
            const uint32_t p = row[x];
            const int luma = int(((p >> 16) & 0xFF) * 299 + ((p >> 8) & 0xFF) * 587 + (p & 0xFF) * 114) / 1000;
            luma_[size_t(y) * size_t(w) + size_t(x)] = uint8_t(luma);
            sum += luma;
        }
    }
    // Text as tall as a slide's is read as it is; screen text is enlarged.
    const bool grounds = Grounds(w, h);
    std::vector<int> heights;
    for (const auto& [top, bottom] : TextRows(w, h, false)) {
        // A filled box (a button, a panel) is no measure of text: text
        // covers less than half of the columns it crosses.
        int64_t inked = 0, columns = 0;
        for (int x = 0; x < w; ++x) {
            int n = 0;
            for (int y = top; y < bottom; ++y) n += ink_[size_t(y) * size_t(w) + size_t(x)];
            inked += n;
            columns += n > 0;
        }
        if (2 * inked < columns * (bottom - top)) heights.push_back(bottom - top);
    }
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
    const int median = heights.empty() ? 0 : heights[heights.size() / 2];
    scale_ = median >= kTallText && median <= kTallestText ? 1 : 2;
    const int W = w * scale_, H = h * scale_;
    ideographRows_.clear();
    if (languages_.rfind("eng+", 0) == 0)
        for (const auto& [top, bottom] : IdeographRows(TextRows(w, h, true), w))
            ideographRows_.emplace_back(y0 + top, y0 + bottom);
    part_ = Box{x0, y0, w, h};
    // First as a whole: grey, dark text on a light ground (light text on a
    // dark one is inverted).
    const bool invert = sum < int64_t(w) * h * 128;
    small_.resize(luma_.size());
    for (size_t i = 0; i < luma_.size(); ++i) small_[i] = uint8_t(invert ? 255 - luma_[i] : luma_[i]);
    Enlarge(w, h);
    read_.clear();
    std::vector<Word> words = readGray(W, H, x0, y0);
    if (!grounds) return words;

    // A part with grounds of its own (a white label on a blue desktop beside
    // a grey dialog, a dark panel's title) or faint text (a greyed label) is
    // read again with each pixel measured against the ground about it, as
    // dark ink on white; what that finds where nothing was read is added.
    const int tilesX = (w + kTile - 1) / kTile, tilesY = (h + kTile - 1) / kTile;
    for (int y = 0; y < h; ++y) {
        const int ty = y / kTile;
        for (int x = 0; x < w; ++x) {
            const int l = luma_[size_t(y) * size_t(w) + size_t(x)];
            const int tx = x / kTile;
            // Measured against its tile's ground, unless it lies in an area
            // of the shade of a ground about it: then it is the edge of that
            // ground. A stroke of that shade is thin, and stays ink (white
            // text on a blue button in a white window).
            int ink = std::abs(l - int(ground_[size_t(ty) * size_t(tilesX) + size_t(tx)]));
            for (int ny = std::max(ty - 1, 0); ny <= std::min(ty + 1, tilesY - 1) && ink > 0; ++ny)
                for (int nx = std::max(tx - 1, 0); nx <= std::min(tx + 1, tilesX - 1) && ink > 0; ++nx) {
                    const int other = ground_[size_t(ny) * size_t(tilesX) + size_t(nx)];
                    if (std::abs(l - other) <= kSameGround && Area(w, h, x, y, other)) ink = 0;
                }
            const uint8_t v = uint8_t(255 - std::min(255, ink * 255 / reach_[size_t(ty) * size_t(tilesX) + size_t(tx)]));
            small_[size_t(y) * size_t(w) + size_t(x)] = v;
        }
    }
    // What the first reading found stays as it was read; only the rest is
    // read again, so its words are wiped to ground first (a part of windows
    // read well costs little the second time).
    bool rest = false;
    for (const Box& box : read_) {
        const int left0 = std::max(0, box.x - x0 - kWipeMargin), right0 = std::min(w, box.right() - x0 + kWipeMargin);
        const int top0 = std::max(0, box.y - y0 - kWipeMargin), bottom0 = std::min(h, box.bottom() - y0 + kWipeMargin);
        if (right0 <= left0) continue;
        for (int y = top0; y < bottom0; ++y)
            std::fill(small_.begin() + std::ptrdiff_t(size_t(y) * size_t(w) + size_t(left0)),
                      small_.begin() + std::ptrdiff_t(size_t(y) * size_t(w) + size_t(right0)), uint8_t(255));
    }
    for (const uint8_t v : small_) rest = rest || v < 255 - kFaintest;
    if (!rest) return words;
    Enlarge(w, h);
    const size_t read = words.size();
    for (Word& more : readGray(W, H, x0, y0)) {
        const bool overlaps = std::any_of(words.begin(), words.begin() + std::ptrdiff_t(read),
                                          [&](const Word& w) { return Overlap(w.box, more.box); });
        if (!overlaps) words.push_back(std::move(more));
    }
    return words;
}

std::vector<Word> OcrReader::readGray(int W, int H, int x0, int y0) {
    if (languages_.rfind("eng+", 0) != 0) return recognize(*api_, W, H, x0, y0);
    // Where English drops a word as unsure, in the picture's coordinates.
    std::vector<Box> doubtful;
    std::vector<Word> words = recognize(*api_, W, H, x0, y0, &doubtful);
    if (ideographRows_.empty()) return words;
    // Each line is judged on its own: an English line read surely says
    // nothing of the Chinese one under it.
    std::vector<bool> sure(words.size(), true);
    for (size_t i = 0; i < words.size(); ++i) {
        std::vector<Word> line;
        for (const Word& w : words)
            if (std::max(w.box.y, words[i].box.y) < std::min(w.box.bottom(), words[i].box.bottom())) line.push_back(w);
        sure[i] = ReadWell(line);
        if (!sure[i]) doubtful.push_back(words[i].box);
    }
    // A run of rows that looks like ideographs is read again in every
    // language, across the part's width (a run of ideographs beside a sure
    // English word is found too), where ink that nothing was read from looks
    // like ideographs, or a word English doubted does. The run can hold
    // several lines of a window beside another: what English read surely in
    // it says nothing of the rest. (What a first reading of the part read
    // counts as read: a second one sees only the rest.)
    auto across = [](int top, int bottom, const Box& b) { return std::max(top, b.y) < std::min(bottom, b.bottom()); };
    std::vector<std::pair<int, int>> rows;
    std::vector<uint8_t> covered(size_t(part_.w));
    for (const auto& [top, bottom] : ideographRows_) {
        const int up = std::clamp(top - part_.y, 0, part_.h), down = std::clamp(bottom - part_.y, up, part_.h);
        std::fill(covered.begin(), covered.end(), uint8_t(0));
        auto cover = [&](const Box& b) {
            if (!across(top, bottom, b)) return;
            const int from = std::clamp(b.x - part_.x - kWipeMargin, 0, part_.w);
            const int to = std::clamp(b.right() - part_.x + kWipeMargin, from, part_.w);
            std::fill(covered.begin() + from, covered.begin() + to, uint8_t(1));
        };
        for (const Word& w : words) cover(w.box);
        for (const Box& b : read_) cover(b);
        for (const Box& b : doubtful) cover(b);
        // Spans of columns with ink that nothing covers, a gap narrower than
        // the run's height bridged; in each, the lines it holds.
        std::vector<std::pair<int, int>> unread;
        for (int x = 0; x < part_.w;) {
            auto inked = [&](int c) {
                if (covered[size_t(c)]) return false;
                for (int y = up; y < down; ++y)
                    if (ink_[size_t(y) * size_t(part_.w) + size_t(c)]) return true;
                return false;
            };
            if (!inked(x)) {
                ++x;
                continue;
            }
            int end = x + 1, gap = 0;
            for (int c = x + 1; c < part_.w && gap < down - up; ++c)
                if (inked(c)) end = c + 1, gap = 0;
                else ++gap;
            if (end - x >= kLeastIdeograph)
                for (const auto& [lineUp, lineDown] : LinesIn(part_.w, x, end, up, down))
                    if (lineDown - lineUp >= kLeastIdeograph && Ideographic(part_.w, x, end, lineUp, lineDown))
                        unread.emplace_back(part_.y + lineUp, part_.y + lineDown);
            x = end;
        }
        rows.insert(rows.end(), unread.begin(), unread.end());
        for (const Box& b : doubtful) {
            if (!across(top, bottom, b)) continue;
            const int left = std::clamp(b.x - part_.x, 0, part_.w), right = std::clamp(b.right() - part_.x, left, part_.w);
            const int boxUp = std::clamp(b.y - part_.y, 0, part_.h), boxDown = std::clamp(b.bottom() - part_.y, boxUp, part_.h);
            if (boxDown - boxUp >= kLeastIdeograph && Ideographic(part_.w, left, right, boxUp, boxDown))
                rows.emplace_back(part_.y + boxUp, part_.y + boxDown);
        }
    }
    if (rows.empty()) return words;
    // Each row once.
    std::sort(rows.begin(), rows.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& r : rows)
        if (!merged.empty() && r.first <= merged.back().second) merged.back().second = std::max(merged.back().second, r.second);
        else merged.push_back(r);
    rows = std::move(merged);
    // Tesseract leans on its first language: English first reads Chinese as
    // English junk again. The others come first here; in those rows what
    // they read where English was unsure is kept.
    if (!all_) all_ = StartReader(languages_.substr(4) + "+eng");
    std::vector<Word> kept;
    for (size_t i = 0; i < words.size(); ++i) {
        const bool again = std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return across(r.first, r.second, words[i].box); });
        if (sure[i] || !again) kept.push_back(words[i]);
    }
    const size_t english = kept.size();
    for (const auto& [top, bottom] : rows) {
        ++rereads_;
        const int pad = std::max(2, (bottom - top) / 4);
        const int y = std::max(0, (top - y0 - pad) * scale_), end = std::min(H, (bottom - y0 + pad) * scale_);
        for (Word& other : recognize(*all_, W, H, x0, y0, nullptr, y, end - y)) {
                    const bool overlaps = std::any_of(kept.begin(), kept.begin() + std::ptrdiff_t(english),
                                              [&](const Word& w) { return Overlap(w.box, other.box); });
            if (!overlaps) kept.push_back(std::move(other));
        }
    }
    return kept;
}

std::vector<std::pair<int, int>> OcrReader::TextRows(int w, int h, bool local) {
    ink_.resize(luma_.size());
    if (!local) {
        // The part's ground: its commonest shade.
        int count[64] = {};
        for (const uint8_t l : luma_) ++count[l >> 2];
        const int ground = int(std::max_element(count, count + 64) - count) * 4 + 2;
        for (size_t i = 0; i < luma_.size(); ++i) ink_[i] = std::abs(int(luma_[i]) - ground) > kIdeographInk;
        return InkedRows(w, h);
    }
    // Ink is measured against the ground of its tile: text on a window's
    // body is ink, the body itself is not, whatever stands around it.
    const int tilesX = (w + kTile - 1) / kTile;
    for (int y = 0; y < h; ++y) {
        const uint8_t* ground = ground_.data() + size_t(y / kTile) * size_t(tilesX);
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            ink_[i] = std::abs(int(luma_[i]) - int(ground[x / kTile])) > kIdeographInk;
        }
    }
    // Ink running down further than the tallest text is no stroke of a
    // letter but a window's border, a rule or a panel on another ground: it
    // would join every line beside it into one run of rows.
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h;) {
            if (!ink_[size_t(y) * size_t(w) + size_t(x)]) {
                ++y;
                continue;
            }
            int end = y;
            while (end < h && ink_[size_t(end) * size_t(w) + size_t(x)]) ++end;
            if (end - y > kTallestText)
                for (int k = y; k < end; ++k) ink_[size_t(k) * size_t(w) + size_t(x)] = 0;
            y = end;
        }
    return InkedRows(w, h);
}

std::vector<std::pair<int, int>> OcrReader::InkedRows(int w, int h) const {
    // Runs of rows with ink, across a row without.
    std::vector<std::pair<int, int>> bands;
    int gap = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = ink_.data() + size_t(y) * size_t(w);
        if (std::find(row, row + w, 1) != row + w) {
            if (!bands.empty() && gap <= 1 && bands.back().second + gap == y) bands.back().second = y + 1;
            else bands.emplace_back(y, y + 1);
            gap = 0;
        } else {
            ++gap;
        }
    }
    return bands;
}

bool OcrReader::Ideographic(int w, int left, int right, int top, int bottom) const {
    // Ideographs are drawn with many strokes across: a column through one
    // crosses four or more often; through a letter, three at most. A line
    // running across further than two rows' heights is no stroke but the
    // edge of a button or a rule (a button's top and bottom edges and the
    // letters between them cross four).
    const int bw = right - left, bh = bottom - top;
    if (bw <= 0 || bh <= 0) return false;
    std::vector<uint8_t> ink(size_t(bw) * size_t(bh));
    for (int y = 0; y < bh; ++y) {
        const uint8_t* row = ink_.data() + size_t(top + y) * size_t(w) + size_t(left);
        uint8_t* out = ink.data() + size_t(y) * size_t(bw);
        for (int x = 0; x < bw;) {
            int end = x;
            while (end < bw && row[end]) ++end;
            if (end > x && end - x <= 2 * bh) std::fill(out + x, out + end, uint8_t(1));
            x = end + 1;
        }
    }
    int inked = 0, crossed = 0;
    for (int x = 0; x < bw; ++x) {
        int runs = 0;
        bool in = false;
        for (int y = 0; y < bh; ++y) {
            const bool i = ink[size_t(y) * size_t(bw) + size_t(x)] != 0;
            runs += i && !in;
            in = i;
        }
        inked += runs > 0;
        crossed += runs >= 4;
    }
    return inked > 0 && crossed * kIdeographShare >= inked;
}

std::vector<std::pair<int, int>> OcrReader::LinesIn(int w, int left, int right, int top, int bottom) const {
    // Rows with ink in these columns, across a row without.
    std::vector<std::pair<int, int>> lines;
    for (int y = top; y < bottom; ++y) {
        const uint8_t* row = ink_.data() + size_t(y) * size_t(w);
        if (std::find(row + left, row + right, 1) == row + right) continue;
        if (!lines.empty() && lines.back().second == y) lines.back().second = y + 1;
        else lines.emplace_back(y, y + 1);
    }
    return lines;
}

std::vector<std::pair<int, int>> OcrReader::IdeographRows(const std::vector<std::pair<int, int>>& bands, int w) const {
    std::vector<std::pair<int, int>> out;
    for (const auto& [top, bottom] : bands)
        if (bottom - top >= kLeastIdeograph && Ideographic(w, 0, w, top, bottom)) out.emplace_back(top, bottom);
    return out;
}

bool OcrReader::Area(int w, int h, int x, int y, int shade) const {
    int same = 0, all = 0;
    for (int yy = std::max(0, y - kAreaReach); yy <= std::min(h - 1, y + kAreaReach); ++yy)
        for (int xx = std::max(0, x - kAreaReach); xx <= std::min(w - 1, x + kAreaReach); ++xx) {
            ++all;
            same += std::abs(int(luma_[size_t(yy) * size_t(w) + size_t(xx)]) - shade) <= kSameGround;
        }
    return 5 * same >= 4 * all;
}

void OcrReader::Enlarge(int w, int h) {
    const int W = w * scale_, H = h * scale_;
    gray_.resize(size_t(W) * size_t(H));
    if (scale_ == 1) {
        gray_ = small_;
        return;
    }
    // Bilinear, pixel centres kept: smooth edges read far better than the
    // steps of doubled pixels (a 14 px terminal 91 % -> 100 % of its words).
    for (int Y = 0; Y < H; ++Y) {
        const int fy = std::max(0, (2 * Y + 1) * 256 / (2 * scale_) - 128);
        const int y0 = std::min(h - 1, fy >> 8), y1 = std::min(h - 1, y0 + 1), wy = fy & 255;
        uint8_t* out = gray_.data() + size_t(Y) * size_t(W);
        const uint8_t* a = small_.data() + size_t(y0) * size_t(w);
        const uint8_t* b = small_.data() + size_t(y1) * size_t(w);
        for (int X = 0; X < W; ++X) {
            const int fx = std::max(0, (2 * X + 1) * 256 / (2 * scale_) - 128);
            const int x0 = std::min(w - 1, fx >> 8), x1 = std::min(w - 1, x0 + 1), wx = fx & 255;
            const int top = a[x0] * (256 - wx) + a[x1] * wx, bottom = b[x0] * (256 - wx) + b[x1] * wx;
            out[X] = uint8_t((top * (256 - wy) + bottom * wy) >> 16);
        }
    }
}

bool OcrReader::Grounds(int w, int h) {
    // A tile's ground is its most common shade: text covers less of it.
    const int tilesX = (w + kTile - 1) / kTile, tilesY = (h + kTile - 1) / kTile;
    ground_.assign(size_t(tilesX) * size_t(tilesY), 255);
    reach_.assign(ground_.size(), kFaintest);
    bool faint = false;
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx) {
            int count[16] = {}, sum[16] = {};
            for (int y = ty * kTile; y < std::min(h, (ty + 1) * kTile); ++y)
                for (int x = tx * kTile; x < std::min(w, (tx + 1) * kTile); ++x) {
                    const int l = luma_[size_t(y) * size_t(w) + size_t(x)];
                    ++count[l >> 4];
                    sum[l >> 4] += l;
                }
            const int best = int(std::max_element(count, count + 16) - count);
            const int ground = sum[best] / std::max(count[best], 1);
            ground_[size_t(ty) * size_t(tilesX) + size_t(tx)] = uint8_t(ground);
            // The strongest ink of the tile is full ink: faint text alone
            // (greyed) is stretched, strong text keeps its smooth edges.
            int reach = kFaintest;
            for (int y = ty * kTile; y < std::min(h, (ty + 1) * kTile); ++y)
                for (int x = tx * kTile; x < std::min(w, (tx + 1) * kTile); ++x)
                    reach = std::max(reach, std::abs(int(luma_[size_t(y) * size_t(w) + size_t(x)]) - ground));
            reach_[size_t(ty) * size_t(tilesX) + size_t(tx)] = std::min(reach, kFullInk);
            faint = faint || (reach > kFaintest && reach < kStrongInk);
        }
    const auto [lightest, darkest] = std::minmax_element(ground_.begin(), ground_.end());
    return faint || *darkest - *lightest > kOtherGround;
}

std::vector<Word> OcrReader::recognize(tesseract::TessBaseAPI& api, int W, int H, int x0, int y0,
                                       std::vector<Box>* dropped, int stripTop, int stripRows) {
    // A strip of rows is given as an image of its own (rows of gray_ are
    // contiguous), read as text in no particular order (labels, buttons:
    // as a block of lines, the buttons beside each other read as nothing).
    const bool strip = stripRows > 0;
    if (strip) {
        api.SetImage(gray_.data() + size_t(stripTop) * size_t(W), W, stripRows, 1, W);
        y0 += stripTop / scale_;
    } else {
        api.SetImage(gray_.data(), W, H, 1, W);
    }
    api.SetPageSegMode(strip ? tesseract::PSM_SPARSE_TEXT : tesseract::PSM_AUTO);
    api.SetSourceResolution(70 * scale_);
    std::vector<Word> words;
    if (api.Recognize(nullptr) != 0) return words;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return words;
    // A word's box is that of its letters, digits and ideographs: a caret or
    // a bracket beside a word changes without the word changing.
    Word word;
    Box core, whole;  // whole: the word's own box, its marks too
    size_t points = 0;  // code points in the word, for its mean confidence
    auto join = [](Box& box, int left, int top, int right, int bottom) {
        if (box.w == 0) {
            box = Box{left, top, right - left, bottom - top};
            return;
        }
        const int x = std::min(box.x, left), y = std::min(box.y, top);
        box = Box{x, y, std::max(box.right(), right) - x, std::max(box.bottom(), bottom) - y};
    };
    auto inPicture = [&](const Box& b) {
        return Box{x0 + b.x / scale_, y0 + b.y / scale_, (b.w + scale_ - 1) / scale_, (b.h + scale_ - 1) / scale_};
    };
    auto flush = [&] {
        const int letters = WordCharacters(word.text);
        const bool kept = letters > 0 && core.w > 0 && word.confidence >= (letters >= 3 ? kLongConfidence : kShortConfidence);
        // What was read surely, marks alone ("=", "{") too, is not read again.
        // (Tesseract gives a blank "word" for a picture it finds no text in.)
        const bool mark = letters == 0 && word.confidence >= kShortConfidence &&
                          word.text.find_first_not_of(" \t\r\n") != std::string::npos && whole.h <= kTallestText * scale_;
        if (whole.w > 0 && (kept || mark)) read_.push_back(inPicture(whole));
        if (kept) {
            word.box = inPicture(core);
            words.push_back(std::move(word));
        } else if (dropped && letters > 0 && core.w > 0) {
            dropped->push_back(inPicture(core));
        }
        word = Word{};
        core = whole = Box{};
        points = 0;
    };
    do {
        if (it->IsAtBeginningOf(tesseract::RIL_WORD)) {
            const std::unique_ptr<char[]> read(it->GetUTF8Text(tesseract::RIL_WORD));
            const std::string text = read ? read.get() : "";
            const float confidence = it->Confidence(tesseract::RIL_WORD);
            const size_t n = CodePoints(text).size();
            // Chinese has no spaces: the pieces Tesseract cuts a run of
            // ideographs into are one word, sure as its pieces are on the
            // whole (one character of a run is often read right but unsurely).
            const auto before = CodePoints(word.text), after = CodePoints(text);
            const bool run = !it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) && !before.empty() && !after.empty() &&
                             IsIdeograph(before.back()) && IsIdeograph(after.front());
            if (run) {
                word.confidence = float((double(word.confidence) * double(points) + double(confidence) * double(n)) /
                                        double(points + n));
                word.text += text;
                points += n;
            } else {
                flush();
                word.text = text;
                word.confidence = confidence;
                points = n;
            }
            int left, top, right, bottom;
            if (it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) join(whole, left, top, right, bottom);
        }
        const std::unique_ptr<char[]> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
        int left, top, right, bottom;
        if (symbol && WordCharacters(symbol.get()) > 0 &&
            it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom))
            join(core, left, top, right, bottom);
    } while (it->Next(tesseract::RIL_SYMBOL));
    flush();
    api.Clear();
    return words;
}

}  // namespace capsule::words
