// The figures, drawn with cairo's own text on DejaVu Sans.  Every figure is
// laid out once in points (a drawing: its size and a function that paints
// it), then painted on the surface of the format asked for: an SVG or PDF
// surface of that size, or an image of it at 300 dots per inch.  Metrics
// are not hinted, so that text measures the same on every surface.
#include "output/figures.h"

#include <unistd.h>

#include <algorithm>
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "input/file_safety.h"

namespace trev::output {

namespace {

// ---- colours -------------------------------------------------------------------
struct Rgb {
    double r = 0, g = 0, b = 0;
};
constexpr Rgb hex(unsigned v) {
    return {static_cast<double>((v >> 16) & 0xFF) / 255, static_cast<double>((v >> 8) & 0xFF) / 255,
            static_cast<double>(v & 0xFF) / 255};
}
// Okabe and Ito's palette, told apart with every common colour vision.
constexpr Rgb kBlack = hex(0x000000);
constexpr Rgb kOrange = hex(0xE69F00);
constexpr Rgb kBlue = hex(0x0072B2);
constexpr Rgb kVermillion = hex(0xD55E00);
constexpr Rgb kGreen = hex(0x009E73);  // bluish green
constexpr Rgb kWhite = hex(0xFFFFFF);
constexpr Rgb kGrey = hex(0x999999);  // axes and frames

// A sequential map from dark blue-violet to yellow whose lightness rises
// evenly (the viridis map at nine points, joined linearly).
constexpr Rgb kSequential[] = {hex(0x440154), hex(0x472D7B), hex(0x3B528B), hex(0x2C728E), hex(0x21918C),
                               hex(0x28AE80), hex(0x5EC962), hex(0xADDC30), hex(0xFDE725)};
Rgb sequential(double t) {
    constexpr int n = static_cast<int>(std::size(kSequential)) - 1;
    t = std::clamp(std::isfinite(t) ? t : 0.5, 0.0, 1.0) * n;
    const int i = std::min(static_cast<int>(t), n - 1);
    const double f = t - i;
    const Rgb& a = kSequential[i];
    const Rgb& b = kSequential[i + 1];
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}
// Black or white, whichever reads better on the colour.
Rgb textOn(const Rgb& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b > 0.45 ? kBlack : kWhite; }

// ---- numbers ---------------------------------------------------------------------
std::string number(double v, int digits = 4) {
    if (!std::isfinite(v)) return "n/a";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}
const char* const kPlusMinus = "\u00B1";
const char* const kMinus = "\u2212";

// A round step (1, 2 or 5 times a power of ten) near range / n.
double niceStep(double range, int n) {
    if (!(range > 0) || !std::isfinite(range)) return 1;
    const double raw = range / n;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double m = raw / p;
    return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * p;
}

// ---- text and shapes -----------------------------------------------------------
constexpr double kText = 8;    // points at the figure's printed size
constexpr double kTitle = 9;
constexpr double kSmall = 7;
constexpr double kMargin = 6;
const char* const kFont = "DejaVu Sans";

enum class Align { Left, Centre, Right };

// The drawing context of one figure, with every text it shows kept for the
// SVG's description.
class Pen {
public:
    explicit Pen(cairo_t* cr) : cr_(cr) {
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_set_font_options(cr_, o);
        cairo_font_options_destroy(o);
        font(kText);
    }
    cairo_t* cr() const { return cr_; }
    void font(double size, bool bold = false) {
        cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
    }
    void colour(const Rgb& c) { cairo_set_source_rgb(cr_, c.r, c.g, c.b); }
    double width(const std::string& s) const {
        cairo_text_extents_t e;
        cairo_text_extents(cr_, s.c_str(), &e);
        return e.x_advance;
    }
    // The text with its baseline at y.
    void text(double x, double y, const std::string& s, Align a = Align::Left) {
        const double w = width(s);
        cairo_move_to(cr_, a == Align::Left ? x : a == Align::Centre ? x - w / 2 : x - w, y);
        cairo_show_text(cr_, s.c_str());
        shown.push_back(s);
    }
    // The text cut at the end with an ellipsis to fit within w.
    std::string fitted(const std::string& s, double w) const {
        if (width(s) <= w) return s;
        std::string t = s;
        while (!t.empty() && width(t + "\u2026") > w) {
            t.pop_back();
            while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80) t.pop_back();
            if (!t.empty() && static_cast<unsigned char>(t.back()) >= 0xC0) t.pop_back();
        }
        return t + "\u2026";
    }
    void line(double x0, double y0, double x1, double y1, const Rgb& c, double w, bool dashed = false) {
        colour(c);
        cairo_set_line_width(cr_, w);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        if (dashed) {
            const double d[] = {2.0, 1.5};
            cairo_set_dash(cr_, d, 2, 0);
        }
        cairo_move_to(cr_, x0, y0);
        cairo_line_to(cr_, x1, y1);
        cairo_stroke(cr_);
        cairo_set_dash(cr_, nullptr, 0, 0);
    }
    void box(double x, double y, double w, double h, const Rgb& c) {
        colour(c);
        cairo_rectangle(cr_, x, y, w, h);
        cairo_fill(cr_);
    }
    void frame(double x, double y, double w, double h, const Rgb& c, double lw) {
        colour(c);
        cairo_set_line_width(cr_, lw);
        cairo_rectangle(cr_, x, y, w, h);
        cairo_stroke(cr_);
    }
    void dot(double x, double y, double r, const Rgb& c) {
        colour(c);
        cairo_arc(cr_, x, y, r, 0, 2 * M_PI);
        cairo_fill(cr_);
    }
    std::vector<std::string> shown;

private:
    cairo_t* cr_;
};

// A figure laid out: its size in points and what paints it.
struct Drawing {
    double width = kColumnWidth, height = 0;
    std::string title;
    std::function<void(Pen&)> paint;
};

// A context on a small image surface, for measuring text while laying out.
class Measure {
public:
    Measure()
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)), cr_(cairo_create(surface_)), pen_(cr_) {}
    ~Measure() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;
    Pen& pen() { return pen_; }

private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
    Pen pen_;
};

std::string letter(int c) { return std::string(1, static_cast<char>('A' + c)); }

// The key below a drawing: one line per cluster, "A  groups (n OTUs)".
constexpr double kKeyLine = 10;
double keyHeight(const AnalysisRecord& a) { return kKeyLine * static_cast<double>(a.clusterLabels.size()) + 4; }
void paintKey(Pen& p, const AnalysisRecord& a, double x, double y, double w) {
    for (std::size_t c = 0; c < a.clusterLabels.size(); ++c) {
        const double base = y + kKeyLine * static_cast<double>(c + 1);
        p.colour(kBlack);
        p.font(kText, true);
        p.text(x, base, letter(static_cast<int>(c)));
        p.font(kText);
        const std::string size =
            c < a.clusterSizes.size()
                ? " (" + std::to_string(a.clusterSizes[c]) + (a.clusterSizes[c] == 1 ? " OTU)" : " OTUs)")
                : "";
        const double sizeWidth = p.width(size);
        const std::string label = p.fitted(a.clusterLabels[c], w - 12 - sizeWidth);
        p.text(x + 12, base, label + size);
    }
}

