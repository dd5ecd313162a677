#include "input/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace {
// The mapping the readers of this thread are parsing.
thread_local const char* mappedBegin = nullptr;
thread_local const char* mappedEnd = nullptr;
}  // namespace

MappedText::~MappedText() {
    if (map_ != nullptr && map_ != MAP_FAILED) {
        munmap(map_, length_);
        if (mappedBegin == static_cast<const char*>(map_)) mappedBegin = mappedEnd = nullptr;
    }
}

LoadResult MappedText::open(const std::string& name) {
    // The kind is known before the file is opened, so that opening never
    // blocks (a FIFO) or touches a device; the open descriptor is checked
    // again in case the name changed in between.
    struct stat st {};
    if (stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return LoadResult::NotFound;
    if (!S_ISREG(st.st_mode)) return LoadResult::NotRegular;
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxDataFileBytes) return LoadResult::TooLarge;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LoadResult::NotFound;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return LoadResult::NotRegular;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxDataFileBytes) {
        close(fd);
        return LoadResult::TooLarge;
    }
    const std::size_t length = static_cast<std::size_t>(st.st_size);
    void* map = length == 0 ? MAP_FAILED : mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        // An empty file, or one the system will not map (the address space
        // is limited): a small one is read as a copy.
        if (length > (std::size_t{256} << 20)) {
            unmapped_ = true;
            length_ = length;
            return LoadResult::Loaded;
        }
        const LoadResult r = loadDataFile(name, copy_);
        text_ = copy_;
        return r;
    }
    madvise(map, length, MADV_SEQUENTIAL);
    map_ = map;
    length_ = length;
    text_ = std::string_view(static_cast<const char*>(map), length);
    mappedBegin = text_.data();
    mappedEnd = text_.data() + length;
    return LoadResult::Loaded;
}

void releaseReadText(const char* begin, const char* end) {
    if (mappedBegin == nullptr || begin < mappedBegin || end > mappedEnd || begin >= end) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) / page * page;
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}
