/*
 * Loads whole files into memory and writes recordings through AtomicOutput, reporting failures as
 * exceptions.
 */
#include "app/tool/Files.h"

#include "files/Output.h"
#include "payload/Errors.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace capsule {

std::vector<uint8_t> ReadInputFile(const std::string& path, const std::string& what) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw FileAccessError("cannot read " + what + " " + path + ": " + std::strerror(errno));
    // Only a regular file has a size that can be relied on to allocate the buffer before reading.
    if (!S_ISREG(st.st_mode)) throw FileAccessError("cannot read " + what + " " + path + ": not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileAccessError("cannot read " + what + " " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes(size_t(st.st_size));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Catches a file that became shorter between stat and the read, so a partly filled buffer is
    // never returned.
    if (!in || in.gcount() != std::streamsize(bytes.size()))
        throw FileAccessError("cannot read " + what + " " + path + ": it changed while being read");
    return bytes;
}

void WriteRecordingFile(const std::string& path, const std::vector<uint8_t>& bytes, bool selfPlaying) {
    AtomicOutput out(path, selfPlaying ? 0777 : 0666);
    out.write(bytes);
    // Without this call, as when write throws, the recording does not appear under its path.
    out.commit();
}

std::vector<uint8_t> ReadPlayer(const std::string& path) {
    if (path.empty()) return {};
    std::vector<uint8_t> player = ReadInputFile(path, "the player");
    // The size is tested first so that memcmp never reads past the end of a very short file.
    if (player.size() < 4 || std::memcmp(player.data(), "\x7f" "ELF", 4) != 0)
        throw Error(ErrorKind::NoInput, "the player " + path + " is not a program (not an ELF file)");
    return player;
}

}  // namespace capsule