void paintTitle(Pen& p, const std::string& title, double x, double y) {
    p.colour(kBlack);
    p.font(kTitle, true);
    p.text(x, y, title);
    p.font(kText);
}

// ---- trees -------------------------------------------------------------------------
const char* const kTopology[3] = {"((A,B),(C,D))", "((A,C),(B,D))", "((A,D),(B,C))"};

std::string topologyOf(const ClusterTree& t) {
    return "((" + letter(t.tip[0]) + "," + letter(t.tip[1]) + "),(" + letter(t.tip[2]) + "," + letter(t.tip[3]) +
           "))";
}

// A four-cluster tree in tree units: the interior edge on the x axis, the
// external edges at 35 degrees from it; negative lengths drawn as 0.
struct TreeShape {
    double left = 0, right = 0;  // the interior nodes' x
    std::array<double, 4> x{}, y{};
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
};
TreeShape shapeOf(const ClusterTree& t) {
    static const double c = std::cos(35 * M_PI / 180), s = std::sin(35 * M_PI / 180);
    TreeShape g;
    const double b = std::max(t.interior, 0.0);
    g.left = -b / 2;
    g.right = b / 2;
    for (int i = 0; i < 4; ++i) {
        const double e = std::max(t.edge[i], 0.0);
        g.x[i] = (i < 2 ? g.left - e * c : g.right + e * c);
        g.y[i] = (i % 2 == 0 ? -e * s : e * s);
    }
    g.minX = std::min({g.left, g.x[0], g.x[1]});
    g.maxX = std::max({g.right, g.x[2], g.x[3]});
    g.minY = std::min({0.0, g.y[0], g.y[2]});
    g.maxY = std::max({0.0, g.y[1], g.y[3]});
    return g;
}
bool anyNegative(const ClusterTree& t) {
    return t.interior < 0 || std::any_of(t.edge.begin(), t.edge.end(), [](double e) { return e < 0; });
}

// The scale that fits a shape in a box of w by h.
double fitScale(const TreeShape& g, double w, double h) {
    const double sx = g.maxX - g.minX > 1e-300 ? w / (g.maxX - g.minX) : 1e300;
    const double sy = g.maxY - g.minY > 1e-300 ? h / (g.maxY - g.minY) : 1e300;
    const double s = std::min(sx, sy);
    return s >= 1e299 ? 1 : s;
}

// A tree painted centred in the box at the given scale; with edgeValues the
// external edges' lengths beside the tips.  The interior edge's midpoint.
std::array<double, 2> paintTree(Pen& p, const ClusterTree& t, double bx, double by, double bw, double bh, double scale,
               bool edgeValues) {
    const TreeShape g = shapeOf(t);
    const double ox = bx + bw / 2 - (g.minX + g.maxX) / 2 * scale;
    const double oy = by + bh / 2 - (g.minY + g.maxY) / 2 * scale;
    auto X = [&](double v) { return ox + v * scale; };
    auto Y = [&](double v) { return oy + v * scale; };
    for (int i = 0; i < 4; ++i)
        p.line(X(i < 2 ? g.left : g.right), Y(0), X(g.x[i]), Y(g.y[i]), kBlue, 1.2);
    if (t.interior > 0)
        p.line(X(g.left), Y(0), X(g.right), Y(0), kVermillion, 2.2);
    else
        p.dot(X(0), Y(0), 1.6, kVermillion);
    for (int i = 0; i < 4; ++i) {
        const bool left = i < 2;
        const double tx = X(g.x[i]) + (left ? -3 : 3);
        const double ty = Y(g.y[i]) + (i % 2 == 0 ? -1 : kText * 0.8);
        p.colour(kBlack);
        p.font(kText, true);
        const std::string name = letter(t.tip[i]);
        p.text(tx, ty, name, left ? Align::Right : Align::Left);
        if (edgeValues) {
            p.font(kSmall);
            const double nameWidth = p.width(name) + 3;
            p.colour(kBlue);
            p.text(left ? tx - nameWidth - 0.5 : tx + nameWidth + 0.5, ty, number(t.edge[i]),
                   left ? Align::Right : Align::Left);
        }
        p.font(kText);
    }
    return {X(0), Y(0)};
}

// A scale bar of a round length under the tree's scale.
void paintScaleBar(Pen& p, double x, double y, double scale, double maxWidth) {
    const double len = niceStep(maxWidth / scale, 2);
    p.line(x, y, x + len * scale, y, kBlack, 0.8);
    p.line(x, y - 2, x, y + 2, kBlack, 0.8);
    p.line(x + len * scale, y - 2, x + len * scale, y + 2, kBlack, 0.8);
    p.colour(kBlack);
    p.font(kSmall);
    p.text(x + len * scale + 4, y + 2.5, number(len, 3));
    p.font(kText);
}

// Below a drawing of trees: the scale bar at y, the note on negative
// lengths when one was drawn as 0, and the key of the clusters at keyTop.
void paintTreeFooter(Pen& p, const AnalysisRecord& a, double width, double y, double scale, bool negative,
                     double keyTop) {
    paintScaleBar(p, kMargin + 4, y, scale, width / 5);
    if (negative) {
        y += kKeyLine;
        p.colour(kBlack);
        p.font(kSmall);
        p.text(kMargin, y + 2, "Negative lengths are drawn as 0.");
        p.font(kText);
    }
    paintKey(p, a, kMargin, keyTop, width - 2 * kMargin);
}

const ClusterTree* treeNumbered(const AnalysisRecord& a, int n) {
    for (const ClusterTree& t : a.trees)
        if (t.tree == n && t.tips == 4) return &t;
    return nullptr;
}

