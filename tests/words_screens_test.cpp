// The words of screens as people see them: which misreadings a search
// forgives and which it does not, and words gathered into the lines they
// stand on.

#include "words/Index.h"
#include "words/Search.h"

#include <gtest/gtest.h>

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

}  // namespace CAPSULE_TEST_FILE
}  // namespace capsule::testing
