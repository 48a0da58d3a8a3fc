// The tool's dispatcher: finds the command, hands the media commands to
// capsule-media, and turns errors into one message and an exit status.

#include "app/tool/Tool.h"

#include "app/tool/Command.h"
#include "app/tool/Help.h"
#include "files/ExitStatus.h"
#include "files/Output.h"
#include "files/Printable.h"
#include "payload/Errors.h"
#include "payload/FileSource.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace capsule {

int SectionArg(const std::string& value) {
    const int64_t s = NumberArg("--section", value.c_str());
    if (s > 1000) throw CommandLineError("--section " + std::to_string(s) + " is out of range");
    return int(s);
}

namespace {

struct Command {
    const char* name;
    CommandFn run;                    // null for the media commands:
    CommandFn MediaCommands::*media;  // run by capsule-media, or by the table the caller gives
    bool fileFirst;                   // FILE comes first, the rest is the command's (play's: the recording's)
};

// What each command runs; what it is for and what it takes are described in Help.cpp.
constexpr Command kCommands[] = {
    {"play", nullptr, &MediaCommands::play, true},
    {"info", Info, nullptr, false},
    {"frame", Frame, nullptr, false},
    {"frames", Frames, nullptr, false},
    {"audio", Audio, nullptr, false},
    {"verify", Verify, nullptr, false},
    {"thumbnail", Thumbnail, nullptr, false},
    {"pack", nullptr, &MediaCommands::pack, false},
    {"join", Join, nullptr, false},
    {"split", Split, nullptr, false},
    {"export", nullptr, &MediaCommands::exportVideo, true},
    {"sheet", nullptr, &MediaCommands::sheet, false},
    {"text", nullptr, &MediaCommands::text, false},
    {"search", nullptr, &MediaCommands::search, false},
    {"publish", nullptr, &MediaCommands::publish, false},
};

// The command's synopsis, for a command line that did not parse.
std::string UsageOf(const std::string& command) {
    for (const CommandHelp& c : CommandHelps())
        if (command == c.name) return std::string("usage: capsule ") + c.name + " " + c.synopsis + "\n";
    return "usage: capsule COMMAND FILE [options]\n";
}

// What went to standard output has to reach it: a full disk, /dev/full or a
// closed descriptor must not pass for success (74, after the command's own
// error status if it had one).
int FinishStandardOutput(int status) {
    // A write that failed earlier left its reason in errno, where nothing
    // since had cause to change it; the final flush sets its own.
    bool failed = std::ferror(stdout) != 0;
    if (std::fflush(stdout) != 0) failed = true;
    int err = failed ? errno : 0;
    if (std::fclose(stdout) != 0 && !failed && errno != EBADF) {
        failed = true;
        err = errno;
    }
    if (!failed) return status;
    std::fprintf(stderr, "capsule: cannot write standard output: %s\n", err ? std::strerror(err) : "write error");
    return status == 0 || status == 1 ? ExitStatus(ErrorKind::CannotWrite) : status;
}

int RunCommand(int argc, char** argv, const MediaCommands* media) {
    Args a;
    try {
        if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
            std::printf("capsule %s\n", CAPSULE_VERSION);
            return 0;
        }
        if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
            std::fputs(HelpText().c_str(), stdout);
            return 0;
        }
        if (argc >= 2 && std::strcmp(argv[1], "--manual") == 0) {
            std::fputs(ManualPage(CAPSULE_VERSION).c_str(), stdout);
            return 0;
        }
        if (argc < 2) throw CommandLineError("no command given");
        if (std::strcmp(argv[1], "help") == 0) {
            if (argc == 2) {
                std::fputs(HelpText().c_str(), stdout);
                return 0;
            }
            const std::string text = CommandHelpText(argv[2]);
            if (text.empty()) throw CommandLineError("help: there is no command \"" + std::string(argv[2]) + "\"");
            std::fputs(text.c_str(), stdout);
            return 0;
        }
        const Command* command = nullptr;
        for (const Command& c : kCommands)
            if (argv[1] == std::string_view(c.name)) command = &c;
        if (!command) throw CommandLineError("unknown command \"" + std::string(argv[1]) + "\"");
        // COMMAND --help (or -h) anywhere before "--": the command's own help,
        // whatever else the line holds.
        for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                std::fputs(CommandHelpText(command->name).c_str(), stdout);
                return 0;
            }
        if (command->media && !media) ExecMediaTool(argv);
        a.command = command->name;
        a.argv0 = argv[0];
        int from = 2;
        if (command->fileFirst) {
            // "--" before FILE lets a file be named "-x". export also takes
            // its options first, FILE after them (and after "--" if need be).
            const bool optionsFirst = command->media == &MediaCommands::exportVideo && argc > from &&
                                      argv[from][0] == '-' && argv[from][1] != '\0' && std::strcmp(argv[from], "--") != 0;
            if (argc > from && std::strcmp(argv[from], "--") == 0) ++from;
            if (argc <= from) throw CommandLineError(a.command + " needs a FILE");
            if (!optionsFirst) a.file = argv[from++];
        }
        a.rest.assign(argv + from, argv + argc);
        CheckStandardOutputIsNoInput(std::vector<std::string>(argv + 2, argv + argc));
        return command->media ? (media->*command->media)(a) : command->run(a);
    } catch (const Error& e) {
        std::string where;
        const std::string& concerned = e.file().empty() ? a.file : e.file();
        if (e.kind() == ErrorKind::Damaged && !concerned.empty()) where = concerned + ": ";
        std::string at;
        if (e.kind() == ErrorKind::Damaged && e.offset() >= 0) at = " (at offset " + HexOffset(e.offset()) + ")";
        std::fflush(stdout);
        std::fprintf(stderr, "capsule: %s\n", Printable(where + InEnglish(e.what()) + at).c_str());
        if (dynamic_cast<const CommandLineError*>(&e))
            std::fprintf(stderr, "%scapsule --help lists every command and option.\n", UsageOf(a.command).c_str());
        return ExitStatus(e.kind());
    }
}

}  // namespace

int RunTool(int argc, char** argv, const MediaCommands* media) {
    return FinishStandardOutput(RunCommand(argc, argv, media));
}

}  // namespace capsule
