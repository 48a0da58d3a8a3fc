/*
 * A sound device that plays nothing: open, playFrom, stop and close report success at once, and
 * the rest keeps the SoundDevice defaults.
 */
#include "platform/Platform.h"

namespace capsule {

namespace {

class SilentSoundDevice : public SoundDevice {
public:
    int open(const std::string&) override { return 0; }
    int playFrom(int64_t) override { return 0; }
    int stop() override { return 0; }
    int close(bool) override { return 0; }
};

}  // namespace

std::unique_ptr<SoundDevice> MakeSilentSoundDevice() { return std::make_unique<SilentSoundDevice>(); }

}  // namespace capsule
