// The commands only capsule-media runs: they need Qt, SDL or FFmpeg.

#include "app/tool/Command.h"
#include "app/tool/Options.h"
#include "app/media/ExportCommand.h"
#include "app/tool/Tool.h"
#include "app/play/PlayerWindows.h"
#include "engine/Playback.h"

#include <algorithm>
#include <cstdio>

namespace capsule {

namespace {

// Options the parser knows go into the request, and the words it returns are joined with spaces
// into the command line for the player. SplitSkipIdle must run first, as for export.
int Play(const Args& a) {
    PlayRequest options;
    std::string speed;
    OptionParser parser("play");
    parser.value("--speed", [&](const std::string& v) { speed = v; })
        .flag("--no-resume", [&] { options.resume = false; })
        .flag("--skip-idle", [&] { options.skipIdleMs = kDefaultSkipLimitMs; })
        .value("--skip-idle-limit", [&](const std::string& v) { options.skipIdleMs = IdleLimitMs(v); })
        .value("--cache-mb", [&](const std::string& v) {
            // Megabytes become bytes by a shift of 20: 256 gives 268435456. The cap of 2^20 MB is
            // applied before the shift, which keeps the result within 2^40 and so within 64 bits.
            options.cacheBytes = std::min<int64_t>(NumberArg("--cache-mb", v.c_str()), int64_t(1) << 20) << 20;
        });
    const std::vector<std::string> words = parser.parse(SplitSkipIdle(a.rest));
    if (!speed.empty()) {
        const auto chosen = ParseSpeed(speed);
        if (!chosen) {
            std::fprintf(stderr, "capsule: play: --speed %s is not offered; the speeds are %s\n", speed.c_str(),
                         SpeedList().c_str());
            // A speed that is not offered is reported here and ends with the usage status, before
            // the player starts.
            return 64;
        }
        options.speed = *chosen;
    }
    std::string commandLine;
    for (const std::string& word : words) commandLine += (commandLine.empty() ? "" : " ") + word;
    return RunPlayer(a.argv0, a.file, commandLine, options);
}

int ExportVideo(const Args& a) { return ExportCommand(a.argv0, a.file, a.rest); }

}  // namespace

// The entries are matched by position, so their order must follow the fields of MediaCommands.
const MediaCommands kMediaCommands{Play, ExportVideo, Pack, Sheet, Text, Search, Publish};

}  // namespace capsule
