// A data file mapped into memory for reading, in place of a copy of it: the
// readers parse the mapping as text, and give back the pages they have
// parsed (releaseReadText), so that a file of any size the readers take is
// read in little more memory than what they keep of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "input/text_scanner.h"

class MappedText {
public:
    MappedText() = default;
    ~MappedText();
    MappedText(const MappedText&) = delete;
    MappedText& operator=(const MappedText&) = delete;

    // Maps a data file under the rules of loadDataFile (a regular file of at
    // most kMaxDataFileBytes).  An empty file, or a small one that cannot be
    // mapped, is read into memory instead; a larger one that cannot be
    // mapped is Loaded with unmapped() set and no text.
    LoadResult open(const std::string& name);
    std::string_view text() const { return text_; }
    bool unmapped() const { return unmapped_; }
    std::size_t size() const { return length_; }

private:
    void* map_ = nullptr;
    std::size_t length_ = 0;
    bool unmapped_ = false;
    std::string copy_;  // the text when not mapped
    std::string_view text_;
};

// Gives back the whole pages of [begin, end) when they lie in a mapping of
// this thread's MappedText (they are read again from the file if touched);
// nothing otherwise.
void releaseReadText(const char* begin, const char* end);
