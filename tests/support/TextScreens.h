#pragma once
// Small recordings of text on a screen, for the tests of the words on screen:
// dark monospaced text on white, a line every 20 pixels.

#include "payload/Bitmap.h"

#include <QFont>
#include <QImage>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace capsule::testing {

class TextScreen {
public:
    explicit TextScreen(int width = 480, int height = 200);
    void clear();
    // Writes `text` on line `line` (from 0), over whatever was there.
    void line(int line, const std::string& text);
    // Moves every line up by one.
    void scroll();
    Bitmap bitmap() const;

private:
    QImage image_;
    QFont font_;
};

// A recording of 100 ms frames, a section for each entry of `sections`
// (`frames` each), each frame what `draw` makes of the screen, which starts
// blank in every section.
using DrawFrame = std::function<void(int frame, TextScreen& screen)>;
std::vector<uint8_t> Record(int frames, const DrawFrame& draw);
std::vector<uint8_t> RecordSections(const std::vector<std::pair<int, DrawFrame>>& sections);

}  // namespace capsule::testing