// "S1 − S2 = -0.0213,  CP = 0.99,  p = 2.9e-05" for each difference, then
// "Three S-values: chi-square 12.3 on 2 df, p = 0.0021" (or not tested).
std::vector<std::string> comparisonLines(const FourClusterResult& r) {
    static const int kTrees[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    std::vector<std::string> lines;
    for (int x = 0; x < 3; ++x)
        lines.push_back("S" + std::to_string(kTrees[x][0]) + " " + kMinus + " S" + std::to_string(kTrees[x][1]) +
                        " = " + number(r.difference[x]) + ",  CP = " + number(r.cp[x], 3) +
                        ",  p = " + number(r.test[x].p));
    lines.push_back(r.threeSValueP == -2 ? std::string("Three S-values: not tested")
                                         : "Three S-values: chi-square " + number(r.threeSChiSquare) +
                                               " on 2 df, p = " + number(r.threeSValueP));
    return lines;
}

Drawing fourClusterTrees(const AnalysisRecord& a, const FourClusterResult& r) {
    std::array<const ClusterTree*, 3> trees{};
    for (int i = 0; i < 3; ++i) trees[i] = treeNumbered(a, i + 1);
    Drawing d;
    d.title = "Four-cluster analysis: the three trees";
    const double panelW = (d.width - 2 * kMargin) / 3;
    const double top = kMargin + kTitle + 4;
    // With a bootstrap each panel ends with the share of the replicates in
    // which its tree has the smallest S-value.
    const auto* boot = a.bootstrap ? std::get_if<FourClusterBootstrap>(&*a.bootstrap) : nullptr;
    const bool shares = boot && boot->run.defined > 0;
    const double base = 96;
    const double panelH = base + (shares ? kKeyLine : 0);
    const double treeTop = top + 2 * kText + 6, treeH = base - 2 * kText - 6 - 2 * kText - 6;
    const double labelRoom = 12;
    double scale = 1e300;
    bool negative = false;
    for (const ClusterTree* t : trees) {
        scale = std::min(scale, fitScale(shapeOf(*t), panelW - 2 * labelRoom - 4, treeH - 2 * kText));
        negative = negative || anyNegative(*t);
    }
    // Under the panels each comparison's S difference with its CP and
    // p-value, and the test of the three S-values.
    const std::vector<std::string> tests = comparisonLines(r);
    const double testsH = kKeyLine * static_cast<double>(tests.size()) + 4;
    const double notes = 12 + (negative ? kKeyLine : 0);
    d.height = top + panelH + testsH + notes + keyHeight(a) + kMargin;
    d.paint = [=, &a](Pen& p) {
        paintTitle(p, d.title, kMargin, kMargin + kTitle);
        p.colour(kBlack);
        p.font(kSmall);
        for (std::size_t k = 0; k < tests.size(); ++k)
            p.text(kMargin, top + panelH + 2 + kKeyLine * static_cast<double>(k + 1),
                   p.fitted(tests[k], d.width - 2 * kMargin));
        p.font(kText);
        for (int i = 0; i < 3; ++i) {
            const ClusterTree& t = *trees[i];
            const double x = kMargin + panelW * i;
            const bool best = r.bestTree == i + 1;
            if (best) p.frame(x + 1, top, panelW - 2, panelH, kBlue, 1.0);
            p.colour(kBlack);
            p.font(kText, true);
            p.text(x + panelW / 2, top + kText + 2, "Tree " + std::to_string(i + 1) + (best ? " (best)" : ""),
                   Align::Centre);
            p.font(kText);
            p.text(x + panelW / 2, top + 2 * kText + 4, kTopology[i], Align::Centre);
            paintTree(p, t, x + labelRoom, treeTop + kText, panelW - 2 * labelRoom, treeH - 2 * kText, scale, false);
            p.colour(kBlack);
            p.text(x + panelW / 2, top + base - kText - 2, "S = " + number(t.sValue), Align::Centre);
            p.font(kSmall);
            p.text(x + panelW / 2, top + base - 2, "b = " + number(t.interior), Align::Centre);
            if (shares)
                p.text(x + panelW / 2, top + base - 2 + kKeyLine,
                       "bootstrap " + number(100 * boot->treeShare[i], 3) + "%", Align::Centre);
            p.font(kText);
        }
        paintTreeFooter(p, a, d.width, top + panelH + testsH + 8, scale, negative, top + panelH + testsH + notes - 2);
    };
    return d;
}

// ---- the bootstrap -------------------------------------------------------------------
std::string percent(double share) { return number(100 * share, 3) + "%"; }

// What the replicates were: "1000 replicates, seed 1; 2 excluded (...)".
std::string replicatesLine(const BootstrapRun& r) {
    std::string line = std::to_string(r.replicates) + (r.replicates == 1 ? " replicate" : " replicates") +
                       ", seed " + std::to_string(r.seed);
    if (r.excluded > 0) line += "; " + std::to_string(r.excluded) + " excluded (a distance not defined)";
    return line;
}

std::string bootstrapSe(const BootstrapValue& v) { return v.se ? number(*v.se) : std::string("n/a"); }
std::string bootstrapCp(const BootstrapValue& v) { return v.cp ? number(*v.cp, 3) : std::string("n/a"); }

// The lines under the best tree: the share of the replicates in which the
// tree has the smallest S-value, and b's bootstrap SE and CP when the run's
// interior-branch test of that tree drew replicates (interior).
std::vector<std::string> bestTreeSupport(const AnalysisRecord& a, int best, const InteriorBranchBootstrap* interior) {
    const auto* b = a.bootstrap ? std::get_if<FourClusterBootstrap>(&*a.bootstrap) : nullptr;
    if ((!b && !interior) || best < 1 || best > 3) return {};
    std::vector<std::string> lines;
    if (b)
        lines.push_back(b->run.defined == 0
                            ? std::string("Bootstrap: no replicate had every distance defined")
                            : "Bootstrap support: smallest S in " + percent(b->treeShare[best - 1]) + " of the replicates");
    if (interior && interior->run.defined > 0)
        lines.push_back("Interior-branch test\u2019s bootstrap: SE = " + bootstrapSe(interior->length) +
                        ",  CP = " + bootstrapCp(interior->length));
    lines.push_back(replicatesLine(b ? b->run : interior->run));
    return lines;
}

// The lines under the interior-branch test's tree: b's bootstrap SE and CP.
std::vector<std::string> interiorBranchSupport(const AnalysisRecord& a) {
    if (!a.bootstrap) return {};
    const auto* b = std::get_if<InteriorBranchBootstrap>(&*a.bootstrap);
    if (!b) return {};
    if (b->run.defined == 0) return {"Bootstrap: no replicate had every distance defined", replicatesLine(b->run)};
    return {"Bootstrap: SE = " + bootstrapSe(b->length) + ",  CP = " + bootstrapCp(b->length),
            replicatesLine(b->run)};
}

// One tree with its interior branch: b, its standard error and CP, and
// under them the lines of its bootstrap when the run drew one.
Drawing singleTree(const AnalysisRecord& a, const ClusterTree& t, const std::string& title,
                   const std::vector<std::string>& support = {}) {
    Drawing d;
    d.title = title;
    const double top = kMargin + kTitle + 4;
    const double treeH = 92;
    Measure m;
    m.pen().font(kText, true);
    double labelRoom = m.pen().width("D") + 6;
    m.pen().font(kSmall);
    labelRoom += m.pen().width("-0.00000") + 2;
    const double treeW = d.width - 2 * kMargin - 2 * labelRoom;
    const double scale = fitScale(shapeOf(t), treeW, treeH - 2 * kText - 20);
    const bool negative = anyNegative(t);
    const double notes = 14 + (negative ? kKeyLine : 0);
    const double supportH = kKeyLine * static_cast<double>(support.size());
    d.height = top + treeH + supportH + notes + keyHeight(a) + kMargin;
    d.paint = [=, &a](Pen& p) {
        paintTitle(p, d.title, kMargin, kMargin + kTitle);
        p.colour(kBlack);
        p.text(kMargin, top + kText + 2, topologyOf(t) + "   S = " + number(t.sValue));
        const double by = top + kText + 8;
        const double bh = treeH - kText - 8 - 2 * kText;
        const std::array<double, 2> mid = paintTree(p, t, kMargin + labelRoom, by, treeW, bh, scale, true);
        // "b" over the interior edge; its value, SE and CP under the tree.
        p.colour(kVermillion);
        p.font(kText, true);
        p.text(mid[0], mid[1] - 4, "b", Align::Centre);
        const std::string se = t.interiorSe >= 0 ? number(t.interiorSe) : std::string("n/a");
        const std::string cp = t.hasCp ? "CP = " + number(t.interiorCp, 3)
                                       : std::string(t.interior > 0 ? "no CP (no SE)" : "no CP (b not positive)");
        // Smaller, and cut as a last resort, where it would not fit the width.
        const std::string line = "b = " + number(t.interior) + " " + kPlusMinus + " " + se + " (SE),  " + cp;
        const double room = d.width - 2 * kMargin;
        if (p.width(line) > room) p.font(kSmall, true);
        p.text(d.width / 2, top + treeH - 2, p.fitted(line, room), Align::Centre);
        p.colour(kBlack);
        p.font(kSmall);
        for (std::size_t k = 0; k < support.size(); ++k)
            p.text(d.width / 2, top + treeH - 2 + kKeyLine * static_cast<double>(k + 1), p.fitted(support[k], room),
                   Align::Centre);
        p.font(kText);
        paintTreeFooter(p, a, d.width, top + treeH + supportH + 6, scale, negative, top + treeH + supportH + notes - 2);
    };
    return d;
}

// ---- the heat map -------------------------------------------------------------------
Drawing heatMap(const AnalysisRecord& a, const BetweenClusterResult& r) {
    int n = 0;
    for (const BetweenClusterEntry& e : r.table) n = std::max(n, e.row);
    const int cols = std::max(n - 1, 1);
    Drawing d;
    d.title = "Between-cluster distances " + std::string(kPlusMinus) + " SE";
    Measure m;
    m.pen().font(kSmall);
    double cellW = 0;
    for (const BetweenClusterEntry& e : r.table)
        cellW = std::max({cellW, m.pen().width(number(e.distance)),
                          m.pen().width(std::string(kPlusMinus) + (e.hasSe ? number(e.se) : "n/a"))});
    cellW += 6;
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < r.table.size(); ++i) {
        lo = i == 0 ? r.table[i].distance : std::min(lo, r.table[i].distance);
        hi = i == 0 ? r.table[i].distance : std::max(hi, r.table[i].distance);
    }
    // The legend: a gap, the bar and its two labels in full.
    const double legendBar = 8;
    const double legendW =
        10 + legendBar + 2 + std::max(m.pen().width(number(hi)), m.pen().width(number(lo))) + 2;
    const double header = 14;
    const double room = kColumnWidth - 2 * kMargin - header - legendW;
    cellW = std::max(cellW, std::min(room / cols, 48.0));
    d.width = std::max(kColumnWidth, 2 * kMargin + header + legendW + cellW * cols);
    const double cellH = std::max(2 * kSmall + 8, std::min(cellW * 0.6, 26.0));
    const double top = kMargin + kTitle + 6;
    const double gridH = header + cellH * cols;
    d.height = top + gridH + 8 + keyHeight(a) + kMargin;
    d.paint = [=, &a](Pen& p) {
        paintTitle(p, d.title, kMargin, kMargin + kTitle);
        const double gx = kMargin + header, gy = top + header;
        p.colour(kBlack);
        p.font(kText, true);
        for (int c = 0; c < cols; ++c) p.text(gx + cellW * (c + 0.5), top + header - 4, letter(c), Align::Centre);
        for (int row = 0; row < cols; ++row)
            p.text(kMargin + header / 2, gy + cellH * (row + 0.5) + kText * 0.35, letter(row + 1), Align::Centre);
        p.font(kSmall);
        for (const BetweenClusterEntry& e : r.table) {
            const double x = gx + cellW * (e.column - 1), y = gy + cellH * (e.row - 2);
            const Rgb fill = sequential(hi > lo ? (e.distance - lo) / (hi - lo) : 0.5);
            p.box(x, y, cellW, cellH, fill);
            p.frame(x, y, cellW, cellH, kWhite, 0.75);
            p.colour(textOn(fill));
            p.text(x + cellW / 2, y + cellH / 2 - 1, number(e.distance), Align::Centre);
            p.text(x + cellW / 2, y + cellH / 2 + kSmall,
                   std::string(kPlusMinus) + (e.hasSe ? number(e.se) : std::string("n/a")), Align::Centre);
        }
        // The legend: the map from the smallest to the largest distance.
        const double lx = gx + cellW * cols + 10, lh = std::max(cellH * cols, 40.0), lw = legendBar;
        const int steps = 64;
        for (int i = 0; i < steps; ++i)
            p.box(lx, gy + lh * (steps - 1 - i) / steps, lw, lh / steps + 0.3,
                  sequential(static_cast<double>(i) / (steps - 1)));
        p.frame(lx, gy, lw, lh, kGrey, 0.5);
        p.colour(kBlack);
        p.text(lx + lw + 2, gy + kSmall * 0.7, number(hi));
        p.text(lx + lw + 2, gy + lh, number(lo));
        p.font(kText);
        paintKey(p, a, kMargin, gy + gridH - header + 4, d.width - 2 * kMargin);
    };
    return d;
}

