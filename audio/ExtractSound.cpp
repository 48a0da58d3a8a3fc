#include "audio/ExtractSound.h"

namespace capsule {

int ExtractSound(const ExtractContext&, const std::string&, StreamReader&, int) { return -1; }

}  // namespace capsule
