// Loci of an alignment: a partition file read, and the data of one locus
// as a file holding only its sites would give it.
//
// A partition file is either the common RAxML form, one locus a line,
//     DNA, name = 1-300, 301-600\3
// (a data type word, a name, '=', ranges of 1-based sites, a range
// optionally with a stride after '\'), or NEXUS CHARSET statements
// (in a SETS block or on their own),
//     charset name = 1-300 301-600\3;
// Every site of the data must lie in exactly one locus.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/MFourCluster.h"
#include "state/outcome.h"

struct Locus {
    std::string name;
    std::vector<int> sites;  // 0-based sites of the data file, ascending
    int line = 0;            // the line of the partition file that named it
};

// The loci of a partition file's text for data of `sites` declared sites.
// A failure's message names the file and the line (and the range or name
// at fault): an unreadable range, a site out of range or in two loci, a
// locus without sites, a name twice, sites in no locus.
Outcome<std::vector<Locus>> parsePartitions(std::string_view text, int sites, const std::string& fileName);
// The same on a file (read whole; a file that cannot be read is a failure
// naming it).
Outcome<std::vector<Locus>> readPartitionFile(const std::string& fileName, int sites);

// The data of one locus: what reading a data file with the same title,
// OTUs and groups and only the locus's sites (in their order) gives, the
// compaction included.  whole is the data as read (before a complete
// deletion).  The reader's messages go to sinks.
ReadOutcome locusData(const MFourCluster& whole, const Locus& locus, MFourCluster& out, ReaderSinks sinks);
