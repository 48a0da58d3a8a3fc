// The site's index: index.html, the cards in pages, and the search in pieces.
//
// A site of ten thousand recordings holds a million lines of words; the index
// page loads none of them. Its search has a directory of the beginnings of
// the words (search/directory.js) and, for each beginning, a piece that holds
// the words starting with it and where each stands: the recording, the place
// in it (0 its title, then its sections, then its lines of words) and the
// word's number in that place, so that a phrase is found without its text.
// A beginning whose words are too many for one piece is split by the next
// character, as far as it takes. For a word typed two letters far, the
// directory names the words those two begin that are found most often. The
// texts the hits show are pieces of their own, a run of recordings each.
// Every piece is a <script> that hands its data to the page, for a page
// opened from disk may not fetch.

#include "publish/Html.h"
#include "publish/Site.h"

#include "files/TimeText.h"
#include "payload/Errors.h"
#include "words/Search.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unordered_map>
#include <unistd.h>
#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace capsule::publish {

using namespace html;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A piece of the search is split once its postings pass this many bytes, and
// pieces are packed into files of about this many.
constexpr size_t kPieceLimit = 96 * 1024, kFileTarget = 32 * 1024;
// The texts of the hits, a file per run of recordings of about this many bytes
// (about one recording: a query's hits are in many).
constexpr size_t kTextTarget = 4 * 1024;
// Cards a page.
constexpr size_t kCardsPage = 100;
// How wide a card's poster is shown, as site.css lays the cards out (a
// column of at least 16rem, 1.25rem apart, in a page of at most 72rem less
// 2rem; .75rem inside each card): the browser takes the small poster where it
// is wide enough.
constexpr const char* kPosterSizes = "(max-width: 35.25rem) calc(100vw - 3.5rem), (max-width: 52.5rem) "
                                     "calc(50vw - 3.125rem), (max-width: 69.75rem) calc(33.3vw - 3rem), 15.1rem";

bool StandsAlone(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x3041 && c <= 0x30FF && c != 0x30FB) || (c >= 0xAC00 && c <= 0xD7A3);
}

// What a character of a word folds to; 0 for what separates words. The page's
// script folds a query by the same table.
char32_t Fold(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c == '0') return 'o';
    if (c == '1' || c == '|') return 'l';
    if ((c >= 'a' && c <= 'z') || (c >= '2' && c <= '9')) return c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0xDF && c <= 0x24F && c != 0xF7) return c;
    if (c >= 0x391 && c <= 0x3AB) return c + 32;
    if (c >= 0x386 && c <= 0x3FF && c != 0x387) return c;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if ((c >= 0x430 && c <= 0x481) || (c >= 0x48A && c <= 0x4FF)) return c;
    return 0;
}

struct Entry {
    Card card;
    std::vector<Line> lines;
    std::string date;  // of `modified`, YYYY-MM-DD
};

// The texts of a recording's places, in their order.
template <typename F>
void EachPlace(const Entry& e, F&& f) {
    f(e.card.title);
    for (const Chapter& ch : e.card.chapters) f(ch.name);
    for (const Line& l : e.lines) f(l.text);
}

// A string as a JSON value inside a <script>: no "<" to end the element.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '<': out += "\\u003c"; break;
            case '\n': out += "\\n"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", unsigned(c));
                    out += code;
                } else {
                    out += c;
                }
        }
    }
    return out + '"';
}

// Milliseconds as seconds, the way JSON writes them.
std::string Number(int64_t ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(ms) / 1000.0);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    return out;
}

std::string Script(const std::string& call, const json& data) { return call + "(" + ScriptJson(data) + ");\n"; }

