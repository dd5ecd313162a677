// File identity and the kinds of file a name denotes, so that no input file
// is ever overwritten and no open blocks on a special file; and the outputs
// written whole, so that a failed write never leaves a cut-off file.
//
// Every test follows symbolic links: two names denote the same file when
// they reach the same device and inode, however they are spelled (relative,
// absolute, through "..", a symbolic or a hard link, /dev/stdout).
#pragma once

#include <signal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace files {

// True when a and b denote the same file.  A name that does not exist yet is
// compared through its directory (links resolved) and its last component, so
// two spellings of one file still to be created match as well.  A dangling
// symbolic link stands for the file it would create.
bool sameFile(const std::string& a, const std::string& b);

// True when the open descriptor fd and the name reach the same file or
// device (its device and inode); false when either is not there.
bool isDescriptorOf(int fd, const std::string& name);

// The program's own standard stream that a name reaches: 1 for standard
// output, 2 for standard error, -1 for neither.  "/dev/stdout",
// "/proc/self/fd/1" and the name of the file standard output is redirected
// to all count.  Such a name is written through the stream, never replaced:
// renaming over it would lose what the stream writes after.
int standardStreamOf(const std::string& name);

enum class Kind { Missing, Regular, CharDevice, FifoOrSocket, Directory, Other };
// The kind of file a name denotes after following symbolic links.
Kind kindOf(const std::string& name);
inline bool isFifoOrSocket(const std::string& name) { return kindOf(name) == Kind::FifoOrSocket; }

// The size in bytes of a regular file; nothing when the name is not an
// existing regular file.
std::optional<std::uintmax_t> regularFileSize(const std::string& name);

// The name with its symbolic links followed as far as they go: the file a
// write through the name reaches, existing or not.
std::string resolveLinks(const std::string& name);

// The name an earlier file is kept under when it is replaced: the file a
// write through the name reaches (links resolved) with "~" appended, as the
// simple backups of the GNU tools are named.
std::string backupName(const std::string& name);

// Opens an output file for writing without ever blocking: truncated when
// truncate is set, else appended to.  -1 (errno set) on failure, and for a
// FIFO or a socket, which are never written.  The descriptor is blocking
// again once open.
int openOutput(const std::string& name, bool truncate);

// Writes a file as a whole: a regular file (or a new one) is written to a
// temporary file in the directory of its target (links resolved) and renamed
// over the target only when complete, so a failed write leaves any earlier
// file as it was and no temporary; a character device (/dev/null, /dev/full)
// is written directly, and so is the program's own standard output or
// standard error (standardStreamOf).  A FIFO or a socket that is not one of
// those streams is refused without being opened.
enum class WriteResult { Written, SpecialFile, CannotCreate, Incomplete };
WriteResult replaceFile(const std::string& name, std::string_view content);

// replaceFile, and what became of an earlier file.  With Earlier::Keep an
// earlier regular file is not replaced but renamed to backupName(name)
// (replacing an older one of that name) once the new file is complete; the
// caller makes sure first that the backup's name is no file it must keep.
enum class Earlier { Replace, Keep };
struct WriteReport {
    WriteResult result = WriteResult::CannotCreate;
    int error = 0;            // the system's reason (errno) of a failure
    bool keepFailed = false;  // the earlier file could not be renamed: nothing was changed
    std::string earlier;      // the earlier file, links resolved, when it was kept
    std::string keptAs;       // and its new name
};
WriteReport writeWhole(const std::string& name, std::string_view content, Earlier earlier);

// An advisory lock (flock) on ".NAME.lock" in the directory of an output's
// target, links resolved, held from the output's open to its final rename,
// so that two runs writing one file at once do not both go on: the second
// is refused.  The lock file is removed when the lock is released (while
// still held, and an acquirer checks that the file it locked is still the
// one of that name), so no lock file is left behind; one left by a run that
// was killed holds no lock and is taken over.
class OutputLock {
public:
    enum class Status { Held, Busy, Failed };  // Failed: errno in error()
    OutputLock() = default;
    ~OutputLock() { release(); }
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    Status acquire(const std::string& name);
    void release();
    const std::string& path() const { return path_; }  // the lock file's name
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
    std::string path_;
};

// An output written over a whole run and put in place at its end: a regular
// file (or a new one) is written to a temporary file beside its target,
// under an OutputLock, and renamed over the target by commit(); an output
// that failed, or that is never committed, leaves any earlier file as it was
// and no temporary.  A character device is written directly.  The program's
// own standard output or standard error is written through the descriptor;
// a text that could not be written whole is cut off again where the stream
// is a regular file, so that it holds whole texts only (whole JSON lines).
class StagedOutput {
public:
    enum class Opened { Ok, Locked, SpecialFile, CannotCreate };
    StagedOutput() = default;
    ~StagedOutput() { abandon(); }
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // lock: the target is locked (OutputLock) until the output is committed
    // or abandoned.
    Opened open(const std::string& name, bool lock = true);
    // The descriptor of a standard stream (1 or 2), written through.
    Opened openStream(int fd);
    // The whole text or, after any failure, nothing more; false once failed.
    bool write(std::string_view text);
    // The output put in place; false (any earlier file kept) when anything
    // failed.  With Earlier::Keep, an earlier regular file is kept as its
    // backupName.
    bool commit(Earlier earlier = Earlier::Replace);
    // The temporary removed, the lock released, the target left as it was.
    void abandon();

    bool isOpen() const { return fd_ >= 0; }
    bool failed() const { return failed_; }
    int error() const { return error_; }             // the first failure's errno
    bool keepFailed() const { return keepFailed_; }  // the earlier file could not be renamed
    const std::string& lockPath() const { return lock_.path(); }
    // Filled in by a commit that kept an earlier file.
    const std::string& earlier() const { return earlier_; }
    const std::string& keptAs() const { return keptAs_; }

private:
    enum class Target { None, Temporary, Device, Stream };
    bool fail(int error);
    Target target_ = Target::None;
    int fd_ = -1;
    bool failed_ = false;
    bool keepFailed_ = false;
    int error_ = 0;
    std::string resolved_, temp_, earlier_, keptAs_;
    OutputLock lock_;
};

// Ended by SIGINT, SIGTERM or SIGHUP, the program first removes the
// temporary and lock files of the outputs still being written, then ends by
// the signal as it would have.  For a program that installs no handlers of
// its own for these signals (the batch mode).
void removeTemporariesOnSignal();

// While one lives, a data file mapped for reading that another program
// makes shorter ends the program with a message on standard error and exit
// status 1 (after the temporaries are removed), not with SIGBUS; the earlier
// handler is put back when it ends.
class ShortenedDataGuard {
public:
    ShortenedDataGuard();
    ~ShortenedDataGuard();
    ShortenedDataGuard(const ShortenedDataGuard&) = delete;
    ShortenedDataGuard& operator=(const ShortenedDataGuard&) = delete;

private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

}  // namespace files
