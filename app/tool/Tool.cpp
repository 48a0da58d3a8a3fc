#include "app/tool/Tool.h"

#include <cstdio>

namespace capsule {

int RunTool(int argc, char** argv) {
    std::fprintf(stderr, "usage: capsule COMMAND ...\n");
    return 64;
}

}  // namespace capsule