// Files written into a folder of the site's index, and those there before
// that are no longer written, removed. Of thousands of files, each changed
// one is written beside its place, all are made durable at once (a sync of
// each would take minutes), and only then renamed into place: a crash leaves
// every file whole, the old or the new.
class Folder {
public:
    explicit Folder(std::string path) : path_(std::move(path)) {
        std::error_code ec;
        fs::create_directories(path_, ec);
        if (ec) throw Error(ErrorKind::CannotCreate, "cannot create " + path_ + ": " + ec.message());
        // Never written through a link someone put in its place.
        if (!fs::is_directory(fs::symlink_status(path_, ec)))
            throw Error(ErrorKind::CannotCreate, "cannot create " + path_ + ": something else is in its place (a link?)");
    }
    void write(const std::string& name, const std::string& text) {
        names_.insert(name);
        if (Holds(path_ + "/" + name, text)) return;
        const std::string part = path_ + "/." + name + ".part";
        std::remove(part.c_str());  // a link left there is replaced, not followed
        std::FILE* f = std::fopen(part.c_str(), "wbxe");
        if (!f) throw Error(ErrorKind::CannotCreate, "cannot create " + part + ": " + std::strerror(errno));
        const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        const int err = errno;
        if (std::fclose(f) != 0 || !written) {
            std::remove(part.c_str());
            throw Error(ErrorKind::CannotWrite, "cannot write " + part + ": " + std::strerror(written ? errno : err));
        }
        staged_.push_back(name);
    }
    void commit() {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!staged_.empty() && fd >= 0 && ::syncfs(fd) != 0) {
            const int err = errno;
            ::close(fd);
            throw Error(ErrorKind::CannotWrite, "cannot write " + path_ + ": " + std::strerror(err));
        }
        for (const std::string& name : staged_) {
            const std::string part = path_ + "/." + name + ".part", file = path_ + "/" + name;
            if (std::rename(part.c_str(), file.c_str()) != 0) {
                const int err = errno;
                if (fd >= 0) ::close(fd);
                throw Error(ErrorKind::CannotWrite, "cannot write " + file + ": " + std::strerror(err));
            }
        }
        if (fd >= 0) {
            if (!staged_.empty()) ::fsync(fd);
            ::close(fd);
        }
        staged_.clear();
        // What an earlier index wrote and this one does not, and what a run killed while writing left.
        std::error_code ec;
        std::vector<fs::path> old;
        for (auto it = fs::directory_iterator(path_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if ((!names_.count(name) && it->path().extension() == ".js") ||
                (name[0] == '.' && it->path().extension() == ".part"))
                old.push_back(it->path());
        }
        for (const fs::path& p : old) fs::remove(p, ec);
    }

private:
    std::string path_;
    std::set<std::string> names_;
    std::vector<std::string> staged_;
};

// --- the search ---------------------------------------------------------------------

struct Postings {
    std::vector<std::string> keys;
    std::vector<std::vector<uint32_t>> lists;  // recording, place, word: a triple per posting
    std::unordered_map<std::string, uint32_t> ids;
    void add(const std::string& key, uint32_t rec, uint32_t place, uint32_t word) {
        auto [it, fresh] = ids.try_emplace(key, uint32_t(keys.size()));
        if (fresh) {
            keys.push_back(key);
            lists.emplace_back();
        }
        auto& l = lists[it->second];
        l.insert(l.end(), {rec, place, word});
    }
};

// A word's postings as the piece holds them: a string of numbers, each
// written from its low five bits up, a character for five bits (one of
// kDigits' second half while more follow): how many postings, then for each
// the step to its recording from the one before; its place, as the step from
// the one before in the same recording; and the word's number there, as the
// step from the one before in the same place. A common word takes about
// three characters a posting, and the page reads it without making an array
// of numbers first.
constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void PutNumber(std::string& out, uint32_t n) {
    for (; n >= 32; n >>= 5) out += kDigits[32 + (n & 31)];
    out += kDigits[n];
}

std::string Encoded(const std::vector<uint32_t>& l) {
    std::string out = "\"";
    PutNumber(out, uint32_t(l.size() / 3));
    uint32_t rec = 0, place = 0, word = 0;
    for (size_t i = 0; i < l.size(); i += 3) {
        const uint32_t r = l[i], p = l[i + 1], w = l[i + 2];
        PutNumber(out, r - rec);
        if (r != rec) {
            PutNumber(out, p);
            PutNumber(out, w);
        } else if (p != place) {
            PutNumber(out, p - place);
            PutNumber(out, w);
        } else {
            PutNumber(out, 0);
            PutNumber(out, w - word);
        }
        rec = r;
        place = p;
        word = w;
    }
    return out + "\"";
}

// The length in bytes of the UTF-8 character that starts at s[i].
size_t CharLength(const std::string& s, size_t i) {
    size_t k = i;
    words::NextPoint(s, k);
    return k - i;
}

struct Piece {
    std::string key;                // the beginning its words share
    std::vector<size_t> words;      // into the sorted words
    size_t bytes = 0;
};

