// The seek bar over the picture's bottom edge.

#include "player/PlayForm.h"

namespace capsule {

void TPlayForm::toggleSeekBar() {}

bool TPlayForm::hideSeekBar() { return false; }

}  // namespace capsule
