#pragma once
// Finding words in an index, and the words as lines of text.
//
// A query matches whole words, or a phrase of them, without regard to case,
// to the spaces between them (reading often loses or adds one) or to the
// characters reading confuses most: l, 1, I and | count as one, as do O and 0
// (but a lowercase i is only an i: "flies" is not "files").
// Punctuation separates words and is otherwise passed over; each ideograph is
// a word of its own, so that Chinese, written without spaces, is found too.

#include "words/Index.h"

#include <string>
#include <string_view>
#include <vector>

namespace capsule::words {

// Words shown together: one line of text, in reading order.
struct TextLine {
    int section = 0;
    Source source = Source::Screen;
    int32_t first = 0;  // the frame its last word appeared in
    int32_t end = -1;   // the frame its first word went in; -1: till the section ends
    Box box;
    std::string text;
    std::vector<size_t> words;  // into Index::words, left to right
};

// The index's words as lines: words of a section on one row of the screen
// (overlapping vertically, whether or not they have tall letters, and across
// a table's column gaps) while they are both seen, left to right; the lines
// by the time their last word appeared, then top to bottom. The recording's own texts are
// a line each, first.
std::vector<TextLine> Lines(const Index& index);

struct Hit {
    int section = 0;
    int32_t frame = 0;     // the first frame all its words are seen in
    int64_t ms = 0;        // that frame's time within the whole recording
    Source source = Source::Screen;
    std::string line;      // the line it stands in
    Box box;               // the words found (screen words only)
};

// Whether a query holds a word to look for (not only spaces and punctuation).
bool HasWords(std::string_view query);

// Every place the query appears, in time order.
std::vector<Hit> Search(const Index& index, std::string_view query);
// The same over lines made already (for many searches of one index).
std::vector<Hit> Search(const Index& index, const std::vector<TextLine>& lines, std::string_view query);

// Decodes one UTF-8 code point at s[i], moving i past it (a bad byte reads
// as itself).
char32_t NextPoint(std::string_view s, size_t& i);
void AppendUtf8(std::string& out, char32_t c);

// "1:02.4": minutes, seconds and tenths.
std::string ClockTime(int64_t ms);

}  // namespace capsule::words
