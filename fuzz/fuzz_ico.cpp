// A cursor image: the .ico loader, then drawing it onto a small picture.
#include "payload/Ico.h"

using namespace capsule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CursorIcon icon;
    if (!LoadIco(std::span(data, size), icon).empty()) return 0;
    Bitmap screen(48, 40);
    DrawIcon(screen, icon, -3, 20);
    DrawIcon(screen, icon, 30, -5);
    return 0;
}
