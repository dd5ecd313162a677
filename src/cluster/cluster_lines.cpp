#include "cluster/cluster_lines.h"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "state/MFourCluster.h"

PreviousClusterLines& previousClusterLines() {
    static PreviousClusterLines store;
    return store;
}

std::size_t firstBadCharacter(const std::string& line, char upper, char lower) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == upper || c == lower) continue;
        return i;
    }
    return std::string::npos;
}

namespace {

// A token read at pos: optional sign, then digits, like a C integer
// conversion.  The value is kept exact up to five digits; longer numbers
// are invalid in any case and are shown as typed.
struct Token {
    long long value = 0;
    std::string text;
    int digits = 0;
};

Token readToken(const std::string& line, std::size_t pos) {
    Token t;
    std::size_t p = pos;
    bool negative = false;
    if (p < line.size() && (line[p] == '+' || line[p] == '-')) {
        negative = line[p] == '-';
        t.text += line[p];
        ++p;
    }
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') {
        if (t.value < 100000000000000000LL) t.value = t.value * 10 + (line[p] - '0');
        t.text += line[p];
        ++t.digits;
        ++p;
    }
    if (negative) t.value = -t.value;
    if (t.digits == 0) t.value = 0;
    return t;
}

std::string shownNumber(const Token& t) {
    if (t.digits > 5) return t.text;
    return std::to_string(t.value);
}

}  // namespace

ClusterLineResult parseClusterLine(const std::string& line, int groupCount, std::vector<bool>& taken) {
    ClusterLineResult r;
    if (line.empty()) {
        r.kind = ClusterLineResult::NoGroups;
        return r;
    }
    std::size_t pos = 0;
    bool range = false;
    long long previous = -1;
    for (;;) {
        Token t = readToken(line, pos);
        const long long g = t.value - 1;
        if (g < 0 || g > groupCount - 1) {
            r.kind = ClusterLineResult::InvalidGroup;
            r.shown = shownNumber(t);
            return r;
        }
        if (taken[g]) {
            r.kind = ClusterLineResult::DuplicateGroup;
            r.shown = std::to_string(g + 1);
            return r;
        }
        taken[g] = true;
        r.groups.push_back(static_cast<int>(g));
        if (range) {
            for (long long h = previous + 1; h < g; ++h)
                if (taken[h]) {
                    r.kind = ClusterLineResult::DuplicateGroup;
                    r.shown = std::to_string(h + 1);
                    return r;
                }
            for (long long h = previous + 1; h < g; ++h) {
                taken[h] = true;
                r.groups.push_back(static_cast<int>(h));
            }
        }
        previous = g;
        std::size_t sep = line.find_first_of("+-", pos + 1);
        if (sep == std::string::npos || sep + 1 >= line.size()) break;
        range = line[sep] == '-';
        pos = sep + 1;
    }
    return r;
}

namespace {

// Up to this many groups the listing is two to a line (at most 8 rows).
// More would crowd the 19 rows of the dialog window, in which the prompts
// and the cluster lines follow the listing: they go in as many columns as
// the widest entry leaves room for.
constexpr int kTwoToALine = 16;
// The widest line of a listing in columns: one less than the window, so
// that a full line does not leave an empty row behind its newline.
constexpr std::size_t kListingWidth = 79;

std::string groupEntry(const MFourCluster& s, int i) {
    std::ostringstream e;
    e << std::setw(s.groupCount >= 100 ? 3 : 2) << i + 1 << ": " << s.groupName[i] << " (" << std::setw(2) << s.groupSize[i] << ")";
    return e.str();
}

void writeListingInColumns(const MFourCluster& s, std::ostream& out) {
    std::vector<std::string> entries;
    std::size_t width = 0;
    for (int i = 0; i < s.groupCount; ++i) {
        entries.push_back(groupEntry(s, i));
        width = std::max(width, entries.back().size());
    }
    // Columns one blank apart, read across as the two-to-a-line listing is.
    const std::size_t columns = std::max<std::size_t>(1, (kListingWidth + 1) / (width + 1));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool last = (i + 1) % columns == 0 || i + 1 == entries.size();
        out << entries[i];
        if (last)
            out << '\n';
        else
            out << std::string(width - entries[i].size() + 1, ' ');
    }
}

}  // namespace

void MFourCluster::writeGroupListing(std::ostream& out) const {
    if (groupCount > kTwoToALine) {
        writeListingInColumns(*this, out);
        return;
    }
    for (int i = 0; i < groupCount; ++i) {
        const int len = static_cast<int>(groupName[i].size());
        out << std::setw(2) << i + 1 << ": " << groupName[i] << " (" << std::setw(2) << groupSize[i] << ")"
            << std::setw(len < 25 ? 25 - len : 0) << " ";
        if (i % 2 == 1) out << '\n';
    }
    out << '\n';
}
