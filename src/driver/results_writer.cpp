#include "driver/results_writer.h"

#include <nettle/sha2.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "input/file_safety.h"

namespace trev {

Json jsonNumber(double v) {
    if (!std::isfinite(v)) return nullptr;
    if (v == 0) v = 0;  // no -0
    return v;
}

Json jsonNumber(std::optional<double> v) { return v ? jsonNumber(*v) : Json(nullptr); }

std::string jsonLine(const Json& object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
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
