// capsule-player: plays the recording appended to its own file.

#include "app/play/PlayerWindows.h"

#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    char self[PATH_MAX];
    // readlink adds no terminating zero, so one byte of the buffer is kept back for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "capsule-player: cannot find my own file\n");
        return 66;
    }
    self[n] = '\0';
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        // Words are joined by single spaces: --a and b become "--a b".
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    return capsule::RunPlayer(argc > 0 ? argv[0] : nullptr, self, commandLine);
}
