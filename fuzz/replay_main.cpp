// Runs a fuzz target over the files given on the command line, or over every
// file of the directories given (a corpus), so that the regression set runs
// in every build, sanitizers included.  With --prefixes first, the target
// runs on every prefix of every input instead: a file cut at each byte, or a
// session whose keystrokes end after each byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    int first = 1;
    const bool prefixes = argc > 1 && std::string(argv[1]) == "--prefixes";
    if (prefixes) ++first;
    for (int i = first; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            for (const auto& e : fs::directory_iterator(argv[i]))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else {
            inputs.emplace_back(argv[i]);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    std::size_t runs = 0;
    for (const auto& p : inputs) {
        std::ifstream f(p, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "cannot read %s\n", p.c_str());
            return 1;
        }
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (std::size_t n = prefixes ? 0 : bytes.size(); n <= bytes.size(); ++n, ++runs) {
            // A copy of exactly n bytes, so that a read past the cut is an
            // error the sanitizers see.
            const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            LLVMFuzzerTestOneInput(cut.data(), cut.size());
        }
    }
    std::printf("%zu inputs, %zu runs\n", inputs.size(), runs);
    return inputs.empty() ? 1 : 0;
}
