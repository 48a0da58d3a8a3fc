// capsule thumbnail FILE OUT.png SIZE

#include "app/tool/Command.h"
#include "app/tool/Thumbnail.h"

namespace capsule {

int Thumbnail(const Args& a) {
    std::vector<std::string> words = a.rest;
    if (!words.empty() && words[0] == "--") words.erase(words.begin());
    if (words.size() != 3) throw CommandLineError("thumbnail needs FILE OUT.png SIZE");
    WriteThumbnail(words[0], words[1], words[2]);
    return 0;
}

}  // namespace capsule
