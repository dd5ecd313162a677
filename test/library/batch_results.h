// What the library's tests compare with: the JSON results lines of a batch
// run of the built trev486, and paths into the source tree.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_util.h"

namespace library_test {

inline std::string source(const std::string& relative) { return e2e::sourcePath(relative); }

// The results lines of trev486 with args (beside a log of its own): the
// analyses' lines, and the run's final "multiple-testing" line only with
// finalLine.
inline std::vector<nlohmann::json> batchResults(const std::vector<std::string>& args, bool finalLine = false) {
    e2e::TempDir dir;
    std::vector<std::string> all = {"--log", dir.file("out.log"), "--results", "-"};
    all.insert(all.end(), args.begin(), args.end());
    const e2e::Run run = e2e::run(e2e::program("trev486"), all, "", dir.path());
    std::vector<nlohmann::json> out;
    std::istringstream in(run.stdoutText);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{') {
            nlohmann::json j = nlohmann::json::parse(line);
            if (finalLine || j.value("analysis", "") != "multiple-testing") out.push_back(std::move(j));
        }
    return out;
}

// An optional value as the results write it: the value or null.
template <class T>
nlohmann::json opt(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace library_test
