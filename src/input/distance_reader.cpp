// The distance data file, plain and morvel layouts: counts, multiplier,
// population lines, distances in pair-index order, then the scaled
// variance-covariance matrix.
#include <cmath>
#include <optional>
#include <sstream>

#include "input/reader_common.h"
#include "state/MFourCluster.h"

namespace {

using Num = TextScanner::Num;

// The lower limit of four applies to populations alone; the number of OTUs is checked against its
// own field, kOtuCountField.
constexpr CountField kPopulationCountField{4, kMaxGroups, "At least four populations required\n", " allowed.\n"};

// "populations 3 and 1" for messages about a pair index (populations from 1).
std::string pairName(int k) {
    // This inverts the lower-triangle numbering, in which pair (i, j) with j < i has index i * (i
    // - 1) / 2 + j. The loop stops at the row that holds k. For k = 4 it passes 1 and 3, stops at
    // i = 3 because 6 > 4, and j = 4 - 3 = 1, which is written as "populations 4 and 2".
    int i = 1;
    while (i * (i + 1) / 2 <= k) ++i;
    int j = k - i * (i - 1) / 2;
    std::ostringstream s;
    s << "populations " << i + 1 << " and " << j + 1;
    return s.str();
}

// The number a message is about, named only when a message needs it.
struct Value {
    enum Kind { Multiplier, PopulationSize, Distance, Variance, Covariance } kind;
    // For PopulationSize u counts from 1; for Distance, Variance and Covariance it is a pair index
    // from 0, which pairName turns into two populations. Only Covariance uses v, and Multiplier
    // uses neither.
    int u = 0, v = 0;  // the population ordinal, or the pair indices
    std::string name() const {
        switch (kind) {
            case Multiplier: return "the multiplier";
            case PopulationSize: return "the size of population " + std::to_string(u);
            case Distance: return "the distance of " + pairName(u);
            case Variance: return "the variance of " + pairName(u);
            case Covariance: return "the covariance of " + pairName(u) + " with " + pairName(v);
        }
        return {};
    }
};

// Reads one distance text from its top, title included, since readDataText hands over the whole
// text and not what follows the type word. Values go into the MFourCluster as they are read, so a
// refused file leaves it partly filled.
class DistanceReading {
public:
    DistanceReading(MFourCluster& s, std::string_view text, ReaderSinks sinks) : s_(s), sc_(text), sinks_(sinks) {}
    ReadOutcome read();

private:
    bool readTypeAndCounts();
    ReadOutcome::Kind readPopulations();
    bool readDistances();
    bool readPlainCovariances();
    bool readMorvelCovariances();

    // One number; false with a message at the end of the file or at text
    // that is not a number.
    bool number(std::ostream& out, double& x, const char* eofMessage, const Value& what);
    // A comma after a number of the morvel layout.
    bool comma(std::ostream& out);
    // A variance or covariance as held: divided by the multiplier, and
    // within kMaxDistanceValue (the message in the dialog for both layouts).
    bool scaled(double x, const Value& what, double& held);
    void notANumber(std::ostream& out, const Value& what);

