#pragma once
// A diagnostic: with CAPSULE_FRAME_TRACE=FILE in the environment, the player
// writes one line per frame shown, "<steady clock ns> <section> <frame>", so
// that the pictures' timing can be set beside what the sound device wrote.

#include "engine/Engine.h"

#include <cstdio>
#include <memory>

namespace capsule {

class FrameTrace : public EngineListener {
public:
    // A trace into the file the environment names, or null when it names none
    // (or the file cannot be made: a line on stderr says so).
    static std::unique_ptr<FrameTrace> FromEnvironment(Engine& engine);
    ~FrameTrace() override;

    void sectionChosen(int section) override { section_ = section; }
    void frameShown(int32_t frame) override;

private:
    FrameTrace(Engine& engine, std::FILE* file);
    Engine& engine_;
    std::FILE* file_;
    int section_ = 0;
};

}  // namespace capsule
