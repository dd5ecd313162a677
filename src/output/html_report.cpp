// The HTML report: the page written as text, section by section, every
// name and title escaped, the figures embedded as base64 SVG.
#include "output/html_report.h"

#include <nettle/base64.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>

#include "analyses/inference.h"
#include "analyses/reports.h"
#include "output/figures.h"
#include "output/test_family.h"
#include "state/code_page.h"
#include "state/types.h"

namespace trev::output {

// The single quote and double quote are escaped as well as the markup characters, so the result
// fits both element text and a double-quoted attribute such as alt or data-locus. Apply it once to
// each string: a second pass would turn "&lt;" into "&amp;lt;". Text that already holds markup,
// such as the result of num or methodText, must not go through it.
std::string htmlEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The text is walked byte by byte. The bytes of a multi-byte UTF-8 character are all 0x80 or
    // above and pass through unchanged. This relies on the cast to unsigned char below: where char
    // is signed, such a byte would otherwise be negative, count as less than 0x20 and be replaced.
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                // Control characters other than tab and line end are not
                // allowed in HTML text.
                if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
                    out += "\xEF\xBF\xBD";
                else
                    out += c;
        }
    }
    return out;
}

namespace {

// The buffer suits the %g formats used here: %.17g needs at most 24 characters, as in
// "-1.2345678901234567e-308". A %f format of a large value could pass 47 characters and would be
// cut off by snprintf.
std::string printed(const char* format, double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// A value: 6 significant digits to read, the JSON's 17 in its value.
// field: the value's JSON field; empty for one the JSON does not give.
std::string num(double v, const std::string& field) {
    // The field name goes into the attribute unescaped, so it must be a path built by this code,
    // never text from the data.
    const std::string named = field.empty() ? "" : " data-field=\"" + field + "\"";
    // An infinity or a NaN gets no value attribute, since JSON has no number for either; the field
    // name stays on the span, so the place can still be found.
    if (!std::isfinite(v)) return "<span class=\"na\"" + named + ">n/a</span>";
    // Seventeen significant digits bring back the same double when read again, which six do not:
    // 0.1 is written as value="0.10000000000000001" and shown as 0.1.
    return "<data value=\"" + printed("%.17g", v) + "\"" + named + ">" + printed("%.6g", v) + "</data>";
}
// A value the JSON gives as null when not shown.
std::string numIf(bool shown, double v, const std::string& field) {
    // The dash marks a quantity that was not formed, while the "n/a" of num marks one that was
    // formed but is not finite. The field attribute is written in either case here, so the field
    // should not be empty when the value is not shown.
    if (!shown) return "<span class=\"na\" data-field=\"" + field + "\">\u2014</span>";
    return num(v, field);
}
// Counts are shown with all their digits; sent through num, 1234567 would read 1.23457e+06.
std::string integer(long long v, const std::string& field) {
    return "<data value=\"" + std::to_string(v) + "\" data-field=\"" + field + "\">" + std::to_string(v) + "</data>";
}
// Kept apart from integer for values such as the bootstrap's seed, which may use all 64 bits: one
// above 9223372036854775807 would turn negative as a long long.
std::string unsignedInteger(std::uint64_t v, const std::string& field) {
    return "<data value=\"" + std::to_string(v) + "\" data-field=\"" + field + "\">" + std::to_string(v) + "</data>";
}
// A value that may not be formed (null in the JSON).
std::string numOr(const std::optional<double>& v, const std::string& field) { return numIf(v.has_value(), v.value_or(0), field); }
// Joins a list's name, an index from 0 and a member: ("s_differences", 1, "cp") gives
// "s_differences.1.cp". The helpers above have a parameter of the same name, which hides this
// function inside them.
std::string field(std::string path, std::size_t index, const char* name) {
    return path + "." + std::to_string(index) + "." + name;
}

// Each started group of 3 bytes becomes 4 characters, so 4 bytes give 8, padding included. The
// string is sized for that beforehand because the encoder writes straight into it and adds no
// terminator. There are no line breaks in the result, which lets it stand in a data URI.
std::string base64(const std::string& bytes) {
    std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    return out;
}

// The styles travel inside the page, so it needs no second file. The class names here (n, na, log,
// warnings) are those the functions below write, and must be changed together with them. The
// adjacent literals join into one string without separators.
const char* const kStyle =
    "body{font-family:'DejaVu Sans',sans-serif;max-width:60rem;margin:1.5rem auto;padding:0 1rem;"
    "color:#000;background:#fff;line-height:1.4}"
    "h1{font-size:1.5rem}h2{font-size:1.25rem;border-bottom:1px solid #999;margin-top:2rem}"
    "h3{font-size:1rem}"
    "table{border-collapse:collapse;margin:.5rem 0 1rem}"
    "th,td{border:1px solid #bbb;padding:.2rem .5rem;text-align:left;vertical-align:top}"
    "td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}"
    "th{background:#eef3f8}"
    "pre.log{background:#f6f6f6;border:1px solid #ddd;padding:.5rem;overflow-x:auto}"
    "figure{margin:1rem 0}figure img{max-width:100%;height:auto;border:1px solid #ddd}"
    "figcaption{font-size:.9rem}"
    ".na{color:#555}code{word-break:break-all}"
    ".warnings{border-left:4px solid #D55E00;background:#fdf1e8;padding:.1rem .75rem;margin:.5rem 0 1rem}"
    ".warnings h3{margin:.4rem 0;color:#8a3b00}.warnings ul{margin:.25rem 0 .5rem;padding-left:1.25rem}";

// A type that is neither nucleotide nor protein is named as distance data.
const char* dataTypeName(int t) {
    return t == kNucleotideData ? "nucleotide" : t == kProteinData ? "protein" : "distance";
}

// Returns markup, not plain text: the name is escaped here and the gamma parameter is a data
// element from num, so callers write the result as it is.
std::string methodText(const std::optional<MethodRecord>& m) {
    if (!m) return "none (the data file holds distances)";
    std::string t = htmlEscaped(m->name) + " (code " + std::to_string(m->code) + ")";
    if (m->hasAlpha) t += ", gamma parameter " + num(m->alpha, "alpha");
    return t;
}

// The cases follow the order of the alternatives in the result variant. Reordering them there
// would mislabel the sections without a compile error, here and in analysisKey, whereas the code
// that asks with get_if would go on working.
const char* analysisName(const AnalysisRecord& a) {
    switch (a.result.index()) {
        case 0: return "Four-cluster analysis";
        case 1: return "Interior-branch test";
        case 2: return "Relative rate test";
        default: return "Between-cluster distances";
    }
}
// The fixed key for the section's data-analysis attribute, meant for a program or script that
// reads the page; the readable heading comes from analysisName.
const char* analysisKey(const AnalysisRecord& a) {
    switch (a.result.index()) {
        case 0: return "four-cluster";
        case 1: return "interior-branch";
        case 2: return "relative-rate";
        default: return "between";
    }
}

// Indexed by the tree's number less one: tree 2 is entry 1, which pairs A with C. Callers keep the
// index between 0 and 2 by a remainder, a clamp or a check of the number first.
const char* const kTopology[3] = {"((A,B),(C,D))", "((A,C),(B,D))", "((A,D),(B,C))"};

// Gives the key to the letters used in the tree shapes and tables of the section. The letter comes
// from the cluster's position alone, so the order of clusterLabels has to be that of the analysis.
void clustersTable(std::ostream& o, const AnalysisRecord& a) {
    o << "<h3>Clusters</h3>\n<table class=\"clusters\"><thead><tr><th>Cluster</th><th>Groups</th><th "
         "class=\"n\">OTUs</th></tr></thead><tbody>\n";
    for (std::size_t c = 0; c < a.clusterLabels.size(); ++c) {
        // Position 0 is A and position 3 is D. A cluster without an entry in clusterSizes gets an
        // empty cell instead of a read past the end.
        o << "<tr><td>" << static_cast<char>('A' + c) << "</td><td>" << htmlEscaped(a.clusterLabels[c])
          << "</td><td class=\"n\">"
          << (c < a.clusterSizes.size() ? integer(a.clusterSizes[c], "cluster_sizes." + std::to_string(c)) : "")
          << "</td></tr>\n";
    }
    o << "</tbody></table>\n";
}

// The heading of the CP in double precision beside the table's CP.
const char* const kCpExact = "CP (exact)";

// The normal test's columns beside the CPs: the two-sided p-value and the
// 95% interval (estimate -/+ 1.96 SE), their fields under prefix ("p",
// "ci95.0", "ci95.1"); not shown (the JSON's nulls) where not formed.
const char* const kTestHead = "<th class=\"n\">p</th><th class=\"n\">95% interval</th>";
// Gives exactly two cells on either path, to match the two headings of kTestHead. The prefix is
// empty or ends with a dot: "s_differences.0." leads to "s_differences.0.p" and
// "s_differences.0.ci95.1".
std::string testCells(bool formed, const NormalTest& t, const std::string& prefix) {
    // Without a test the interval is a single dash under "ci95", with no index, since the whole
    // pair is absent and not just one of its ends.
    if (!formed)
        return "<td class=\"n\">" + numIf(false, 0, prefix + "p") + "</td><td class=\"n\">" +
               numIf(false, 0, prefix + "ci95") + "</td>";
    return "<td class=\"n\">" + num(t.p, prefix + "p") + "</td><td class=\"n\">" + num(t.low, prefix + "ci95.0") +
           " to " + num(t.high, prefix + "ci95.1") + "</td>";
}

// Where the large-sample theory behind the p-values may fail: a marked
// list under the analysis' numbers, each line as the log writes it, with
// its kind, groups, the value measured and its limit.
void warningsList(std::ostream& o, const RunRecord& run, const std::vector<InferenceWarning>& warnings) {
    // No warnings, no box: the coloured frame and its heading appear only when there is something
    // to list.
    if (warnings.empty()) return;
    o << "<div class=\"warnings\" role=\"note\">\n<h3>Warnings</h3>\n<ul>\n";
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        const InferenceWarning& w = warnings[i];
        const std::string at = "warnings." + std::to_string(i) + ".";
        // The text is converted to UTF-8 before it is escaped. The other order would fail on a
        // control character, because htmlEscaped puts UTF-8 bytes in its place and toUtf8 would
        // then convert those again.
        o << "<li><span data-field=\"" << at << "message\">" << htmlEscaped(toUtf8(w.text)) << "</span> <small>("
          << "<span data-field=\"" << at << "kind\">" << warningKindName(w.kind) << "</span>";
        const auto& names = run.data.groupNames;
        // The pair is written only when both indices are set; a negative one in either place
        // leaves the groups out of the line.
        if (w.groups[0] >= 0 && w.groups[1] >= 0) {
            o << ", groups ";
            for (std::size_t g = 0; g < 2; ++g) {
                // The index counts from 0. If there is no name for it, the number counting from 1
                // is shown instead, so index 2 reads 3, as in the Groups table at the head of the
                // page.
                const auto k = static_cast<std::size_t>(w.groups[g]);
                o << (g ? " and " : "") << "<span data-field=\"" << at << "groups." << g << "\">"
                  << (k < names.size() ? htmlEscaped(names[k]) : std::to_string(k + 1)) << "</span>";
            }
        }
        // An infinite condition number (a matrix not positive definite) is
        // the JSON's null.
        o << ": value " << numIf(std::isfinite(w.value), w.value, at + "value") << ", limit "
          << num(w.limit, at + "limit") << ")</small></li>\n";
    }
    o << "</ul>\n</div>\n";
}

// The row number doubles as the index in the field names, so the rows keep the order of the
// vector; covarianceTable takes its labels from the same order.
void pairsTable(std::ostream& o, const std::vector<ClusterPairAverage>& pairs) {
    o << "<h3>Average distances between clusters</h3>\n<table class=\"pairs\"><thead><tr><th>Clusters</th><th "
         "class=\"n\">Distance</th><th class=\"n\">Variance</th></tr></thead><tbody>\n";
    for (std::size_t i = 0; i < pairs.size(); ++i)
        o << "<tr><td>" << htmlEscaped(pairs[i].clusters) << "</td><td class=\"n\">"
          << num(pairs[i].distance, field("cluster_pairs", i, "distance")) << "</td><td class=\"n\">"
          << num(pairs[i].variance, field("cluster_pairs", i, "variance")) << "</td></tr>\n";
    o << "</tbody></table>\n";
}

// The covariances of the average distances, a row and a column per pair.
void covarianceTable(std::ostream& o, const std::vector<ClusterPairAverage>& pairs,
                     const std::vector<std::vector<double>>& m) {
    // An analysis without covariances gets no heading and no empty table.
    if (m.empty()) return;
    // Row i and column i of the matrix belong to pair i, so one function labels both. A matrix
    // larger than the list of pairs falls back on the position counting from 1.
    auto label = [&](std::size_t i) { return i < pairs.size() ? htmlEscaped(pairs[i].clusters) : std::to_string(i + 1); };
    o << "<h3>Covariances of the average distances</h3>\n<table class=\"covariance\"><thead><tr><th></th>";
    for (std::size_t j = 0; j < m.size(); ++j) o << "<th class=\"n\">" << label(j) << "</th>";
    o << "</tr></thead><tbody>\n";
    for (std::size_t i = 0; i < m.size(); ++i) {
        o << "<tr><th>" << label(i) << "</th>";
        // The bound is the row's own length, so a short row gives fewer cells and is never read
        // past its end.
        for (std::size_t j = 0; j < m[i].size(); ++j)
            o << "<td class=\"n\">"
              << num(m[i][j], "cluster_pair_covariance." + std::to_string(i) + "." + std::to_string(j)) << "</td>";
        o << "</tr>\n";
    }
    o << "</tbody></table>\n";
}

// The JSON field of a tree's S-value: one of the four-cluster analysis'
// three, or the one tree of the other tests.
std::string sField(const AnalysisRecord& a, const ClusterTree& t) {
    // Trees count from 1 and the JSON's list from 0: the S-value of tree 3 is "s_values.2".
    if (std::holds_alternative<FourClusterResult>(a.result)) return "s_values." + std::to_string(t.tree - 1);
    // With several trees a single "s_value" would name more than one number, so the field is left
    // empty and num then writes no data-field.
    return a.trees.size() == 1 ? "s_value" : "";
}

void treesTable(std::ostream& o, const AnalysisRecord& a) {
    if (a.trees.empty()) return;
    o << "<h3>Trees</h3>\n<table class=\"trees\"><thead><tr><th>Tree</th><th class=\"n\">S-value</th><th "
         "class=\"n\">Interior branch</th><th>Newick</th></tr></thead><tbody>\n";
    // A tree number of 0 stands for the three-cluster tree, which has just one shape. The
    // remainder keeps the index within kTopology. A value for the interior branch is written for
    // four tips only, since an unrooted tree of three tips has none; it carries no field name.
    for (const ClusterTree& t : a.trees) {
        o << "<tr><td>" << (t.tree > 0 ? std::to_string(t.tree) + " " + kTopology[(t.tree - 1) % 3] : "(A,B,C)")
          << "</td><td class=\"n\">" << num(t.sValue, sField(a, t)) << "</td><td class=\"n\">"
          << (t.tips == 4 ? num(t.interior, "") : std::string("\u2014"))
          << "</td><td><code>" << htmlEscaped(t.newick) << "</code></td></tr>\n";
    }
    o << "</tbody></table>\n";
}

// Writes the three differences first, then the best tree and the joint test under them. The two
// lines below the table have their own signs for "not formed", a best tree of 0 and a value of -2,
// which must be tested before the numbers are shown.
void fourClusterTables(std::ostream& o, const FourClusterResult& r) {
    // Row x names the trees of difference[x]: S1 - S2, S1 - S3, S2 - S3. The arrays of the result
    // and the JSON's s_differences are read in this same order, so the pairs cannot be rearranged
    // here alone.
    static const int kTrees[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    const std::array<double, 3> cpExact = exactCps(r);
    o << "<h3>S differences</h3>\n<table class=\"results\"><thead><tr><th>Trees</th><th class=\"n\">S "
         "difference</th><th class=\"n\">SE</th><th class=\"n\">CP</th><th class=\"n\">" << kCpExact
      << "</th>" << kTestHead << "</tr></thead><tbody>\n";
    for (std::size_t x = 0; x < 3; ++x)
        o << "<tr><td>S" << kTrees[x][0] << " \u2212 S" << kTrees[x][1] << "</td><td class=\"n\">"
          << num(r.difference[x], field("s_differences", x, "difference")) << "</td><td class=\"n\">"
          << num(r.se[x], field("s_differences", x, "se")) << "</td><td class=\"n\">"
          << num(r.cp[x], field("s_differences", x, "cp")) << "</td><td class=\"n\">"
          << num(cpExact[x], field("s_differences", x, "cp_exact")) << "</td>"
          << testCells(true, r.test[x], "s_differences." + std::to_string(x) + ".") << "</tr>\n";
    o << "</tbody></table>\n<p>Best tree: ";
    // A best tree of 0 means none was named. Any other value is used as an index without a
    // remainder, so it has to be 1, 2 or 3.
    if (r.bestTree != 0)
        o << integer(r.bestTree, "best_tree") << " " << kTopology[r.bestTree - 1];
    else
        o << "<span class=\"na\" data-field=\"best_tree\">none</span> (the signs of the differences name no tree)";
    // The joint probability is shown only beside a named best tree, and only when it is not -2, a
    // value no probability can take and so usable as a mark for "not formed".
    o << ".<br>Probability that the three S-values differ: "
      << numIf(r.bestTree != 0 && r.threeSValueCP != -2, r.threeSValueCP, "three_s_values_cp")
      << "<br>Test of the three S-values: chi-square ";
    // One flag governs both the chi-square and its p-value, so they are shown or withheld
    // together. There are 2 degrees of freedom for three differences because the third follows
    // from the others: with S1 - S2 = 0.3 and S1 - S3 = 0.5, S2 - S3 must be 0.2.
    const bool formed = r.threeSValueP != -2;
    o << numIf(formed, r.threeSChiSquare, "three_s_values_chi_square") << " on 2 df, p = "
      << numIf(formed, r.threeSValueP, "three_s_values_p") << (formed ? "" : " (not tested)") << "</p>\n";
}

// The CP is shown only for a branch longer than 0; at zero or a negative estimate the cell is a
// dash. The one-sided p-value, the two-sided one and the interval are still given then. The exact
// CP has its own sign, an empty optional.
void interiorBranchTable(std::ostream& o, const InteriorBranchResult& r) {
    const std::optional<double> cpExact = exactCp(r);
    o << "<h3>Interior branch</h3>\n<table class=\"results\"><thead><tr><th>Tree</th><th class=\"n\">Interior "
         "branch</th><th class=\"n\">SE</th><th class=\"n\">CP</th><th class=\"n\">" << kCpExact
      << "</th><th class=\"n\">One-sided p (b &gt; 0)</th>" << kTestHead << "</tr></thead><tbody>\n<tr><td>"
      << integer(r.tree, "tree") << " " << kTopology[(r.tree - 1) % 3] << "</td><td class=\"n\">"
      << num(r.length, "interior_branch") << "</td><td class=\"n\">" << num(r.se, "se") << "</td><td class=\"n\">"
      << numIf(r.length > 0, r.cp, "cp") << "</td><td class=\"n\">"
      << numIf(cpExact.has_value(), cpExact.value_or(0), "cp_exact") << "</td><td class=\"n\">"
      << num(r.pOneSided, "p_one_sided") << "</td>" << testCells(true, r.test, "") << "</tr>\n</tbody></table>\n";
}

// Three separate signs decide what is shown: a standard error below 0 means the variance was not
// positive, tested covers Z and CP, and hasTest covers the p-value and interval. The last column
// looks at the standard error before it reads rejected, so that an untested pair is not reported
// as "not rejected".
void relativeRateTable(std::ostream& o, const RelativeRateResult& r) {
    const std::optional<double> cpExact = exactCp(r);
    o << "<h3>Branch lengths against C</h3>\n<table class=\"results\"><thead><tr><th class=\"n\">La</th><th "
         "class=\"n\">Lb</th><th class=\"n\">La \u2212 Lb</th><th class=\"n\">SE</th><th class=\"n\">Z</th><th "
         "class=\"n\">CP</th><th class=\"n\">" << kCpExact << "</th>" << kTestHead
      << "<th>Rate constancy</th></tr></thead><tbody>\n<tr><td class=\"n\">"
      << num(r.la, "la") << "</td><td class=\"n\">" << num(r.lb, "lb") << "</td><td class=\"n\">"
      << num(r.difference, "difference") << "</td><td class=\"n\">" << numIf(r.se >= 0, r.se, "se") << "</td><td class=\"n\">"
      << numIf(r.tested, r.z, "z") << "</td><td class=\"n\">" << numIf(r.tested, r.cp, "cp") << "</td><td class=\"n\">"
      << numIf(cpExact.has_value(), cpExact.value_or(0), "cp_exact") << "</td>" << testCells(r.hasTest, r.test, "")
      << "<td>" << (r.se < 0 ? "not tested (the variance is not positive)"
                   : r.rejected ? "rejected at the 5% level" : "not rejected at the 5% level")
      << "</td></tr>\n</tbody></table>\n";
}

// Draws the lower triangle: for four clusters the columns are A to C and the rows B to D. The
// number of clusters is taken from the largest row number in the table, so an empty table gives a
// heading and no rows.
void betweenTable(std::ostream& o, const AnalysisRecord& a, const BetweenClusterResult& r) {
    int n = 0;
    for (const BetweenClusterEntry& e : r.table) n = std::max(n, e.row);
    o << "<p>OTUs: " << integer(r.otus, "otus") << "</p>\n<h3>Distances \u00B1 standard errors</h3>\n"
      << "<table class=\"between\"><thead><tr><th></th>";
    for (int c = 1; c < n; ++c) o << "<th class=\"n\">" << static_cast<char>('A' + c - 1) << "</th>";
    o << "</tr></thead><tbody>\n";
    // One running index goes through the entries in their stored order, which must be row by row:
    // (2,1), (3,1), (3,2) and so on. The column of an entry is not looked at, so another order
    // would put distances under the wrong letters.
    std::size_t e = 0;
    for (int row = 2; row <= n; ++row) {
        o << "<tr><th>" << static_cast<char>('A' + row - 1) << "</th>";
        for (int c = 1; c < n; ++c) {
            o << "<td class=\"n\">";
            // Cells on and above the diagonal stay empty but are still written, to keep the
            // columns aligned. The second test stops the reading when the table has fewer entries
            // than the triangle has cells.
            if (c < row && e < r.table.size()) {
                const BetweenClusterEntry& x = r.table[e];
                o << num(x.distance, field("table", e, "distance")) << " \u00B1 "
                  << numIf(x.hasSe, x.se, field("table", e, "se"));
                // Advanced only after both numbers are written, as the index also forms the field
                // names of the distance and its error.
                ++e;
            }
            o << "</td>";
        }
        o << "</tr>\n";
    }
    o << "</tbody></table>\n";
    (void)a;
}

// ---- the bootstrap beside the analytical numbers -------------------------------------
// What the replicates were.
void bootstrapRunLine(std::ostream& o, const BootstrapRun& r) {
    // The seed goes through unsignedInteger and the counts through integer. The reason for an
    // exclusion is added only when at least one replicate was excluded.
    o << "<h3>Bootstrap over sites</h3>\n<p class=\"bootstrap-run\">" << integer(r.replicates, "bootstrap.replicates")
      << " replicates, seed " << unsignedInteger(r.seed, "bootstrap.seed") << ": "
      << integer(r.defined, "bootstrap.defined") << " with every distance defined, "
      << integer(r.excluded, "bootstrap.excluded") << " excluded"
      << (r.excluded > 0 ? " (a distance not defined)" : "") << ".</p>\n";
}

// This text also closes the header and opens the table body. A caller therefore writes its own
// first headings before it and goes straight on with a row after it.
const char* const kBootstrapHead =
    "<th class=\"n\">SE</th><th class=\"n\">Bootstrap SE</th><th class=\"n\">CP</th><th class=\"n\">CP "
    "(exact)</th><th class=\"n\">Bootstrap CP</th></tr></thead><tbody>\n";

// One quantity's row cells: the analytical SE, the bootstrap's, the
// analytical CPs and the bootstrap's.
std::string bootstrapCells(const std::string& se, const BootstrapValue& b, const std::string& bootField,
                           const std::string& cp, const std::string& cpExact) {
    // The five cells stand in the order of the headings in kBootstrapHead. The analytical values
    // arrive as finished markup, so each caller applies its own rule for when they are shown.
    // Unlike the prefix of testCells, bootField has no dot at its end.
    return "<td class=\"n\">" + se + "</td><td class=\"n\">" + numOr(b.se, bootField + ".se") +
           "</td><td class=\"n\">" + cp + "</td><td class=\"n\">" + cpExact + "</td><td class=\"n\">" +
           numOr(b.cp, bootField + ".cp") + "</td>";
}

// Repeats the analytical numbers of fourClusterTables beside the bootstrap's, under the same field
// names. A data-field value can therefore occur more than once in a section, and a reader of the
// page cannot treat it as a unique key.
void fourClusterBootstrapTables(std::ostream& o, const FourClusterResult& r, const FourClusterBootstrap& b) {
    static const int kTrees[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    const std::array<double, 3> cpExact = exactCps(r);
    bootstrapRunLine(o, b.run);
    o << "<table class=\"bootstrap\"><thead><tr><th>Trees</th><th class=\"n\">S difference</th>" << kBootstrapHead;
    for (std::size_t x = 0; x < 3; ++x)
        o << "<tr><td>S" << kTrees[x][0] << " \u2212 S" << kTrees[x][1] << "</td><td class=\"n\">"
          << num(r.difference[x], field("s_differences", x, "difference")) << "</td>"
          << bootstrapCells(num(r.se[x], field("s_differences", x, "se")), b.difference[x],
                            "bootstrap.s_differences." + std::to_string(x), num(r.cp[x], field("s_differences", x, "cp")),
                            num(cpExact[x], field("s_differences", x, "cp_exact")))
          << "</tr>\n";
    o << "</tbody></table>\n<table class=\"tree-share\"><thead><tr><th>Tree</th><th class=\"n\">Replicates in which "
         "it has the smallest S-value</th></tr></thead><tbody>\n";
    // A share of no replicates has no value, so when none was defined all four shares become
    // dashes instead of numbers.
    const bool any = b.run.defined > 0;
    for (std::size_t t = 0; t < 3; ++t)
        o << "<tr><td>" << t + 1 << " " << kTopology[t] << (r.bestTree == static_cast<int>(t + 1) ? " (best)" : "")
          << "</td><td class=\"n\">" << numIf(any, b.treeShare[t], "bootstrap.tree_share." + std::to_string(t))
          << "</td></tr>\n";
    o << "<tr><td>none (the signs name no tree)</td><td class=\"n\">"
      << numIf(any, b.noTreeShare, "bootstrap.no_tree_share") << "</td></tr>\n</tbody></table>\n";
}

// The rule for the CP is the one of interiorBranchTable, a dash unless the branch is longer than
// 0; the two must agree, since the same field appears in both tables.
void interiorBranchBootstrapTable(std::ostream& o, const InteriorBranchResult& r, const InteriorBranchBootstrap& b) {
    const std::optional<double> cpExact = exactCp(r);
    bootstrapRunLine(o, b.run);
    o << "<table class=\"bootstrap\"><thead><tr><th>Tree</th><th class=\"n\">Interior branch</th>" << kBootstrapHead
      << "<tr><td>" << integer(r.tree, "tree") << " " << kTopology[(r.tree - 1) % 3] << "</td><td class=\"n\">"
      << num(r.length, "interior_branch") << "</td>"
      << bootstrapCells(num(r.se, "se"), b.length, "bootstrap.interior_branch", numIf(r.length > 0, r.cp, "cp"),
                        numIf(cpExact.has_value(), cpExact.value_or(0), "cp_exact"))
      << "</tr>\n</tbody></table>\n";
}

// The standard error and CP are withheld under the same conditions as in relativeRateTable, so the
// two tables of a section do not contradict each other.
void relativeRateBootstrapTable(std::ostream& o, const RelativeRateResult& r, const RelativeRateBootstrap& b) {
    const std::optional<double> cpExact = exactCp(r);
    bootstrapRunLine(o, b.run);
    o << "<table class=\"bootstrap\"><thead><tr><th></th><th class=\"n\">La \u2212 Lb</th>" << kBootstrapHead
      << "<tr><td>La \u2212 Lb</td><td class=\"n\">" << num(r.difference, "difference") << "</td>"
      << bootstrapCells(numIf(r.se >= 0, r.se, "se"), b.difference, "bootstrap.difference", numIf(r.tested, r.cp, "cp"),
                        numIf(cpExact.has_value(), cpExact.value_or(0), "cp_exact"))
      << "</tr>\n</tbody></table>\n";
}

// The result and the bootstrap are two separate variants, so both are asked for their type. If
// they are not of the same analysis nothing is written. A between-cluster result has no branch
// here and gets no bootstrap table.
void bootstrapTables(std::ostream& o, const AnalysisRecord& a) {
    if (!a.bootstrap) return;
    if (const auto* r = std::get_if<FourClusterResult>(&a.result)) {
        if (const auto* b = std::get_if<FourClusterBootstrap>(&*a.bootstrap)) fourClusterBootstrapTables(o, *r, *b);
    } else if (const auto* r = std::get_if<InteriorBranchResult>(&a.result)) {
        if (const auto* b = std::get_if<InteriorBranchBootstrap>(&*a.bootstrap)) interiorBranchBootstrapTable(o, *r, *b);
    } else if (const auto* r = std::get_if<RelativeRateResult>(&a.result)) {
        if (const auto* b = std::get_if<RelativeRateBootstrap>(&*a.bootstrap)) relativeRateBootstrapTable(o, *r, *b);
    }
}

// The result lines as the output log writes them (its between-cluster
// table in its fixed-point form, the clusters named by number), with the
// inference's lines when the run wrote them.
std::string logLines(const AnalysisRecord& a, float multiplier, bool pValues) {
    // Everything is collected in the log's own character encoding and converted once, on return. A
    // piece already in UTF-8 must not be added to this stream, or it would be converted twice.
    std::ostringstream log;
    // The bootstrap's lines follow the test's own, as in the log's frame.
    const auto* boot = a.bootstrap ? &*a.bootstrap : nullptr;
    if (const auto* r = std::get_if<FourClusterResult>(&a.result)) {
        writeFourClusterReport(log, *r, multiplier);
        if (pValues) writeFourClusterInference(log, *r);
        if (const auto* b = boot ? std::get_if<FourClusterBootstrap>(boot) : nullptr) writeFourClusterBootstrap(log, *b);
    } else if (const auto* r = std::get_if<InteriorBranchResult>(&a.result)) {
        writeInteriorBranchReport(log, *r);
        if (pValues) writeInteriorBranchInference(log, *r);
        if (const auto* b = boot ? std::get_if<InteriorBranchBootstrap>(boot) : nullptr)
            writeInteriorBranchBootstrap(log, *b);
    } else if (const auto* r = std::get_if<RelativeRateResult>(&a.result)) {
        writeRelativeRateReport(log, *r, false);
        if (pValues) writeRelativeRateInference(log, *r);
        if (const auto* b = boot ? std::get_if<RelativeRateBootstrap>(boot) : nullptr) writeRelativeRateBootstrap(log, *b);
    } else {
        // The fourth alternative is all that is left here; std::get would throw on any other.
        const BetweenClusterResult& b = std::get<BetweenClusterResult>(a.result);
        int n = 0;
        for (const BetweenClusterEntry& e : b.table) n = std::max(n, e.row);
        char buf[64];
        // The first cluster has no earlier one to be compared with, so its line holds only its
        // number, spaced as "%2d. " spaces the others.
        log << " 1. \n";
        std::size_t e = 0;
        for (int row = 2; row <= n; ++row) {
            std::snprintf(buf, sizeof buf, "%2d. ", row);
            log << buf;
            // The column and the table index advance together, which uses up the entries row by
            // row: with three clusters row 2 takes entry 0, and row 3 takes entries 1 and 2. A
            // short table ends the row early.
            for (int c = 1; c < row && e < b.table.size(); ++c, ++e) {
                std::snprintf(buf, sizeof buf, "%6.4f\xF1", b.table[e].distance);
                log << buf;
                // The text for a missing error is padded to the width of "0.1234", six characters,
                // so the columns after it stay in line.
                if (b.table[e].hasSe)
                    std::snprintf(buf, sizeof buf, "%6.4f ", b.table[e].se);
                else
                    std::snprintf(buf, sizeof buf, "%6s ", "n/a");
                log << buf;
            }
            log << '\n';
        }
    }
    return toUtf8(log.str());
}

// A figure inline, as base64 SVG, with its caption.
void embedded(std::ostream& o, const RenderedFigure& svg, const std::string& caption) {
    // A figure that fails does not stop the report: its message takes the place of the image and
    // the caption is kept, so the reader sees which one is absent.
    o << "<figure>";
    if (svg.ok())
        o << "<img src=\"data:image/svg+xml;base64," << base64(svg.bytes) << "\" alt=\"" << htmlEscaped(caption) << "\">";
    else
        o << "<p class=\"na\">The figure could not be drawn: " << htmlEscaped(svg.error) << "</p>";
    o << "<figcaption>" << htmlEscaped(caption) << "</figcaption></figure>\n";
}

// Draws through the run and the index, not the bare analysis record, because only that form can
// add the interior-branch test's bootstrap to the best tree's figure. An analysis without figures
// gets no heading.
void figures(std::ostream& o, const RunRecord& run, std::size_t i) {
    const std::vector<FigurePlan> plans = figuresOf(run.analyses[i]);
    if (plans.empty()) return;
    o << "<h3>Figures</h3>\n";
    for (const FigurePlan& p : plans) embedded(o, renderFigure(run, i, p.kind, FigureFormat::Svg), p.caption);
}

// One analysis' section: its clusters, its numbers, the bootstrap's beside
// them, its trees, its lines as in the log, its figures.
// With more loci than this the page holds the figures of the whole data's
// analyses and the concordance only (each figure is some 100 kB): --figures
// draws the loci's.
constexpr std::size_t kMostLociDrawn = 20;

// The index is the analysis' place in the run, whatever heading it is printed under. loci decides
// whether the locus is named in the title and attribute; drawn leaves out the figures and nothing
// else. The multiplier is used only for the log's lines.
void analysisSection(std::ostream& o, const RunRecord& run, std::size_t i, float multiplier, bool loci,
                     bool drawn = true) {
    const AnalysisRecord& a = run.analyses[i];
    // The id counts from 1 and is the target of the links in multipleTestingSection, so the two
    // must be changed together.
    o << "<section class=\"analysis\" id=\"analysis-" << i + 1 << "\" data-analysis=\"" << analysisKey(a) << "\""
      << (loci && !a.locus.empty() ? " data-locus=\"" + htmlEscaped(a.locus) + "\"" : "") << ">\n<h2>" << i + 1 << ". "
      << analysisName(a) << (loci && !a.locus.empty() ? " \u2014 locus " + htmlEscaped(a.locus) : "") << "</h2>\n";
    // The method is repeated only where it departs from the one at the head of the page: another
    // code, another gamma parameter (1 where the run has 2, for instance), or a run that has no
    // method of its own.
    if (a.method && (!run.method || a.method->code != run.method->code || a.method->alpha != run.method->alpha))
        o << "<p>Distance method: " << methodText(a.method) << "</p>\n";
    clustersTable(o, a);
    // The three tests share the order pairs, covariances, results, warnings, which places the
    // warnings directly under the numbers they concern. The between-cluster result has only its
    // own table.
    if (const auto* r = std::get_if<FourClusterResult>(&a.result)) {
        pairsTable(o, r->clusterPairs);
        covarianceTable(o, r->clusterPairs, a.clusterPairCovariance);
        fourClusterTables(o, *r);
        warningsList(o, run, r->warnings);
    } else if (const auto* r = std::get_if<InteriorBranchResult>(&a.result)) {
        pairsTable(o, r->clusterPairs);
        covarianceTable(o, r->clusterPairs, a.clusterPairCovariance);
        interiorBranchTable(o, *r);
        warningsList(o, run, r->warnings);
    } else if (const auto* r = std::get_if<RelativeRateResult>(&a.result)) {
        pairsTable(o, r->clusterPairs);
        covarianceTable(o, r->clusterPairs, a.clusterPairCovariance);
        relativeRateTable(o, *r);
        warningsList(o, run, r->warnings);
    } else {
        betweenTable(o, a, std::get<BetweenClusterResult>(a.result));
    }
    bootstrapTables(o, a);
    treesTable(o, a);
    o << "<h3>As in the output log</h3>\n<pre class=\"log\">" << htmlEscaped(logLines(a, multiplier, run.pValues))
      << "</pre>\n";
    if (drawn) figures(o, run, i);
    o << "</section>\n";
}

// The concordance of the loci: for each table (one per four-cluster
// analysis of the whole data) each locus's best tree, its CP and the
// interior branch of the table's tree, the counts of the loci preferring
// each tree, and the figure.
void concordanceSection(std::ostream& o, const RunRecord& run) {
    if (run.concordance.empty()) return;
    o << "<section id=\"concordance\">\n<h2>Concordance of the loci</h2>\n";
    for (std::size_t k = 0; k < run.concordance.size(); ++k) {
        const ConcordanceTable& t = run.concordance[k];
        // The clamp protects the index into kTopology; the number printed beside the shape is
        // still the stored one.
        const int tree = std::clamp(t.tree, 1, 3);
        // The position counts from 1 and lies beyond the run's analyses when the table belongs to
        // none of them. Each use below compares it with their number first: with 5 analyses, 3
        // leads to analyses[2], while 6 gives the general heading and no cluster table.
        const int position = concordancePosition(run, k);
        o << "<section class=\"concordance\" id=\"concordance-" << k + 1 << "\" data-analysis=\"concordance\">\n<h3>"
          << (position <= static_cast<int>(run.analyses.size()) ? "Four-cluster analysis " + std::to_string(position)
                                                                 : std::string("The four-cluster analysis"))
          << ": the tree each locus prefers</h3>\n";
        if (position <= static_cast<int>(run.analyses.size())) clustersTable(o, run.analyses[position - 1]);
        o << "<p>The interior branch of tree " << integer(t.tree, "tree") << " " << kTopology[tree - 1]
          << " in each locus.</p>\n<table class=\"loci\"><thead><tr><th>Locus</th><th class=\"n\">Sites</th><th>Best "
             "tree</th><th class=\"n\">CP</th><th class=\"n\">Interior branch</th><th class=\"n\">SE</th></tr></thead>"
             "<tbody>\n";
        for (std::size_t i = 0; i < t.loci.size(); ++i) {
            const LocusConcordance& l = t.loci[i];
            o << "<tr><td data-field=\"" << field("loci", i, "locus") << "\">" << htmlEscaped(l.locus)
              << "</td><td class=\"n\">" << integer(l.sites, field("loci", i, "sites")) << "</td>";
            // A failed locus keeps its row, with the message across the four columns after Locus
            // and Sites. The continue matters, as the rest of the loop would add those four cells
            // again.
            if (!l.error.empty()) {
                o << "<td colspan=\"4\">failed: <span data-field=\"" << field("loci", i, "error") << "\">"
                  << htmlEscaped(l.error) << "</span></td></tr>\n";
                continue;
            }
            // Checked against the full range, not just 0, because the number is used directly as
            // an index into kTopology.
            const bool best = l.bestTree >= 1 && l.bestTree <= 3;
            o << "<td>";
            if (best)
                o << integer(l.bestTree, field("loci", i, "best_tree")) << " " << kTopology[l.bestTree - 1];
            else
                o << "<span class=\"na\" data-field=\"" << field("loci", i, "best_tree") << "\">none</span>";
            // The CP belongs to the locus's own best tree and disappears with it. The interior
            // branch and its error belong to the tree of the whole table, so they are shown even
            // when the locus names no best tree.
            o << "</td><td class=\"n\">" << numIf(best, l.bestTreeCp, field("loci", i, "cp"))
              << "</td><td class=\"n\">" << numOr(l.interiorBranch, field("loci", i, "interior_branch"))
              << "</td><td class=\"n\">" << numOr(l.interiorBranchSe, field("loci", i, "se")) << "</td></tr>\n";
        }
        o << "</tbody></table>\n<table class=\"concordance-counts\"><thead><tr><th>Tree</th><th class=\"n\">Loci "
             "preferring it</th><th class=\"n\">With CP \u2265 0.95</th></tr></thead><tbody>\n";
        for (std::size_t x = 0; x < 3; ++x)
            o << "<tr><td>" << x + 1 << " " << kTopology[x] << "</td><td class=\"n\">"
              << integer(t.prefer[x], "prefer." + std::to_string(x)) << "</td><td class=\"n\">"
              << integer(t.preferCp95[x], "prefer_cp95." + std::to_string(x)) << "</td></tr>\n";
        // These two rows have no tree whose CP could be counted, so their last cell is empty.
        o << "<tr><td>none (the signs name no tree)</td><td class=\"n\">" << integer(t.noTree, "no_tree")
          << "</td><td></td></tr>\n<tr><td>failed</td><td class=\"n\">" << integer(t.failed, "failed")
          << "</td><td></td></tr>\n</tbody></table>\n";
        embedded(o, renderConcordanceFigure(run, k, FigureFormat::Svg), concordancePlan(t).caption);
        o << "</section>\n";
    }
    o << "</section>\n";
}
// Holm's adjustment over each family of the run's tests (the whole data,
// each locus), as the results' last line gives it: for each test the
// analysis (its number in the run, linked to its section), its clusters,
// what is tested, its p-value (one-sided for the interior branch) and the
// adjusted one.
void multipleTestingSection(std::ostream& o, const RunRecord& run) {
    // The adjusted values come ready from testFamilies; this function only lays them out. With no
    // families the whole section is left out.
    const std::vector<TestFamily> families = testFamilies(run);
    if (families.empty()) return;
    o << "<section id=\"multiple-testing\" data-analysis=\"multiple-testing\">\n<h2>Multiple testing (Holm)</h2>\n"
      << "<p>Holm's step-down adjustment, one family of tests per locus: the two-sided p of each S difference, "
         "the one-sided p of each interior-branch test (b &gt; 0), the two-sided p of each relative rate test.</p>\n";
    for (std::size_t f = 0; f < families.size(); ++f) {
        const TestFamily& family = families[f];
        // Paths are built in two steps: this part names the family and the one in the loop below
        // the test, giving for example "families.0.tests.2.p_holm".
        const std::string at = "families." + std::to_string(f) + ".";
        o << "<h3>";
        if (family.locus.empty())
            o << "The whole data";
        else
            o << "Locus <span data-field=\"" << at << "locus\">" << htmlEscaped(family.locus) << "</span>";
        o << ": " << family.tests.size() << (family.tests.size() == 1 ? " test" : " tests")
          << "</h3>\n<table class=\"holm\"><thead><tr><th>Analysis</th><th>Clusters</th><th>Test</th><th "
             "class=\"n\">p</th><th class=\"n\">Holm-adjusted p</th></tr></thead><tbody>\n";
        for (std::size_t t = 0; t < family.tests.size(); ++t) {
            const FamilyTest& x = family.tests[t];
            const AnalysisRecord& a = run.analyses[x.analysis];
            const std::string row = at + "tests." + std::to_string(t) + ".";
            // The lines are preferred and the labels used when there are none. Both are members of
            // the same constant record, so the reference binds to one of them without a copy.
            const std::vector<std::string>& lines = a.clusterLines.empty() ? a.clusterLabels : a.clusterLines;
            std::string clusters;
            // As the command line's --clusters and the log's Holm block write them.
            for (const std::string& l : lines) clusters += (clusters.empty() ? "" : ";") + l;
            o << "<tr data-analysis-number=\"" << x.analysis + 1 << "\"><td><a href=\"#analysis-"
              << x.analysis + 1 << "\">" << x.analysis + 1 << "</a> <span data-field=\"" << row << "analysis\">"
              << htmlEscaped(x.kind) << "</span></td><td><code>" << htmlEscaped(clusters) << "</code></td><td><span data-field=\""
              << row << "test\">" << htmlEscaped(x.test) << "</span></td><td class=\"n\">" << num(x.p, row + "p")
              << "</td><td class=\"n\">" << num(x.adjusted, row + "p_holm") << "</td></tr>\n";
        }
        o << "</tbody></table>\n";
    }
    o << "</section>\n";
}

}  // namespace

// Builds the page in memory from top to bottom: data, distance method, the analyses, the
// concordance when there are loci, and the multiple-testing table last. Text from the data is
// escaped at the point where it is written, not when it is stored.
std::string htmlReport(const RunRecord& run, float multiplier) {
    std::ostringstream o;
    const DataIdentity& d = run.data;
    const std::string title = d.title.empty() ? std::string("(untitled data)") : d.title;
    o << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<meta name=\"generator\" content=\"" << htmlEscaped(run.program + " " + run.version) << "\">\n"
      << "<title>" << htmlEscaped(title) << " \u2014 " << htmlEscaped(run.program) << " report</title>\n"
      << "<style>" << kStyle << "</style>\n</head>\n<body>\n"
      << "<h1 id=\"title\">" << htmlEscaped(title) << "</h1>\n"
      << "<section id=\"data\">\n<h2>Data</h2>\n<table class=\"facts\"><tbody>\n"
      << "<tr><th>File</th><td data-field=\"data.file\">" << htmlEscaped(d.file) << "</td></tr>\n"
      << "<tr><th>Size</th><td>";
    // An empty hash is the sign that the file's identity is not known; the size is then withheld
    // too, instead of being shown as a number that may mean nothing.
    if (d.sha256.empty())
        o << "<span class=\"na\" data-field=\"data.size\">not known</span>";
    else
        o << integer(static_cast<long long>(d.size), "data.size") << " bytes";
    o << "</td></tr>\n<tr><th>SHA-256</th><td><code data-field=\"data.sha256\">"
      << (d.sha256.empty() ? std::string("not known") : htmlEscaped(d.sha256)) << "</code></td></tr>\n"
      << "<tr><th>Data type</th><td data-field=\"data_type\">" << dataTypeName(d.dataType) << "</td></tr>\n"
      << "<tr><th>OTUs</th><td>" << d.otus << "</td></tr>\n";
    // Sites are counted only for sequence data; a file of distances has none, so the row is left
    // out.
    if (d.dataType != kDistanceData) o << "<tr><th>Sites</th><td>" << d.sites << "</td></tr>\n";
    if (d.sitesCompared)
        o << "<tr><th>Sites compared</th><td>" << integer(*d.sitesCompared, "data.sites_compared") << "</td></tr>\n";
    o << "<tr><th>Groups</th><td>" << d.groups << "</td></tr>\n"
      << "<tr><th>Program</th><td>" << htmlEscaped(run.program + " " + run.version) << "</td></tr>\n"
      << "</tbody></table>\n";
    if (!d.groupNames.empty()) {
        o << "<h3>Groups</h3>\n<table class=\"groups\"><thead><tr><th class=\"n\">Group</th><th>Name</th><th "
             "class=\"n\">OTUs</th></tr></thead><tbody>\n";
        for (std::size_t g = 0; g < d.groupNames.size(); ++g) {
            o << "<tr><td class=\"n\">" << g + 1 << "</td><td>" << htmlEscaped(d.groupNames[g]) << "</td><td class=\"n\">";
            // A group without a size gets an empty cell, so a size list shorter than the names is
            // not read past its end.
            if (g < d.groupSizes.size()) o << d.groupSizes[g];
            o << "</td></tr>\n";
        }
        o << "</tbody></table>\n";
    }
    o << "</section>\n<section id=\"method\">\n<h2>Distance method</h2>\n<p>" << methodText(run.method)
      << "</p>\n</section>\n";
    if (run.analyses.empty()) o << "<p>No analysis gave results.</p>\n";
    // With loci, the analyses under a heading per locus, the whole data's
    // first, the loci in the order they first ran; each keeps its number
    // in the run (that of its figures' files).
    const bool loci = !run.concordance.empty() ||
                      std::any_of(run.analyses.begin(), run.analyses.end(),
                                  [](const AnalysisRecord& a) { return !a.locus.empty(); });
    // Without loci the sections follow the run's order directly, with no headings above them, and
    // no concordance is written: a run that had a concordance table would have set the flag.
    if (!loci) {
        for (std::size_t i = 0; i < run.analyses.size(); ++i) analysisSection(o, run, i, multiplier, false);
    } else {
        // The empty name is put in first, so entry 0 is the whole data even when none of its
        // analyses gave results. Analyses of the loci "x", "y", "x" give {"", "x", "y"}: three
        // entries, two loci.
        std::vector<std::string> order = {""};
        for (const AnalysisRecord& a : run.analyses)
            if (std::find(order.begin(), order.end(), a.locus) == order.end()) order.push_back(a.locus);
        // The whole data's entry is taken off the count. Twenty loci are still drawn; with
        // twenty-one the figures of all the loci are left out, not just those of the last.
        const bool lociDrawn = order.size() - 1 <= kMostLociDrawn;
        if (!lociDrawn)
            o << "<p>The figures of the " << order.size() - 1 << " loci are left out of this page; --figures draws "
              << "them.</p>\n";
        for (std::size_t g = 0; g < order.size(); ++g) {
            o << "<section class=\"locus\" id=\"locus-" << g << "\"" << (g == 0 ? "" : " data-locus=\"" + htmlEscaped(order[g]) + "\"")
              << ">\n<h2>" << (g == 0 ? std::string("The whole data (the loci concatenated)") : "Locus " + htmlEscaped(order[g]))
              << "</h2>\n";
            bool any = false;
            // The names in order are all different and include the locus of each analysis, so
            // every analysis is written exactly once and its id stays unique, although the whole
            // run is searched again for each heading.
            for (std::size_t i = 0; i < run.analyses.size(); ++i)
                if (run.analyses[i].locus == order[g]) {
                    // Entry 0 is drawn whatever the number of loci, so the limit never removes the
                    // whole data's figures.
                    analysisSection(o, run, i, multiplier, true, g == 0 || lociDrawn);
                    any = true;
                }
            // Only the whole data can come out empty here, because every other entry was taken
            // from an analysis that exists; that is why the message names it.
            if (!any) o << "<p>No analysis of the whole data gave results.</p>\n";
            o << "</section>\n";
        }
        concordanceSection(o, run);
    }
    // Placed after both branches, since a run without loci can have a family of tests too. It also
    // comes after the sections its links point to.
    multipleTestingSection(o, run);
    o << "</body>\n</html>\n";
    return o.str();
}

}  // namespace trev::output