// ---- the relative rate test --------------------------------------------------------------
// La and Lb as bars, and La - Lb with its 95% interval (1.96 standard
// errors): the test's own error bar.
Drawing relativeRate(const AnalysisRecord& a, const RelativeRateResult& r) {
    Drawing d;
    d.title = "Relative rate test: A and B against C";
    const bool hasSe = r.se >= 0;
    const double half = hasSe ? 1.96 * r.se : 0;
    // The bootstrap's interval (1.96 bootstrap standard errors), dashed
    // under the test's own, when the run drew replicates.
    const RelativeRateBootstrap* boot = a.bootstrap ? std::get_if<RelativeRateBootstrap>(&*a.bootstrap) : nullptr;
    const bool hasBootSe = boot && boot->difference.se && std::isfinite(*boot->difference.se);
    const double bootHalf = hasBootSe ? 1.96 * *boot->difference.se : 0;
    std::vector<std::string> bootLines;
    if (boot) {
        bootLines.push_back(boot->run.defined == 0
                                ? std::string("Bootstrap: no replicate had every distance defined.")
                                : "Bootstrap: SE = " + bootstrapSe(boot->difference) + " (analytical " +
                                      (hasSe ? number(r.se) : std::string("n/a")) +
                                      "),  CP = " + bootstrapCp(boot->difference) + ".");
        bootLines.push_back(replicatesLine(boot->run) + ".");
        if (hasBootSe) bootLines.push_back("Dashed: La " + std::string(kMinus) + " Lb " + kPlusMinus + " 1.96 bootstrap SE.");
    }
    double lo = std::min({0.0, r.la, r.lb, r.difference - half, r.difference - bootHalf});
    double hi = std::max({0.0, r.la, r.lb, r.difference + half, r.difference + bootHalf});
    if (!(hi > lo)) hi = lo + 1;
    const double step = niceStep(hi - lo, 4);
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    Measure m;
    const std::string labels[3] = {"La (A)", "Lb (B)", std::string("La ") + kMinus + " Lb"};
    double labelW = 0;
    for (const std::string& l : labels) labelW = std::max(labelW, m.pen().width(l));
    m.pen().font(kSmall);
    const double valueW = m.pen().width("-0.00000 " + std::string(kPlusMinus) + " 0.00000");
    const double top = kMargin + kTitle + 6, rowH = 16;
    const double ax = kMargin + labelW + 6, aw = d.width - ax - kMargin - valueW * 0.15;
    const double axisY = top + 3 * rowH + 4;
    const double notes = (r.hasTest ? 3 : 2) * kKeyLine + 6;
    const double bootH = kKeyLine * static_cast<double>(bootLines.size());
    d.height = axisY + 14 + notes + bootH + keyHeight(a) + kMargin;
    d.paint = [=, &a](Pen& p) {
        paintTitle(p, d.title, kMargin, kMargin + kTitle);
        auto X = [&](double v) { return ax + (v - lo) / (hi - lo) * aw; };
        for (double v = lo; v <= hi + step / 2; v += step) {
            const double x = X(v);
            p.line(x, top - 2, x, axisY, kGrey, 0.3);
            p.colour(kBlack);
            p.font(kSmall);
            p.text(x, axisY + kSmall + 2, number(std::abs(v) < step * 1e-9 ? 0 : v, 3), Align::Centre);
            p.font(kText);
        }
        p.line(ax, axisY, ax + aw, axisY, kBlack, 0.6);
        p.line(X(0), top - 2, X(0), axisY, kBlack, 0.6);
        const double values[2] = {r.la, r.lb};
        const Rgb fills[2] = {kBlue, kOrange};
        for (int i = 0; i < 3; ++i) {
            const double y = top + rowH * i;
            p.colour(kBlack);
            p.text(kMargin, y + rowH / 2 + kText * 0.35, labels[i]);
            p.font(kSmall);
            if (i < 2) {
                const double x0 = X(std::min(0.0, values[i])), x1 = X(std::max(0.0, values[i]));
                p.box(x0, y + 3, std::max(x1 - x0, 0.4), rowH - 6, fills[i]);
                p.colour(kBlack);
                const bool inside = x1 - x0 > p.width(number(values[i])) + 4;
                p.colour(inside ? kWhite : kBlack);
                p.text(inside ? (values[i] >= 0 ? x1 - 2 : x0 + 2) : (values[i] >= 0 ? x1 + 2 : x0 - 2),
                       y + rowH / 2 + kSmall * 0.35, number(values[i]),
                       inside == (values[i] >= 0) ? Align::Right : Align::Left);
            } else {
                const double cy = y + rowH / 2;
                if (hasSe) {
                    const double x0 = X(r.difference - half), x1 = X(r.difference + half);
                    p.line(x0, cy, x1, cy, kVermillion, 1.2);
                    p.line(x0, cy - 3, x0, cy + 3, kVermillion, 1.2);
                    p.line(x1, cy - 3, x1, cy + 3, kVermillion, 1.2);
                }
                if (hasBootSe) {
                    const double x0 = X(r.difference - bootHalf), x1 = X(r.difference + bootHalf);
                    p.line(x0, cy + 4, x1, cy + 4, kBlack, 0.8, true);
                    p.line(x0, cy + 2, x0, cy + 6, kBlack, 0.8);
                    p.line(x1, cy + 2, x1, cy + 6, kBlack, 0.8);
                }
                p.dot(X(r.difference), cy, 2.2, kVermillion);
                p.colour(kBlack);
                const std::string v =
                    number(r.difference) + (hasSe ? " " + std::string(kPlusMinus) + " " + number(r.se) : "");
                const bool right = X(r.difference) < ax + aw / 2;
                p.text(right ? X(r.difference + half) + 4 : X(r.difference - half) - 4, cy - 3, v,
                       right ? Align::Left : Align::Right);
            }
            p.font(kText);
        }
        double y = axisY + 14 + kKeyLine;
        p.colour(kBlack);
        p.font(kSmall);
        std::string verdict;
        if (!hasSe)
            verdict = "No standard error: the variance of La " + std::string(kMinus) + " Lb is not positive.";
        else if (!r.tested)
            verdict = "La = Lb: no Z test.";
        else
            verdict = "Z = " + number(r.z, 4) + ", CP = " + number(r.cp, 3) + ": rate constancy " +
                      (r.rejected ? "rejected" : "not rejected") + " at the 5% level.";
        p.text(kMargin, y - 2, p.fitted(verdict, d.width - 2 * kMargin));
        p.text(kMargin, y + kKeyLine - 2,
               hasSe ? std::string("Error bar: La ") + kMinus + " Lb " + kPlusMinus + " 1.96 SE (95%)." : "");
        if (r.hasTest) {
            y += kKeyLine;
            p.text(kMargin, y + kKeyLine - 2,
                   p.fitted(std::string("La ") + kMinus + " Lb: p = " + number(r.test.p) + ", 95% interval " +
                                number(r.test.low) + " to " + number(r.test.high),
                            d.width - 2 * kMargin));
        }
        for (std::size_t k = 0; k < bootLines.size(); ++k)
            p.text(kMargin, y + kKeyLine * static_cast<double>(k + 2) - 2, p.fitted(bootLines[k], d.width - 2 * kMargin));
        p.font(kText);
        paintKey(p, a, kMargin, y + kKeyLine + bootH, d.width - 2 * kMargin);
    };
    return d;
}

