#include "input/file_safety.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace files {

namespace {

// Links followed before a name is taken to loop, as the kernel does.
constexpr int kMaxLinkHops = 40;
// The longest name a folder allows.
constexpr std::size_t kNameMax = 255;

std::string directoryOf(const std::string& name) {
    const auto slash = name.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return name.substr(0, slash);
}

std::string lastComponent(const std::string& name) {
    const auto slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// What a name is compared by: the file itself when it exists, else its
// directory and the entry it would create there.
struct Identity {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string entry;  // empty when the file exists
    bool operator==(const Identity& o) const {
        return valid && o.valid && dev == o.dev && ino == o.ino && entry == o.entry;
    }
};

Identity identityOf(const std::string& name) {
    Identity id;
    struct stat st {};
    if (stat(name.c_str(), &st) == 0) {
        id.valid = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        return id;
    }
    const std::string target = resolveLinks(name);
    std::string entry = lastComponent(target);
    if (entry.empty() || entry == "." || entry == "..") return id;
    if (stat(directoryOf(target).c_str(), &st) != 0) return id;
    id.valid = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.entry = std::move(entry);
    return id;
}

bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// ---- the files a signal removes ----------------------------------------------
// A fixed table, so that the handler reads it without allocating or
// locking: a slot's name is written while the slot is unused and published
// by its flag.  The program's threads share it through the mutex.
struct RemovalSlot {
    std::atomic<int> used{0};
    char path[PATH_MAX] = {};
};
RemovalSlot removalSlots[32];
std::mutex removalMutex;

void removeOnSignal(const std::string& path) {
    if (path.size() >= PATH_MAX) return;  // not removed by a signal; nothing else changes
    std::lock_guard<std::mutex> guard(removalMutex);
    for (RemovalSlot& s : removalSlots)
        if (s.used.load() == 0) {
            std::memcpy(s.path, path.c_str(), path.size() + 1);
            s.used.store(1);
            return;
        }
}

void keepFromSignal(const std::string& path) {
    std::lock_guard<std::mutex> guard(removalMutex);
    for (RemovalSlot& s : removalSlots)
        if (s.used.load() == 1 && path == s.path) {
            s.used.store(0);
            return;
        }
}

// Async-signal-safe: unlink, sigaction, sigprocmask and raise only.
void removeAndEnd(int sig) {
    for (RemovalSlot& s : removalSlots)
        if (s.used.load() == 1) ::unlink(s.path);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
    _exit(128 + sig);
}

// Async-signal-safe: unlink, write and _exit only.  A page of the mapped
// data file that is no longer in the file (it was made shorter by someone
// else while it was read) raises SIGBUS on reading: a message and exit 1, in
// place of the signal's core dump.
void endOnShortenedData(int) {
    for (RemovalSlot& s : removalSlots)
        if (s.used.load() == 1) ::unlink(s.path);
    static const char message[] = "The data file was made shorter while it was being read; nothing was done with it\n";
    [[maybe_unused]] const ssize_t written = ::write(2, message, sizeof message - 1);
    _exit(1);
}

}  // namespace

std::string resolveLinks(const std::string& name) {
    std::string current = name;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = readlink(current.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return current;
        std::string link(buf.data(), static_cast<std::size_t>(n));
        const bool here = current.find('/') == std::string::npos;  // a link in the working folder
        current = link.front() == '/' || here ? link : directoryOf(current) + "/" + link;
    }
    return current;
}

bool sameFile(const std::string& a, const std::string& b) { return identityOf(a) == identityOf(b); }

bool isDescriptorOf(int fd, const std::string& name) {
    struct stat of {
    }, named{};
    if (fstat(fd, &of) != 0 || stat(name.c_str(), &named) != 0) return false;
    return of.st_dev == named.st_dev && of.st_ino == named.st_ino;
}

int standardStreamOf(const std::string& name) {
    for (int fd : {1, 2})
        if (isDescriptorOf(fd, name)) return fd;
    return -1;
}

Kind kindOf(const std::string& name) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) return Kind::Missing;
    if (S_ISREG(st.st_mode)) return Kind::Regular;
    if (S_ISCHR(st.st_mode)) return Kind::CharDevice;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return Kind::FifoOrSocket;
    if (S_ISDIR(st.st_mode)) return Kind::Directory;
    return Kind::Other;
}

