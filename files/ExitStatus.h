#pragma once
// The exit status of the programs for each kind of error (those of sysexits.h).

#include "payload/Errors.h"

namespace capsule {

inline int ExitStatus(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Usage: return 64;
        case ErrorKind::Damaged: return 65;
        case ErrorKind::NoInput: return 66;
        case ErrorKind::CannotCreate: return 73;
        case ErrorKind::CannotWrite: return 74;
    }
    return 70;
}

}  // namespace capsule
