#pragma once
// The demo recording's screens, drawn with the system's fonts through Qt: a
// terminal in which commands are typed and answered, an editor in which a
// small program is written and saved, and the two side by side. The cursor
// moves to what is clicked. A QGuiApplication must exist.

#include "payload/Writer.h"

#include <string>
#include <vector>

namespace capsule::demo {

enum class DesktopStory { Terminal, Editor, BothWindows };

// `shown`, when given, gets for each frame the texts it shows whole.
SectionWriter MakeDesktopSection(SectionSpec spec, int width, int height, int frames, DesktopStory story,
                                 std::vector<std::vector<std::string>>* shown = nullptr);

}  // namespace capsule::demo
