#include "platform/Platform.h"

#include <fcntl.h>
#include <semaphore.h>

namespace capsule {

// The event is a POSIX named semaphore. It belongs to the process that waits on it, so it is
// only ever opened, never created: when nobody made it, nobody is waiting and there is
// nothing to do.
bool SignalNamedEventIfExists(const std::string& name) {
    sem_t* event = ::sem_open(("/" + name).c_str(), 0);
    if (event == SEM_FAILED) return false;
    ::sem_post(event);
    ::sem_close(event);
    return true;
}

}  // namespace capsule
