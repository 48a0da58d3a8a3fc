// capsule thumbnail FILE OUT.png SIZE

#include "app/tool/Command.h"
#include "app/tool/Thumbnail.h"

namespace capsule {

int Thumbnail(const Args& a) {
    if (a.rest.size() != 3) throw CommandLineError("thumbnail needs FILE OUT.png SIZE");
    WriteThumbnail(a.rest[0], a.rest[1], a.rest[2]);
    return 0;
}

}  // namespace capsule
