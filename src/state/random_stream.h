// The program's own portable random numbers: xoshiro256** seeded through
// splitmix64, and independent streams derived from a seed.  Integer
// arithmetic only, so a stream is the same on every platform and with every
// standard library (no standard-library distribution is used anywhere a
// result depends on the draws).
#pragma once

#include <array>
#include <cstdint>

namespace trev::random {

// splitmix64: one step from x.  Also used to derive independent seeds.
inline std::uint64_t splitmix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A seed for item `index` of a stream named by `stream`, independent of
// every other (stream, index).
inline std::uint64_t deriveSeed(std::uint64_t master, std::uint64_t stream, std::uint64_t index) {
    std::uint64_t x = master;
    std::uint64_t h = splitmix64(x);
    x = h ^ stream;
    h = splitmix64(x);
    x = h ^ index;
    return splitmix64(x);
}

// xoshiro256** (Blackman and Vigna 2018).
class Xoshiro256 {
public:
    explicit Xoshiro256(std::uint64_t seed) {
        std::uint64_t x = seed;
        for (auto& w : s_) w = splitmix64(x);
    }
    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<std::uint64_t, 4> s_{};
};

// An index in [0, n) from a 64-bit draw u: the high word of u n (Lemire's
// multiply-shift, without rejection: the bias is below n / 2^64).
inline std::uint64_t indexBelow(std::uint64_t u, std::uint64_t n) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(u) * n) >> 64);
}

// The stream names of the program's draws (the second argument of deriveSeed).
inline constexpr std::uint64_t kBootstrapStream = 0x626f6f7473747270ULL;  // "bootstrp"

}  // namespace trev::random
