// The distance matrices of an analysis: per OTU for the method in force and
// between groups with their standard errors, and their files' texts.
#include <limits>

#include "library/analysis_state.h"
#include "output/matrices.h"

namespace trevanta {

namespace {

DistanceMatrix publicMatrix(const trev::output::DistanceMatrix& m) {
    DistanceMatrix out;
    out.names = m.names;
    for (const std::optional<double>& v : m.values)
        out.values.push_back(v.value_or(std::numeric_limits<double>::quiet_NaN()));
    return out;
}

trev::output::DistanceMatrix layerMatrix(const DistanceMatrix& m) {
    const std::size_t n = m.names.size();
    if (m.values.size() != n * n)
        throw Error(Error::Kind::Argument, "a matrix of " + std::to_string(n) + " names needs " +
                                               std::to_string(n * n) + " values, not " +
                                               std::to_string(m.values.size()));
    trev::output::DistanceMatrix out;
    out.names = m.names;
    out.why.assign(n * n, std::string());
    for (double v : m.values) out.values.push_back(v == v ? std::optional<double>(v) : std::nullopt);
    return out;
}

}  // namespace

DistanceMatrix Analysis::otuMatrix() {
    State& st = *state_;
    if (st.s.dataType != kDistanceData && st.method == nullptr)
        throw Error(Error::Kind::Method, "a method is needed for the matrix per OTU");
    const Outcome<trev::output::DistanceMatrix> m = trev::output::otuDistanceMatrix(st.s);
    if (!m) throw Error(Error::Kind::Data, firstLine(m.failure().message));
    return publicMatrix(m.value());
}

GroupMatrices Analysis::groupMatrices() {
    State& st = *state_;
    ensureComputed(st);
    const trev::output::GroupMatrices g = trev::output::groupDistanceMatrices(st.s);
    return GroupMatrices{publicMatrix(g.mean), publicMatrix(g.se)};
}

std::string matrixText(const DistanceMatrix& m, const std::string& format) {
    const std::optional<trev::output::MatrixFormat> f = trev::output::matrixFormatOf(format);
    if (!f) throw Error(Error::Kind::Argument, "a matrix format is phylip, csv or nexus, not '" + format + "'");
    const Outcome<std::string> text = trev::output::formatMatrix(layerMatrix(m), *f);
    if (!text) throw Error(Error::Kind::Argument, text.failure().message);
    return text.value();
}

}  // namespace trevanta
