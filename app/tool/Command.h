#pragma once
// What every command of the tool shares: its words and the error for a
// command line that does not parse. Each command lives in a file of its own
// and is listed in the table in Tool.cpp; what it takes is described in
// Help.cpp, and it reads its words with the OptionParser (Options.h).

#include "app/tool/Options.h"
#include "payload/Errors.h"

#include <string>
#include <vector>

namespace capsule {

// A command line that does not parse: the usage goes with the message.
class CommandLineError : public Error {
public:
    explicit CommandLineError(const std::string& what) : Error(ErrorKind::Usage, what) {}
};

struct Args {
    std::string command;
    // The recording the command reads: messages about its damage name it.
    // The commands that read their own words set it once they have read them.
    mutable std::string file;
    // Every word after the command's name (play and export: after FILE).
    std::vector<std::string> rest;
    char* argv0 = nullptr;

    // The one FILE among `words`, which becomes `file`.
    const std::string& oneFile(const std::vector<std::string>& words) const {
        if (words.size() != 1) throw CommandLineError(command + " needs one FILE");
        return file = words[0];
    }
};

// A section number given with --section.
int SectionArg(const std::string& value);

int Info(const Args& a);
int Frame(const Args& a);
int Frames(const Args& a);
int Audio(const Args& a);
int Verify(const Args& a);
int Thumbnail(const Args& a);
int Pack(const Args& a);
int Join(const Args& a);
int Split(const Args& a);
int Sheet(const Args& a);  // capsule-media's
int Text(const Args& a);    // capsule-media's
int Search(const Args& a);  // capsule-media's
int Publish(const Args& a); // capsule-media's

}  // namespace capsule
