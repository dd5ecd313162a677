// The figures and the HTML report drawn from records filled in by hand:
// each figure in each format is a whole file of its format and size, with
// its texts and colours; the folder checks; the report's escaping and
// numbers.
#include <cairo.h>
#include <gtest/gtest.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "analyses/inference.h"
#include "analyses/reports.h"
#include "output/figures.h"
#include "output/html_report.h"

namespace fs = std::filesystem;
using namespace trev::output;

namespace {

ClusterTree fourTree(int n, std::array<int, 4> tip, std::array<double, 4> edge, double b, double se, double cp) {
    ClusterTree t;
    t.tree = n;
    t.tip = tip;
    t.edge = edge;
    t.interior = b;
    t.interiorSe = se;
    t.hasCp = b > 0 && se >= 0;
    t.interiorCp = cp;
    t.sValue = edge[0] + edge[1] + edge[2] + edge[3] + b;
    return t;
}

AnalysisRecord fourCluster() {
    AnalysisRecord a;
    a.clusterLabels = {"human+chimp", "gorilla", "orangutan", "gibbon"};
    a.clusterSizes = {2, 1, 1, 3};
    FourClusterResult r;
    r.bestTree = 1;
    r.difference = {-0.0213, -0.0302, 0.0089};
    r.se = {0.0051, 0.0062, 0.0043};
    r.cp = {0.99, 0.999, 0.95};
    r.threeSValueCP = 0.9987;
    for (int x = 0; x < 3; ++x) r.test[x] = normalTest(r.difference[x], r.se[x]);
    r.threeSChiSquare = 13.3;
    r.threeSValueP = std::exp(-13.3 / 2);
    a.result = r;
    a.trees = {fourTree(1, {0, 1, 2, 3}, {0.05, 0.06, 0.09, 0.12}, 0.0213, 0.0051, 0.99),
               fourTree(2, {0, 2, 1, 3}, {0.06, 0.08, 0.07, 0.11}, -0.004, -1, 0),
               fourTree(3, {0, 3, 1, 2}, {0.07, 0.1, 0.05, 0.08}, 0.001, 0.004, 0.3)};
    return a;
}

AnalysisRecord relativeRate(bool withSe) {
    AnalysisRecord a;
    a.clusterLabels = {"mouse", "rat", "bird"};
    a.clusterSizes = {3, 4, 2};
    RelativeRateResult r;
    r.la = 0.12;
    r.lb = 0.08;
    r.difference = 0.04;
    r.se = withSe ? 0.015 : -1;
    r.tested = withSe;
    r.z = 2.67;
    r.cp = 0.992;
    r.rejected = true;
    r.hasTest = withSe;
    if (withSe) r.test = normalTest(r.difference, r.se);
    a.result = r;
    return a;
}

AnalysisRecord between(int clusters) {
    AnalysisRecord a;
    BetweenClusterResult r;
    for (int c = 0; c < clusters; ++c) {
        a.clusterLabels.push_back("g" + std::to_string(c + 1));
        a.clusterSizes.push_back(c + 1);
        r.otus += c + 1;
    }
    for (int row = 2; row <= clusters; ++row)
        for (int col = 1; col < row; ++col)
            r.table.push_back({row, col, 0.01 * row * col, (row + col) % 3 != 0, 0.001 * row});
    a.result = r;
    return a;
}

AnalysisRecord interiorBranch() {
    AnalysisRecord a = fourCluster();
    InteriorBranchResult r;
    r.tree = 2;
    r.length = -0.004;
    r.se = 0.006;
    r.test = normalTest(r.length, r.se);
    r.pOneSided = oneSidedP(r.length, r.se);
    a.result = r;
    a.trees = {fourTree(2, {0, 2, 1, 3}, {0.06, 0.08, 0.07, -0.01}, -0.004, 0.006, 0)};
    return a;
}

std::uint32_t bigEndian(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The page size of a PDF in points (its MediaBox).
std::array<double, 2> pdfPageSize(const std::string& pdf) {
    std::smatch m;
    const std::regex box(R"(/MediaBox \[ 0 0 ([0-9.]+) ([0-9.]+) \])");
    if (!std::regex_search(pdf, m, box)) return {0, 0};
    return {std::stod(m[1]), std::stod(m[2])};
}

// The colours an SVG paints with, as #RRGGBB.
std::set<std::string> svgColours(const std::string& svg) {
    std::set<std::string> out;
    const std::regex rgb(R"(rgb\(([0-9.]+)%,([0-9.]+)%,([0-9.]+)%\))");
    for (std::sregex_iterator i(svg.begin(), svg.end(), rgb), end; i != end; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X", static_cast<int>(std::lround(std::stod((*i)[1]) * 2.55)),
                      static_cast<int>(std::lround(std::stod((*i)[2]) * 2.55)),
                      static_cast<int>(std::lround(std::stod((*i)[3]) * 2.55)));
        out.insert(buf);
    }
    return out;
}

// A text as the SVG's description holds it.
std::string xmlText(std::string s) {
    for (std::size_t at = 0; (at = s.find('<', at)) != std::string::npos;) s.replace(at, 1, "&lt;");
    return s;
}

std::string descOf(const std::string& svg) {
    const std::size_t a = svg.find("<desc>"), b = svg.find("</desc>");
    return a == std::string::npos || b == std::string::npos ? "" : svg.substr(a, b - a);
}

std::string sha256Hex(const std::string& bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    std::string hex;
    for (const std::uint8_t b : digest) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

BootstrapRun bootRun(int replicates, std::uint64_t seed, int excluded) {
    return {replicates, seed, replicates - excluded, excluded};
}

AnalysisRecord withBootstrap(AnalysisRecord a) {
    if (std::holds_alternative<FourClusterResult>(a.result)) {
        FourClusterBootstrap b;
        b.run = bootRun(1000, 7, 2);
        b.difference = {BootstrapValue{0.0055, 0.996}, BootstrapValue{0.0071, 1.0}, BootstrapValue{std::nullopt, 0.9}};
        b.treeShare = {0.935, 0.04, 0.02};
        b.noTreeShare = 0.005;
        a.bootstrap = b;
    } else if (std::holds_alternative<InteriorBranchResult>(a.result)) {
        a.bootstrap = InteriorBranchBootstrap{bootRun(200, 18446744073709551615ull, 0), {0.0049, std::nullopt}};
    } else if (std::holds_alternative<RelativeRateResult>(a.result)) {
        a.bootstrap = RelativeRateBootstrap{bootRun(500, 3, 0), {0.016, 0.988}};
    }
    return a;
}

// A run with loci: the whole data's analyses and two loci's, interleaved
// as a batch runs them, and the concordance table of the whole data's
// four-cluster analysis (one locus naming no tree, one failed).
RunRecord runWithLoci() {
    RunRecord run;
    run.program = "trev486";
    run.version = "2.0";
    run.data.file = "genes.txt";
    AnalysisRecord whole = withBootstrap(fourCluster());
    AnalysisRecord gene1 = withBootstrap(fourCluster());
    gene1.locus = "gene<1>";
    AnalysisRecord gene2 = fourCluster();
    gene2.locus = "gene2";
    std::get<FourClusterResult>(gene2.result).bestTree = 0;
    run.analyses = {whole, gene1, gene2, withBootstrap(relativeRate(true))};
    run.analyses.back().locus = "gene2";
    run.analyses.push_back(withBootstrap(interiorBranch()));
    run.concordance = {concordanceTable({{"gene<1>", 300, "", 1, 0.97, 0.02, 0.005},
                                         {"gene2", 250, "", 0, 0, -0.003, 0.004},
                                         {"gene3", 3, "too short & saturated", 0, 0, std::nullopt, std::nullopt}},
                                        1)};
    return run;
}

// A number as the report shows it: its 17 digits in the value, 6 shown.
std::string shownNumber(double v, const std::string& field) {
    char full[40], shown[40];
    std::snprintf(full, sizeof full, "%.17g", v);
    std::snprintf(shown, sizeof shown, "%.6g", v);
    return "<data value=\"" + std::string(full) + "\" data-field=\"" + field + "\">" + shown + "</data>";
}

struct Case {
    const char* name;
    AnalysisRecord record;
    std::vector<FigureKind> kinds;
    std::vector<std::string> texts;  // each shown in the figure
};

}  // namespace

// Every figure in every format: a whole file of its kind and size, its
// texts in the SVG's description.
TEST(Figures, EachFigureIsAWholeFileOfItsFormatAndSize) {
    const std::vector<Case> cases = {
        {"four-cluster", fourCluster(), {FigureKind::FourClusterTrees, FigureKind::BestTree},
         {"S = 0.34", "human+chimp (2 OTUs)", "Tree 1 (best)", "b = 0.0213 \u00B1 0.0051 (SE),  CP = 0.99",
          // Each comparison's CP and p-value, the three S-values' test.
          "S1 \u2212 S2 = -0.0213,  CP = 0.99,  p = 2.961e-05", "S1 \u2212 S3 = -0.0302,  CP = 0.999,  p = 1.111e-06",
          "S2 \u2212 S3 = 0.0089,  CP = 0.95,  p = 0.03847", "Three S-values: chi-square 13.3 on 2 df, p = 0.001294"}},
        {"interior-branch", interiorBranch(), {FigureKind::InteriorBranchTree},
         {"((A,C),(B,D))", "no CP (b not positive)", "Negative lengths are drawn as 0.", "-0.01",
          "0: one-sided p = 0.7475"}},
        {"relative rate", relativeRate(true), {FigureKind::RelativeRate},
         {"0.04 \u00B1 0.015", "rate constancy rejected at the 5% level", "La (A)", "bird (2 OTUs)",
          "La \u2212 Lb: p = 0.007661, 95% interval 0.0106 to 0.0694"}},
        {"relative rate without SE", relativeRate(false), {FigureKind::RelativeRate},
         {"No standard error: the variance of La \u2212 Lb is not positive."}},
        {"between", between(4), {FigureKind::BetweenHeatMap}, {"0.12", "\u00B10.004", "\u00B1n/a", "g4 (4 OTUs)"}},
        // The bootstrap beside the analytical numbers.
        {"four-cluster with a bootstrap", withBootstrap(fourCluster()), {FigureKind::FourClusterTrees, FigureKind::BestTree},
         {"b = 0.0213 \u00B1 0.0051 (SE),  CP = 0.99", "Bootstrap support: smallest S in 93.5% of the replicates",
          "bootstrap 93.5%", "bootstrap 4%", "bootstrap 2%",
          "1000 replicates, seed 7; 2 excluded (a distance not defined)"}},
        {"interior branch with a bootstrap", withBootstrap(interiorBranch()), {FigureKind::InteriorBranchTree},
         {"no CP (b not positive)", "Bootstrap: SE = 0.0049,  CP = n/a", "200 replicates, seed 18446744073709551615"}},
        {"relative rate with a bootstrap", withBootstrap(relativeRate(true)), {FigureKind::RelativeRate},
         {"0.04 \u00B1 0.015", "Bootstrap: SE = 0.016 (analytical 0.015),  CP = 0.988.", "500 replicates, seed 3.",
          "Dashed: La \u2212 Lb \u00B1 1.96 bootstrap SE."}},
    };
    const long columnPixels = std::lround(kColumnWidth * kPngDotsPerInch / 72);
    for (const Case& c : cases) {
        std::vector<FigureKind> planned;
        for (const FigurePlan& p : figuresOf(c.record)) planned.push_back(p.kind);
        EXPECT_EQ(planned, c.kinds) << c.name;
        std::string desc;  // of all the analysis' figures
        for (FigureKind k : c.kinds) {
            const RenderedFigure svg = renderFigure(c.record, k, FigureFormat::Svg);
            const RenderedFigure pdf = renderFigure(c.record, k, FigureFormat::Pdf);
            const RenderedFigure png = renderFigure(c.record, k, FigureFormat::Png);
            ASSERT_TRUE(svg.ok() && pdf.ok() && png.ok()) << c.name << svg.error << pdf.error << png.error;
            EXPECT_EQ(svg.bytes.rfind("<?xml", 0), 0u) << c.name;
            EXPECT_NE(svg.bytes.find("width=\"240.944882pt\""), std::string::npos) << c.name;
            EXPECT_NE(svg.bytes.find("</svg>"), std::string::npos) << c.name;
            desc += descOf(svg.bytes);

            EXPECT_EQ(pdf.bytes.rfind("%PDF-", 0), 0u) << c.name;
            EXPECT_NE(pdf.bytes.find("%%EOF", pdf.bytes.size() - 8), std::string::npos) << c.name;
            const auto page = pdfPageSize(pdf.bytes);
            EXPECT_NEAR(page[0], kColumnWidth, 0.01) << c.name;

            ASSERT_GT(png.bytes.size(), 33u);
            EXPECT_EQ(png.bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << c.name;
            EXPECT_EQ(png.bytes.substr(12, 4), "IHDR");
            EXPECT_EQ(bigEndian(png.bytes, 16), columnPixels) << c.name;
            // The image's height is the page's at 300 dpi.
            EXPECT_EQ(bigEndian(png.bytes, 20), std::lround(page[1] * kPngDotsPerInch / 72)) << c.name;
        }
        for (const std::string& t : c.texts) EXPECT_NE(desc.find(t), std::string::npos) << c.name << ": " << t;
    }
}

// Colours only from the palette (white ground, grey axes); the heat map's
// cells from the sequential map, dark to light with the distance.
TEST(Figures, ColoursComeFromThePalettes) {
    const std::set<std::string> okabeIto = {"#000000", "#E69F00", "#56B4E9", "#009E73", "#F0E442",
                                            "#0072B2", "#D55E00", "#CC79A7", "#FFFFFF", "#999999"};
    for (const AnalysisRecord& a : {fourCluster(), relativeRate(true)})
        for (const FigurePlan& p : figuresOf(a)) {
            const std::set<std::string> used = svgColours(renderFigure(a, p.kind, FigureFormat::Svg).bytes);
            for (const std::string& c : used) EXPECT_TRUE(okabeIto.count(c)) << p.name << " uses " << c;
            EXPECT_TRUE(used.count("#D55E00")) << p.name;  // the tested quantity
        }
    const std::string heat = renderFigure(between(3), FigureKind::BetweenHeatMap, FigureFormat::Svg).bytes;
    const std::set<std::string> used = svgColours(heat);
    EXPECT_TRUE(used.count("#440154"));  // the smallest distance
    EXPECT_TRUE(used.count("#FDE725"));  // the largest
}

// The best tree of a run shows b's bootstrap from the run's interior-branch
// test of that tree, on the same clusters, method and locus only.
TEST(Figures, TheBestTreeShowsTheInteriorBranchTestsBootstrapOfThatTree) {
    RunRecord run;
    AnalysisRecord test = interiorBranch();
    std::get<InteriorBranchResult>(test.result).tree = 1;
    test.bootstrap = InteriorBranchBootstrap{bootRun(1000, 7, 2), {0.0048, 0.998}};
    AnalysisRecord otherTree = withBootstrap(interiorBranch());  // tree 2
    AnalysisRecord otherLocus = test;
    otherLocus.locus = "gene1";
    const std::string line = "Interior-branch test\u2019s bootstrap: SE = 0.0048,  CP = 0.998";
    const struct {
        std::vector<AnalysisRecord> analyses;
        bool shown;
    } cases[] = {{{withBootstrap(fourCluster()), otherTree, test}, true},
                 {{withBootstrap(fourCluster()), otherTree, otherLocus}, false},
                 {{fourCluster(), test}, true}};
    for (const auto& c : cases) {
        run.analyses = c.analyses;
        const std::string desc = descOf(renderFigure(run, 0, FigureKind::BestTree, FigureFormat::Svg).bytes);
        EXPECT_EQ(desc.find(xmlText(line)) != std::string::npos, c.shown) << desc;
        EXPECT_NE(desc.find("1000 replicates, seed 7"), std::string::npos);
    }
    EXPECT_EQ(renderFigure(fourCluster(), FigureKind::BestTree, FigureFormat::Svg).bytes,
              renderFigure(RunRecord{"", "", {}, {}, {fourCluster()}, {}}, 0, FigureKind::BestTree, FigureFormat::Svg).bytes);
}

TEST(Figures, AHeatMapOfManyClustersIsWiderThanAColumn) {
    const std::string pdf = renderFigure(between(14), FigureKind::BetweenHeatMap, FigureFormat::Pdf).bytes;
    EXPECT_GT(pdfPageSize(pdf)[0], kColumnWidth + 100);
    EXPECT_NEAR(pdfPageSize(renderFigure(between(2), FigureKind::BetweenHeatMap, FigureFormat::Pdf).bytes)[0],
                kColumnWidth, 0.01);
}

TEST(Figures, AFigureTheAnalysisDoesNotGiveIsAnError) {
    AnalysisRecord noTrees = fourCluster();
    noTrees.trees.clear();
    EXPECT_TRUE(figuresOf(noTrees).empty());
    EXPECT_FALSE(renderFigure(noTrees, FigureKind::FourClusterTrees, FigureFormat::Svg).ok());
    EXPECT_FALSE(renderFigure(relativeRate(true), FigureKind::BetweenHeatMap, FigureFormat::Png).ok());
    AnalysisRecord noBest = fourCluster();
    std::get<FourClusterResult>(noBest.result).bestTree = 0;
    ASSERT_EQ(figuresOf(noBest).size(), 1u);
}

TEST(Figures, FormatByExtension) {
    const std::pair<const char*, std::optional<FigureFormat>> cases[] = {
        {"a.svg", FigureFormat::Svg}, {"dir.png/a.PDF", FigureFormat::Pdf}, {"x.Png", FigureFormat::Png},
        {"a.svgz", std::nullopt},     {"png", std::nullopt},                {"a.", std::nullopt}};
    for (const auto& [path, format] : cases) EXPECT_EQ(figureFormatOfPath(path), format) << path;
}

class FiguresFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("trev-figures-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(FiguresFolder, ThingsThatAreNoFolderAreRefused) {
    std::ofstream(dir / "file") << "x";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::pair<fs::path, const char*> refused[] = {{dir / "file", "is a file; name a folder"},
                                                        {dir / "fifo", "is a FIFO or a socket; name a folder"},
                                                        {"/dev/null", "is not a folder"},
                                                        {dir / "file" / "sub", "is not a folder"}};
    for (const auto& [path, message] : refused) {
        std::string error;
        EXPECT_FALSE(checkFiguresFolder(path.string(), error)) << path;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    std::string error;
    EXPECT_TRUE(checkFiguresFolder((dir / "new" / "deeper").string(), error)) << error;
    EXPECT_TRUE(checkFiguresFolder(dir.string(), error)) << error;
}

// The files named by position and figure, made in a new folder with its
// parents; no temporary or lock left; an input in the way is not written.
TEST_F(FiguresFolder, WritesEveryFigureOfTheRunByPosition) {
    RunRecord run;
    run.analyses = {fourCluster(), between(3), relativeRate(true)};
    const fs::path out = dir / "a" / "figs";
    std::string error;
    ASSERT_TRUE(writeFigures(run, out.string(), {}, error)) << error;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    std::set<std::string> expected;
    for (const char* stem : {"01-four-cluster-trees", "01-four-cluster-best", "02-between", "03-relative-rate"})
        for (const char* ext : {".svg", ".pdf", ".png"}) expected.insert(std::string(stem) + ext);
    EXPECT_EQ(names, expected);

    const fs::path input = out / "02-between.png";
    std::ofstream(input) << "data";
    EXPECT_FALSE(writeFigures(run, out.string(), {input.string()}, error));
    EXPECT_NE(error.find("is an input of the run"), std::string::npos) << error;
    std::ifstream in(input);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "data");
}

// Names and titles are the data's: escaped; numbers shown to 6 digits with
// the JSON's 17 in their value; the figures inline; nothing fetched.
TEST(HtmlReport, EscapesTheDataAndCarriesFullPrecision) {
    RunRecord run;
    run.program = "trevanta";
    run.version = "2.0";
    run.data.file = "a&b.txt";
    run.data.title = "<script>alert('x')</script> & \"mtDNA\"";
    run.data.sha256 = std::string(64, 'a');
    run.data.size = 1234;
    AnalysisRecord a = fourCluster();
    a.clusterLabels[0] = "<b>human</b>";
    std::get<FourClusterResult>(a.result).difference[0] = -0.021345678901234567;
    run.analyses = {a, between(3)};
    const std::string html = htmlReport(run);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;mtDNA&quot;"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;human&lt;/b&gt;"), std::string::npos);
    char full[40];
    std::snprintf(full, sizeof full, "%.17g", -0.021345678901234567);
    EXPECT_NE(html.find("<data value=\"" + std::string(full) +
                        "\" data-field=\"s_differences.0.difference\">-0.0213457</data>"),
              std::string::npos);
    EXPECT_NE(html.find("data-field=\"table.0.se\">\u2014"), std::string::npos);  // the SE not available
    std::size_t images = 0;
    for (std::size_t p = 0; (p = html.find("<img src=\"data:image/svg+xml;base64,", p)) != std::string::npos; ++p)
        ++images;
    EXPECT_EQ(images, 3u);
    EXPECT_EQ(html.find("http:"), std::string::npos);
    EXPECT_EQ(html.find("https:"), std::string::npos);
    // The log's lines, its plus-minus sign in UTF-8.
    EXPECT_NE(html.find("((A,B),(C,D)) better than ((A,C),(B,D)): CP= "), std::string::npos);
    EXPECT_NE(html.find(" 2. 0.0200\u00B1   n/a \n 3. 0.0300\u00B10.0030 0.0600\u00B10.0030 \n"), std::string::npos);
}

