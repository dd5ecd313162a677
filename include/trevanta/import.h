// Foreign alignments (FASTA, PHYLIP, NEXUS, Clustal) as trevanta-import
// reads them, with the group of every sequence from a table or an
// expression on the names (or a NEXUS file's TAXSETs), converted to the
// program's sequence data.  This part of the library is built on the NEXUS
// Class Library and linked separately (trev_library_import32 in the source
// tree); it is not part of the installed package.
#pragma once

#include <string>

#include "trevanta/trevanta.h"

namespace trevanta {

// What trevanta-import's options say; empty strings for the defaults.
struct ImportOptions {
    std::string groupTable;  // two columns, sequence name and group, by tab or comma (--groups)
    std::string groupRegex;  // the group is the first capture of this on each name (--group-regex)
    std::string format;      // fasta, phylip, phylip-relaxed, nexus, clustal; "" to recognise it
    std::string type;        // dna or protein; "" to choose it from the content
    std::string title;       // "" for the input's file name
    bool dropUngrouped = false;
};

// The alignment at path as the text of a sequence data file; an
// Error::Kind::Import with every problem the importer finds ("; " between
// them) when it cannot be converted.
std::string importText(const std::string& path, const ImportOptions& options = {});

// The same read as an Analysis.  Its save() never writes the alignment or
// the group table.
Analysis importAlignment(const std::string& path, const ImportOptions& options = {});

}  // namespace trevanta
