// The files of a published site: each recording's page, chapters, words and
// card, and the index made from the cards.

#include "publish/Site.h"

#include "publish/Html.h"

#include "files/Output.h"
#include "files/TimeText.h"
#include "payload/Errors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace capsule::publish {

// The style and scripts, written beside index.html (PublishAssets.cpp).
extern const char* const kSiteCss;
// A const at namespace scope is private to its own file in C++ unless it is declared extern, so
// the definitions need extern too, or the link fails.
extern const char* const kCommonJs;
extern const char* const kPageJs;
extern const char* const kIndexJs;

using nlohmann::json;
namespace fs = std::filesystem;

namespace html {

// Both kinds of quote are escaped, so the result fits an attribute's value as well as an element's
// text. Every byte is looked at once: the ampersands added here are not escaped again, but text
// that was escaped before coming in would be escaped twice. Bytes of longer UTF-8 characters match
// no case and pass through.
std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// JSON inside a <script> element: "</" would end the element.
std::string ScriptJson(const json& value) {
    // Bytes that are not valid UTF-8 become the replacement character; with the default handler
    // dump() would throw, and one odd title would stop the whole page. In the loop below, the step
    // of 6 is the length of the escape just put in.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // "<" appears only inside the JSON's strings, where \u003c means the same:
    // no "</script" or "<!--" can end or change the block.
    for (size_t at = 0; (at = text.find('<', at)) != std::string::npos; at += 6) text.replace(at, 1, "\\u003c");
    return text;
}

// Seconds with a tenth, as the pages' links carry them: "#t=83.4".
std::string Seconds(int64_t ms) {
    char text[32];
    // Rounded to the nearest tenth: 83449 ms gives "83.4", so a link's time may differ from the
    // exact one by up to 50 ms.
    std::snprintf(text, sizeof text, "%.1f", double(ms) / 1000.0);
    return text;
}

}  // namespace html

namespace {

std::string VttTime(int64_t ms) {
    char text[32];
    // Hours take at least two digits and are not wrapped, while minutes and seconds are taken
    // modulo 60: 3723045 ms gives "01:02:03.045". The time must not be negative, or each field
    // could carry its own minus sign.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return text;
}

// A cue's text as WebVTT reads it: "&", "<" and ">" escaped (so no name is
// taken for a tag, nor holds "-->"), and no line break, which would end the cue.
std::string VttText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // The cast matters where char is signed: the bytes of a UTF-8 character from 0x80 up
            // would be negative there, count as below 0x20 and turn into spaces.
            default: out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
        }
    }
    return out;
}

}  // namespace

