/*
 * Turns a finished run's record into the text of its adjusted p-values, ready for the log. The
 * families come from output::testFamilies with the adjustment already done, so this code only
 * formats. A test carries an index into run.analyses, through which its cluster lines are found,
 * so both must come from the same record.
 */
#include "driver/holm_block.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

#include "analyses/reports.h"
#include "output/test_family.h"
#include "state/code_page.h"

namespace trev {

std::string holmBlockText(const output::RunRecord& run) {
    std::ostringstream o;
    for (const output::TestFamily& f : output::testFamilies(run)) {
        const std::size_t n = f.tests.size();
        o << "Holm-adjusted p-values over the " << n << (n == 1 ? " test" : " tests") << " of ";
        if (f.locus.empty()) {
            o << "the whole data\n";
        } else {
            // The record holds the name in UTF-8; the log, as the data file, in code page 437.
            const std::optional<std::string> name = utf8ToCp437(f.locus);
            // A name that cannot be converted is written in its UTF-8 bytes rather than dropped.
            o << "locus " << (name ? *name : f.locus) << '\n';
        }
        for (std::size_t i = 0; i < n; ++i) {
            const output::FamilyTest& t = f.tests[i];
            char number[32];
            std::snprintf(number, sizeof number, "%2zu. ", i + 1);
            o << number << t.kind;
            const std::vector<std::string>& lines = run.analyses[t.analysis].clusterLines;
            // An analysis without cluster lines adds nothing here, and the colon follows its kind
            // directly.
            for (std::size_t c = 0; c < lines.size(); ++c) o << (c == 0 ? " " : ";") << lines[c];
            o << ": " << t.test << ": " << pValueText("p", t.p) << ", adjusted "
              << (t.adjusted < kSmallestPrintedP ? std::string("< 1e-300") : printfGeneral(t.adjusted, 4)) << '\n';
        }
        o << kReportEnd;
    }
    return o.str();
}

}  // namespace trev
