// The machine-readable results of the batch mode: one JSON object per line
// (JSON Lines) built as nlohmann::ordered_json, its fields in the order
// set, every number the shortest text that reads back as the same double,
// null where the program prints no value; and the identity of the data
// file (name, size, SHA-256).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trev {

using Json = nlohmann::ordered_json;

// The version of the results' layout (docs/results.schema.json), the first
// field of every line.
inline constexpr int kResultsSchemaVersion = 4;

// A number as the results write it: null when not finite, 0 for -0.
Json jsonNumber(double value);
Json jsonNumber(std::optional<double> value);

// One line of the results: the object on one line and a line end.  Text
// that is no well-formed UTF-8 (a file name in another encoding) has
// U+FFFD in place of each bad byte, so the line is always valid JSON.
std::string jsonLine(const Json& object);

struct FileIdentity {
    bool ok = false;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};
// A regular file of at most maxBytes, hashed; nothing (ok false) for any
// other, which is not read at all.
FileIdentity identifyFile(const std::string& path, std::uintmax_t maxBytes);

}  // namespace trev
