#pragma once

namespace capsule {

// Runs `capsule ARGS...`; returns the process exit status.
int RunTool(int argc, char** argv);

}  // namespace capsule
