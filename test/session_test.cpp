// The reference sessions: keystrokes piped in, the output log compared byte
// for byte, and the files written by the S command compared to their
// printed precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "e2e_util.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> words(const std::string& text) {
    std::istringstream s(text);
    std::vector<std::string> w;
    for (std::string t; s >> t;) w.push_back(t);
    return w;
}

// Equal to the printed precision: a unit in the last printed decimal, or,
// where twelve decimals go beyond a double's precision, a few units in its
// last bit (another order of summation may change either).
void expectSameToPrintedPrecision(const std::string& got, const std::string& want, const std::string& what) {
    auto g = words(got), w = words(want);
    ASSERT_EQ(g.size(), w.size()) << what;
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (g[i] == w[i]) continue;
        char* end1 = nullptr;
        char* end2 = nullptr;
        double a = std::strtod(g[i].c_str(), &end1), b = std::strtod(w[i].c_str(), &end2);
        ASSERT_TRUE(*end1 == 0 && *end2 == 0) << what << ": word " << i << " " << g[i] << " vs " << w[i];
        auto dot = w[i].find('.');
        int decimals = dot == std::string::npos ? 0 : static_cast<int>(w[i].size() - dot - 1);
        EXPECT_LE(std::fabs(a - b), std::max(1.5 * std::pow(10.0, -decimals), 1e-14 * std::fabs(b)))
            << what << ": " << g[i] << " vs " << w[i];
    }
}

class ReferenceSession : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceSession, LogAndSavedFilesMatch) {
    const std::string name = GetParam();
    const std::string dir = e2e::sourcePath("test/sessions");
    for (const char* prog : {"trevanta", "trev486"}) {
        e2e::TempDir tmp;
        tmp.copyIn(dir + "/data", "data");
        std::vector<std::string> args;
        if (fs::exists(dir + "/" + name + ".args")) args = words(e2e::readFile(dir + "/" + name + ".args"));
        e2e::Run r = e2e::run(e2e::program(prog), args, e2e::readFile(dir + "/" + name + ".keys"), tmp.path());
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        EXPECT_EQ(tmp.read("out.log"), e2e::readFile(dir + "/" + name + ".log")) << prog;
        const std::string saved = dir + "/" + name + ".saved";
        if (fs::exists(saved))
            for (auto& f : fs::directory_iterator(saved))
                expectSameToPrintedPrecision(tmp.read(f.path().filename().string()), e2e::readFile(f.path().string()),
                                             f.path().filename().string());
    }
}

INSTANTIATE_TEST_SUITE_P(All, ReferenceSession,
                         ::testing::Values("nuc_session", "prot_session", "dist_plain_session", "dist_morvel_session",
                                           "multiplier_session", "nuc_all_methods", "error_flows",
                                           "p_values_session"));

}  // namespace

// The bundled example starts and runs a four-cluster analysis.
TEST(Example, RunsTheFourClusterAnalysis) {
    e2e::TempDir tmp;
    e2e::Run r = e2e::run(
        e2e::program(), {},
        e2e::sourcePath("examples/primates_rodents_birds.txt") + "\nresults.log\nF\n6\n1\n3\n5\n6\nQ\n", tmp.path());
    EXPECT_EQ(r.exitStatus, 1) << r.stdoutText;
    const std::string log = tmp.read("results.log");
    EXPECT_NE(log.find("Dist type 30\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Probability that difference between three S-values is significant: CP = "), std::string::npos)
        << log;
}

// With --p-values a session's F, I and R show the inference's lines in the
// dialog window too, broken between words where wider than the window (the
// log keeps each whole); its log, Holm's block at Q included, is the log of
// the batch run with the same choices; without the option nothing of it shows.
TEST(PValuesSession, ScreenShowsTheLinesAndTheLogIsTheBatchRunsLog) {
    const std::string dir = e2e::sourcePath("test/sessions");
    const std::string keys = e2e::readFile(dir + "/p_values_session.keys");
    const std::vector<std::string> options = words(e2e::readFile(dir + "/p_values_session.args"));
    for (const char* prog : {"trevanta", "trev486"}) {
        SCOPED_TRACE(prog);
        e2e::Session s;
        const e2e::Run session = s.run(prog, keys, options);
        EXPECT_EQ(session.exitStatus, 1) << session.stdoutText;
        const std::string sessionLog = s.dir.read("out.log");
        for (const char* line : {"Three S-values: chi-square 8.912 on 2 df, p = 0.01161\n",
                                 "Interior branch: one-sided p = 0.001845 (b > 0), two-sided p = 0.00369, 95%\n"
                                 "interval 0.165084 to 0.850901\n",
                                 "La - Lb: p = 0.6922, 95% interval -0.547052 to 0.363175\n"})
            EXPECT_TRUE(e2e::contains(session.stdoutText, line)) << line << session.stdoutText;
        EXPECT_FALSE(e2e::contains(session.stdoutText, "Holm-adjusted"));  // the log's alone

        std::vector<std::string> batch = {"--data", "data/nuc_small.txt", "--log", "batch.log", "--method", "k2p",
                                          "--clusters", "1;2;3+4;5", "--four-cluster", "--interior-branch", "1",
                                          "--clusters", "1;2;5", "--relative-rate"};
        batch.insert(batch.end(), options.begin(), options.end());
        const e2e::Run run = e2e::run(e2e::program(prog), batch, "", s.dir.path());
        EXPECT_EQ(run.exitStatus, 0) << run.stdoutText;
        std::string batchLog = s.dir.read("batch.log");
        EXPECT_EQ(sessionLog, batchLog);

        const e2e::Run plain = s.run(prog, keys, {"--bootstrap", "20", "--seed", "5"});
        EXPECT_EQ(plain.exitStatus, 1);
        for (const char* part : {": p = ", "Three S-values", "Warning: ", "Holm-adjusted"}) {
            EXPECT_FALSE(e2e::contains(plain.stdoutText, part)) << part;
            EXPECT_FALSE(e2e::contains(s.dir.read("out.log"), part)) << part;
        }
    }
}
