#pragma once
// Files the tool writes appear whole or not at all: they are written under a
// temporary name beside their final place and renamed when complete. Failures
// throw Error (CannotCreate or CannotWrite).

#include "payload/Errors.h"

#include <cstdint>
#include <span>
#include <string>

namespace capsule {

class AtomicOutput {
public:
    explicit AtomicOutput(std::string finalPath);  // creates the temporary file
    ~AtomicOutput();                               // removes it unless committed
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    const std::string& temporaryPath() const { return tempPath_; }
    void write(std::span<const uint8_t> bytes);
    // Makes the file permanent under its final name.
    void commit();

private:
    std::string finalPath_, tempPath_;
    int fd_ = -1;
    bool committed_ = false;
};

// Writes bytes to path through an AtomicOutput.
void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace capsule