// The pieces for the sorted words [begin, end), which all begin with `prefix`.
void Split(const std::vector<std::string>& keys, const std::vector<size_t>& sizes, size_t begin, size_t end,
           const std::string& prefix, std::vector<Piece>& out) {
    size_t bytes = 0;
    for (size_t i = begin; i < end; ++i) bytes += sizes[i];
    if (bytes <= kPieceLimit || end - begin == 1) {
        Piece p{prefix, {}, bytes};
        for (size_t i = begin; i < end; ++i) p.words.push_back(i);
        out.push_back(std::move(p));
        return;
    }
    size_t i = begin;
    // The word that is the beginning itself stays in the beginning's piece.
    if (keys[i].size() == prefix.size()) {
        out.push_back({prefix, {i}, sizes[i]});
        ++i;
    }
    while (i < end) {
        const std::string next = keys[i].substr(0, prefix.size() + CharLength(keys[i], prefix.size()));
        size_t j = i;
        while (j < end && keys[j].compare(0, next.size(), next) == 0) ++j;
        Split(keys, sizes, i, j, next, out);
        i = j;
    }
}

// For each beginning of two characters, the words of three or more it
// begins that are found most often (most first; of as many, in order): a
// search typed that far looks for these, where loading the pieces of every
// word so begun would take long.
json Completions(const std::vector<std::string>& keys, const std::vector<size_t>& counts) {
    constexpr size_t kCompletions = 3;
    json out = json::object();
    for (size_t i = 0; i < keys.size();) {
        const size_t one = CharLength(keys[i], 0);
        if (one >= keys[i].size()) {
            ++i;
            continue;
        }
        const size_t two = one + CharLength(keys[i], one);
        const std::string beginning = keys[i].substr(0, two);
        std::vector<size_t> longer;
        size_t j = i;
        for (; j < keys.size() && keys[j].compare(0, two, beginning) == 0; ++j)
            if (keys[j].size() > two) longer.push_back(j);
        i = j;
        const size_t n = std::min(kCompletions, longer.size());
        std::partial_sort(longer.begin(), longer.begin() + ptrdiff_t(n), longer.end(),
                          [&](size_t a, size_t b) { return counts[a] != counts[b] ? counts[a] > counts[b] : a < b; });
        if (n == 0) continue;
        json& best = out[beginning] = json::array();
        for (size_t k = 0; k < n; ++k) best.push_back(keys[longer[k]]);
    }
    return out;
}

void WriteSearch(const std::string& site, const std::vector<Entry>& entries) {
    Postings postings;
    for (uint32_t r = 0; r < entries.size(); ++r) {
        uint32_t place = 0;
        EachPlace(entries[r], [&](const std::string& text) {
            uint32_t word = 0;
            for (const Term& t : SearchTerms(text)) {
                postings.add(t.key, r, place, word);
                if (!t.alt.empty()) postings.add(t.alt, r, place, word);
                ++word;
            }
            ++place;
        });
    }
    std::vector<uint32_t> order(postings.keys.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return postings.keys[a] < postings.keys[b]; });
    std::vector<std::string> keys, encoded;
    std::vector<size_t> sizes, counts;
    for (const uint32_t i : order) {
        counts.push_back(postings.lists[i].size() / 3);
        keys.push_back(postings.keys[i]);
        encoded.push_back(Encoded(postings.lists[i]));
        sizes.push_back(keys.back().size() + encoded.back().size() + 4);
    }
    std::vector<Piece> pieces;
    if (!keys.empty()) Split(keys, sizes, 0, keys.size(), "", pieces);

    Folder folder(site + "/search");
    json directory = json::array();
    std::string file;
    size_t files = 0, bytes = 0;
    auto flush = [&] {
        if (file.empty()) return;
        // A large object is read faster as JSON than as script; its keys are
        // folded words and its values numbers, so it needs no quoting in '...'.
        folder.write(std::to_string(files) + ".js",
                     "capsuleWords(" + std::to_string(files) + ",JSON.parse('{" + file + "}'));\n");
        ++files;
        file.clear();
        bytes = 0;
    };
    for (const Piece& p : pieces) {
        for (const size_t w : p.words) {
            if (!file.empty()) file += ',';
            file += json(keys[w]).dump(-1, ' ', false, json::error_handler_t::replace) + ':' + encoded[w];
        }
        directory.push_back({p.key, files});
        bytes += p.bytes;
        if (bytes >= kFileTarget) flush();
    }
    flush();

    // The texts: each recording's folder, title, name, sections and lines
    // (made as text: a million lines as JSON values cost more than the rest).
    json firsts = json::array();
    std::string run;
    size_t texts = 0;
    auto flushTexts = [&] {
        if (run.empty()) return;
        folder.write("text-" + std::to_string(texts) + ".js",
                     "capsuleTexts([" + std::to_string(texts) + ",[" + run + "]]);\n");
        ++texts;
        run.clear();
    };
    for (size_t r = 0; r < entries.size(); ++r) {
        const Entry& e = entries[r];
        if (run.empty()) firsts.push_back(r);
        else run += ',';
        run += '[' + Quoted(e.card.folder) + ',' + Quoted(e.card.title) + ',' + Quoted(e.card.name) + ",[";
        for (size_t i = 0; i < e.card.chapters.size(); ++i)
            run += (i ? ",[" : "[") + Quoted(e.card.chapters[i].name) + ',' + Number(e.card.chapters[i].startMs) + ']';
        run += "],[";
        for (size_t i = 0; i < e.lines.size(); ++i) {
            const Line& l = e.lines[i];
            run += (i ? ",[" : "[") + Number(l.startMs) + ',' + Quoted(l.text) + ',' + std::to_string(l.section) + ',' +
                   std::to_string(l.crop) + ']';
        }
        run += "]]";
        if (run.size() >= kTextTarget) flushTexts();
    }
    flushTexts();
    folder.write("directory.js", Script("capsuleDirectory", {{"keys", directory}, {"texts", firsts}, {"common", Completions(keys, counts)}}));
    folder.commit();
}