namespace html {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(ErrorKind::NoInput, "cannot read " + path);
    std::ostringstream text;
    // An empty file puts nothing in, which sets the string stream's fail state; str() still
    // returns the empty string, so an empty file is not an error here.
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
    WriteFileAtomically(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool Holds(const std::string& path, const std::string& text) {
    std::error_code ec;
    // The size is compared first, so a file of another length is never read. For a missing file
    // file_size gives its error value and sets ec, and the answer is false.
    if (fs::file_size(path, ec) != text.size() || ec) return false;
    std::ifstream in(path, std::ios::binary);
    std::string old(text.size(), '\0');
    // A read that comes up short, as when the file shrank after its size was taken, gives false
    // rather than a comparison with the zero bytes left over.
    return in.read(old.data(), std::streamsize(old.size())) && old == text;
}

bool WriteIfChanged(const std::string& path, const std::string& text) {
    // Holds answers false for a file that is missing or cannot be read, so such a file is written
    // like a changed one.
    if (Holds(path, text)) return false;
    WriteText(path, text);
    return true;
}

std::string About(const Card& card) {
    const size_t n = card.chapters.size();
    return MinutesSeconds(card.lengthMs) + " · " + std::to_string(n) + (n == 1 ? " section" : " sections");
}

// The icon is drawn in the page itself: a site is its files alone, and a
// tab or bookmark of any page shows it.
std::string Head(const std::string& description) {
    // The head element is left open: PageHtml and WriteIndex add the title and the style sheet and
    // close it themselves. The description is escaped here, so callers pass it as plain text. In
    // the icon's data URL "#" is written %23, since a bare one would start a fragment and cut the
    // picture off.
    return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"description\" content=\"" + Escape(description) + "\">\n"
           "<link rel=\"icon\" href=\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E"
           "%3Crect width='16' height='16' rx='3' fill='%230b57d0'/%3E%3Cpath d='M6 4.5v7l5.5-3.5z' fill='%23fff'/%3E"
           "%3C/svg%3E\">\n";
}

}  // namespace html

using namespace html;

// Takes the last part of the path and keeps ASCII letters, digits, "_", "." and "-"; a run of
// other bytes becomes one hyphen, and none is put at the start. "My Talk (1).mov" gives
// "My-Talk-1-.mov". Two different files can give the same name: nothing here makes it unique.
std::string FolderName(const std::string& file) {
    std::string name = fs::path(file).filename().string();
    std::string out;
    for (const char c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.' || c == '-';
        if (kept) out += c;
        else if (!out.empty() && out.back() != '-') out += '-';
    }
    // Hidden names are the site's own (folders being built); the shared files' names are taken.
    while (!out.empty() && (out.front() == '.' || out.front() == '-')) out.erase(out.begin());
    while (!out.empty() && out.back() == '-') out.pop_back();
    if (out.empty()) out = "recording";
    return out;
}

// Measures a grid of equal tiles with a gap around each. The sheet's own height is not set here,
// yet PageHtml needs it above zero to place the links over the pictures. cols must be above zero,
// as it divides.
SheetLayout SheetFor(int cols, int rows, int width, const std::vector<std::pair<int, int>>& frameSizes) {
    SheetLayout l;
    l.cols = cols;
    l.rows = rows;
    l.width = width;
    l.gap = std::max(4, width / 200);
    // There is one gap more than there are columns, for both outer edges. A width of 1600 with 4
    // columns has gaps of 8 and tiles of (1600 - 40) / 4 = 390.
    l.tileWidth = (width - l.gap * (cols + 1)) / cols;
    l.tileHeight = 1;
    // The frame that is tallest for its width sets the height for all tiles: at a tile width of
    // 390, 1920 by 1080 needs 219. Sizes with a zero are passed over, as they would divide by
    // zero; if none is left the height stays 1.
    for (const auto& [w, h] : frameSizes)
        if (w > 0 && h > 0) l.tileHeight = std::max(l.tileHeight, int(std::lround(double(l.tileWidth) * h / w)));
    // Keeps one very narrow frame from stretching every row: 100 by 2000 would ask for 7800 at a
    // tile width of 390 and gets 1560.
    l.tileHeight = std::min(l.tileHeight, 4 * l.tileWidth);
    return l;
}

// --- recording.json and words.json --------------------------------------------

std::string CardJson(const Card& c) {
    json chapters = json::array();
    for (const Chapter& ch : c.chapters)
        chapters.push_back({{"name", ch.name}, {"start_ms", ch.startMs}, {"length_ms", ch.lengthMs}});
    // These keys are the ones ReadCard looks up, so the two must change together. The folder's
    // name is left out on purpose of the format: ReadCard takes it from the path, and a renamed
    // folder still links to itself.
    json out = {{"format", Card::kFormat},
                      {"key", c.key},
                      {"options", c.options},
                      {"file", c.file},
                      {"source", c.source},
                      {"modified", c.modified},
                      {"title", c.title},
                      {"name", c.name},
                      {"length_ms", c.lengthMs},
                      {"width", c.width},
                      {"height", c.height},
                      {"chapters", chapters},
                      {"sheet",
                       {{"cols", c.sheet.cols}, {"rows", c.sheet.rows}, {"width", c.sheet.width},
                        {"height", c.sheet.height}, {"gap", c.sheet.gap}, {"tile_width", c.sheet.tileWidth},
                        {"tile_height", c.sheet.tileHeight}}},
                      {"poster", c.poster},
                      {"sheet_image", c.sheetImage}};
    if (!c.posterSmall.empty()) out["poster_small"] = c.posterSmall;
    if (!c.damage.empty()) {
        json& damage = out["damage"] = json::array();
        for (const DamagedPlace& d : c.damage) damage.push_back({{"section", d.section}, {"ms", d.ms}, {"what", d.what}});
    }
    // Names may hold bytes that are not UTF-8; they are replaced, where dump() would otherwise
    // throw.
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Any failure gives nullopt, with the reason in `why` if the caller passed one. WriteIndex relies
// on this to pass over folders that hold no usable card.
std::optional<Card> ReadCard(const std::string& folder, std::string* why) {
    const std::string path = folder + "/recording.json";
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        if (why) *why = "it has no recording.json";
        return std::nullopt;
    }
    try {
        const json in = json::parse(ReadText(path));
        // Checked before the other keys, so that a card of another format is reported as that and
        // not as one with a key missing.
        if (in.at("format").get<int>() != Card::kFormat) {
            if (why) *why = "its recording.json is of another format";
            return std::nullopt;
        }
        Card c;
        // The path must not end in a slash, or filename() is empty and so is the card's folder.
        c.folder = fs::path(folder).filename().string();
        c.key = in.at("key").get<std::string>();
        c.options = in.at("options").get<std::string>();
        c.file = in.at("file").get<std::string>();
        // value() falls back only when the key is absent; a key holding the wrong type still
        // throws, and the card is rejected.
        c.source = in.value("source", std::string());  // folders published before these were kept
        c.modified = in.value("modified", int64_t(0));
        c.title = in.at("title").get<std::string>();
        c.name = in.value("name", c.title);  // a folder published before names were kept
        c.lengthMs = in.at("length_ms").get<int64_t>();
        c.width = in.at("width").get<int>();
        c.height = in.at("height").get<int>();
        for (const json& ch : in.at("chapters"))
            c.chapters.push_back({ch.at("name").get<std::string>(), ch.at("start_ms").get<int64_t>(),
                                  ch.at("length_ms").get<int64_t>()});
        const json& s = in.at("sheet");
        c.sheet = {s.at("cols").get<int>(),  s.at("rows").get<int>(),       s.at("width").get<int>(),
                   s.at("height").get<int>(), s.at("gap").get<int>(),       s.at("tile_width").get<int>(),
                   s.at("tile_height").get<int>()};
        // The fallbacks are the card's own starting values, which must themselves pass the checks
        // below, or cards without these keys would be rejected.
        c.poster = in.value("poster", c.poster);
        c.sheetImage = in.value("sheet_image", c.sheetImage);
        // Only the names publish writes: they go into the pages as links.
        c.posterSmall = in.value("poster_small", c.posterSmall);
        // A new image name or type has to be added to these checks as well: otherwise cards that
        // use it are rejected, and their recordings drop out of the index.
        if (c.poster != "poster.png" && c.poster != "poster.jpg") throw std::runtime_error("a poster of no known name");
        if (!c.posterSmall.empty() && c.posterSmall != "poster-small.png" && c.posterSmall != "poster-small.jpg")
            throw std::runtime_error("a small poster of no known name");
        if (c.sheetImage != "sheet.png") throw std::runtime_error("a sheet of no known name");
        if (in.contains("damage"))
            for (const json& d : in.at("damage"))
                c.damage.push_back({d.at("section").get<int>(), d.at("ms").get<int64_t>(), d.at("what").get<std::string>()});
        return c;
    } catch (const std::exception& e) {
        // The errors thrown above for unknown image names end here too, so one bad field rejects
        // the whole card.
        if (why) *why = std::string("its recording.json cannot be read (") + e.what() + ")";
        return std::nullopt;
    }
}

std::string WordsJson(const std::vector<Line>& lines) {
    json out = json::array();
    for (const Line& l : lines) {
        out.push_back({{"section", l.section}, {"start", l.startMs / 1000.0}, {"end", l.endMs / 1000.0},
                       {"text", l.text}});
        // A crop below zero means none and is not written; ReadWords puts -1 back for the absent
        // key.
        if (l.crop >= 0) out.back()["crop"] = l.crop;
    }
    return out.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Unlike ReadCard this throws, for a missing file as well as for bad JSON, and WriteIndex does not
// catch it: one unreadable words.json stops the index. Times are rounded back to milliseconds
// because seconds are not exact in binary: 1.005 * 1000 comes out just under 1005, and cutting it
// off would lose one.
std::vector<Line> ReadWords(const std::string& path) {
    std::vector<Line> lines;
    try {
        for (const json& l : json::parse(ReadText(path)))
            lines.push_back({l.at("section").get<int>(), std::llround(l.at("start").get<double>() * 1000),
                             std::llround(l.at("end").get<double>() * 1000), l.at("text").get<std::string>(),
                             l.value("crop", -1)});
    } catch (const json::exception& e) {
        throw Error(ErrorKind::Damaged, path + " cannot be read (" + e.what() + ")");
    }
    return lines;
}

// --- a recording's page ---------------------------------------------------------

std::string ChaptersVtt(const Card& card) {
    // Each cue adds its own blank line in front, which WebVTT needs between the header and the
    // cues and between one cue and the next. The number stands twice, as the cue's identifier and
    // before the name in its text.
    std::string out = "WEBVTT\n";
    for (size_t i = 0; i < card.chapters.size(); ++i) {
        const Chapter& ch = card.chapters[i];
        const std::string number = std::to_string(i + 1);
        out.append("\n").append(number).append("\n").append(VttTime(ch.startMs)).append(" --> ");
        out.append(VttTime(ch.startMs + ch.lengthMs)).append("\n").append(number).append(". ").append(VttText(ch.name));
        out.append("\n");
    }
    return out;
}

namespace {

// Where the recording is damaged, said above the video: the picture there may
// be incomplete. The places link to their times.
std::string DamageNotice(const Card& card) {
    if (card.damage.empty()) return {};
    // The heading still gives the full count: of 25 damaged places 10 are listed, then "and 15
    // more".
    constexpr size_t kMostShown = 10;
    std::string h = "<div class=\"notice damaged\" id=\"damaged\" role=\"note\"><strong>This recording is "
                    "damaged.</strong> What could be read is published; the picture may be incomplete ";
    const size_t n = card.damage.size();
    h += n == 1 ? "at this place:" : "at these " + std::to_string(n) + " places:";
    h += "<ul>";
    for (size_t i = 0; i < n && i < kMostShown; ++i) {
        const DamagedPlace& d = card.damage[i];
        // A section below zero marks damage tied to no section, so it is told without a link.
        // Leaving here also keeps the conversion to size_t below from turning -1 into a huge
        // index.
        if (d.section < 0) {
            h += "<li>" + Escape(d.what) + "</li>";
            continue;
        }
        std::string where = "section " + std::to_string(d.section + 1);
        // The section may lie past the chapters that were read, so it is checked before it is used
        // as an index. With a single chapter the name would tell nothing apart and is left out.
        if (size_t(d.section) < card.chapters.size() && card.chapters.size() > 1)
            where += " (" + card.chapters[size_t(d.section)].name + ")";
        h += "<li><a href=\"#t=" + Seconds(d.ms) + "\">" + Escape(where) + " at " + MinutesSeconds(d.ms, 1) +
             "</a>: " + Escape(d.what) + "</li>";
    }
    if (n > kMostShown) h += "<li>and " + std::to_string(n - kMostShown) + " more</li>";
    return h + "</ul></div>\n";
}

}  // namespace

std::string PageHtml(const Card& card, const std::vector<Line>& lines, const TextLayer& layer) {
    // The title goes in unescaped because Head escapes the whole description; text from the card
    // that is added directly below is escaped on the spot.
    std::string h = Head("A screen recording, " + About(card) + ": " + card.title +
                         ", with its chapters, contact sheet and the words on screen");
    h += "<title>" + Escape(card.title) + "</title>\n<link rel=\"stylesheet\" href=\"../site.css\">\n</head>\n<body>\n";
    h += "<a class=\"skip\" href=\"#main\">Skip to the video</a>\n<header>\n<nav><a href=\"../index.html\">All "
         "recordings</a></nav>\n<h1>" +
         Escape(card.title) + "</h1>\n<p class=\"meta\">" + Escape(About(card)) + " · <span class=\"file\">" +
         Escape(card.file) + "</span></p>\n</header>\n<main id=\"main\">\n";
    h += DamageNotice(card);
    // Shown by the page's script when the video cannot go to a time: above
    // it, where it is seen.
    h += "<p id=\"seekhelp\" class=\"notice\" role=\"alert\" hidden><strong>This video cannot go to a chosen "
         "moment</strong> here: the server that sends it does not answer range requests, so the chapters, the "
         "contact sheet, the words and links to a time cannot move it. Serve the site with a server that supports "
         "range requests (nginx, Caddy, npx http-server), or open page.html from the disk.</p>\n";
    h += "<div class=\"player\" id=\"player\"><video id=\"video\" controls preload=\"metadata\" poster=\"" +
         Escape(card.poster) + "\" width=\"" + std::to_string(card.width) + "\" height=\"" +
         std::to_string(card.height) + "\" aria-label=\"" + Escape(card.title) +
         "\"><source src=\"video.mp4\" type=\"video/mp4\">"
         "<track kind=\"chapters\" src=\"chapters.vtt\" srclang=\"en\" label=\"Chapters\"></video>"
         "<div id=\"textlayer\" class=\"textlayer\" hidden></div></div>\n";
    // The page's own timeline: a part for each chapter, as long as it is.
    h += "<div class=\"chapterbar\" id=\"chapterbar\" role=\"toolbar\" aria-label=\"Chapters on the timeline\">";
    for (size_t i = 0; i < card.chapters.size(); ++i) {
        const Chapter& ch = card.chapters[i];
        const std::string name = std::to_string(i + 1) + ". " + ch.name;
        // The lengths serve as flex-grow weights, so chapters of 60000 and 20000 ms share the
        // spare width 3 to 1; at least 1 keeps a chapter of no length from having no share. Only
        // the first button is a tab stop, the others take focus from a script or a click.
        h += "<button type=\"button\" data-t=\"" + Seconds(ch.startMs) + "\" tabindex=\"" + (i == 0 ? "0" : "-1") +
             "\" style=\"flex-grow:" + std::to_string(std::max<int64_t>(1, ch.lengthMs)) + "\" title=\"" +
             Escape(name + " · " + MinutesSeconds(ch.startMs)) + "\">" + Escape(name) + "</button>";
    }
    h += "</div>\n";
    h += "<p class=\"tools\"><button type=\"button\" id=\"share\">Copy link to this moment</button> "
         "<span id=\"shared\" role=\"status\" aria-live=\"polite\"></span></p>\n";


    h += "<div class=\"columns\">\n<section aria-labelledby=\"chapters-title\">\n<h2 id=\"chapters-title\">"
         "Chapters</h2>\n<ol class=\"chapters\">\n";
    for (size_t i = 0; i < card.chapters.size(); ++i) {
        const Chapter& ch = card.chapters[i];
        // The number counts from one, as in the bar above, in ChaptersVtt and on the index's
        // cards, so a chapter has the same number wherever it is named.
        h += "<li><a href=\"#t=" + Seconds(ch.startMs) + "\"><span class=\"time\">" + MinutesSeconds(ch.startMs) +
             "</span> " + Escape(std::to_string(i + 1) + ". " + ch.name) + "</a></li>\n";
    }
    h += "</ol>\n</section>\n";

    h += "<section aria-labelledby=\"words-title\">\n<h2 id=\"words-title\">Words on screen</h2>\n"
         "<label for=\"find\">Find words on screen</label>\n"
         "<input id=\"find\" type=\"search\" autocomplete=\"off\" spellcheck=\"false\" "
         "aria-describedby=\"found\" aria-controls=\"lines\">\n"
         "<p id=\"found\" class=\"found\" role=\"status\" aria-live=\"polite\"></p>\n"
         "<ol id=\"lines\" class=\"hits\"></ol>\n</section>\n</div>\n";

    // The sheet's pictures are links over the image, each to its time.
    const SheetLayout& s = card.sheet;
    const int tiles = s.cols * s.rows;
    h += "<section aria-labelledby=\"sheet-title\">\n<h2 id=\"sheet-title\">Contact sheet</h2>\n<div class=\"sheet\">"
         "<img src=\"" + Escape(card.sheetImage) + "\" loading=\"lazy\" width=\"" + std::to_string(s.width) + "\" height=\"" + std::to_string(s.height) + "\" alt=\"" +
         std::to_string(tiles) + " pictures at even times; each links to its moment\">\n";
    // The time from one picture to the next decides how many decimals the labels carry: 10 seconds
    // over 20 pictures are 500 ms apart. A sheet without tiles passes 0 instead of dividing by
    // zero.
    const int decimals = DecimalsFor(tiles > 0 ? card.lengthMs / tiles : 0);
    auto percent = [](double part, double whole) {
        char text[32];
        // Shares of the image's size, not pixels, so the links stay over their pictures when the
        // image is shown at another size.
        std::snprintf(text, sizeof text, "%.4f%%", whole > 0 ? 100.0 * part / whole : 0.0);
        return std::string(text);
    };
    for (int i = 0; i < tiles && s.height > 0; ++i) {
        // Multiplied before dividing, so the remainder does not add up from tile to tile, and in
        // 64 bits, so long recordings do not overflow. Of 16 tiles over 100000 ms, tile 5 stands
        // at 31250; the first is at 0 and the last falls before the end.
        const int64_t ms = int64_t(i) * card.lengthMs / tiles;
        const int column = i % s.cols, row = i / s.cols;
        const int x = s.gap + column * (s.tileWidth + s.gap);
        // Rows are measured from the bottom edge, so whatever height the sheet has above its
        // pictures needs no field of its own. With a height of 1000, 4 rows, tiles 219 high and
        // gaps of 8, the first row starts at 92 and the last at 773, ending one gap above the
        // edge.
        const int y = s.height - (s.rows - row) * (s.tileHeight + s.gap);
        h += "<a class=\"tile\" href=\"#t=" + Seconds(ms) + "\" style=\"left:" + percent(x, s.width) +
             ";top:" + percent(y, s.height) + ";width:" + percent(s.tileWidth, s.width) +
             ";height:" + percent(s.tileHeight, s.height) + "\" aria-label=\"Picture at " + MinutesSeconds(ms, decimals) +
             "\"></a>\n";
    }
    h += "</div>\n</section>\n</main>\n";

    json data = json::array();
    // Start in seconds, section, text: the fields are told apart by position alone, so their order
    // is part of what the page's script is handed.
    for (const Line& l : lines) data.push_back({l.startMs / 1000.0, l.section, l.text});
    h += "<script type=\"application/json\" id=\"words\">" + ScriptJson(data) + "</script>\n";
    // [start s, end s, section, x, y, w, h, text]: the paused video's words.
    json sizes = json::array(), onScreen = json::array();
    // The height is called fh because h is the page's text here.
    for (const auto& [w, fh] : layer.frameSizes) sizes.push_back({w, fh});
    for (const ScreenWord& w : layer.words)
        onScreen.push_back({w.startMs / 1000.0, w.endMs / 1000.0, w.section, w.x, w.y, w.w, w.h, w.text});
    h += "<script type=\"application/json\" id=\"layer\">" +
         ScriptJson(json{{"sizes", sizes}, {"words", onScreen}}) + "</script>\n";
    // Last in the body, so the elements and both JSON blocks above are already parsed when it
    // runs. The path goes up one level because the page lies in its recording's folder.
    h += "<script src=\"../page.js\"></script>\n</body>\n</html>\n";
    return h;
}

// --- the index ------------------------------------------------------------------

void WriteSharedFiles(const std::string& site) {
    WriteIfChanged(site + "/site.css", kSiteCss);
    // The common code goes first, ahead of the code that may use it, and both become one file, so
    // a page loads a single script.
    WriteIfChanged(site + "/page.js", std::string(kCommonJs) + kPageJs);
    WriteIfChanged(site + "/index.js", std::string(kCommonJs) + kIndexJs);
}

}  // namespace capsule::publish
