// The commands only capsule-media runs: they need Qt, SDL or FFmpeg.

#include "app/tool/Command.h"
#include "app/media/Export.h"
#include "app/tool/Tool.h"
#include "app/player/PlayerWindows.h"

namespace capsule {

namespace {

int Play(const Args& a) {
    std::string commandLine;
    for (const std::string& word : a.rest) commandLine += (commandLine.empty() ? "" : " ") + word;
    return RunPlayer(a.argv0, a.file, commandLine);
}

int ExportVideo(const Args& a) { return ExportCommand(a.argv0, a.file, a.rest); }

}  // namespace

const MediaCommands kMediaCommands{Play, ExportVideo, Pack};

}  // namespace capsule
