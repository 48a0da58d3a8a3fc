#pragma once
// Reading the words in a part of a picture with Tesseract. One reader per
// thread: a reader is not safe to share.

#include "payload/Bitmap.h"
#include "words/Words.h"

#include <memory>
#include <string>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

namespace capsule::words {

class OcrReader {
public:
    // languages: Tesseract's names joined by '+' ("eng", "eng+chi_sim").
    // Throws Error(Usage) naming the language when its data is not installed.
    // With English and more, a part is read in English first and again in
    // every language when English reads a line of it unsurely or drops a
    // word as junk; English's sure lines are kept, the others' reading of
    // the rest.
    explicit OcrReader(const std::string& languages);
    ~OcrReader();
    OcrReader(const OcrReader&) = delete;
    OcrReader& operator=(const OcrReader&) = delete;

    // The words inside `area` of `picture` (clipped to it), their boxes in
    // the picture's coordinates. A part with grounds of several shades or
    // faint text is read a second time against the ground about each pixel,
    // what the first reading read surely wiped, and what that finds is
    // added. Words without a
    // letter, digit or ideograph, and words read with little confidence, are
    // left out.
    std::vector<Word> read(const Bitmap& picture, Box area);

    // How many rows this reader has read again in every language.
    int64_t rereads() const { return rereads_; }

private:
    // gray_ (width x height, the part at x0, y0 of the picture, scaled), or
    // only its rows [stripTop, stripTop + stripRows) when given; `dropped`
    // gets the boxes of the words read too unsurely to keep.
    std::vector<Word> recognize(tesseract::TessBaseAPI& api, int width, int height, int x0, int y0,
                                std::vector<Box>* dropped = nullptr, int stripTop = 0, int stripRows = 0);

    std::string languages_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;  // English first, when more are asked for
    std::unique_ptr<tesseract::TessBaseAPI> all_;  // every language asked for, once needed
    // The ground of each tile of the part read, from luma_; whether the part
    // has grounds of more than one shade or faint text.
    bool Grounds(int width, int height);
    // gray_ read in English, and the rows English is unsure of again in every
    // language.
    std::vector<Word> readGray(int width, int height, int x0, int y0);

    // The rows of the part (w x h, in luma_) with ink, top and bottom: ink
    // against the part's commonest shade, or (local) against the ground of
    // its tile (Grounds first) with borders and panels left out. Marked in ink_.
    std::vector<std::pair<int, int>> TextRows(int w, int h, bool local);
    std::vector<std::pair<int, int>> InkedRows(int w, int h) const;
    // Those of them that look like ideographs rather than letters.
    std::vector<std::pair<int, int>> IdeographRows(const std::vector<std::pair<int, int>>& rows, int w) const;
    // The runs of rows [top, bottom) of the part with ink in columns
    // [left, right).
    std::vector<std::pair<int, int>> LinesIn(int w, int left, int right, int top, int bottom) const;
    // Whether the ink of columns [left, right) and rows [top, bottom) of the
    // part looks like ideographs.
    bool Ideographic(int w, int left, int right, int top, int bottom) const;

    // Whether (x, y) of the part lies in an area of `shade` (in luma_).
    bool Area(int w, int h, int x, int y, int shade) const;
    // small_ (the part, one value a pixel) enlarged scale_ times into gray_.
    void Enlarge(int w, int h);

    std::vector<uint8_t> luma_, ground_, gray_, small_, ink_;
    std::vector<std::pair<int, int>> ideographRows_;
    Box part_;  // the part read, in the picture
    std::vector<Box> read_;  // what the first reading of the part read surely, in the picture
    int64_t rereads_ = 0;
    int scale_ = 2;  // of the part read, in gray_  // of the part read, in the picture
    std::vector<int> reach_;  // each tile's strongest ink
};

// The folder Tesseract's language data is read from: $TESSDATA_PREFIX when
// it names a folder, else where the system's packages put it.
std::string LanguageDataFolder();

// Throws Error(Usage) for the first of the languages ("eng+chi_tra") whose
// data is not installed, naming the package that brings it. Called before
// anything is read, so that no reading goes on in fewer languages than asked.
void CheckLanguages(const std::string& languages);

// Whether a UTF-8 text holds a character of the CJK ideographs (Chinese).
bool HasIdeographs(const std::string& utf8);

}  // namespace capsule::words