std::optional<std::uintmax_t> regularFileSize(const std::string& name) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uintmax_t>(st.st_size);
}

std::string backupName(const std::string& name) { return resolveLinks(name) + "~"; }

int openOutput(const std::string& name, bool truncate) {
    const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    const int fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        ::close(fd);
        errno = ENXIO;
        return -1;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// ---- the lock ---------------------------------------------------------------

OutputLock::Status OutputLock::acquire(const std::string& name) {
    release();
    error_ = 0;
    const std::string target = resolveLinks(name);
    std::string entry = lastComponent(target);
    // ".NAME.lock" within the longest name a folder allows: two names alike
    // in their first 249 bytes share a lock, which at worst refuses a run.
    if (entry.size() + 6 > kNameMax) entry.resize(kNameMax - 6);
    path_ = directoryOf(target) + "/." + entry + ".lock";
    // The holder removes the file before it lets go: a lock taken on a file
    // no longer of that name is let go and taken again on the one there now.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Read-only is enough for flock, so a lock file another user made is
        // locked as well.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            error_ = errno;
            return Status::Failed;
        }
        struct stat locked {};
        const bool known = fstat(fd, &locked) == 0;
        if (!known || !S_ISREG(locked.st_mode)) {
            error_ = known ? EEXIST : errno;  // a lock's name taken by something else
            ::close(fd);
            return Status::Failed;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EINTR) continue;
            if (e == EWOULDBLOCK) return Status::Busy;
            error_ = e;
            return Status::Failed;
        }
        struct stat now {};
        if (stat(path_.c_str(), &now) == 0 && now.st_dev == locked.st_dev && now.st_ino == locked.st_ino) {
            fd_ = fd;
            removeOnSignal(path_);
            return Status::Held;
        }
        ::close(fd);
    }
    error_ = EAGAIN;
    return Status::Failed;
}

void OutputLock::release() {
    if (fd_ < 0) return;
    // Taken from the signal's list first: once removed, the name may be
    // another run's lock file, which a signal must not remove.
    keepFromSignal(path_);
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

// ---- outputs written whole --------------------------------------------------

bool StagedOutput::fail(int error) {
    if (!failed_) error_ = error ? error : EIO;
    failed_ = true;
    return false;
}

StagedOutput::Opened StagedOutput::open(const std::string& name, bool lock) {
    abandon();
    failed_ = keepFailed_ = false;
    error_ = 0;
    earlier_.clear();
    keptAs_.clear();
    if (const int stream = standardStreamOf(name); stream >= 0) return openStream(stream);
    switch (kindOf(name)) {
        case Kind::FifoOrSocket: return Opened::SpecialFile;
        case Kind::CharDevice:
            fd_ = openOutput(name, true);
            if (fd_ < 0) {
                error_ = errno;
                return Opened::CannotCreate;
            }
            target_ = Target::Device;
            return Opened::Ok;
        case Kind::Regular:
        case Kind::Missing: break;
        case Kind::Directory: error_ = EISDIR; return Opened::CannotCreate;
        case Kind::Other: error_ = EINVAL; return Opened::CannotCreate;
    }
    resolved_ = resolveLinks(name);
    if (lock) switch (lock_.acquire(name)) {
            case OutputLock::Status::Held: break;
            case OutputLock::Status::Busy: return Opened::Locked;
            case OutputLock::Status::Failed: error_ = lock_.error(); return Opened::CannotCreate;
        }
    // A short name of its own, so that a target name of the longest length
    // a folder allows still has its temporary beside it.
    temp_ = directoryOf(resolved_) + "/.trevanta-XXXXXX";
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        temp_.clear();
        lock_.release();
        return Opened::CannotCreate;
    }
    removeOnSignal(temp_);
    struct stat st {};
    fchmod(fd_, stat(resolved_.c_str(), &st) == 0 ? (st.st_mode & 07777) : newFileMode());
    target_ = Target::Temporary;
    return Opened::Ok;
}

StagedOutput::Opened StagedOutput::openStream(int fd) {
    abandon();
    failed_ = keepFailed_ = false;
    error_ = 0;
    earlier_.clear();
    keptAs_.clear();
    target_ = Target::Stream;
    fd_ = fd;
    return Opened::Ok;
}

