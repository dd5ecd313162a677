#include "driver/results_writer.h"

#include <nettle/sha2.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

namespace trev {

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string jsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    if (v == 0) v = 0;  // no -0
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

void JsonObject::key(std::string_view k) {
    if (body_.size() > 1) body_ += ',';
    body_ += jsonString(k);
    body_ += ':';
}

JsonObject& JsonObject::text(std::string_view k, std::string_view v) {
    key(k);
    body_ += jsonString(v);
    return *this;
}

JsonObject& JsonObject::number(std::string_view k, double v) {
    key(k);
    body_ += jsonNumber(v);
    return *this;
}

JsonObject& JsonObject::number(std::string_view k, std::optional<double> v) {
    return v ? number(k, *v) : null(k);
}

JsonObject& JsonObject::integer(std::string_view k, long long v) {
    key(k);
    body_ += std::to_string(v);
    return *this;
}

JsonObject& JsonObject::boolean(std::string_view k, bool v) {
    key(k);
    body_ += v ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::null(std::string_view k) {
    key(k);
    body_ += "null";
    return *this;
}

JsonObject& JsonObject::raw(std::string_view k, std::string_view json) {
    key(k);
    body_ += json;
    return *this;
}

JsonObject& JsonObject::merge(const JsonObject& other) {
    if (other.body_.size() > 1) {
        if (body_.size() > 1) body_ += ',';
        body_.append(other.body_, 1, std::string::npos);
    }
    return *this;
}

FileIdentity identifyFile(const std::string& path) {
    FileIdentity id;
    std::ifstream in(path, std::ios::binary);
    if (!in) return id;
    sha256_ctx ctx;
    sha256_init(&ctx);
    std::vector<char> buf(1 << 16);
    for (;;) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const std::streamsize n = in.gcount();
        if (n > 0) {
            sha256_update(&ctx, static_cast<std::size_t>(n), reinterpret_cast<const std::uint8_t*>(buf.data()));
            id.size += static_cast<std::uint64_t>(n);
        }
        if (!in) break;
    }
    if (in.bad()) return id;
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    static const char* const kHex = "0123456789abcdef";
    for (std::uint8_t b : digest) {
        id.sha256 += kHex[b >> 4];
        id.sha256 += kHex[b & 15];
    }
    id.ok = true;
    return id;
}

}  // namespace trev
