// capsule-thumbnailer FILE OUT.png SIZE: what file managers start for every
// program file they show. It links no GUI libraries, so it starts in a few
// milliseconds; `capsule thumbnail` does the same work.

#include "files/ExitStatus.h"
#include "files/Thumbnail.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: capsule-thumbnailer FILE OUT.png SIZE\n");
        return 64;
    }
    try {
        capsule::WriteThumbnail(argv[1], argv[2], argv[3]);
        return 0;
    } catch (const capsule::Error& e) {
        std::fprintf(stderr, "capsule-thumbnailer: %s\n", e.what());
        return capsule::ExitStatus(e.kind());
    }
}
