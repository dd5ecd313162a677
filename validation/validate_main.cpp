// The full calibration run: every scenario, its tables and plot data.
//
//   trev_validate [--replicates N] [--threads T] [--seed S] [--out DIR] [--only NAME] [--quick]
//
// --quick runs the two small scenarios of the fast test instead.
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
    bool quick = false;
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
        else {
            std::cerr << "usage: trev_validate [--replicates N] [--threads T] [--seed S] [--out DIR] [--only NAME] "
                         "[--quick]\n";
            return 2;
        }
    }
    if (replicates < 10 || threads < 1) {
        std::cerr << "trev_validate: at least 10 replicates and one thread\n";
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<ScenarioRun> runs;
    for (const Scenario& sc : quick ? quickScenarios() : fullScenarios(replicates)) {
        if (!only.empty() && sc.name.find(only) == std::string::npos) continue;
        runs.push_back(runScenario(sc, seed, threads));
        std::cerr << sc.name << ": " << sc.replicates << " replicates, " << runs.back().seconds << " s\n";
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    try {
        writeReport(runs, out, total, threads, seed);
    } catch (const std::exception& e) {
        std::cerr << "trev_validate: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "total " << total << " s; tables and plot data in " << out << "\n";
    return 0;
}
