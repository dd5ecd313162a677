/*
 * Packs each sequence row into 64-bit words and turns it back into bytes through two lookup
 * tables, one from byte to code and one from code to byte. Choosing a kind fills both tables and
 * the bit widths, which writing and reading then share. Storage must therefore be assigned before
 * a site is set or unpacked.
 */
#include "state/packed_sequences.h"

#include <algorithm>

#include "state/base_codes.h"

namespace {

struct Layout {
    // Sites never straddle two words: 16 x 4 bits fill a word, while 12 x 5 bits leave the top
    // four unused.
    unsigned bits;
    int perWord;
};

constexpr Layout layoutOf(PackedSequences::Kind kind) {
    return kind == PackedSequences::Kind::Nucleotide ? Layout{4, 16} : Layout{5, 12};
}

constexpr unsigned kProteinNone = 26;  // '?' after the 26 letters

}  // namespace

void PackedSequences::setKind(Kind kind) {
    kind_ = kind;
    const Layout l = layoutOf(kind);
    bits_ = l.bits;
    perWord_ = l.perWord;
    mask_ = (1u << bits_) - 1;
    // Nucleotides fill just 16 of the 32 entries, so this clears what an earlier protein kind left
    // in the rest.
    std::fill(std::begin(symbol_), std::end(symbol_), static_cast<unsigned char>(0));
    if (kind == Kind::Nucleotide) {
        none_ = kNoBase;
        for (unsigned c = 0; c < 256; ++c) code_[c] = static_cast<unsigned char>(c < kNoBase ? c : kNoBase);
        for (unsigned c = 0; c <= mask_; ++c) symbol_[c] = static_cast<unsigned char>(c < kNoBase ? c : kNoBase);
    } else {
        none_ = kProteinNone;
        for (unsigned c = 0; c < 256; ++c)
            code_[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' : kProteinNone);
        // Codes 26 to 31 fit in five bits but are no letters, so they all read back as '?'.
        for (unsigned c = 0; c <= mask_; ++c) symbol_[c] = static_cast<unsigned char>(c < kProteinNone ? 'A' + c : '?');
    }
}

std::size_t PackedSequences::bytesFor(Kind kind, std::size_t rows, std::size_t sites) {
    const Layout l = layoutOf(kind);
    // Rounds up to whole words: 13 protein sites take (13 + 11) / 12 = 2 words.
    const std::size_t perRow = (sites + static_cast<std::size_t>(l.perWord) - 1) / static_cast<std::size_t>(l.perWord);
    return rows * perRow * sizeof(Word);
}

void PackedSequences::assign(Kind kind, int rows, int sites) {
    // Frees the old words before allocating; if the allocation throws, the object stays empty with
    // zero rows.
    clear();
    setKind(kind);
    const std::size_t perRow =
        (static_cast<std::size_t>(sites) + static_cast<std::size_t>(perWord_) - 1) / static_cast<std::size_t>(perWord_);
    words_.assign(static_cast<std::size_t>(rows) * perRow, 0);
    wordsPerRow_ = perRow;
    rows_ = rows;
    sites_ = sites;
}

void PackedSequences::clear() {
    // Swapping with an empty vector gives the memory back, where words_.clear() would keep its
    // capacity.
    std::vector<Word>().swap(words_);
    rows_ = sites_ = 0;
    wordsPerRow_ = 0;
}

PackedSequences PackedSequences::fromRows(Kind kind, const std::vector<std::vector<unsigned char>>& rows) {
    PackedSequences p;
    const int sites = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    p.assign(kind, static_cast<int>(rows.size()), sites);
    for (int r = 0; r < p.rows(); ++r)
        for (int j = 0; j < sites && j < static_cast<int>(rows[static_cast<std::size_t>(r)].size()); ++j)
            p.set(r, j, rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(j)]);
    return p;
}

void PackedSequences::set(int row, int site, unsigned char value) {
    const std::size_t w = rowStart(row) + static_cast<std::size_t>(site / perWord_);
    const unsigned shift = static_cast<unsigned>(site % perWord_) * bits_;
    // The old code is masked out first, since OR alone would mix both. Protein site 14 lies in the
    // row's word 1 at shift 10.
    words_[w] = (words_[w] & ~(Word{mask_} << shift)) | (Word{code_[value]} << shift);
}

void PackedSequences::unpack(int row, int first, int count, unsigned char* out) const {
    if (count <= 0) return;
    const Word* w = words_.data() + rowStart(row) + static_cast<std::size_t>(first / perWord_);
    int k = first % perWord_;
    Word cur = *w >> (static_cast<unsigned>(k) * bits_);
    for (int i = 0; i < count; ++i) {
        // The next word is loaded just when another site needs it, so a range ending on a word
        // boundary reads nothing past it.
        if (k == perWord_) {
            cur = *++w;
            k = 0;
        }
        out[i] = symbol_[cur & mask_];
        cur >>= bits_;
        ++k;
    }
}

std::vector<unsigned char> PackedSequences::row(int r) const {
    std::vector<unsigned char> out(static_cast<std::size_t>(sites_));
    unpack(r, 0, sites_, out.data());
    return out;
}