// ---- the concordance of the loci ------------------------------------------------------------
// Each locus's interior branch of the table's tree as a dot with its 95%
// interval (1.96 standard errors), the loci in the order of the partition
// file, each coloured by the tree it prefers; below, how many loci prefer
// each tree (and with a CP of at least 0.95).  Beyond 40 loci the rows
// share 440 points, without their names past 55 loci, so that the figure
// stays a page high (and an image within cairo's 32767 pixels).
const Rgb kTreeColour[4] = {kBlack, kBlue, kOrange, kGreen};  // no tree, trees 1 to 3

Drawing concordance(const ConcordanceTable& t, const AnalysisRecord* analysis) {
    Drawing d;
    const int tree = std::clamp(t.tree, 1, 3);
    d.title = "Interior branch of tree " + std::to_string(tree) + " by locus";
    const std::size_t n = t.loci.size();
    const double rowH = n <= 40 ? 11 : 440.0 / static_cast<double>(n);
    const bool named = rowH >= kSmall + 1;
    auto shown = [](const LocusConcordance& l) { return l.error.empty() && l.interiorBranch.has_value(); };
    auto half = [](const LocusConcordance& l) {
        return l.interiorBranchSe && *l.interiorBranchSe >= 0 && std::isfinite(*l.interiorBranchSe)
                   ? 1.96 * *l.interiorBranchSe
                   : 0.0;
    };
    double lo = 0, hi = 0;
    for (const LocusConcordance& l : t.loci)
        if (shown(l) && std::isfinite(*l.interiorBranch)) {
            lo = std::min(lo, *l.interiorBranch - half(l));
            hi = std::max(hi, *l.interiorBranch + half(l));
        }
    if (!(hi > lo)) hi = lo + 0.01;
    const double step = niceStep(hi - lo, 3);
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    Measure m;
    m.pen().font(kSmall);
    double labelW = 0;
    if (named)
        for (const LocusConcordance& l : t.loci) labelW = std::max(labelW, m.pen().width(l.locus));
    labelW = std::min(labelW, 0.3 * d.width);
    // The values' column as wide as the widest (a third of the figure at most).
    auto valueText = [shown](const LocusConcordance& l) {
        if (!l.error.empty()) return std::string("failed");
        if (!shown(l)) return std::string("no b");
        return number(*l.interiorBranch) +
               (l.interiorBranchSe ? " " + std::string(kPlusMinus) + " " + number(*l.interiorBranchSe) : std::string());
    };
    double valueW = 0;
    if (named)
        for (const LocusConcordance& l : t.loci) valueW = std::max(valueW, m.pen().width(valueText(l)));
    valueW = std::min(valueW, d.width / 3);
    const double top = kMargin + kTitle + 4 + kKeyLine + 2;
    // Room for half a tick label at either end of the axis.
    const double tickRoom = m.pen().width("-0.000") / 2;
    const double ax = kMargin + std::max(labelW + 4, tickRoom), aw = d.width - ax - kMargin - std::max(valueW + 4, tickRoom);
    const double rowsH = rowH * static_cast<double>(std::max<std::size_t>(n, 1));
    const double axisY = top + rowsH + 2;
    std::vector<std::string> legend;
    std::vector<int> legendColour;
    for (int k = 0; k < 3; ++k) {
        legend.push_back("Tree " + std::to_string(k + 1) + " " + kTopology[k] + ": " + std::to_string(t.prefer[k]) +
                         (t.prefer[k] == 1 ? " locus" : " loci") + ", " + std::to_string(t.preferCp95[k]) +
                         " with CP ≥ 0.95");
        legendColour.push_back(k + 1);
    }
    if (t.noTree > 0) {
        legend.push_back("No tree (ties): " + std::to_string(t.noTree) + (t.noTree == 1 ? " locus" : " loci"));
        legendColour.push_back(0);
    }
    if (t.failed > 0) {
        legend.push_back("Failed: " + std::to_string(t.failed) + (t.failed == 1 ? " locus" : " loci") +
                         " (no numbers)");
        legendColour.push_back(-1);
    }
    const double legendTop = axisY + kSmall + 6;
    const double legendH = kKeyLine * static_cast<double>(legend.size() + (named ? 0 : 1));
    d.height = legendTop + legendH + 4 + (analysis ? keyHeight(*analysis) : 0) + kMargin;
    d.paint = [=](Pen& p) {
        paintTitle(p, d.title, kMargin, kMargin + kTitle);
        p.colour(kBlack);
        p.font(kSmall);
        p.text(kMargin, kMargin + kTitle + 4 + kKeyLine - 2,
               p.fitted(std::string(kTopology[tree - 1]) + ": b " + kPlusMinus + " 1.96 SE (95%); colour: best tree",
                        d.width - 2 * kMargin));
        auto X = [&](double v) { return ax + (v - lo) / (hi - lo) * aw; };
        for (double v = lo; v <= hi + step / 2; v += step) {
            const double x = X(v);
            p.line(x, top, x, axisY, kGrey, 0.3);
            p.colour(kBlack);
            p.text(x, axisY + kSmall + 2, number(std::abs(v) < step * 1e-9 ? 0 : v, 3), Align::Centre);
        }
        p.line(ax, axisY, ax + aw, axisY, kBlack, 0.6);
        p.line(X(0), top, X(0), axisY, kBlack, 0.6);
        for (std::size_t i = 0; i < n; ++i) {
            const LocusConcordance& l = t.loci[i];
            const double cy = top + rowH * (static_cast<double>(i) + 0.5);
            if (named) {
                p.colour(kBlack);
                p.text(kMargin, cy + kSmall * 0.35, p.fitted(l.locus, labelW));
            }
            if (shown(l)) {
                const Rgb c = kTreeColour[l.bestTree >= 1 && l.bestTree <= 3 ? l.bestTree : 0];
                const double b = *l.interiorBranch, h = half(l);
                if (h > 0) p.line(X(b - h), cy, X(b + h), cy, c, std::clamp(rowH * 0.5, 0.2, 1.2));
                p.dot(X(b), cy, std::clamp(rowH * 0.45, 0.3, 2.0), c);
            }
            if (named) {
                p.colour(kBlack);
                p.text(d.width - kMargin, cy + kSmall * 0.35, p.fitted(valueText(l), valueW), Align::Right);
            }
        }
        for (std::size_t k = 0; k < legend.size(); ++k) {
            const double base = legendTop + kKeyLine * static_cast<double>(k + 1) - 2;
            if (legendColour[k] >= 0) p.dot(kMargin + 3, base - kSmall * 0.35, 2.0, kTreeColour[legendColour[k]]);
            p.colour(kBlack);
            p.text(kMargin + 10, base, p.fitted(legend[k], d.width - 2 * kMargin - 10));
        }
        if (!named)
            p.text(kMargin, legendTop + kKeyLine * static_cast<double>(legend.size() + 1) - 2,
                   p.fitted(std::to_string(n) + " loci in file order, top to bottom (names in the report).",
                            d.width - 2 * kMargin));
        p.font(kText);
        if (analysis) paintKey(p, *analysis, kMargin, legendTop + legendH, d.width - 2 * kMargin);
    };
    return d;
}

