#pragma once
// What the tool writes appears whole or not at all, and never in place of
// something that was there before it meant to be replaced:
// - a file is written as an unnamed file in its folder and linked in under its
//   name only when complete and synced, so that not even SIGKILL or a power
//   cut leaves a partial or hidden file behind (where the file system has no
//   unnamed files, under a short hidden name that is renamed when complete);
// - a folder is built under a hidden name beside its place and renamed into
//   place when complete; a watcher process removes it should we die first;
// - an output that is one of the inputs, or that exists and is not a regular
//   file, a character device or a FIFO (a block device, socket or folder), is
//   refused before anything is read;
// - a character device or FIFO the user names (/dev/null, a terminal, a pipe
//   as /dev/stdout) is written into, as any program would, nothing replaced.
// Failures throw Error (CannotCreate or CannotWrite).

#include "payload/Errors.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace capsule {

// "-" names standard output wherever a command allows it.
inline bool IsStandardOutput(const std::string& path) { return path == "-"; }

// Refuses (CannotCreate, naming both) an output that is the same file as one
// of the inputs (through links too), and one that exists but is neither a
// regular file to replace nor a character device or FIFO to write into. "-"
// passes when `stdoutAllowed`, else it is refused as well.
void CheckOutputFile(const std::string& output, const std::vector<std::string>& inputs, bool stdoutAllowed = false);

// The same for a folder output: it may exist only as an empty folder.
void CheckOutputFolder(const std::string& output, const std::vector<std::string>& inputs);

// Our hidden work files and folders (".capsule-XXXXXX" beside an output, and
// the names in `prefixes`, each ending in a random tail) are locked by the
// process that makes them for as long as it lives. This removes those in
// `folder` that a process killed outright left behind: ours by name, owned by
// this user, not links, and locked by no live process. Nothing else is touched.
void RemoveStaleWork(const std::string& folder, const std::vector<std::string>& prefixes = {});

// Makes a hidden work folder `folder`/`prefix`XXXXXX and locks it for the
// life of the descriptor it returns in `lockFd`; returns its path.
std::string MakeWorkFolder(const std::string& folder, const std::string& prefix, int* lockFd);

class AtomicOutput {
public:
    // Creates the unnamed file in the folder of `finalPath` ("-": writes go
    // straight to standard output). `mode` before the umask.
    explicit AtomicOutput(std::string finalPath, unsigned mode = 0666);
    ~AtomicOutput();  // drops the file unless committed
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // A name under which others (a library that opens files by name) can
    // open the file for writing while it is being made.
    const std::string& temporaryPath() const { return tempPath_; }
    // The file, open for writing (standard output for "-").
    int fd() const { return fd_; }
    void write(std::span<const uint8_t> bytes);
    // Syncs the file and gives it its final name, replacing what was there.
    void commit();

private:
    std::string finalPath_, folder_, tempPath_;
    int fd_ = -1;
    bool unnamed_ = false;    // an O_TMPFILE file, not yet linked
    bool toStdout_ = false;
    bool intoDevice_ = false;  // a character device or FIFO, written into in place
    bool committed_ = false;
};

// Writes bytes to path through an AtomicOutput.
void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

// Writes a new file inside an OutputFolder (the folder as a whole is what
// appears atomically, so its files need no dance of their own). Messages name
// `shown` when given: the place the user will find the file, not ours.
void WriteNewFile(const std::string& path, std::span<const uint8_t> bytes, bool executable = false,
                  const std::string& shown = "");

// Refuses (CannotCreate) to run when standard output is a file that one of
// `words` names: what we printed would be appended to a recording we read
// (`capsule frame rec -o - >> rec`).
void CheckStandardOutputIsNoInput(const std::vector<std::string>& words);

// A folder output under construction. Files go into path(); commit() renames
// the folder into place. Until then, whatever ends this process (an error, a
// signal, SIGKILL) leaves nothing behind: the destructor removes the folder,
// SIGINT, SIGTERM, SIGHUP and SIGQUIT remove it before the process ends by
// the signal, and a watcher process removes it if we are killed outright.
class OutputFolder {
public:
    explicit OutputFolder(std::string finalPath);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    const std::string& path() const { return tempPath_; }
    const std::string& finalPath() const { return finalPath_; }
    // A new file `name` in the folder; messages name it where it will be.
    void write(const std::string& name, std::span<const uint8_t> bytes, bool executable = false) const;
    void commit();

private:
    std::string finalPath_, tempPath_;
    int watcher_ = -1;     // our end of the socket to the watcher
    int lock_ = -1;        // held while the folder is being made: it is not stale
    int watcherPid_ = -1;
    bool fillGiven_ = false;  // the files go into the folder the user gave, not the folder over it
    bool committed_ = false;
};

}  // namespace capsule
