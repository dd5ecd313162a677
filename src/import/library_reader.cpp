// Reading an alignment through the NEXUS Class Library.
#include "import/library_reader.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <new>
#include <streambuf>
#include <vector>

#include <ncl/ncl.h>
#include <ncl/nxsmultiformat.h>

namespace trev_import {

std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

namespace {

// The rows of the character matrix in the alignment's letters: '-' a gap,
// '?' missing, an ambiguity code as N or X.  False, with the message in
// error, when a cell holds no state: the rows hold fewer sites than the
// counts give (the library leaves the rest unset).
bool readMatrix(NxsCharactersBlock* chars, unsigned ntax, Alignment& a, std::string& error) {
    const unsigned nchar = chars->GetNCharTotal();
    const char ambiguous = a.residue == Residue::Protein ? 'X' : 'N';
    // The letter of each state code, once per code: the library forms it
    // through a string stream each time it is asked.
    const NxsDiscreteDatatypeMapper* mapperOfLetters = nullptr;
    std::vector<char> letterOf;  // by state code; 0 while not known
    auto letter = [&](const NxsDiscreteDatatypeMapper* mapper, NxsDiscreteStateCell code) {
        constexpr NxsDiscreteStateCell kKept = 4096;
        if (mapper != mapperOfLetters) {
            mapperOfLetters = mapper;
            letterOf.clear();
        }
        if (code < kKept && static_cast<std::size_t>(code) < letterOf.size() && letterOf[code] != 0)
            return letterOf[code];
        const std::string s = mapper->StateCodeToNexusString(code);
        const char c = s.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(s[0]))) : ambiguous;
        if (code < kKept) {
            if (letterOf.size() <= static_cast<std::size_t>(code))
                letterOf.resize(static_cast<std::size_t>(code) + 1, 0);
            letterOf[code] = c;
        }
        return c;
    };
    a.rows.resize(ntax);
    for (unsigned i = 0; i < ntax; ++i) {
        const NxsDiscreteStateRow& row = chars->GetDiscreteMatrixRow(i);
        std::string& out = a.rows[i];
        out.reserve(nchar);
        for (unsigned j = 0; j < nchar; ++j) {
            NxsDiscreteStateCell code = j < row.size() ? row[j] : NXS_MISSING_CODE;
            if (code == NXS_GAP_STATE_CODE) {
                out += '-';
            } else if (code == NXS_MISSING_CODE) {
                out += '?';
            } else if (code < 0) {
                error = "sequence '" + a.names[i] + "' has no state at site " + std::to_string(j + 1) +
                        ": its row holds fewer sites than the counts give (" + std::to_string(nchar) + ")";
                return false;
            } else {
                out += letter(chars->GetDatatypeMapperForChar(j), code);
            }
        }
    }
    return true;
}

// The TAXSETs of the file's assumptions blocks.
void readTaxsets(MultiFormatReader& reader, NxsTaxaBlock* taxa, Alignment& a) {
    for (unsigned b = 0; b < reader.GetNumAssumptionsBlocks(taxa); ++b) {
        NxsAssumptionsBlock* ab = reader.GetAssumptionsBlock(taxa, b);
        NxsStringVector setNames;
        ab->GetTaxSetNames(setNames);
        for (const auto& n : setNames) {
            const NxsUnsignedSet& members = ab->GetTaxSet(n);
            a.taxsets.emplace_back(n, std::vector<unsigned>(members.begin(), members.end()));
        }
    }
}

// The CHARSETs of the blocks that name the character matrix.
void readCharsets(MultiFormatReader& reader, NxsCharactersBlock* chars, Alignment& a) {
    for (unsigned b = 0; b < reader.GetNumAssumptionsBlocks(chars); ++b) {
        NxsAssumptionsBlock* ab = reader.GetAssumptionsBlock(chars, b);
        NxsStringVector setNames;
        ab->GetCharSetNames(setNames);
        for (const auto& n : setNames)
            if (const NxsUnsignedSet* members = ab->GetCharSet(n))
                a.charsets.emplace_back(n, std::vector<unsigned>(members->begin(), members->end()));
    }
    // The library keeps them by name; the loci go in the order of their sites.
    std::stable_sort(a.charsets.begin(), a.charsets.end(), [](const auto& x, const auto& y) {
        return !x.second.empty() && (y.second.empty() ? false : x.second.front() < y.second.front());
    });
}

}  // namespace

LibraryFormat formatFor(const std::string& base, bool relaxed, bool interleaved, Kind k) {
    using M = MultiFormatReader;
    if (base == "fasta")
        return k == Kind::Dna ? M::FASTA_DNA_FORMAT : k == Kind::Rna ? M::FASTA_RNA_FORMAT : M::FASTA_AA_FORMAT;
    if (base == "clustal")
        return k == Kind::Dna ? M::ALN_DNA_FORMAT : k == Kind::Rna ? M::ALN_RNA_FORMAT : M::ALN_AA_FORMAT;
    if (base == "nexus") return M::NEXUS_FORMAT;
    if (!relaxed && !interleaved)
        return k == Kind::Dna ? M::PHYLIP_DNA_FORMAT : k == Kind::Rna ? M::PHYLIP_RNA_FORMAT : M::PHYLIP_AA_FORMAT;
    if (!relaxed)
        return k == Kind::Dna   ? M::INTERLEAVED_PHYLIP_DNA_FORMAT
               : k == Kind::Rna ? M::INTERLEAVED_PHYLIP_RNA_FORMAT
                                : M::INTERLEAVED_PHYLIP_AA_FORMAT;
    if (!interleaved)
        return k == Kind::Dna   ? M::RELAXED_PHYLIP_DNA_FORMAT
               : k == Kind::Rna ? M::RELAXED_PHYLIP_RNA_FORMAT
                                : M::RELAXED_PHYLIP_AA_FORMAT;
    return k == Kind::Dna   ? M::INTERLEAVED_RELAXED_PHYLIP_DNA_FORMAT
           : k == Kind::Rna ? M::INTERLEAVED_RELAXED_PHYLIP_RNA_FORMAT
                            : M::INTERLEAVED_RELAXED_PHYLIP_AA_FORMAT;
}

