// The input read through the NEXUS Class Library in the given or the
// recognised format, with the line of every sequence's name for messages.
#include <cctype>
#include <cstring>
#include <map>

#include "import/import_parts.h"
#include "input/foreign_format.h"

namespace trev_import {

namespace {

// The line of the input on which each sequence's name stands (the first
// line that begins with it), for messages about a whole sequence.
// In a NEXUS file the search starts at the matrix; a strict PHYLIP name may
// run straight into its sequence.
void locateNames(const std::vector<std::string>& lines, const std::string& format, Alignment& a) {
    const bool fasta = format == "FASTA";
    const bool glued = format.rfind("PHYLIP (strict", 0) == 0;
    a.line.assign(a.names.size(), 0);
    std::map<std::string, std::size_t> pending;
    for (std::size_t i = 0; i < a.names.size(); ++i) pending.emplace(a.names[i], i);
    std::size_t from = 1;  // past a PHYLIP count line or a Clustal header
    if (format == "NEXUS") {
        from = 0;
        for (std::size_t l = 0; l < lines.size(); ++l)
            if (lowerCase(lines[l]).find("matrix") != std::string::npos) {
                from = l + 1;
                break;
            }
    }
    if (fasta) from = 0;
    for (std::size_t l = from; l < lines.size() && !pending.empty(); ++l) {
        std::string t = trim(lines[l]);
        if (fasta) {
            if (t.empty() || t[0] != '>') continue;
            t = trim(t.substr(1));
        }
        if (!t.empty() && t[0] == '\'') t = t.substr(1);
        for (auto it = pending.begin(); it != pending.end();) {
            const std::size_t len = it->first.size();
            const bool starts = len > 0 && t.size() >= len && t.compare(0, len, it->first) == 0;
            const bool boundary =
                starts && (t.size() == len || glued || std::isspace(static_cast<unsigned char>(t[len])) ||
                           t[len] == '\'' || t[len] == ',');
            if (boundary) {
                // the lower index first when two names share a line start
                for (std::size_t i = 0; i < a.names.size(); ++i)
                    if (a.names[i] == it->first && a.line[i] == 0) a.line[i] = static_cast<long>(l + 1);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Share of the cells holding a nucleotide letter (A C G T U N) among those
// that are neither gaps nor missing.
double nucleotideShare(const Alignment& a) {
    std::size_t nuc = 0, all = 0;
    for (const auto& r : a.rows)
        for (char c : r) {
            if (c == '-' || c == '?') continue;
            ++all;
            if (std::strchr("ACGTUN", c)) ++nuc;
        }
    return all == 0 ? 1.0 : static_cast<double>(nuc) / static_cast<double>(all);
}

struct ReadResult {
    bool ok = false;
    std::string error;
    long line = 0;
};

// Reads one layout of the format base (see formatFor), choosing nucleotide or
// protein from the content unless the type is given.
ReadResult readLayout(const std::string& text, const std::string& base, bool relaxed, bool interleaved, bool fasta,
                      const std::string& type, Alignment& a) {
    const LibraryFormat dna = formatFor(base, relaxed, interleaved, Kind::Dna);
    const LibraryFormat rna = formatFor(base, relaxed, interleaved, Kind::Rna);
    const LibraryFormat aa = formatFor(base, relaxed, interleaved, Kind::Protein);
    ReadResult r;
    if (type != "protein") {
        for (auto f : {dna, rna}) {
            Alignment got;
            ReadResult t;
            if (readWithLibrary(text, f, fasta, got, t.error, t.line)) {
                if (!type.empty() || nucleotideShare(got) >= 0.9) {
                    a = std::move(got);
                    r.ok = true;
                    return r;
                }
                break;  // letters of a protein alignment: read it as protein
            }
            if (f == dna) r = t;  // the message about DNA is the one a user expects
        }
        if (type == "dna") return r;
    }
    Alignment got;
    ReadResult t;
    if (readWithLibrary(text, aa, fasta, got, t.error, t.line)) {
        a = std::move(got);
        a.residue = Residue::Protein;
        t.ok = true;
        return t;
    }
    return type.empty() && !r.error.empty() && r.line >= t.line ? r : t;
}

bool sameAlignment(const Alignment& x, const Alignment& y) { return x.names == y.names && x.rows == y.rows; }

// The failure of a read as `as` among the problems; false.
bool readFailure(const Options& o, const ReadResult& r, const std::string& as, std::vector<std::string>& problems) {
    // Appended piece by piece: GCC 12 at -O3 takes ":" + std::to_string(...)
    // for an overlapping copy (a false -Wrestrict).
    std::string where = o.input;
    if (r.line > 0) where.append(":").append(std::to_string(r.line));
    problems.push_back(where.append(": cannot be read as ").append(as).append(": ").append(r.error));
    return false;
}

// PHYLIP: strict names (ten characters) before relaxed ones, and in each the
// sequential and the interleaved layout.  format: phylip, phylip-relaxed or
// phylip-any.
bool readPhylip(const Options& o, const std::string& text, const std::string& format, Alignment& a,
                std::vector<std::string>& problems) {
    std::vector<bool> relaxedChoices;
    if (format != "phylip-relaxed") relaxedChoices.push_back(false);
    if (format != "phylip") relaxedChoices.push_back(true);
    ReadResult firstFailure;
    for (bool relaxed : relaxedChoices) {
        Alignment seq, inter;
        ReadResult rs = readLayout(text, "phylip", relaxed, false, false, o.type, seq);
        ReadResult ri = readLayout(text, "phylip", relaxed, true, false, o.type, inter);
        const std::string kind = relaxed ? "relaxed" : "strict";
        if (rs.ok && ri.ok && !sameAlignment(seq, inter)) {
            problems.push_back(o.input + ": reads as " + kind +
                               " PHYLIP both sequentially and interleaved, with different sequences; write each "
                               "sequence on one line, or convert the file to FASTA");
            return false;
        }
        if (rs.ok || ri.ok) {
            a = rs.ok ? std::move(seq) : std::move(inter);
            a.formatRead = "PHYLIP (" + kind + (rs.ok ? ", sequential)" : ", interleaved)");
            break;
        }
        if (firstFailure.error.empty()) firstFailure = rs.line >= ri.line ? rs : ri;
    }
    if (a.formatRead.empty())
        return readFailure(o, firstFailure, format == "phylip-relaxed" ? "relaxed PHYLIP" : "PHYLIP", problems);
    return true;
}

}  // namespace

// Reads the input in the given or recognised format.  On failure the
// message is in problems.
bool readAlignment(const Options& o, const std::string& text, Alignment& a, std::vector<std::string>& problems) {
    std::string format = o.format;
    if (format.empty()) {
        switch (recogniseForeignFormat(text)) {
            case ForeignFormat::Fasta: format = "fasta"; break;
            case ForeignFormat::Nexus: format = "nexus"; break;
            case ForeignFormat::Clustal: format = "clustal"; break;
            case ForeignFormat::Phylip: format = "phylip-any"; break;
            case ForeignFormat::None:
                problems.push_back(o.input +
                                   ": not recognised as FASTA ('>'), NEXUS ('#NEXUS'), Clustal ('CLUSTAL') or PHYLIP "
                                   "(a line of two counts); give --format");
                return false;
        }
    }
    const bool fasta = format == "fasta";
    if (format == "fasta" || format == "clustal") {
        ReadResult r = readLayout(text, format, false, false, fasta, o.type, a);
        if (!r.ok) return readFailure(o, r, fasta ? "FASTA" : "Clustal", problems);
        a.formatRead = fasta ? "FASTA" : "Clustal";
    } else if (format == "nexus") {
        ReadResult r;
        if (!readWithLibrary(text, formatFor("nexus", false, false, Kind::Dna), false, a, r.error, r.line))
            return readFailure(o, r, "NEXUS", problems);
        const bool protein = a.residue == Residue::Protein;
        if (!o.type.empty() && (o.type == "protein") != protein) {
            problems.push_back(o.input + ": the NEXUS file declares " + (protein ? "protein" : "nucleotide") +
                               " data, not " + o.type);
            return false;
        }
        a.formatRead = "NEXUS";
    } else if (!readPhylip(o, text, format, a, problems)) {
        return false;
    }
    locateNames(splitLines(text), a.formatRead, a);
    return true;
}

}  // namespace trev_import
