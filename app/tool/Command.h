#pragma once
// What every command of the tool shares: its parsed command line and the
// error for a command line that does not parse. Each command lives in a file
// of its own and is listed in the table in Tool.cpp.

#include "payload/Errors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace capsule {

// A command line that does not parse: the usage goes with the message.
class CommandLineError : public Error {
public:
    explicit CommandLineError(const std::string& what) : Error(ErrorKind::Usage, what) {}
};

struct Args {
    std::string command, file, output;
    // play: the recording's command line, word by word; the commands that
    // read their own options: every word after the command's name.
    std::vector<std::string> rest;
    char* argv0 = nullptr;
    int section = 0;
    std::optional<int64_t> frame;
    bool json = false, crc = false;
};

// The value of a numeric option (`flag` names it in the message).
int64_t NumberArg(const std::string& flag, const char* value);

int Thumbnail(const Args& a);
int Pack(const Args& a);
int Join(const Args& a);
int Split(const Args& a);
int Verify(const Args& a);

}  // namespace capsule
