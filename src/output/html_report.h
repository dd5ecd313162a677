// The HTML report of a run: one self-contained HTML5 page (its style
// inline, the figures as SVG in data: URIs, no script, nothing fetched)
// with the data file's identity, the title, the method, and for each
// analysis in the order run its clusters, every table of its results, the
// result lines as the output log holds them, and its figures.
//
// Numbers: each value is shown to 6 significant digits, the precision of
// the log's reports, inside a <data> element whose value attribute holds it
// as the JSON results give it (17 significant digits, which read back as the
// same double) and whose data-field attribute names its JSON field
// ("s_differences.0.se"); the log's lines are shown as the log writes them.
#pragma once

#include <string>

#include "output/run_record.h"

namespace trev::output {

// The page.  multiplier: the report multiplier in force, which the log's
// four-cluster lines reflect (1 unless the hidden switch set it).
std::string htmlReport(const RunRecord& run, float multiplier = 1.0f);

// Text with &, <, >, " and ' written as character references.
std::string htmlEscaped(const std::string& text);

}  // namespace trev::output