// ---- surfaces ---------------------------------------------------------------------------
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    } catch (...) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

std::string xmlEscaped(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // XML 1.0 admits no other control characters.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
                    out += ' ';
                else
                    out += c;
        }
    }
    return out;
}

// cairo draws text as glyph outlines: the SVG gains a title and a
// description that hold every text of the figure, for readers, search and
// screen readers.
std::string withTextOf(const std::string& svg, const std::string& title, const std::vector<std::string>& shown) {
    const std::size_t open = svg.find("<svg");
    const std::size_t end = open == std::string::npos ? open : svg.find('>', open);
    if (end == std::string::npos) return svg;
    std::string desc;
    for (const std::string& s : shown) {
        if (s.empty()) continue;
        if (!desc.empty()) desc += "\n";
        desc += s;
    }
    return svg.substr(0, end + 1) + "\n<title>" + xmlEscaped(title) + "</title>\n<desc>" + xmlEscaped(desc) +
           "</desc>" + svg.substr(end + 1);
}

// cairo numbers the group of each surface it makes in the process
// ("surface248"): named the same in every SVG, a figure's file does not
// depend on what was drawn before it in the run.
std::string withFixedSurfaceId(std::string svg) {
    const std::string key = "<g id=\"surface";
    const std::size_t at = svg.find(key);
    if (at == std::string::npos || svg.find("#surface") != std::string::npos) return svg;
    const std::size_t from = at + key.size();
    std::size_t to = from;
    while (to < svg.size() && svg[to] >= '0' && svg[to] <= '9') ++to;
    if (to == from || to >= svg.size() || svg[to] != '"') return svg;
    return svg.replace(from, to - from, "1");
}