namespace {

// The text as a stream the library reads in place (a string stream would
// hold a second copy of a file of up to 256 MiB).
class TextBuffer : public std::streambuf {
public:
    explicit TextBuffer(const std::string& text) {
        char* begin = const_cast<char*>(text.data());  // only ever read
        setg(begin, begin, begin + text.size());
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        const off_type base = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::cur ? gptr() - eback()
                                                          : egptr() - eback();
        const off_type to = base + off;
        if (to < 0 || to > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + to, egptr());
        return pos_type(to);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

// One read, which may throw: readWithLibrary catches whatever it throws.
bool readBlocks(const std::string& text, LibraryFormat format, bool fasta, Alignment& a, std::string& error,
                long& errorLine) {
    MultiFormatReader reader(-1, NxsReader::IGNORE_WARNINGS);
    reader.SetWarningOutputLevel(NxsReader::SUPPRESS_WARNINGS_LEVEL);
    // The blocks the reader creates are the caller's to delete.
    struct Blocks {
        MultiFormatReader& r;
        ~Blocks() { r.DeleteBlocksFromFactories(); }
    } blocks{reader};
    TextBuffer buffer(text);
    std::istream in(&buffer);
    reader.ReadStream(in, static_cast<MultiFormatReader::DataFormatType>(format));
    a = Alignment{};
    errorLine = 0;
    if (reader.GetNumTaxaBlocks() != 1) {
        error = reader.GetNumTaxaBlocks() == 0 ? "no sequences found" : "the file holds more than one set of taxa";
        return false;
    }
    NxsTaxaBlock* taxa = reader.GetTaxaBlock(0);
    const unsigned ntax = taxa->GetNumTaxonLabels();
    for (unsigned i = 0; i < ntax; ++i) {
        std::string label = trim(taxa->GetTaxonLabel(i));
        // A FASTA title line is the name and, after a blank, a description.
        if (fasta) label = label.substr(0, label.find_first_of(" \t"));
        a.names.push_back(label);
    }
    a.line.assign(ntax, 0);
    const unsigned nchars = reader.GetNumCharactersBlocks(taxa);
    if (nchars == 0 && reader.GetNumUnalignedBlocks(taxa) == 1) {
        // Unequal lengths: the library keeps the sequences unaligned.
        NxsUnalignedBlock* u = reader.GetUnalignedBlock(taxa, 0);
        a.rows.resize(ntax);
        for (unsigned i = 0; i < ntax; ++i) {
            const NxsDiscreteStateRow* row = u->GetDiscreteMatrixRow(i);
            a.rows[i].assign(row ? row->size() : 0, '?');
        }
        a.problems.emplace_back("unequal lengths");
        return true;
    }
    if (nchars != 1) {
        error = nchars == 0 ? "no character matrix found" : "the file holds more than one character matrix";
        return false;
    }
    NxsCharactersBlock* chars = reader.GetCharactersBlock(taxa, 0);
    switch (chars->GetDataType()) {
        case NxsCharactersBlock::dna:
        case NxsCharactersBlock::nucleotide: a.residue = Residue::Nucleotide; break;
        case NxsCharactersBlock::rna:
            a.residue = Residue::Nucleotide;
            a.rna = true;
            break;
        case NxsCharactersBlock::protein: a.residue = Residue::Protein; break;
        default:
            error =
                "the matrix holds neither nucleotide nor protein data (DATATYPE must be DNA, RNA, NUCLEOTIDE or "
                "PROTEIN)";
            return false;
    }
    if (!readMatrix(chars, ntax, a, error)) return false;
    readTaxsets(reader, taxa, a);
    readCharsets(reader, chars, a);
    return true;
}

// The library's message on one line.
std::string oneLine(std::string s) {
    s = trim(s);
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

}  // namespace

bool readWithLibrary(const std::string& text, LibraryFormat format, bool fasta, Alignment& a, std::string& error,
                     long& errorLine) {
    // Every call into the library is inside: it throws from its reading and
    // from its accessors alike, and nothing it throws may end the program.
    try {
        return readBlocks(text, format, fasta, a, error, errorLine);
    } catch (NxsException& e) {
        error = oneLine(e.msg);
        errorLine = e.line > 0 ? e.line : 0;
    } catch (std::bad_alloc&) {
        error = "not enough memory to read it";
        errorLine = 0;
    } catch (std::exception& e) {
        error = oneLine(e.what());
        errorLine = 0;
    } catch (...) {
        error = "the format library stopped on it";
        errorLine = 0;
    }
    if (error.empty()) error = "the format library stopped on it";
    a = Alignment{};
    return false;
}

}  // namespace trev_import
