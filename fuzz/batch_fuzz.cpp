// Fuzz target for the batch mode: the input is the text of a data file, a
// NUL byte, then the command-line arguments, one a line.  The arguments are
// read as the program reads its command line and, when they ask for a batch
// run, the run goes through the driver in-process, in a private temporary
// folder (work_dir.h) holding the data file d.txt.  Every '/' of the
// arguments is read as '_', so no name given can reach outside that folder,
// and "-" as a results file is read as a file name, so the results do not
// flood the fuzzer's output.  A run must end with its exit status (0, 1 or
// 2), never in a crash, a hang or undefined behaviour; the data file is never
// changed; no file the run writes shows a number that is not finite.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "driver/batch.h"
#include "driver/command_line.h"
#include "driver/driver.h"
#include "work_dir.h"

using fuzzrun::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzrun::WorkDir dir;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = std::min(input.find('\0'), input.size());
    std::vector<std::string> args{"trevanta"};
    if (cut < input.size()) {
        std::string rest(input.substr(cut + 1));
        std::replace(rest.begin(), rest.end(), '/', '_');
        std::size_t from = 0;
        while (from <= rest.size() && args.size() < 64) {
            const std::size_t to = std::min(rest.find('\n', from), rest.size());
            args.push_back(rest.substr(from, to - from));
            if (args.back() == "-") args.back() = "_";
            from = to + 1;
        }
    }
    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    const trev::CommandLine cl = trev::parseCommandLine(static_cast<int>(args.size()), argv.data());
    if (cl.mode != trev::CommandLine::Batch) return 0;
    dir.enter(input.substr(0, cut));
    trev::reportMultiplier = cl.multiplier;
    const int code = trev::runBatch(cl.batch);
    check(code >= 0 && code <= 2);
    check(fuzzrun::fileText("d.txt") == input.substr(0, cut));
    if (fuzzrun::outputsChecked(input))
        for (const auto& e : std::filesystem::directory_iterator("."))
            if (e.is_regular_file() && e.path().filename() != "d.txt")
                check(!fuzzrun::showsNonFinite(fuzzrun::fileText(e.path().string())));
    dir.leave();
    return 0;
}