// Without a bootstrap and loci, the report and the figures are those the
// program wrote before it drew either (with the p-values, intervals and
// Holm's table beside the CPs since), byte for byte: the page (its
// figures' base64 left out) always, each SVG where cairo is the version
// that drew them (1.16.0, with DejaVu Sans 2.37).
TEST(HtmlReport, WithoutBootstrapOrLociNothingChanges) {
    RunRecord run;
    run.program = "trevanta";
    run.version = "2.0";
    run.data.file = "data.txt";
    run.data.title = "Golden";
    run.analyses = {fourCluster(), interiorBranch(), relativeRate(true), between(3)};
    std::string page = htmlReport(run);
    for (std::size_t at = 0; (at = page.find("base64,", at)) != std::string::npos;) {
        at += 7;
        page.erase(at, page.find('"', at) - at);
    }
    EXPECT_EQ(sha256Hex(page), "4c1db8fe25564abf6f04d4d2b82a0c394dc018a3a9a683fb412bdae0a3dfd5bd");
    if (std::string(cairo_version_string()) != "1.16.0") GTEST_SKIP() << "cairo " << cairo_version_string();
    const std::map<std::string, std::string> drawn = {
        {"01-four-cluster-best.svg", "fb1744595f40fa34ead5fe7532ec1095fdbb415ee8411ebc5b8d5188f46c4c72"},
        {"01-four-cluster-trees.svg", "086f54f405665cdb89c6207a3c232f4f6a21dd7bc4f785c9c5965f17a6e6f625"},
        {"02-interior-branch.svg", "5e63593925d1067c2d0eb4732bcb8e6ac4c7f32d8e88adba4f2dfaea10f6e9fa"},
        {"03-relative-rate.svg", "2a8c211dfc5ee0970a47f2b3083a04e544e64ec7936eafd5440af438c20e7609"},
        {"04-between.svg", "dbc346517a727a9f216fd378e6eb6d40acd987b25eb7a3f8f1395c6cd186f91c"}};
    std::size_t compared = 0;
    for (std::size_t i = 0; i < run.analyses.size(); ++i)
        for (const FigurePlan& p : figuresOf(run.analyses[i])) {
            const std::string name = figureFileName(static_cast<int>(i + 1), p, FigureFormat::Svg);
            ASSERT_TRUE(drawn.count(name)) << name;
            EXPECT_EQ(sha256Hex(renderFigure(run.analyses[i], p.kind, FigureFormat::Svg).bytes), drawn.at(name)) << name;
            ++compared;
        }
    EXPECT_EQ(compared, drawn.size());
}

