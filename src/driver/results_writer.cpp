#include "driver/results_writer.h"

#include <nettle/sha2.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "input/file_safety.h"

namespace trev {

namespace {

// Length of the well-formed UTF-8 sequence at s[i]; 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    unsigned int min;
    unsigned int cp;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0)
        n = 2, min = 0x80, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        n = 3, min = 0x800, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        n = 4, min = 0x10000, cp = c & 0x07;
    else
        return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

// A byte that does not start a well-formed UTF-8 sequence (a file name in
// another encoding) becomes U+FFFD, so the line is always valid JSON.
std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8Length(s, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";
            } else {
                out.append(s.substr(i, n));
                i += n - 1;
            }
            continue;
        }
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

std::string jsonArray(const std::vector<std::string>& items) {
    std::string s = "[";
    for (std::size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
    return s + "]";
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

JsonObject& JsonObject::number(std::string_view k, std::optional<double> v) { return v ? number(k, *v) : null(k); }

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

FileIdentity identifyFile(const std::string& path, std::uintmax_t maxBytes) {
    FileIdentity id;
    // Only a regular file is read (a FIFO would block and lose its bytes),
    // and only one of a size the reader takes: the size is known before a
    // byte is read.
    const std::optional<std::uintmax_t> size = files::regularFileSize(path);
    if (!size || *size > maxBytes) return id;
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
        if (id.size > maxBytes) return FileIdentity{};  // grown while read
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
