// The distance matrices per OTU and between groups, and their PHYLIP, CSV
// and NEXUS texts.
#include "output/matrices.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "distance/method_choice.h"
#include "distance/methods.h"
#include "distance/pair_estimates.h"
#include "state/code_page.h"

namespace trev::output {

// The match is exact and case-sensitive, so "CSV" gives nothing, just as an unknown name does.
std::optional<MatrixFormat> matrixFormatOf(std::string_view name) {
    if (name == "phylip") return MatrixFormat::Phylip;
    if (name == "csv") return MatrixFormat::Csv;
    if (name == "nexus") return MatrixFormat::Nexus;
    return std::nullopt;
}

namespace {

// The starting point of both builders: 0 on the diagonal, and every other entry without a value or
// a reason until setPair fills it.
DistanceMatrix emptyMatrix(std::vector<std::string> names) {
    DistanceMatrix m;
    // The count is taken before names is moved from, since the moved-from vector can no longer be
    // relied on for its size.
    const std::size_t n = names.size();
    m.names = std::move(names);
    m.values.assign(n * n, std::optional<double>{});
    m.why.assign(n * n, std::string());
    for (std::size_t i = 0; i < n; ++i) m.values[i * n + i] = 0.0;
    return m;
}

// Writes both (i, j) and (j, i), which keeps the matrix symmetric, so callers visit each pair
// once. The reason is stored only when v is empty; with a value, why is ignored.
void setPair(DistanceMatrix& m, std::size_t i, std::size_t j, std::optional<double> v, const std::string& why) {
    const std::size_t n = m.size();
    m.values[i * n + j] = m.values[j * n + i] = v;
    if (!v) m.why[i * n + j] = m.why[j * n + i] = why;
}

// An OTU as messages name it: its number from 1, its name and its group.
std::string otuNamed(const MFourCluster& s, int k) {
    // k counts from 0. With k = 2, name "X1" and group "A" the text is "3 (X1, group A)"; without
    // a name it is "3 (group A)". The names go in as the state holds them, so the caller converts
    // the finished message to UTF-8.
    std::string text = std::to_string(k + 1) + " (";
    if (static_cast<std::size_t>(k) < s.otuName.size() && !s.otuName[k].empty()) text += s.otuName[k] + ", ";
    return text + "group " + s.groupName[s.otuGroup[k]] + ")";
}

}  // namespace

Outcome<DistanceMatrix> otuDistanceMatrix(const MFourCluster& s) {
    if (s.dataType == kDistanceData)
        return Failure{"the data file holds distances between groups, not sequences: it has no OTU matrix\n"};
    // Anything that is neither distance nor protein data counts as nucleotide data here. The same
    // type picks the method table and, below, the estimator, so the two agree.
    const int type = s.dataType == kProteinData ? kProteinData : kNucleotideData;
    if (findMethod(type, s.distanceMethod) == nullptr) return Failure{"no distance method is chosen\n"};
    std::vector<std::string> names;
    for (int k = 0; k < s.otuCount; ++k) {
        // otuName may be shorter than otuCount; an index past its end is treated like an empty
        // name.
        const std::string name = static_cast<std::size_t>(k) < s.otuName.size() ? s.otuName[k] : std::string();
        // A name the file leaves empty is the OTU's number.
        names.push_back(name.empty() ? "otu" + std::to_string(k + 1) : toUtf8(name));
    }
    DistanceMatrix m = emptyMatrix(std::move(names));
    // Only pairs with r > q are estimated, and setPair mirrors them: 4 OTUs take 6 estimates.
    for (int r = 1; r < s.otuCount; ++r)
        for (int q = 0; q < r; ++q) {
            PairEstimate e;
            const DistanceFailure::Kind kind =
                type == kProteinData ? estimateProteinPair(s, r, q, e) : estimateNucleotidePair(s, r, q, e);
            // An empty why marks success. The estimator's own failures are tested first, so e.d is
            // looked at only when it reported none, and a value that is not finite still becomes a
            // missing entry.
            std::string why;
            if (kind == DistanceFailure::Saturated)
                why = toUtf8(firstLine(saturationMessage(pairFailure(s, kind, r, q))));
            else if (kind != DistanceFailure::None)
                why = toUtf8("Sequences " + otuNamed(s, r) + " and " + otuNamed(s, q) + " have no site compared");
            else if (!std::isfinite(e.d))
                why = toUtf8("The distance of sequences " + otuNamed(s, r) + " and " + otuNamed(s, q) +
                             " is not finite");
            setPair(m, static_cast<std::size_t>(r), static_cast<std::size_t>(q),
                    why.empty() ? std::optional<double>(e.d) : std::nullopt, why);
        }
    return m;
}

GroupMatrices groupDistanceMatrices(const MFourCluster& s) {
    std::vector<std::string> names;
    for (int g = 0; g < s.groupCount; ++g) names.push_back(toUtf8(s.groupName[g]));
    // names is copied, not moved, because the loop below still needs it for its messages.
    GroupMatrices out{emptyMatrix(names), emptyMatrix(names)};
    for (int a = 1; a < s.groupCount; ++a)
        for (int b = 0; b < a; ++b) {
            // One index serves both the distance sum of this group pair and, on the diagonal of
            // the covariance, that sum's variance.
            const int x = s.groupPairIndex[a][b];
            // The mean over the OTU pairs of the two groups, and the error of
            // that mean, as the between-cluster table of one group each.
            const double pairs = static_cast<double>(static_cast<std::int64_t>(s.groupSize[a]) * s.groupSize[b]);
            // groupDistance holds a sum, so it is divided by the number of OTU pairs. Groups of 3
            // and 4 OTUs have 12 pairs, and a sum of 6 gives a mean of 0.5.
            const double mean = s.groupDistance[x] / pairs, variance = s.covariance(x, x);
            const std::string between = "groups " + names[a] + " and " + names[b];
            const std::size_t i = static_cast<std::size_t>(a), j = static_cast<std::size_t>(b);
            if (std::isfinite(mean))
                setPair(out.mean, i, j, mean, "");
            else
                setPair(out.mean, i, j, std::nullopt, "The mean distance of the " + between + " is not finite");
            // The variance is that of the sum, so its root is divided by the pair count once: 1.44
            // over 12 pairs gives 1.2 / 12 = 0.1. A negative variance makes this NaN, which the
            // next test keeps out. Mean and error are judged apart, so a pair can have a mean and
            // no error.
            const double se = std::sqrt(variance) / pairs;
            if (variance >= 0 && std::isfinite(se))
                setPair(out.se, i, j, se, "");
            else
                setPair(out.se, i, j, std::nullopt,
                        "The variance of the distance of the " + between + " is below 0: it has no standard error");
        }
    return out;
}

namespace {

// 12 decimals, never an exponent: read back to within 5e-13.
std::string fixedNumber(double v) {
    // The first call only measures, since fixed notation of a large double can run to hundreds of
    // characters. The extra byte holds the terminating zero that snprintf writes, and pop_back
    // drops it again.
    const int n = std::snprintf(nullptr, 0, "%.12f", v);
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.12f", v);
    text.pop_back();
    return text;
}

// The shortest text that reads back as the same double.
std::string exactNumber(double v) {
    // The shortest form of any double fits easily in 64 characters. to_chars writes no terminating
    // zero, so r.ptr marks the end of the text.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Quotes are added for a comma, a quote, a line break, or a blank at either end, which a reader
// might trim. Inner quotes are doubled: a"b becomes "a""b".
std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos && (s.empty() || (s.front() != ' ' && s.back() != ' ')))
        return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// A NEXUS token: as it is when it holds only letters, digits and the
// punctuation NEXUS leaves alone, else in single quotes (an underscore too,
// which NEXUS reads as a blank when unquoted).
std::string nexusName(const std::string& s) {
    // An empty name is not plain, so it is written as '' and still takes up a token. Bytes from
    // 0x7F up, which include all non-ASCII UTF-8, also force quotes. An inner single quote is
    // doubled: 5'end becomes '5''end'.
    bool plain = !s.empty();
    for (unsigned char c : s)
        if (c <= ' ' || c >= 0x7F || std::string_view("()[]{}/\\,;:=*'\"`+-<>_").find(static_cast<char>(c)) !=
                                          std::string_view::npos)
            plain = false;
    if (plain) return s;
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += '\'';
        q += c;
    }
    return q + "'";
}

// A relaxed PHYLIP name: blanks, which end the name, as '_'.
std::string phylipName(std::string s) {
    for (char& c : s)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
    return s;
}

}  // namespace