    MFourCluster& s_;
    TextScanner sc_;
    ReaderSinks sinks_;
    bool morvel_ = false;
    int P_ = 0;
    // Positive once readTypeAndCounts has succeeded; scaled divides by it, so it must not be
    // called earlier.
    double multiplier_ = 0;
};

// The offending token is taken from the scanner for the message, so this is for paths that then
// give up the reading, as its callers do.
void DistanceReading::notANumber(std::ostream& out, const Value& what) {
    out << "Error: a number was expected for " << what.name() << " at line " << sc_.line() << ", found \""
        << sc_.nextToken() << "\"\n";
}

bool DistanceReading::number(std::ostream& out, double& x, const char* eofMessage, const Value& what) {
    Num nr = sc_.readReal(x);
    if (nr == Num::Ok) return true;
    if (nr == Num::End)
        out << eofMessage << '\n';
    else
        notANumber(out, what);
    return false;
}

// Blanks before the comma are accepted, as in "0.5 ,". A character that is not a comma is left
// unread.
bool DistanceReading::comma(std::ostream& out) {
    sc_.skipBlanks();
    if (sc_.peek() == ',') {
        sc_.get();
        return true;
    }
    out << "  Error: No comma found \n";
    return false;
}

bool DistanceReading::scaled(double x, const Value& what, double& held) {
    // The value is stored before it is checked, so after a false return the cell holds a number
    // out of range. With a multiplier of 10000, 25 in the file is held as 0.0025.
    held = x / multiplier_;
    // Written as "within the limit" so that a NaN, for which every comparison is false, falls
    // through to the error.
    if (std::fabs(held) <= kMaxDistanceValue) return true;
    sinks_.dialog << "Error: " << what.name() << " at line " << sc_.line() << ", divided by the multiplier "
                  << multiplier_ << ", is too large to be held (at most " << kMaxDistanceValue << ")\n";
    return false;
}

// The type word, the number of OTUs and of populations, the multiplier.
bool DistanceReading::readTypeAndCounts() {
    std::ostream& dlg = sinks_.dialog;
    const std::string typeWord = typeWordOf(sc_);
    s_.dataType = kDistanceData;
    // The word need only contain "morvel" somewhere. This one flag decides whether commas are
    // demanded and in which order the matrix is read.
    morvel_ = typeWord.find("morvel") != std::string::npos;
    dlg << "Data type: " << typeWord << '\n';
    sc_.skipLine();

    const std::optional<int> otus = readCount(sc_, dlg, kOtuCountField);
    if (!otus) return false;
    s_.otuCount = static_cast<Int>(*otus);
    dlg << "No of OTUs: " << s_.otuCount << '\n';

    const std::optional<int> pops = readCount(sc_, dlg, kPopulationCountField);
    if (!pops) return false;
    P_ = *pops;
    dlg << "No of Pops: " << P_ << '\n';

    if (!number(dlg, multiplier_, "Unexpected EOF while reading the multiplier", Value{Value::Multiplier}))
        return false;
    dlg << "Multiplier " << multiplier_ << '\n';
    // The negated test refuses a NaN as well as zero and negative numbers; multiplier_ <= 0 would
    // let a NaN pass.
    if (!(multiplier_ > 0)) {
        dlg << "Error: the multiplier must be a positive number\n";
        return false;
    }
    return true;
}

// One '#name {group} size' line per population; the groups are registered
// in file order and the pair storage is prepared.
ReadOutcome::Kind DistanceReading::readPopulations() {
    std::ostream& dlg = sinks_.dialog;
    constexpr auto refused = ReadOutcome::Refused;
    s_.siteCount = -1;
    s_.groupSize.fill(0);
    s_.groupCluster.fill(-1);
    long long total = 0;
    std::string name;
    for (int p = 0; p < P_; ++p) {
        const int ordinal = p + 1;
        if (sc_.atEnd()) {
            dlg << "Unexpected EOF in reading " << p << " population name\n";
            return refused;
        }
        int c;
        // Whatever stands before the '#' is skipped without a message; a negative character means
        // the end of the text.
        while ((c = sc_.get()) != '#')
            if (c < 0) {
                dlg << "Unexpected EOF after reading " << p << " population name\n";
                return refused;
            }
        NameLine nl = readGroupDesignation(sc_, name, [&](char ch) { dlg << ch; });
        if (nl != NameLine::Ok) {
            reportNameLine(dlg, nl, ordinal);
            return refused;
        }
        // Lower case comes before registration, so names that differ only in case count as
        // duplicates.
        name = lowerCase(name);
        sinks_.status << "Seen Group: " << name << '\n';
        const Int g = s_.registerGroup(name);
        if (g == MFourCluster::kNoGroupMemory) {
            dlg << kNoGroupMemoryMessage;
            return ReadOutcome::OutOfMemory;
        }
        // A new name must get the next number, p. For the names a, b, a the third registration
        // gives 0 while p is 2, which shows the repeat.
        if (g != p) {
            dlg << "Duplicate group name: " << name << '\n';
            return refused;
        }
        // One entry is set per population, not per OTU: 10 OTUs in 4 populations set entries 0 to
        // 3 only.
        s_.otuGroup[p] = static_cast<Int>(p);
        long long size = 0;
        Num sr = sc_.readInteger(size);
        if (sr != Num::Ok) {
            if (sr == Num::End)
                dlg << "Unexpected EOF while reading the size of population " << ordinal << '\n';
            else
                notANumber(dlg, Value{Value::PopulationSize, ordinal});
            return refused;
        }
        // Checked while still a long long, before the cast to Int below could change the value.
        if (size < 1 || size > s_.otuCount) {
            dlg << "Population size too small/large: " << size << '\n';
            return refused;
        }
        s_.groupSize[p] = static_cast<Int>(size);
        total += size;
        // Stops at the first line that overshoots: with 10 OTUs, sizes 4, 4, 3 fail at the third.
        // A shortfall such as 2, 2, 2, 2 passes here and is caught after the loop.
        if (total > s_.otuCount) {
            dlg << "Too many Otus: " << total << '\n';
            return refused;
        }
        sc_.skipLine();
    }
    dlg << "Read designated number of groups.\n";
    if (total != s_.otuCount) {
        dlg << "Error: Otus expected: " << s_.otuCount << " Otus seen: " << total << '\n';
        return refused;
    }
    sinks_.status << "Reading the covariance matrix: " << name << '\n';
    // This must come before any distance or covariance is read, because those loops run to
    // pairCount and write straight into the pair arrays.
    return s_.preparePairStorage(dlg) ? ReadOutcome::Ready : refused;
}

// The distances in pair-index order, each non-negative and within
// kMaxDistanceValue.
bool DistanceReading::readDistances() {
    std::ostream& dlg = sinks_.dialog;
    for (int k = 0; k < s_.pairCount; ++k) {
        double d = 0;
        if (!number(dlg, d, "Unexpected EOF while reading distance matrix", Value{Value::Distance, k})) return false;
        if (morvel_ && !comma(dlg)) return false;
        if (d < 0) {
            dlg << "Negative distance read\n";
            return false;
        }
        if (d > kMaxDistanceValue) {
            dlg << "Error: " << Value{Value::Distance, k}.name() << " at line " << sc_.line()
                << " is too large to be held (at most " << kMaxDistanceValue << ")\n";
            return false;
        }
        // Held as read: the multiplier applies to variances and covariances, not to distances.
        s_.groupDistance[k] = d;
    }
    return true;
}

constexpr const char* kEofVarcov = "Unexpected EOF while reading varcov matrix";

// Plain layout: the lower triangle row by row, each row ending in its variance.
bool DistanceReading::readPlainCovariances() {
    std::ostream& dlg = sinks_.dialog;
    // Four populations make 6 pairs, so 6 rows and 1 + 2 + ... + 6 = 21 numbers are read.
    for (int u = 0; u < s_.pairCount; ++u) {
        double x = 0;
        for (int v = 0; v < u; ++v) {
            const Value what{Value::Covariance, u, v};
            if (!number(dlg, x, kEofVarcov, what) || !scaled(x, what, s_.pairCovariance[u][v])) return false;
        }
        const Value what{Value::Variance, u};
        if (!number(dlg, x, kEofVarcov, what)) return false;
        // Only the diagonal is tested for its sign, since a covariance may be negative. The
        // multiplier is positive, so testing before the division gives the same answer.
        if (x < 0) {
            dlg << "Negative variance read\n";
            return false;
        }
        if (!scaled(x, what, s_.pairCovariance[u][u])) return false;
    }
    return true;
}

// Morvel layout: the upper triangle in the order (1,2), (1,3), ..., (1,P),
// (2,3), ..., every number followed by a comma; messages go to standard output.
bool DistanceReading::readMorvelCovariances() {
    // Maps the file's order of pairs to pair indices. For four populations the order (1,2), (1,3),
    // (1,4), (2,3), (2,4), (3,4) gives 0, 1, 3, 2, 4, 5.
    std::vector<int> upper;
    for (int a = 0; a < P_ - 1; ++a)
        for (int b = a + 1; b < P_; ++b) upper.push_back(pairIndex(b, a));
    std::ostream& out = sinks_.stdoutStream;
    for (std::size_t q = 0; q < upper.size(); ++q) {
        const int u = upper[q];
        double x = 0;
        for (std::size_t rr = 0; rr < q; ++rr) {
            // Here v can exceed u: at q = 3, u is 2 while upper[2] is 3. That cell lies above the
            // diagonal, so it is reached through covariance(u, v) and not by indexing row u.
            const int v = upper[rr];
            const Value what{Value::Covariance, u, v};
            if (!number(out, x, kEofVarcov, what) || !comma(out) || !scaled(x, what, s_.covariance(u, v))) return false;
        }
        const Value what{Value::Variance, u};
        if (!number(out, x, kEofVarcov, what) || !comma(out)) return false;
        if (x < 0) {
            out << "Negative variance read \n";
            return false;
        }
        if (!scaled(x, what, s_.pairCovariance[u][u])) return false;
    }
    return true;
}

// The steps depend on each other: the counts set P_ and the multiplier, the populations prepare
// the storage, and the distances precede the matrix in the text. Text after the matrix is not
// looked at.
ReadOutcome DistanceReading::read() {
    if (sinks_.clearWindows) sinks_.clearWindows();
    if (!readTypeAndCounts()) return ReadOutcome{ReadOutcome::Refused};
    // The kind is passed on unchanged, so that running out of memory stays distinct from a refused
    // file.
    if (const auto k = readPopulations(); k != ReadOutcome::Ready) return ReadOutcome{k};
    if (!readDistances()) return ReadOutcome{ReadOutcome::Refused};
    const bool ok = morvel_ ? readMorvelCovariances() : readPlainCovariances();
    return ReadOutcome{ok ? ReadOutcome::Ready : ReadOutcome::Refused};
}

}  // namespace

ReadOutcome MFourCluster::readDistanceText(std::string_view text, ReaderSinks sinks) {
    return DistanceReading(*this, text, sinks).read();
}
