// The figures of the library's analyses: the analysis run and recorded as
// the batch mode records it, and the figure of that record drawn and
// written by the output layer, as --figures writes it.
#include <string>
#include <vector>

#include "input/file_safety.h"
#include "library/analysis_records.h"
#include "output/figures.h"

namespace trevanta {

namespace {

namespace out = trev::output;

// The format of the path's extension; refused before anything is computed.
out::FigureFormat formatOf(const std::string& path) {
    if (const auto f = out::figureFormatOfPath(path)) return *f;
    throw Error(Error::Kind::Argument, "a figure is written as .svg, .pdf or .png, not " + path);
}

// A name a figure may be written to: never an input, a directory, a FIFO
// or a socket (an earlier file is replaced).
void checkTarget(const Analysis::State& st, const std::string& path) {
    for (std::size_t i = 0; i < st.inputs.size(); ++i)
        if (files::sameFile(path, st.inputs[i]))
            throw Error(Error::Kind::Save, path + (i == 0 ? " is the data file" : " is an input of the analysis") +
                                               "; choose another name");
    switch (files::kindOf(path)) {
        case files::Kind::Directory: throw Error(Error::Kind::Save, path + " is a directory");
        case files::Kind::FifoOrSocket: throw Error(Error::Kind::Save, path + " is a FIFO or a socket; name a file");
        default: break;
    }
}

bool gives(const out::AnalysisRecord& rec, out::FigureKind kind) {
    for (const out::FigurePlan& p : out::figuresOf(rec))
        if (p.kind == kind) return true;
    return false;
}

void draw(const out::AnalysisRecord& rec, out::FigureKind kind, out::FigureFormat format, const std::string& path) {
    std::string error;
    if (!out::writeFigure(rec, kind, format, path, error)) throw Error(Error::Kind::Save, error);
}

}  // namespace

void Analysis::drawFourCluster(const std::vector<std::string>& clusterLines, const std::string& path,
                               FourClusterFigure which) {
    const out::FigureFormat format = formatOf(path);
    checkTarget(*state_, path);
    const out::AnalysisRecord rec = fourClusterRecord(*state_, clusterLines);
    const out::FigureKind kind = which == FourClusterFigure::Best ? out::FigureKind::BestTree : out::FigureKind::FourClusterTrees;
    if (!gives(rec, kind))
        throw Error(Error::Kind::Analysis, which == FourClusterFigure::Best
                                               ? "no best tree to draw: the signs of the S differences name no tree"
                                               : "the four-cluster trees could not be formed");
    draw(rec, kind, format, path);
}

void Analysis::drawInteriorBranch(const std::vector<std::string>& clusterLines, int tree, const std::string& path) {
    const out::FigureFormat format = formatOf(path);
    checkTarget(*state_, path);
    const out::AnalysisRecord rec = interiorBranchRecord(*state_, clusterLines, tree);
    if (!gives(rec, out::FigureKind::InteriorBranchTree))
        throw Error(Error::Kind::Analysis, "the tree " + std::to_string(tree) + " could not be formed");
    draw(rec, out::FigureKind::InteriorBranchTree, format, path);
}

void Analysis::drawRelativeRate(const std::vector<std::string>& clusterLines, const std::string& path) {
    const out::FigureFormat format = formatOf(path);
    checkTarget(*state_, path);
    draw(relativeRateRecord(*state_, clusterLines), out::FigureKind::RelativeRate, format, path);
}

void Analysis::drawBetween(const std::vector<std::string>& clusterLines, const std::string& path) {
    const out::FigureFormat format = formatOf(path);
    checkTarget(*state_, path);
    const out::AnalysisRecord rec = betweenRecord(*state_, clusterLines);
    // One cluster has no pair to show.
    if (!gives(rec, out::FigureKind::BetweenHeatMap))
        throw Error(Error::Kind::Clusters, "the between-cluster figure needs at least two clusters");
    draw(rec, out::FigureKind::BetweenHeatMap, format, path);
}

}  // namespace trevanta
