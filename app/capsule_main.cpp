#include "app/tool/Tool.h"
#include "player/Unit1.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    // capsule play FILE [command line]: plays a recording without running it.
    if (argc >= 2 && std::strcmp(argv[1], "play") == 0) {
        if (argc < 3) {
            std::fprintf(stderr, "usage: capsule play FILE [nowav | playfromto(a,b)]\n");
            return 64;
        }
        std::string commandLine;
        for (int i = 3; i < argc; ++i) commandLine += (i > 3 ? " " : "") + std::string(argv[i]);
        return capsule::RunPlayer(argc, argv, argv[2], commandLine);
    }
    return capsule::RunTool(argc, argv);
}
