// The distance data file, plain and morvel layouts: counts, multiplier,
// population lines, distances in pair-index order, then the scaled
// variance-covariance matrix.
#include <cmath>
#include <sstream>

#include "input/reader_common.h"
#include "state/MFourCluster.h"

namespace {

// "populations 3 and 1" for messages about a pair index (populations from 1).
std::string pairName(int k) {
    int i = 1;
    while (i * (i + 1) / 2 <= k) ++i;
    int j = k - i * (i - 1) / 2;
    std::ostringstream s;
    s << "populations " << i + 1 << " and " << j + 1;
    return s.str();
}

void notANumber(std::ostream& out, TextScanner& sc, const std::string& what) {
    out << "Error: a number was expected for " << what << " at line " << sc.line() << ", found \""
        << sc.nextToken() << "\"\n";
}

}  // namespace

bool MFourCluster::readDistanceText(std::string_view text, ReaderSinks sinks) {
    std::ostream& dlg = sinks.dialog;
    std::ostream& st = sinks.status;
    using Num = TextScanner::Num;
    TextScanner sc(text);
    if (sinks.clearWindows) sinks.clearWindows();

    const std::string typeWord = typeWordOf(sc);
    dataType = 2;
    const bool morvel = typeWord.find("morvel") != std::string::npos;
    dlg << "Data type: " << typeWord << '\n';
    sc.skipLine();

    long long n = 0;
    if (sc.readInteger(n) != Num::Ok) n = 0;
    if (n < 4) {
        dlg << "At least four OTUs required\n";
        return false;
    }
    if (n > kMaxOtus) {
        dlg << "At most " << kMaxOtus << " OTUs allowed\n";
        return false;
    }
    otuCount = static_cast<Int>(n);
    dlg << "No of OTUs: " << otuCount << '\n';

    long long pops = 0;
    if (sc.readInteger(pops) != Num::Ok) pops = 0;
    if (pops < 4) {
        dlg << "At least four populations required\n";
        return false;
    }
    if (pops > kMaxGroups) {
        dlg << "At most " << kMaxGroups << " allowed.\n";
        return false;
    }
    const int P = static_cast<int>(pops);
    dlg << "No of Pops: " << P << '\n';

    double multiplier = 0;
    Num r = sc.readReal(multiplier);
    if (r != Num::Ok) {
        if (r == Num::End)
            dlg << "Unexpected EOF while reading the multiplier\n";
        else
            notANumber(dlg, sc, "the multiplier");
        return false;
    }
    dlg << "Multiplier " << multiplier << '\n';
    if (!(multiplier > 0)) {
        dlg << "Error: the multiplier must be a positive number\n";
        return false;
    }

    siteCount = -1;
    groupSize.fill(0);
    groupCluster.fill(-1);
    long long total = 0;
    std::string name;
    for (int p = 0; p < P; ++p) {
        const int ordinal = p + 1;
        if (sc.atEnd()) {
            dlg << "Unexpected EOF in reading " << p << " population name\n";
            return false;
        }
        int c;
        while ((c = sc.get()) != '#')
            if (c < 0) {
                dlg << "Unexpected EOF after reading " << p << " population name\n";
                return false;
            }
        NameLine nl = readGroupDesignation(sc, name, [&](char ch) { dlg << ch; });
        if (nl != NameLine::Ok) {
            reportNameLine(dlg, nl, ordinal);
            return false;
        }
        name = lowerCase(name);
        st << "Seen Group: " << name << '\n';
        if (registerGroup(name) != p) {
            dlg << "Duplicate group name: " << name << '\n';
            return false;
        }
        otuGroup[p] = static_cast<Int>(p);
        long long size = 0;
        Num sr = sc.readInteger(size);
        if (sr != Num::Ok) {
            if (sr == Num::End)
                dlg << "Unexpected EOF while reading the size of population " << ordinal << '\n';
            else
                notANumber(dlg, sc, "the size of population " + std::to_string(ordinal));
            return false;
        }
        if (size < 1 || size > otuCount) {
            dlg << "Population size too small/large: " << size << '\n';
            return false;
        }
        groupSize[p] = static_cast<Int>(size);
        total += size;
        if (total > otuCount) {
            dlg << "Too many Otus: " << total << '\n';
            return false;
        }
        sc.skipLine();
    }
    dlg << "Read designated number of groups.\n";
    if (total != otuCount) {
        dlg << "Error: Otus expected: " << otuCount << " Otus seen: " << total << '\n';
        return false;
    }
    st << "Reading the covariance matrix: " << name << '\n';
    if (!preparePairStorage(dlg)) return false;

    // A comma after a number of the morvel layout.
    auto comma = [&](std::ostream& out) {
        sc.skipBlanks();
        if (sc.peek() == ',') {
            sc.get();
            return true;
        }
        out << "  Error: No comma found \n";
        return false;
    };
    // One number of a section; false with a message at the end of the file
    // or at text that is not a number.
    auto number = [&](std::ostream& out, double& x, const char* eofMessage, const std::string& what) {
        Num nr = sc.readReal(x);
        if (nr == Num::Ok) return true;
        if (nr == Num::End)
            out << eofMessage << '\n';
        else
            notANumber(out, sc, what);
        return false;
    };

    for (int k = 0; k < pairCount; ++k) {
        double d = 0;
        if (!number(dlg, d, "Unexpected EOF while reading distance matrix", "the distance of " + pairName(k)))
            return false;
        if (morvel && !comma(dlg)) return false;
        if (d < 0) {
            dlg << "Negative distance read\n";
            return false;
        }
        groupDistance[k] = d;
    }

    const char* eofVarcov = "Unexpected EOF while reading varcov matrix";
    if (!morvel) {
        for (int u = 0; u < pairCount; ++u) {
            double x = 0;
            for (int v = 0; v < u; ++v) {
                if (!number(dlg, x, eofVarcov, "the covariance of " + pairName(u) + " with " + pairName(v)))
                    return false;
                pairCovariance[u][v] = x / multiplier;
            }
            if (!number(dlg, x, eofVarcov, "the variance of " + pairName(u))) return false;
            if (x < 0) {
                dlg << "Negative variance read\n";
                return false;
            }
            pairCovariance[u][u] = x / multiplier;
        }
    } else {
        // Upper order: (1,2), (1,3), ..., (1,P), (2,3), ...
        std::vector<int> upper;
        for (int a = 0; a < P - 1; ++a)
            for (int b = a + 1; b < P; ++b) upper.push_back(pairIndex(b, a));
        std::ostream& out = sinks.stdoutStream;
        for (std::size_t q = 0; q < upper.size(); ++q) {
            const int u = upper[q];
            double x = 0;
            for (std::size_t rr = 0; rr < q; ++rr) {
                const int v = upper[rr];
                if (!number(out, x, eofVarcov, "the covariance of " + pairName(u) + " with " + pairName(v)) ||
                    !comma(out))
                    return false;
                covariance(u, v) = x / multiplier;
            }
            if (!number(out, x, eofVarcov, "the variance of " + pairName(u)) || !comma(out)) return false;
            if (x < 0) {
                out << "Negative variance read \n";
                return false;
            }
            pairCovariance[u][u] = x / multiplier;
        }
    }
    // A multiplier close to 0 can take a value beyond the range of a double.
    for (const auto& row : pairCovariance)
        for (double v : row)
            if (!std::isfinite(v)) {
                dlg << "Error: a variance or covariance divided by the multiplier " << multiplier
                    << " is too large to be held\n";
                return false;
            }
    return true;
}