// The bootstrap's table beside the analytical one, every value with its
// JSON field (a value not formed as not available); the loci grouped after
// the whole data, each keeping its number in the run; the concordance
// table with its counts and figure.
TEST(HtmlReport, BootstrapBesideTheAnalyticalNumbersAndTheLoci) {
    const RunRecord run = runWithLoci();
    const std::string html = htmlReport(run);
    for (const std::string& part :
         {shownNumber(0.0055, "bootstrap.s_differences.0.se"), shownNumber(0.996, "bootstrap.s_differences.0.cp"),
          std::string("<span class=\"na\" data-field=\"bootstrap.s_differences.2.se\">\u2014</span>"),
          shownNumber(0.0051, "s_differences.0.se"), shownNumber(0.935, "bootstrap.tree_share.0"),
          shownNumber(0.005, "bootstrap.no_tree_share"),
          std::string("<data value=\"1000\" data-field=\"bootstrap.replicates\">1000</data> replicates, seed "
                      "<data value=\"7\" data-field=\"bootstrap.seed\">7</data>: <data value=\"998\" "
                      "data-field=\"bootstrap.defined\">998</data> with every distance defined, <data value=\"2\" "
                      "data-field=\"bootstrap.excluded\">2</data> excluded"),
          std::string("data-field=\"bootstrap.seed\">18446744073709551615</data>"),
          std::string("<span class=\"na\" data-field=\"bootstrap.interior_branch.cp\">\u2014</span>"),
          shownNumber(0.016, "bootstrap.difference.se"),
          // The log's bootstrap lines after the test's own.
          std::string("Bootstrap over sites: 1000 replicates, seed 7\n998 replicates defined, 2 excluded"),
          // The concordance.
          std::string("<h3>Four-cluster analysis 1: the tree each locus prefers</h3>"),
          std::string("<td data-field=\"loci.0.locus\">gene&lt;1&gt;</td>"), shownNumber(0.97, "loci.0.cp"),
          std::string("<span class=\"na\" data-field=\"loci.1.best_tree\">none</span>"),
          std::string("failed: <span data-field=\"loci.2.error\">too short &amp; saturated</span>"),
          std::string("data-field=\"prefer.0\">1</data>"), std::string("data-field=\"prefer_cp95.0\">1</data>"),
          std::string("data-field=\"no_tree\">1</data>"), std::string("data-field=\"failed\">1</data>")})
        EXPECT_NE(html.find(part), std::string::npos) << part;
    // The whole data's analyses (1, 5) first, then gene<1>'s (2), gene2's (3, 4).
    std::vector<std::size_t> at;
    for (const char* id : {"id=\"locus-0\"", "id=\"analysis-1\"", "id=\"analysis-5\"", "id=\"locus-1\" data-locus=\"gene&lt;1&gt;\"",
                           "id=\"analysis-2\" data-analysis=\"four-cluster\" data-locus=\"gene&lt;1&gt;\"",
                           "id=\"locus-2\" data-locus=\"gene2\"", "id=\"analysis-3\"", "id=\"analysis-4\"",
                           "id=\"concordance\""})
        at.push_back(html.find(id));
    EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0);
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    std::size_t images = 0;
    for (std::size_t p = 0; (p = html.find("<img src=\"data:image/svg+xml;base64,", p)) != std::string::npos; ++p)
        ++images;
    EXPECT_EQ(images, 2u + 2u + 1u + 1u + 1u + 1u);  // two four-cluster runs with a best tree, one without; the rest

    // Past twenty loci, the loci's figures are left to --figures.
    RunRecord many = run;
    for (int l = 0; l < 21; ++l) {
        many.analyses.push_back(fourCluster());
        many.analyses.back().locus = "locus" + std::to_string(l);
    }
    const std::string big = htmlReport(many);
    images = 0;
    for (std::size_t p = 0; (p = big.find("<img src=\"data:image/svg+xml;base64,", p)) != std::string::npos; ++p)
        ++images;
    EXPECT_EQ(images, 2u + 1u + 1u);  // the whole data's four-cluster analysis, its interior-branch test, the concordance
    EXPECT_NE(big.find("The figures of the 23 loci are left out of this page; --figures draws them."), std::string::npos);
}