const char* cairoError(cairo_status_t s) { return cairo_status_to_string(s); }

RenderedFigure render(const Drawing& d, FigureFormat format) {
    RenderedFigure out;
    std::string bytes;
    cairo_surface_t* surface = nullptr;
    double scale = 1;
    switch (format) {
        case FigureFormat::Svg:
            surface = cairo_svg_surface_create_for_stream(appendBytes, &bytes, d.width, d.height);
            break;
        case FigureFormat::Pdf:
            surface = cairo_pdf_surface_create_for_stream(appendBytes, &bytes, d.width, d.height);
            if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
                cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, d.title.c_str());
                cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "trevanta");
            }
            break;
        case FigureFormat::Png: {
            scale = kPngDotsPerInch / 72;
            surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(d.width * scale)),
                                                 static_cast<int>(std::lround(d.height * scale)));
            break;
        }
    }
    if (const cairo_status_t s = cairo_surface_status(surface); s != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        out.error = std::string("the figure could not be drawn: ") + cairoError(s);
        return out;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    // A white ground: a figure reads the same on any page or screen.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    Pen pen(cr);
    d.paint(pen);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS) {
        if (format == FigureFormat::Png) {
            cairo_surface_flush(surface);
            status = cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
        } else {
            cairo_surface_finish(surface);
            status = cairo_surface_status(surface);
        }
    }
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        out.error = std::string("the figure could not be drawn: ") + cairoError(status);
        return out;
    }
    out.bytes = format == FigureFormat::Svg ? withTextOf(withFixedSurfaceId(std::move(bytes)), d.title, pen.shown)
                                            : std::move(bytes);
    return out;
}

std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const char* extensionOf(FigureFormat f) {
    switch (f) {
        case FigureFormat::Svg: return "svg";
        case FigureFormat::Pdf: return "pdf";
        case FigureFormat::Png: return "png";
    }
    return "";
}

std::optional<FigureFormat> figureFormatOfPath(const std::string& path) {
    const std::string ext = lowerCase(std::filesystem::path(path).extension().string());
    for (FigureFormat f : kFigureFormats)
        if (ext == std::string(".") + extensionOf(f)) return f;
    return std::nullopt;
}

std::vector<FigurePlan> figuresOf(const AnalysisRecord& a) {
    std::vector<FigurePlan> plans;
    if (const auto* r = std::get_if<FourClusterResult>(&a.result)) {
        if (treeNumbered(a, 1) && treeNumbered(a, 2) && treeNumbered(a, 3)) {
            plans.push_back({FigureKind::FourClusterTrees, "four-cluster-trees",
                             "The three four-cluster trees with their S-values (sums of branch lengths), each S difference's CP "
                             "and p-value, and the test of the three S-values."});
            if (r->bestTree != 0)
                plans.push_back({FigureKind::BestTree, "four-cluster-best",
                                 "The best tree, tree " + std::to_string(r->bestTree) +
                                     ", with its interior branch b, b's standard error and its CP."});
        }
    } else if (const auto* r = std::get_if<InteriorBranchResult>(&a.result)) {
        if (treeNumbered(a, r->tree))
            plans.push_back({FigureKind::InteriorBranchTree, "interior-branch",
                             "Tree " + std::to_string(r->tree) + " with its interior branch b, b's standard error and CP, and the one-sided p-value of b > 0."});
    } else if (std::holds_alternative<RelativeRateResult>(a.result)) {
        plans.push_back({FigureKind::RelativeRate, "relative-rate",
                         "The branch lengths La and Lb of clusters A and B against C, and La - Lb with its 95% interval and "
                         "p-value."});
    } else if (std::get<BetweenClusterResult>(a.result).table.size() > 0) {
        plans.push_back({FigureKind::BetweenHeatMap, "between",
                         "The average distances between the clusters with their standard errors."});
    }
    return plans;
}

namespace {
// The figure, the best tree drawn with b's bootstrap of the run's
// interior-branch test of that tree when there is one (interior).
RenderedFigure renderWith(const AnalysisRecord& a, FigureKind kind, FigureFormat format,
                          const InteriorBranchBootstrap* interior) {
    const std::vector<FigurePlan> plans = figuresOf(a);
    if (std::none_of(plans.begin(), plans.end(), [&](const FigurePlan& p) { return p.kind == kind; }))
        return {"", "the analysis gives no such figure"};
    switch (kind) {
        case FigureKind::FourClusterTrees: return render(fourClusterTrees(a, std::get<FourClusterResult>(a.result)), format);
        case FigureKind::BestTree: {
            const int best = std::get<FourClusterResult>(a.result).bestTree;
            return render(singleTree(a, *treeNumbered(a, best),
                                     "Four-cluster analysis: best tree " + std::string(kTopology[best - 1]),
                                     bestTreeSupport(a, best, interior)),
                          format);
        }
        case FigureKind::InteriorBranchTree: {
            const int tree = std::get<InteriorBranchResult>(a.result).tree;
            std::vector<std::string> lines = interiorBranchSupport(a);
            lines.insert(lines.begin(),
                         "b > 0: one-sided p = " + number(std::get<InteriorBranchResult>(a.result).pOneSided));
            return render(singleTree(a, *treeNumbered(a, tree),
                                     "Interior-branch test: tree " + std::string(kTopology[tree - 1]), lines),
                          format);
        }
        case FigureKind::BetweenHeatMap: return render(heatMap(a, std::get<BetweenClusterResult>(a.result)), format);
        case FigureKind::RelativeRate: return render(relativeRate(a, std::get<RelativeRateResult>(a.result)), format);
        case FigureKind::Concordance: break;  // a figure of the run (renderConcordanceFigure)
    }
    return {"", "the analysis gives no such figure"};
}

// The bootstrap of the run's interior-branch test of analysis i's best tree
// on the same clusters, method and locus, the first such test after it.
const InteriorBranchBootstrap* interiorBranchOfBest(const RunRecord& run, std::size_t i) {
    const AnalysisRecord& a = run.analyses[i];
    const auto* r = std::get_if<FourClusterResult>(&a.result);
    if (!r || r->bestTree == 0) return nullptr;
    auto sameMethod = [](const std::optional<MethodRecord>& x, const std::optional<MethodRecord>& y) {
        return x.has_value() == y.has_value() &&
               (!x || (x->code == y->code && x->hasAlpha == y->hasAlpha && (!x->hasAlpha || x->alpha == y->alpha)));
    };
    for (std::size_t j = i + 1; j < run.analyses.size(); ++j) {
        const AnalysisRecord& b = run.analyses[j];
        const auto* t = std::get_if<InteriorBranchResult>(&b.result);
        if (!t || t->tree != r->bestTree || !b.bootstrap || b.locus != a.locus || b.clusterLabels != a.clusterLabels ||
            !sameMethod(b.method, a.method))
            continue;
        if (const auto* boot = std::get_if<InteriorBranchBootstrap>(&*b.bootstrap)) return boot;
    }
    return nullptr;
}
}  // namespace

