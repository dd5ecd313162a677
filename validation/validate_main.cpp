// The full calibration run: every scenario, its tables and plot data.
//
//   trev_validate [--replicates N] [--threads T] [--seed S] [--out DIR] [--only NAME] [--quick]
//                 [--bootstrap B] [--bootstrap-only]
//
// --quick runs the two small scenarios of the fast test instead.
// --bootstrap B draws B bootstrap replicates of every data set of the null
// and strained scenarios through the program's bootstrap and runs the loci
// scenarios; their tables go to bootstrap.md.  --bootstrap-only runs just
// those scenarios.  Without --bootstrap the run is as it always was.
// The defaults are 2000 replicates per scenario (half that per point of a
// power curve), all cores, the documented seed, and the folder
// validation-out.  The results do not depend on the number of threads.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "calibration.h"

using namespace trev::validation;

int main(int argc, char** argv) {
    int replicates = 2000;
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    std::uint64_t seed = 20261224;
    std::string out = "validation-out", only;
    bool quick = false, bootstrapOnly = false;
    int bootstrap = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--replicates" && hasValue)
            replicates = std::atoi(argv[++i]);
        else if (a == "--threads" && hasValue)
            threads = std::atoi(argv[++i]);
        else if (a == "--seed" && hasValue)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--out" && hasValue)
            out = argv[++i];
        else if (a == "--only" && hasValue)
            only = argv[++i];
        else if (a == "--quick")
            quick = true;
        else if (a == "--bootstrap" && hasValue)
            bootstrap = std::atoi(argv[++i]);
        else if (a == "--bootstrap-only")
            bootstrapOnly = true;
        else {
            std::cerr << "usage: trev_validate [--replicates N] [--threads T] [--seed S] [--out DIR] [--only NAME] "
                         "[--quick] [--bootstrap B] [--bootstrap-only]\n";
            return 2;
        }
    }
    if (replicates < 10 || threads < 1) {
        std::cerr << "trev_validate: at least 10 replicates and one thread\n";
        return 2;
    }
    if (bootstrap < 0 || bootstrap > 10000 || (bootstrapOnly && bootstrap == 0)) {
        std::cerr << "trev_validate: --bootstrap takes 1 to 10000 replicates (and --bootstrap-only needs it)\n";
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<ScenarioRun> runs;
    for (const Scenario& sc : quick ? quickScenarios() : fullScenarios(replicates)) {
        if (!only.empty() && sc.name.find(only) == std::string::npos) continue;
        const bool drawn = bootstrap > 0 && (sc.family == Family::Null || sc.family == Family::Strained);
        if (bootstrapOnly && !drawn) continue;
        runs.push_back(runScenario(sc, seed, threads, drawn ? bootstrap : 0));
        std::cerr << sc.name << ": " << sc.replicates << " replicates, " << runs.back().seconds << " s\n";
    }
    std::vector<LociRun> loci;
    if (bootstrap > 0 && !quick)
        for (const LociScenario& sc : lociScenarios(replicates)) {
            if (!only.empty() && sc.name.find(only) == std::string::npos) continue;
            loci.push_back(runLociScenario(sc, seed, threads, bootstrap));
            std::cerr << sc.name << ": " << sc.replicates << " data sets, " << loci.back().seconds << " s\n";
        }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    try {
        writeReport(runs, out, total, threads, seed, loci);
    } catch (const std::exception& e) {
        std::cerr << "trev_validate: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "total " << total << " s; tables and plot data in " << out << "\n";
    return 0;
}
