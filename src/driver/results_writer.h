// The machine-readable results of the batch mode: one JSON object per line
// (JSON Lines), every number at full double precision, null where the
// program prints no value; and the identity of the data file (name, size,
// SHA-256).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trev {

// A JSON object built field by field, in the order written.
class JsonObject {
public:
    JsonObject& text(std::string_view key, std::string_view utf8);
    JsonObject& number(std::string_view key, double value);  // a non-finite value is written as null
    JsonObject& number(std::string_view key, std::optional<double> value);
    JsonObject& integer(std::string_view key, long long value);
    JsonObject& boolean(std::string_view key, bool value);
    JsonObject& null(std::string_view key);
    JsonObject& raw(std::string_view key, std::string_view json);  // an array or object already written
    JsonObject& merge(const JsonObject& other);                    // the other's fields, in order
    std::string str() const { return body_ + "}"; }

private:
    void key(std::string_view k);
    std::string body_ = "{";
};

std::string jsonString(std::string_view utf8);
std::string jsonNumber(double value);  // %.17g; null when not finite
// The items, each already JSON, as an array.
std::string jsonArray(const std::vector<std::string>& items);

struct FileIdentity {
    bool ok = false;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};
// A regular file of at most maxBytes, hashed; nothing (ok false) for any
// other, which is not read at all.
FileIdentity identifyFile(const std::string& path, std::uintmax_t maxBytes);

}  // namespace trev