bool StagedOutput::write(std::string_view text) {
    if (failed_) return false;
    if (fd_ < 0) return fail(EBADF);
    // A stream that is a regular file, written at its end: where a text
    // does not go in whole, the part that went in is cut off again.
    off_t cutBackTo = -1;
    if (target_ == Target::Stream) {
        struct stat st {};
        if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
            const int fl = fcntl(fd_, F_GETFL);
            const off_t at = fl >= 0 && (fl & O_APPEND) ? st.st_size : lseek(fd_, 0, SEEK_CUR);
            if (at == st.st_size) cutBackTo = at;
        }
    }
    if (writeAll(fd_, text)) return true;
    const int e = errno;
    if (cutBackTo >= 0 && ftruncate(fd_, cutBackTo) == 0) lseek(fd_, cutBackTo, SEEK_SET);
    return fail(e);
}

bool StagedOutput::commit(Earlier earlier) {
    switch (target_) {
        case Target::None: return false;
        case Target::Stream:
            target_ = Target::None;
            fd_ = -1;
            return !failed_;
        case Target::Device:
            if (::close(fd_) != 0) fail(errno);
            target_ = Target::None;
            fd_ = -1;
            return !failed_;
        case Target::Temporary: break;
    }
    if (!failed_ && ::fsync(fd_) != 0) fail(errno);
    if (::close(fd_) != 0) fail(errno);
    fd_ = -1;
    if (!failed_ && earlier == Earlier::Keep && kindOf(resolved_) == Kind::Regular) {
        const std::string backup = resolved_ + "~";
        if (std::rename(resolved_.c_str(), backup.c_str()) == 0) {
            earlier_ = resolved_;
            keptAs_ = backup;
        } else {
            keepFailed_ = true;
            fail(errno);
        }
    }
    if (!failed_ && std::rename(temp_.c_str(), resolved_.c_str()) != 0) {
        fail(errno);
        // The earlier file back under its own name.
        if (!keptAs_.empty() && std::rename(keptAs_.c_str(), earlier_.c_str()) == 0) {
            earlier_.clear();
            keptAs_.clear();
        }
    }
    if (failed_) ::unlink(temp_.c_str());
    keepFromSignal(temp_);
    temp_.clear();
    target_ = Target::None;
    lock_.release();
    return !failed_;
}

void StagedOutput::abandon() {
    if (target_ == Target::Temporary) {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(temp_.c_str());
        keepFromSignal(temp_);
        temp_.clear();
    } else if (target_ == Target::Device && fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    target_ = Target::None;
    lock_.release();
}

WriteReport writeWhole(const std::string& name, std::string_view content, Earlier earlier) {
    WriteReport report;
    StagedOutput out;
    switch (out.open(name, false)) {
        case StagedOutput::Opened::Ok: break;
        case StagedOutput::Opened::SpecialFile: report.result = WriteResult::SpecialFile; return report;
        case StagedOutput::Opened::Locked:
        case StagedOutput::Opened::CannotCreate:
            report.result = WriteResult::CannotCreate;
            report.error = out.error();
            return report;
    }
    out.write(content);
    if (out.commit(earlier)) {
        report.result = WriteResult::Written;
        report.earlier = out.earlier();
        report.keptAs = out.keptAs();
        return report;
    }
    report.keepFailed = out.keepFailed();
    report.result = report.keepFailed ? WriteResult::CannotCreate : WriteResult::Incomplete;
    report.error = out.error();
    return report;
}

WriteResult replaceFile(const std::string& name, std::string_view content) {
    return writeWhole(name, content, Earlier::Replace).result;
}

ShortenedDataGuard::ShortenedDataGuard() {
    struct sigaction sa {};
    sa.sa_handler = endOnShortenedData;
    sigemptyset(&sa.sa_mask);
    installed_ = sigaction(SIGBUS, &sa, &previous_) == 0;
}

ShortenedDataGuard::~ShortenedDataGuard() {
    if (installed_) sigaction(SIGBUS, &previous_, nullptr);
}

void removeTemporariesOnSignal() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal ignored by whoever started the program (nohup) stays so.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = removeAndEnd;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace files