Outcome<std::string> formatMatrix(const DistanceMatrix& m, MatrixFormat format) {
    const std::size_t n = m.size();
    std::string t;
    switch (format) {
        case MatrixFormat::Phylip:
            // Every pair is checked before any text is built, so the rows below can dereference
            // each entry. The lower triangle is enough because setPair fills both halves and
            // emptyMatrix sets the diagonal.
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (!m.at(i, j)) {
                        // A matrix may lack a reason for an empty entry; the message then names
                        // the pair itself.
                        const std::string& why = m.why[i * n + j];
                        return Failure{(why.empty() ? m.names[i] + " and " + m.names[j] + " have no distance" : why) +
                                       "; a PHYLIP matrix cannot leave a distance out (CSV and NEXUS mark it)"};
                    }
            t = std::to_string(n) + "\n";
            for (std::size_t i = 0; i < n; ++i) {
                t += phylipName(m.names[i]);
                for (std::size_t j = 0; j < n; ++j) t += " " + fixedNumber(*m.at(i, j));
                t += "\n";
            }
            break;
        case MatrixFormat::Csv:
            // The header starts with a comma, leaving the cell above the row names empty. Names A
            // and B at distance 0.25 give ",A,B", then "A,0,0.25" and "B,0.25,0".
            for (std::size_t j = 0; j < n; ++j) t += "," + csvField(m.names[j]);
            t += "\n";
            for (std::size_t i = 0; i < n; ++i) {
                t += csvField(m.names[i]);
                for (std::size_t j = 0; j < n; ++j) t += "," + (m.at(i, j) ? exactNumber(*m.at(i, j)) : "NA");
                t += "\n";
            }
            break;
        case MatrixFormat::Nexus:
            t = "#NEXUS\n\nBEGIN TAXA;\n\tDIMENSIONS NTAX=" + std::to_string(n) + ";\n\tTAXLABELS\n";
            // Labels go through nexusName here and in the matrix rows, so both blocks spell a name
            // alike.
            for (const std::string& name : m.names) t += "\t\t" + nexusName(name) + "\n";
            t += "\t;\nEND;\n\nBEGIN DISTANCES;\n\tDIMENSIONS NTAX=" + std::to_string(n) +
                 ";\n\tFORMAT TRIANGLE=LOWER DIAGONAL LABELS=LEFT MISSING=?;\n\tMATRIX\n";
            for (std::size_t i = 0; i < n; ++i) {
                t += "\t\t" + nexusName(m.names[i]);
                // Row i holds i + 1 entries and ends on the diagonal, as TRIANGLE=LOWER DIAGONAL
                // declares; the ? is the MISSING symbol from the same FORMAT line, so they must
                // change together.
                for (std::size_t j = 0; j <= i; ++j) t += " " + (m.at(i, j) ? fixedNumber(*m.at(i, j)) : "?");
                t += "\n";
            }
            t += "\t;\nEND;\n";
            break;
    }
    return t;
}

}  // namespace trev::output
