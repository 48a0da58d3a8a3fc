#pragma once
// The words on a recording's screen, where and when they were seen: what the
// index keeps and what a search looks through.

#include <cstdint>
#include <string>
#include <vector>

namespace capsule::words {

struct Box {
    int32_t x = 0, y = 0, w = 0, h = 0;
    int32_t right() const { return x + w; }
    int32_t bottom() const { return y + h; }
    bool operator==(const Box&) const = default;
};

// Where a word comes from: read off the screen, or one of the recording's
// own texts (shown for the whole section).
enum class Source { Screen, Caption, SectionName, Title };

struct Word {
    std::string text;  // UTF-8
    Source source = Source::Screen;
    int section = 0;
    int32_t first = 0;    // the frame it first appears whole in
    int32_t end = -1;     // the frame that overwrote it; -1: seen until the section ends
    Box box;              // in the frame; empty for the recording's own texts
    float confidence = 100;  // 0..100
    // It scrolled: its box is where it was last seen, and the words of its
    // screen line are those that scrolled with it (they end together).
    bool moved = false;
};

// What a text is when words are compared: its letters, digits and
// ideographs, folded as a search folds them (case; l, 1, I and | as one
// stroke, O and 0 as one; a lowercase i stays an i), without the punctuation
// and spaces between them.
std::string MatchKey(const std::string& text);

// What the index knows of each section, to turn frames into times.
struct SectionText {
    std::string name;
    int32_t frames = 0;
    int32_t intervalMs = 0;
};

}  // namespace capsule::words