// --- the cards ----------------------------------------------------------------------

std::string Lower(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

json CardData(const Entry& e) {
    const Card& c = e.card;
    json sections = json::array();
    for (const Chapter& ch : c.chapters) sections.push_back({ch.name, ch.startMs / 1000.0});
    int w = kPosterSide, h = kPosterSide;
    if (c.width > 0 && c.height > 0) {
        if (c.width >= c.height) h = std::max(1, int(std::lround(double(c.height) * kPosterSide / c.width)));
        else w = std::max(1, int(std::lround(double(c.width) * kPosterSide / c.height)));
    }
    // The small poster's width, for the browser to choose between them.
    const int small = std::max(1, int(std::lround(double(w) * kSmallPosterSide / kPosterSide)));
    return json::array({c.folder, c.title, c.file, About(c), e.date, w, h, sections, c.poster, c.posterSmall, small});
}

// A folder's name as a link's path: what is not plainly safe is %-escaped
// (publish names its folders with safe characters only; a folder renamed by
// hand may hold any).
std::string Href(const std::string& folder) {
    std::string out;
    for (const unsigned char c : folder) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += char(c);
        } else {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", c);
            out += code;
        }
    }
    return out;
}

// A card as the index's script draws it (index.js, card()), for the first
// page of cards, which index.html holds: seen before any script has run, and
// without one.
std::string CardHtml(const Entry& e) {
    const Card& c = e.card;
    const json data = CardData(e);
    const std::string page = Href(c.folder) + "/page.html", title = Escape(c.title);
    const std::string poster = Href(c.folder) + "/" + Escape(c.poster);
    std::string h = "<li class=\"card\"><a class=\"poster\" href=\"" + page + "\"><img src=\"" + poster + "\"";
    if (!c.posterSmall.empty()) {
        h += " srcset=\"" + Href(c.folder) + "/" + Escape(c.posterSmall) + " " + data[10].dump() + "w, " + poster + " " +
             data[5].dump() + "w\" sizes=\"" + kPosterSizes + "\"";
    }
    h += " alt=\"\" loading=\"lazy\" width=\"" + data[5].dump() + "\" height=\"" + data[6].dump() +
         "\"><span class=\"title\">" + title + "</span></a><p class=\"meta\">" +
                    Escape(About(c) + (e.date.empty() ? "" : " · " + e.date)) + "</p><p class=\"file\">" +
                    Escape(c.file) + "</p><ol class=\"sections\" aria-label=\"Sections of " + title + "\">";
    for (size_t i = 0; i < c.chapters.size(); ++i) {
        const Chapter& ch = c.chapters[i];
        h += "<li><a href=\"" + page + "#t=" + Seconds(ch.startMs) + "\">" + std::to_string(i + 1) + ". " +
             Escape(ch.name) + "</a> <span class=\"time\">" + MinutesSeconds(ch.startMs) + "</span></li>";
    }
    return h + "</ol></li>\n";
}

