// The aligned sequences of a run, packed into 64-bit words: 4 bits a site for
// nucleotides (the base codes 0 to 4 of base_codes.h), 5 bits a site for
// proteins (the residue letters 'A' to 'Z' and '?').  Each row starts on a
// word of its own, so that rows are written and read independently (the
// reader fills them on several threads).  The values read back are the bytes
// the engines compare: a base code, or a residue letter or '?'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PackedSequences {
public:
    using Word = std::uint64_t;
    enum class Kind { Nucleotide, Protein };

    PackedSequences() = default;

    // The words needed for rows x sites of a kind (what assign allocates).
    static std::size_t bytesFor(Kind kind, std::size_t rows, std::size_t sites);

    // Storage for rows x sites, every site the first code of the kind (the
    // base A, the residue 'A').  Throws std::bad_alloc.
    void assign(Kind kind, int rows, int sites);
    void clear();
    // Rows given as bytes (each as long as the first), for states built by hand.
    static PackedSequences fromRows(Kind kind, const std::vector<std::vector<unsigned char>>& rows);

    Kind kind() const { return kind_; }
    int rows() const { return rows_; }
    int sites() const { return sites_; }
    bool empty() const { return rows_ == 0; }
    std::size_t bytes() const { return words_.size() * sizeof(Word); }

    // One site of one row, as the engines read it.
    unsigned char at(int row, int site) const {
        const std::size_t w = rowStart(row) + static_cast<std::size_t>(site / perWord_);
        const unsigned shift = static_cast<unsigned>(site % perWord_) * bits_;
        return symbol_[(words_[w] >> shift) & mask_];
    }
    // Sets one site; a value that is no base code (nucleotides) or no letter
    // (proteins) is stored as no base (4) or '?'.
    void set(int row, int site, unsigned char value);
    // Sites first .. first + count - 1 of a row into out, a byte each.
    void unpack(int row, int first, int count, unsigned char* out) const;
    // A whole row as bytes (for tests and small data).
    std::vector<unsigned char> row(int r) const;

    // The words of one row (each site's code in bits_ bits, perWord() sites
    // a word, the lowest bits first), for code that works on the codes
    // themselves.
    Word* rowWords(int row) { return words_.data() + rowStart(row); }
    const Word* rowWords(int row) const { return words_.data() + rowStart(row); }
    std::size_t wordsPerRow() const { return wordsPerRow_; }
    int bitsPerSite() const { return static_cast<int>(bits_); }
    int perWord() const { return perWord_; }
    // The code stored for a value, and the value of a code.
    unsigned codeOf(unsigned char value) const { return code_[value]; }
    unsigned char symbolOf(unsigned code) const { return symbol_[code & mask_]; }
    // The code of the value that stands for no base or residue.
    unsigned noneCode() const { return none_; }

    // Keeps the first sites of every row (after the constant sites have been
    // moved out); the storage is not shrunk.
    void truncate(int sites) { sites_ = sites; }

private:
    std::size_t rowStart(int row) const { return static_cast<std::size_t>(row) * wordsPerRow_; }
    void setKind(Kind kind);

    Kind kind_ = Kind::Nucleotide;
    int rows_ = 0, sites_ = 0;
    unsigned bits_ = 4, mask_ = 15, none_ = 4;
    int perWord_ = 16;
    std::size_t wordsPerRow_ = 0;
    std::vector<Word> words_;
    unsigned char symbol_[32] = {};
    unsigned char code_[256] = {};
};
