#include "input/file_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace files {

namespace {

// Links followed before a name is taken to loop, as the kernel does.
constexpr int kMaxLinkHops = 40;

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
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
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
        current = link.front() == '/' ? link : directoryOf(current) + "/" + link;
    }
    return current;
}

bool sameFile(const std::string& a, const std::string& b) { return identityOf(a) == identityOf(b); }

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

WriteResult replaceFile(const std::string& name, std::string_view content) {
    const Kind kind = kindOf(name);
    if (kind == Kind::FifoOrSocket) return WriteResult::SpecialFile;
    if (kind == Kind::CharDevice) {
        const int fd = openOutput(name, true);
        if (fd < 0) return WriteResult::CannotCreate;
        const bool ok = writeAll(fd, content);
        return ::close(fd) == 0 && ok ? WriteResult::Written : WriteResult::Incomplete;
    }
    if (kind != Kind::Regular && kind != Kind::Missing) return WriteResult::CannotCreate;

    const std::string target = resolveLinks(name);
    // A short name of its own, so that a target name of the longest length
    // a folder allows still has its temporary beside it.
    std::string temp = directoryOf(target) + "/.trevanta-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return WriteResult::CannotCreate;
    struct stat st {};
    const mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : newFileMode();
    fchmod(fd, mode);
    bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), target.c_str()) == 0) return WriteResult::Written;
    std::remove(temp.c_str());
    return WriteResult::Incomplete;
}

}  // namespace files