struct Cards {
    json sets;                  // each folder's name and count, all first
    std::vector<size_t> first;  // the first page of all, by title
};

// The folders the recordings came from, each with its recordings, and the
// pages of cards of every folder (and of all) in each order.
Cards WriteCards(const std::string& site, const std::vector<Entry>& entries) {
    std::vector<size_t> byTitle(entries.size());
    for (size_t i = 0; i < byTitle.size(); ++i) byTitle[i] = i;
    auto title = [&](size_t a, size_t b) {
        const std::string x = Lower(entries[a].card.title), y = Lower(entries[b].card.title);
        return x != y ? x < y : entries[a].card.folder < entries[b].card.folder;
    };
    std::sort(byTitle.begin(), byTitle.end(), title);
    std::vector<size_t> rank(entries.size());
    for (size_t i = 0; i < byTitle.size(); ++i) rank[byTitle[i]] = i;
    const std::vector<std::pair<std::string, std::function<bool(size_t, size_t)>>> orders = {
        {"title", [&](size_t a, size_t b) { return rank[a] < rank[b]; }},
        {"date", [&](size_t a, size_t b) {
             const int64_t x = entries[a].card.modified, y = entries[b].card.modified;
             return x != y ? x > y : rank[a] < rank[b];
         }},
        {"folder", [&](size_t a, size_t b) {
             const std::string &x = entries[a].card.source, &y = entries[b].card.source;
             return x != y ? x < y : rank[a] < rank[b];
         }},
    };
    std::map<std::string, std::vector<size_t>> sources;
    for (size_t i = 0; i < entries.size(); ++i) sources[entries[i].card.source].push_back(i);
    std::vector<std::pair<std::string, std::vector<size_t>>> sets = {{"", byTitle}};
    for (auto& [source, members] : sources) sets.push_back({source, members});

    std::vector<std::string> data;
    for (const Entry& e : entries) data.push_back(ScriptJson(CardData(e)));
    Folder folder(site + "/cards");
    json setsData = json::array();
    for (size_t s = 0; s < sets.size(); ++s) {
        std::vector<size_t> members = sets[s].second;
        for (const auto& [name, less] : orders) {
            std::sort(members.begin(), members.end(), less);
            for (size_t page = 0; page * kCardsPage < members.size() || page == 0; ++page) {
                const std::string id = std::to_string(s) + "-" + name + "-" + std::to_string(page);
                std::string cards = "capsuleCards([\"" + id + "\",[";
                for (size_t k = page * kCardsPage; k < std::min(members.size(), (page + 1) * kCardsPage); ++k)
                    cards += (k > page * kCardsPage ? "," : "") + data[members[k]];
                folder.write(id + ".js", cards + "]]);\n");
            }
        }
        setsData.push_back({s == 0 ? std::string() : sets[s].first, members.size()});
    }
    folder.commit();
    byTitle.resize(std::min(byTitle.size(), kCardsPage));
    return {setsData, byTitle};
}

std::string Date(int64_t seconds) {
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    if (seconds <= 0 || !::gmtime_r(&t, &tm)) return "";
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

}  // namespace

std::vector<Term> SearchTerms(const std::string& text) {
    std::vector<Term> out;
    Term t;
    bool capitalI = false;
    auto flush = [&] {
        if (!t.key.empty()) {
            if (!capitalI) t.alt.clear();
            out.push_back(std::move(t));
        }
        t = {};
        capitalI = false;
    };
    for (size_t i = 0; i < text.size();) {
        const char32_t c = words::NextPoint(text, i);
        if (c == 'I') {
            t.key += 'l';
            t.alt += 'i';
            capitalI = true;
            continue;
        }
        if (StandsAlone(c)) {
            flush();
            words::AppendUtf8(t.key, c);
            flush();
            continue;
        }
        const char32_t f = Fold(c);
        if (f == 0) {
            flush();
            continue;
        }
        words::AppendUtf8(t.key, f);
        words::AppendUtf8(t.alt, f);
    }
    flush();
    return out;
}

