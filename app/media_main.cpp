// capsule-media: the `capsule` commands that need Qt, SDL or FFmpeg (play,
// export, pack). `capsule` starts it in its own place; it takes the same words.
#include "app/tool/Tool.h"

int main(int argc, char** argv) { return capsule::RunTool(argc, argv, &capsule::kMediaCommands); }