RenderedFigure renderFigure(const AnalysisRecord& a, FigureKind kind, FigureFormat format) {
    return renderWith(a, kind, format, nullptr);
}

RenderedFigure renderFigure(const RunRecord& run, std::size_t analysis, FigureKind kind, FigureFormat format) {
    if (analysis >= run.analyses.size()) return {"", "the run has no such analysis"};
    return renderWith(run.analyses[analysis], kind, format,
                      kind == FigureKind::BestTree ? interiorBranchOfBest(run, analysis) : nullptr);
}

std::string figureFileName(int position, const FigurePlan& plan, FigureFormat format) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", position);
    return std::string(buf) + "-" + plan.name + "." + extensionOf(format);
}

bool checkFiguresFolder(const std::string& dir, std::string& error) {
    const std::string named = "--figures " + dir;
    switch (files::kindOf(dir)) {
        case files::Kind::Directory:
            if (::access(dir.c_str(), W_OK | X_OK) != 0) {
                error = named + ": the folder cannot be written to (" + std::strerror(errno) + ")";
                return false;
            }
            return true;
        case files::Kind::Regular: error = named + " is a file; name a folder"; return false;
        case files::Kind::FifoOrSocket: error = named + " is a FIFO or a socket; name a folder"; return false;
        case files::Kind::CharDevice:
        case files::Kind::Other: error = named + " is not a folder; name a folder"; return false;
        case files::Kind::Missing: break;
    }
    // A folder still to be made: its nearest existing ancestor must be a
    // folder that may be written to.
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(dir)).lexically_normal();
    while (p.has_parent_path() && p != p.parent_path()) {
        p = p.parent_path();
        const files::Kind k = files::kindOf(p.string());
        if (k == files::Kind::Missing) continue;
        if (k != files::Kind::Directory) {
            error = named + " cannot be created: " + p.string() + " is not a folder";
            return false;
        }
        if (::access(p.c_str(), W_OK | X_OK) != 0) {
            error = named + " cannot be created in " + p.string() + " (" + std::strerror(errno) + ")";
            return false;
        }
        return true;
    }
    return true;
}

FigurePlan concordancePlan(const ConcordanceTable& t) {
    return {FigureKind::Concordance, "concordance",
            "The interior branch of tree " + std::to_string(t.tree) +
                " in each locus with its 95% interval, coloured by the tree the locus prefers."};
}

// The whole data's four-cluster analysis the table belongs to; none when
// the run has fewer of them than tables.
namespace {
std::optional<std::size_t> concordanceAnalysis(const RunRecord& run, std::size_t table) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < run.analyses.size(); ++i)
        if (run.analyses[i].locus.empty() && std::holds_alternative<FourClusterResult>(run.analyses[i].result) &&
            seen++ == table)
            return i;
    return std::nullopt;
}
}  // namespace

int concordancePosition(const RunRecord& run, std::size_t table) {
    const std::optional<std::size_t> i = concordanceAnalysis(run, table);
    return static_cast<int>(i ? *i + 1 : run.analyses.size() + 1 + table);
}

RenderedFigure renderConcordanceFigure(const RunRecord& run, std::size_t table, FigureFormat format) {
    if (table >= run.concordance.size()) return {"", "the run has no such concordance table"};
    const std::optional<std::size_t> i = concordanceAnalysis(run, table);
    return render(concordance(run.concordance[table], i ? &run.analyses[*i] : nullptr), format);
}

namespace {
bool writeRendered(const RenderedFigure& fig, const std::string& path, std::string& error) {
    if (!fig.ok()) {
        error = path + ": " + fig.error;
        return false;
    }
    files::StagedOutput out;
    switch (out.open(path)) {
        case files::StagedOutput::Opened::Ok: break;
        case files::StagedOutput::Opened::Locked:
            error = path + ": another run is writing this file (it holds the lock " + out.lockPath() + ")";
            return false;
        case files::StagedOutput::Opened::SpecialFile: error = path + " is a FIFO or a socket"; return false;
        case files::StagedOutput::Opened::CannotCreate:
            error = path + " could not be created: " + std::strerror(out.error());
            return false;
    }
    if (!out.write(fig.bytes) || !out.commit()) {
        error = path + " could not be written completely: " + std::strerror(out.error());
        return false;
    }
    return true;
}
}  // namespace

bool writeFigure(const AnalysisRecord& a, FigureKind kind, FigureFormat format, const std::string& path,
                 std::string& error) {
    return writeRendered(renderFigure(a, kind, format), path, error);
}

bool writeConcordanceFigure(const RunRecord& run, std::size_t table, FigureFormat format, const std::string& path,
                            std::string& error) {
    return writeRendered(renderConcordanceFigure(run, table, format), path, error);
}

bool writeFigures(const RunRecord& run, const std::string& dir, const std::vector<std::string>& inputs,
                  std::string& error) {
    if (!checkFiguresFolder(dir, error)) return false;
    std::error_code ec;
    if (files::kindOf(dir) == files::Kind::Missing) {
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            error = "--figures " + dir + " could not be created: " + ec.message();
            return false;
        }
    }
    // Each figure in each format under its name, never over an input.
    auto each = [&](int position, const FigurePlan& plan, const auto& write) {
        for (FigureFormat f : kFigureFormats) {
            const std::string name = (std::filesystem::path(dir) / figureFileName(position, plan, f)).string();
            for (const std::string& in : inputs)
                if (files::sameFile(name, in)) {
                    error = "--figures: " + name + " is an input of the run; it is not replaced";
                    return false;
                }
            if (!write(f, name)) {
                error = "--figures: " + error;
                return false;
            }
        }
        return true;
    };
    for (std::size_t i = 0; i < run.analyses.size(); ++i) {
        const AnalysisRecord& a = run.analyses[i];
        for (const FigurePlan& plan : figuresOf(a))
            if (!each(static_cast<int>(i + 1), plan, [&](FigureFormat f, const std::string& name) {
                    return writeRendered(renderFigure(run, i, plan.kind, f), name, error);
                }))
                return false;
    }
    for (std::size_t t = 0; t < run.concordance.size(); ++t)
        if (!each(concordancePosition(run, t), concordancePlan(run.concordance[t]),
                  [&](FigureFormat f, const std::string& name) { return writeConcordanceFigure(run, t, f, name, error); }))
            return false;
    return true;
}

}  // namespace trev::output
