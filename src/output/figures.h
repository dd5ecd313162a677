// The figures of a run, drawn with cairo in SVG, PDF and PNG: for the
// four-cluster analysis the three trees side by side with their S-values
// (each S difference's CP and p-value and the test of the three S-values
// under them) and the best tree with its interior branch, b's standard
// error and CP; for the interior-branch test its tree, with the one-sided
// p-value of b > 0 too; the between-cluster table as a heat map with the
// values and standard errors in the cells; the relative rate test as the
// two branch lengths and their difference with its error bar, its p-value
// and 95% interval.  With a bootstrap the three trees and the best tree show the share
// of the replicates in which each has the smallest S-value, the interior-branch test's tree b's
// bootstrap SE and CP, the relative rate test the interval of the bootstrap
// SE beside its own; with loci, the concordance figure shows each locus's
// interior branch with its 95% interval, coloured by the tree it prefers.
//
// A figure is 85 mm wide (a journal column; wider only for a heat map of
// many clusters), its text 8 pt (titles 9 pt) in DejaVu Sans, its colours
// the Okabe-Ito palette, safe for colour-blind readers, and a viridis-like
// sequential map for the heat map.  A PNG is drawn at 300 dots per inch.
// Clusters are named by their letters in the drawing and listed with their
// groups and sizes below it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output/run_record.h"

namespace trev::output {

enum class FigureFormat { Svg, Pdf, Png };
inline constexpr FigureFormat kFigureFormats[] = {FigureFormat::Svg, FigureFormat::Pdf, FigureFormat::Png};
const char* extensionOf(FigureFormat f);  // "svg", "pdf", "png"
// The format a file name asks for by its extension (any case); none for another.
std::optional<FigureFormat> figureFormatOfPath(const std::string& path);

// The resolution of a PNG.
inline constexpr double kPngDotsPerInch = 300;
// A column's width in points (85 mm).
inline constexpr double kColumnWidth = 85 / 25.4 * 72;

enum class FigureKind { FourClusterTrees, BestTree, InteriorBranchTree, BetweenHeatMap, RelativeRate, Concordance };

struct FigurePlan {
    FigureKind kind = FigureKind::FourClusterTrees;
    std::string name;     // the file name's part: "four-cluster-trees", "four-cluster-best", ...
    std::string caption;  // one sentence, UTF-8
};
// The figures an analysis gives: the four-cluster trees (and the best tree
// when one tree is alone the best) when its three trees are in the record,
// the interior-branch test's tree when its tree is, the heat map, the
// relative rate test's branch lengths.
std::vector<FigurePlan> figuresOf(const AnalysisRecord& a);

struct RenderedFigure {
    std::string bytes;  // the whole file
    std::string error;  // empty when drawn
    bool ok() const { return error.empty(); }
};
// One figure of an analysis in a format.  A kind the analysis does not give
// (its result is of another analysis, its trees are missing) is an error.
RenderedFigure renderFigure(const AnalysisRecord& a, FigureKind kind, FigureFormat format);
// The same for the run's analysis (its index): the best tree shows beside
// its own bootstrap b's bootstrap SE and CP from the run's interior-branch
// test of that tree on the same clusters, method and locus, when that test
// drew replicates.
RenderedFigure renderFigure(const RunRecord& run, std::size_t analysis, FigureKind kind, FigureFormat format);

// "01-four-cluster-trees.svg": the analysis' position in the run (from 1,
// two digits or more) and the figure's name.
std::string figureFileName(int position, const FigurePlan& plan, FigureFormat format);

// The concordance figure of the run's table (RunRecord::concordance[table]):
// its plan ("concordance"), its position (that of the four-cluster analysis
// of the whole data the table belongs to, the table-th of them; after the
// run's analyses when there is none), and the figure, with the clusters of
// that analysis in its key.  A table the run does not hold is an error.
FigurePlan concordancePlan(const ConcordanceTable& t);
int concordancePosition(const RunRecord& run, std::size_t table);
RenderedFigure renderConcordanceFigure(const RunRecord& run, std::size_t table, FigureFormat format);

// The folder of --figures usable: an existing folder that may be written
// to, or a name that does not exist yet (created by writeFigures); else the
// message ("--figures DIR is a file; name a folder").
bool checkFiguresFolder(const std::string& dir, std::string& error);

// One figure of an analysis drawn and written to path: to a temporary
// beside it (under its lock) renamed into place when whole, an earlier file
// of the name replaced.  False with the message, which starts with the
// path ("fig.svg could not be created: Permission denied").
bool writeFigure(const AnalysisRecord& a, FigureKind kind, FigureFormat format, const std::string& path,
                 std::string& error);
// The same for a concordance figure of the run.
bool writeConcordanceFigure(const RunRecord& run, std::size_t table, FigureFormat format, const std::string& path,
                            std::string& error);

// Every figure of the run in every format (the concordance figures after
// the analyses' figures) written into dir (created,
// with its parents, when missing), each file written to a temporary beside
// it and renamed into place when whole; an earlier file of the same name
// is replaced.  No file that is one of `inputs` is written.  Stops at the
// first failure with its message; the files put in place before it stay.
bool writeFigures(const RunRecord& run, const std::string& dir, const std::vector<std::string>& inputs,
                  std::string& error);

}  // namespace trev::output