size_t WriteIndex(const std::string& site) {
    std::vector<std::string> folders;
    std::error_code ec;
    for (auto it = fs::directory_iterator(site, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code e2;
        if (name.empty() || name[0] == '.' || !it->is_directory(e2)) continue;
        folders.push_back(name);
    }
    if (ec) throw Error(ErrorKind::NoInput, "cannot read the site " + site + ": " + ec.message());
    std::sort(folders.begin(), folders.end());

    std::vector<Entry> entries;
    for (const std::string& folder : folders) {
        std::optional<Card> card = ReadCard(site + "/" + folder);
        if (!card) continue;  // not a recording's folder
        Entry e{std::move(*card), ReadWords(site + "/" + folder + "/words.json"), ""};
        // A folder copied without its small poster is shown with the poster alone.
        if (!e.card.posterSmall.empty() && !fs::exists(site + "/" + folder + "/" + e.card.posterSmall, ec))
            e.card.posterSmall.clear();
        if (e.card.modified <= 0) {  // published before the recording's time was kept: the folder's
            struct stat st {};
            if (::stat((site + "/" + folder + "/recording.json").c_str(), &st) == 0) e.card.modified = st.st_mtime;
        }
        e.date = Date(e.card.modified);
        entries.push_back(std::move(e));
    }
    const size_t count = entries.size();

    WriteSharedFiles(site);
    WriteSearch(site, entries);
    const Cards cards = WriteCards(site, entries);

    std::string h = Head(std::to_string(count) + (count == 1 ? " screen recording" : " screen recordings") +
                         ", with their chapters, contact sheets and a search of the words on screen");
    h += "<title>Recordings</title>\n<link rel=\"stylesheet\" href=\"site.css\">\n</head>\n<body>\n";
    h += "<a class=\"skip\" href=\"#find\">Skip to the search</a>\n<header>\n<h1>Recordings</h1>\n<p class=\"meta\">" +
         std::to_string(count) + (count == 1 ? " recording" : " recordings") + "</p>\n</header>\n<main id=\"main\">\n";
    h += "<form class=\"search\" role=\"search\" onsubmit=\"return false\">\n<label for=\"find\">Search titles, "
         "sections and words on screen</label>\n<input id=\"find\" type=\"search\" autocomplete=\"off\" "
         "spellcheck=\"false\" aria-describedby=\"found\" aria-controls=\"hits\">\n"
         "<p id=\"found\" class=\"found\" role=\"status\" aria-live=\"polite\"></p>\n"
         "<ol id=\"hits\" class=\"hits\" hidden></ol>\n</form>\n";
    // Sorting, filtering and turning pages are the script's; without it the
    // page shows the first cards by title, and says so.
    h += "<noscript><p class=\"meta\">" +
         (count > kCardsPage ? "The first " + std::to_string(kCardsPage) + " recordings by title. Searching, sorting "
                                   "and the other pages need JavaScript."
                             : std::string("Searching needs JavaScript.")) +
         "</p></noscript>\n";
    h += "<div class=\"view\" hidden>\n<label>Sort by <select id=\"sort\"><option value=\"title\">title</option>"
         "<option value=\"date\">date, newest first</option><option value=\"folder\">folder</option></select>"
         "</label>\n<label id=\"in-label\">In <select id=\"in\"></select></label>\n</div>\n";
    h += "<ul id=\"cards\" class=\"cards\" data-shown=\"0-title-0\">\n";
    for (const size_t i : cards.first) h += CardHtml(entries[i]);
    h += "</ul>\n<nav class=\"pages\" aria-label=\"Pages of recordings\" hidden>"
         "<button type=\"button\" id=\"previous\">Previous</button> <span id=\"page\"></span> "
         "<button type=\"button\" id=\"next\">Next</button></nav>\n</main>\n";
    h += "<script type=\"application/json\" id=\"site\">" +
         ScriptJson(json{{"count", count}, {"page", kCardsPage}, {"sets", cards.sets}, {"sizes", kPosterSizes}}) + "</script>\n";
    h += "<script src=\"index.js\"></script>\n</body>\n</html>\n";
    WriteIfChanged(site + "/index.html", h);
    // The search data of sites written before the search came in pieces.
    fs::remove(site + "/search-data.js", ec);
    return count;
}

}  // namespace capsule::publish
