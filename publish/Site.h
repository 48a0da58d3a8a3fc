#pragma once
// capsule publish: a folder of recordings as a static web site.
//
// SITE/.capsule-site    marks the folder as a site that publish made (its
//                       format), and is locked by the run writing into it
// SITE/index.html       a card per recording and one search over them all
// SITE/site.css, index.js, page.js   shared by the pages
// SITE/cards/           the cards in pages of a hundred, in each order and
//                       for each source folder, loaded as they are shown
// SITE/search/          the index's search in pieces: a directory of its
//                       words' beginnings, the pieces that hold the words and
//                       where they stand, and the texts of the hits
// SITE/NAME/            one folder per recording, appearing only when complete
//                       (never named as one of the shared files above):
//   video.mp4           H.264 + AAC, a chapter per section
//   chapters.vtt        the same chapters for the browser
//   poster.jpg|png      the thumbnail, in whichever is smaller
//   poster-small.jpg|png  the same at two thirds the size, for the cards
//   sheet.png           the contact sheet (its pictures link to their times)
//   words.json          the words on screen as lines with their times
//   crops.png           each line's picture where it appeared, for the index's hits
//   page.html           the video, the chapters, the sheet and a search of the words
//   recording.json      what the index needs, and what the folder was made from
//                       (the recording's identity and the options): written
//                       last, it marks a folder as complete

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace capsule::publish {

// The poster's longer side, and the small poster's (for the index's cards on
// screens of one pixel a point).
constexpr int kPosterSide = 480;
constexpr int kSmallPosterSide = kPosterSide * 2 / 3;

// The pictures on the contact sheet, where they are on it.
struct SheetLayout {
    int cols = 4, rows = 5, width = 1280;
    int height = 0;   // of the PNG written
    int gap = 0, tileWidth = 0, tileHeight = 0;
};

struct Chapter {
    std::string name;
    int64_t startMs = 0, lengthMs = 0;
};

// A place where the recording could not be read whole: its picture there may
// be incomplete. The page says so, and where.
struct DamagedPlace {
    int section = 0;
    int64_t ms = 0;    // in the whole recording
    std::string what;  // in English
};

// recording.json: a published recording as the index sees it.
struct Card {
    static constexpr int kFormat = 1;
    std::string folder;   // the folder's name in the site
    std::string key;      // the recording's identity
    std::string options;  // what the folder was made with
    std::string file;     // the recording's file name
    std::string source;   // the folder it was found in, as given (empty: not known)
    int64_t modified = 0; // the recording file's last change, seconds since 1970 (0: not known)
    std::string title;
    std::string name;     // the recording's own title, without the first section's caption
    int64_t lengthMs = 0;
    int width = 0, height = 0;
    std::vector<Chapter> chapters;
    SheetLayout sheet;
    // The pictures' files in the folder (a folder published before they were
    // named here has poster.png and sheet.png).
    std::string poster = "poster.png", sheetImage = "sheet.png";
    // The poster at two thirds its size, for the index's cards on screens of
    // one pixel a point (empty: none; a folder published before it has none).
    std::string posterSmall;
    std::vector<DamagedPlace> damage;
};

// A line of words on screen, with its times in the whole recording.
struct Line {
    int section = 0;
    int64_t startMs = 0, endMs = 0;
    std::string text;
    int crop = -1;  // its picture's cell in crops.png; -1: none
};

// crops.png: a picture of each line of words where it appeared, a cell each,
// kCropColumns cells a row.
inline constexpr int kCropWidth = 240, kCropHeight = 60, kCropColumns = 8;

// A word read off the screen, where it stands in its section's frame and
// when, in the whole recording: the page's text layer over the paused video.
struct ScreenWord {
    int section = 0;
    int64_t startMs = 0, endMs = 0;
    int x = 0, y = 0, w = 0, h = 0;
    std::string text;
};
struct TextLayer {
    std::vector<std::pair<int, int>> frameSizes;  // each section's
    std::vector<ScreenWord> words;
};

std::string CardJson(const Card& card);
// The card in `folder`'s recording.json; nothing (and `why`) when there is
// none or it cannot be read.
std::optional<Card> ReadCard(const std::string& folder, std::string* why = nullptr);

std::string WordsJson(const std::vector<Line>& lines);
std::vector<Line> ReadWords(const std::string& path);

std::string ChaptersVtt(const Card& card);
std::string PageHtml(const Card& card, const std::vector<Line>& lines, const TextLayer& layer = {});

// The files every page shares, written (again) into the site.
void WriteSharedFiles(const std::string& site);
// index.html, its cards and its search from every complete recording folder
// in the site; returns how many there are. A file whose contents would not
// change is not written again, and those of the site's index no longer
// written are removed.
size_t WriteIndex(const std::string& site);

// A word as the index's search keys it: case, and the strokes reading takes
// for one another (l, 1, I and |, and O and 0) fold into one; `alt` is the
// same word with its capital I read as an i instead (empty when it has
// none), for a lowercase i stands only for i. Each ideograph, kana and
// Hangul syllable is a word of its own.
struct Term {
    std::string key, alt;
};
std::vector<Term> SearchTerms(const std::string& text);

// The layout `capsule sheet` gives a sheet of this width for frames of these
// sizes (the tiles as high as the tallest aspect makes them).
SheetLayout SheetFor(int cols, int rows, int width, const std::vector<std::pair<int, int>>& frameSizes);

// A name for the recording's folder made of the file's name: letters, digits,
// '-', '_' and '.', nothing else.
std::string FolderName(const std::string& file);

}  // namespace capsule::publish
