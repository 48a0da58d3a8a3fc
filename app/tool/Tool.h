#pragma once

namespace capsule {

struct Args;
using CommandFn = int (*)(const Args&);

// The commands that need Qt, SDL or FFmpeg. The `capsule` program hands them
// to capsule-media, a program of its own, so that every other command starts
// without loading those libraries (some two hundred of them).
struct MediaCommands {
    CommandFn play, exportVideo, pack, sheet, text, search, publish;
};

// capsule-media's table (app/media/MediaCommands.cpp).
extern const MediaCommands kMediaCommands;

// Runs `capsule ARGS...`; returns the process exit status. Without a media
// table, a media command replaces this process with capsule-media.
int RunTool(int argc, char** argv, const MediaCommands* media);

// Replaces this process with capsule-media run on the same words; throws only
// when it cannot be started.
[[noreturn]] void ExecMediaTool(char** argv);

}  // namespace capsule