// The inference beside the CPs, every value with its JSON field: each S
// difference's p and interval, the three S-values' test (not formed: not
// available), the interior branch's one-sided p, a relative rate test
// without an SE giving none; the warnings under their analysis, an
// infinite condition number as not available; the Holm table of each
// family (the relative rate test without a p left out), its rows linked to
// the analyses by their numbers in the run.
TEST(HtmlReport, InferenceWarningsAndHolmsFamilies) {
    RunRecord run;
    run.program = "trevanta";
    run.version = "2.0";
    run.data.groupNames = {"human", "chimp", "gorilla & co", "orang"};
    AnalysisRecord four = fourCluster();
    auto& f = std::get<FourClusterResult>(four.result);
    InferenceWarning few;
    few.kind = InferenceWarning::FewSites;
    few.groups = {0, 2};
    few.value = 150;
    few.limit = kFewSitesLimit;
    few.text = "Warning: human and gorilla & co: an OTU pair compared over 150 sites (fewer than 200)";
    f.warnings = {few};
    four.clusterLines = {"1", "2", "3", "4+5"};
    AnalysisRecord interior = interiorBranch();
    InferenceWarning singular;
    singular.kind = InferenceWarning::IllConditioned;
    singular.value = INFINITY;
    singular.limit = kConditionLimit;
    singular.text = "Warning: the cluster-pair covariance matrix is not positive definite";
    std::get<InteriorBranchResult>(interior.result).warnings = {singular};
    AnalysisRecord locus = fourCluster();
    locus.locus = "gene<1>";
    std::get<FourClusterResult>(locus.result).threeSValueP = -2;
    std::get<FourClusterResult>(locus.result).threeSChiSquare = -2;
    run.analyses = {four, locus, interior, relativeRate(false)};
    const std::string html = htmlReport(run);

    const NormalTest& t = f.test[2];
    const double oneSided = std::get<InteriorBranchResult>(interior.result).pOneSided;
    for (const std::string& part :
         {shownNumber(t.p, "s_differences.2.p"), shownNumber(t.low, "s_differences.2.ci95.0") + " to " +
                                                      shownNumber(t.high, "s_differences.2.ci95.1"),
          shownNumber(13.3, "three_s_values_chi_square"), shownNumber(std::exp(-13.3 / 2), "three_s_values_p"),
          std::string("<span class=\"na\" data-field=\"three_s_values_p\">\u2014</span> (not tested)"),
          shownNumber(oneSided, "p_one_sided"),
          std::string("<span class=\"na\" data-field=\"ci95\">\u2014</span>"),
          // The warnings, their text escaped.
          std::string("<span data-field=\"warnings.0.message\">Warning: human and gorilla &amp; co: an OTU pair "
                      "compared over 150 sites (fewer than 200)</span>"),
          std::string("<span data-field=\"warnings.0.kind\">few-sites</span>, groups <span "
                      "data-field=\"warnings.0.groups.0\">human</span> and <span "
                      "data-field=\"warnings.0.groups.1\">gorilla &amp; co</span>: value ") +
              shownNumber(150, "warnings.0.value") + ", limit " + shownNumber(200, "warnings.0.limit"),
          std::string("<span data-field=\"warnings.0.kind\">ill-conditioned</span>: value <span class=\"na\" "
                      "data-field=\"warnings.0.value\">\u2014</span>"),
          // Holm's: the whole data's four-cluster and interior-branch tests,
          // the third smallest of the four p-values times 2, the largest as it is.
          std::string("<h2>Multiple testing (Holm)</h2>"), std::string("<h3>The whole data: 4 tests</h3>"),
          std::string("<h3>Locus <span data-field=\"families.1.locus\">gene&lt;1&gt;</span>: 3 tests</h3>"),
          std::string("<tr data-analysis-number=\"3\"><td><a href=\"#analysis-3\">3</a> <span "
                      "data-field=\"families.0.tests.3.analysis\">interior-branch</span>"),
          std::string("<span data-field=\"families.0.tests.3.test\">b &gt; 0 in ((A,C),(B,D))</span>"),
          // The clusters as typed, else by their groups.
          std::string("<code>1;2;3;4+5</code>"), std::string("<code>human+chimp;gorilla;orangutan;gibbon</code>"),
          shownNumber(2 * t.p, "families.0.tests.2.p_holm"), shownNumber(oneSided, "families.0.tests.3.p_holm")})
        EXPECT_NE(html.find(part), std::string::npos) << part;
    // The relative rate test without an SE: no p, no row.
    const std::size_t rr = html.find("id=\"analysis-4\"");
    ASSERT_NE(rr, std::string::npos);
    EXPECT_NE(html.find("<span class=\"na\" data-field=\"p\">\u2014</span>", rr), std::string::npos);
    EXPECT_EQ(html.find("data-analysis-number=\"4\""), std::string::npos);
    // Each warning under its own analysis, none under the others.
    for (const auto& [n, lists] : std::map<int, int>{{1, 1}, {2, 0}, {3, 1}, {4, 0}}) {
        const std::size_t from = html.find("id=\"analysis-" + std::to_string(n) + "\"");
        const std::string section = html.substr(from, html.find("</section>", from) - from);
        int found = 0;
        for (std::size_t at = 0; (at = section.find("class=\"warnings\"", at)) != std::string::npos; ++at) ++found;
        EXPECT_EQ(found, lists) << "analysis " << n;
    }

    // The log's block as the run wrote it: the inference's lines (before
    // the frame's end) only with --p-values.
    auto firstLogBlock = [](const std::string& page) {
        const std::size_t from = page.find("<pre class=\"log\">");
        return from == std::string::npos ? std::string() : page.substr(from, page.find("</pre>", from) - from);
    };
    const std::string firstLine = "((A,B),(C,D)) - ((A,C),(B,D)): p = ";
    EXPECT_EQ(firstLogBlock(html).find(firstLine), std::string::npos) << firstLogBlock(html);
    run.pValues = true;
    std::ostringstream lines;
    writeFourClusterInference(lines, f);
    const std::string withLines = firstLogBlock(htmlReport(run));
    EXPECT_NE(withLines.find(firstLine), std::string::npos) << withLines;
    EXPECT_NE(withLines.find("Three S-values: chi-square"), std::string::npos) << withLines;
    EXPECT_NE(withLines.find("gorilla &amp; co"), std::string::npos) << withLines;
    EXPECT_EQ(lines.str().rfind(firstLine, 0), 0u) << lines.str();

    // A run without a test gives no Holm table.
    run.analyses = {relativeRate(false), between(3)};
    EXPECT_EQ(htmlReport(run).find("Multiple testing"), std::string::npos);
}

