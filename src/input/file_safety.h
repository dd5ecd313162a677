// File identity and the kinds of file a name denotes, so that no input file
// is ever overwritten and no open blocks on a special file.
//
// Every test follows symbolic links: two names denote the same file when
// they reach the same device and inode, however they are spelled (relative,
// absolute, through "..", a symbolic link or a hard link).
#pragma once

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

// Opens an output file for writing without ever blocking: truncated when
// truncate is set, else appended to.  -1 (errno set) on failure, and for a
// FIFO or a socket, which are never written.  The descriptor is blocking
// again once open.
int openOutput(const std::string& name, bool truncate);

// Writes a file as a whole: a regular file (or a new one) is written to a
// temporary file in the directory of its target (links resolved) and renamed
// over the target only when complete, so a failed write leaves any earlier
// file as it was; a character device (/dev/null, /dev/full) is written
// directly.  A FIFO or a socket is refused without being opened.
enum class WriteResult { Written, SpecialFile, CannotCreate, Incomplete };
WriteResult replaceFile(const std::string& name, std::string_view content);

}  // namespace files
