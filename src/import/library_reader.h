// The alignment formats as the NEXUS Class Library reads them.  This part
// alone includes the library's headers (which need C++17 rules for one of
// their inline destructors), so it is compiled on its own.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trev_import {

enum class Residue { Nucleotide, Protein };

// One alignment as read: names and rows in file order.
struct Alignment {
    std::vector<std::string> names;
    std::vector<std::string> rows;  // upper-case letters, '-' gaps, '?' missing
    std::vector<long> line;         // line of each sequence in the input (0: not known)
    Residue residue = Residue::Nucleotide;
    bool rna = false;
    std::string formatRead;  // as the summary names it
    std::vector<std::pair<std::string, std::vector<unsigned>>> taxsets;
    // The CHARSETs of a NEXUS file's SETS or ASSUMPTIONS blocks: each name
    // with its sites (0-based, ascending), in the order of their first sites.
    std::vector<std::pair<std::string, std::vector<unsigned>>> charsets;
    std::vector<std::string> problems;  // found while reading (lengths, characters)
};

// s without the white space at its ends.
std::string trim(std::string_view s);

enum class Kind { Dna, Rna, Protein };

// A format of the library's reader (its own code, passed through).
using LibraryFormat = int;

// base: "fasta", "clustal", "nexus" or "phylip" (with relaxed names and
// the interleaved layout as asked).
LibraryFormat formatFor(const std::string& base, bool relaxed, bool interleaved, Kind k);

// One read by the library.  Returns false with the library's message and its
// line in error and errorLine.  A FASTA title line gives its first word as
// the name.  Sequences of unequal lengths are kept with their lengths and
// "unequal lengths" among the problems.
bool readWithLibrary(const std::string& text, LibraryFormat format, bool fasta, Alignment& a, std::string& error,
                     long& errorLine);

}  // namespace trev_import