// The concordance figure: each locus's b with its interval and value, the
// counts per tree, the clusters of the whole data's analysis; in every
// format, its files numbered by that analysis.  Thousands of loci still fit
// an image (no names, thin rows).
TEST_F(FiguresFolder, TheConcordanceFigureOfTheLoci) {
    RunRecord run = runWithLoci();
    const RenderedFigure svg = renderConcordanceFigure(run, 0, FigureFormat::Svg);
    ASSERT_TRUE(svg.ok()) << svg.error;
    const std::string desc = descOf(svg.bytes);
    for (const char* t : {"Interior branch of tree 1 by locus", "gene<", "0.02 \u00B1 0.005", "-0.003 \u00B1 0.004",
                          "failed", "Tree 1 ((A,B),(C,D)): 1 locus, 1 with CP \u2265 0.95",
                          "Tree 2 ((A,C),(B,D)): 0 loci, 0 with CP \u2265 0.95", "No tree (ties): 1 locus",
                          "Failed: 1 locus", "human+chimp (2 OTUs)"})
        EXPECT_NE(desc.find(xmlText(t)), std::string::npos) << t;
    const std::set<std::string> okabeIto = {"#000000", "#E69F00", "#56B4E9", "#009E73", "#F0E442",
                                            "#0072B2", "#D55E00", "#CC79A7", "#FFFFFF", "#999999"};
    for (const std::string& c : svgColours(svg.bytes)) EXPECT_TRUE(okabeIto.count(c)) << c;
    EXPECT_FALSE(renderConcordanceFigure(run, 1, FigureFormat::Svg).ok());

    std::string error;
    ASSERT_TRUE(writeFigures(run, dir.string(), {}, error)) << error;
    for (const char* ext : {"svg", "pdf", "png"}) {
        std::ifstream in(dir / (std::string("01-concordance.") + ext), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_GT(bytes.size(), 1000u) << ext;
    }

    std::vector<LocusConcordance> many;
    for (int i = 0; i < 3000; ++i) many.push_back({"locus" + std::to_string(i), 100, "", 1 + i % 3, 0.9, 0.01 * (i % 7 - 3), 0.004});
    run.concordance = {concordanceTable(many, 2)};
    const RenderedFigure png = renderConcordanceFigure(run, 0, FigureFormat::Png);
    ASSERT_TRUE(png.ok()) << png.error;
    EXPECT_EQ(png.bytes.substr(1, 3), "PNG");
    EXPECT_LT(bigEndian(png.bytes, 20), 8000u);
    EXPECT_NE(descOf(renderConcordanceFigure(run, 0, FigureFormat::Svg).bytes).find("3000 loci in file order"),
              std::string::npos);
}
