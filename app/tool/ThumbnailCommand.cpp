// capsule thumbnail FILE OUT.png SIZE

#include "app/tool/Command.h"
#include "files/Thumbnail.h"

namespace capsule {

int Thumbnail(const Args& a) {
    // No options are declared, so a word like "-x" is refused unless it follows "--".
    const std::vector<std::string> words = OptionParser("thumbnail").parse(a.rest);
    if (words.size() != 3) throw CommandLineError("thumbnail needs FILE OUT.png SIZE");
    a.file = words[0];
    WriteThumbnail(words[0], words[1], words[2]);
    return 0;
}

}  // namespace capsule
