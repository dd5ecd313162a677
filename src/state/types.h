// Integer width of the analysis state's fields: 16 bits in trevanta,
// 32 bits in trev486, and the limits of each: every count within them fits
// its width (the sites of trev486 need 32 bits).
#pragma once
#include <cstdint>

#ifndef TREV_INT_BITS
#define TREV_INT_BITS 16
#endif

#if TREV_INT_BITS == 16
using Int = std::int16_t;
#elif TREV_INT_BITS == 32
using Int = std::int32_t;
#else
#error "TREV_INT_BITS must be 16 or 32"
#endif

#if TREV_INT_BITS == 16
inline constexpr int kMaxOtus = 1000;
inline constexpr int kMaxGroups = 40;
inline constexpr int kMaxSites = 32000;
#else
inline constexpr int kMaxOtus = 20000;
inline constexpr int kMaxGroups = 100;
inline constexpr int kMaxSites = 10000000;
#endif
static_assert(kMaxSites <= 0x7fff || sizeof(Int) == 4, "the sites fit the integer width");
// Pair indices of groups, and the counts of OTU pairs, fit an int.
static_assert(static_cast<long long>(kMaxOtus) * (kMaxOtus - 1) / 2 < 0x7fffffff, "OTU pairs fit an int");
inline constexpr int kMaxTitle = 1022;

// The data type of the analysis state (MFourCluster::dataType): sequences
// of nucleotides or of amino acids, or a distance file.
inline constexpr int kNucleotideData = 0;
inline constexpr int kProteinData = 1;
inline constexpr int kDistanceData = 2;

// Pair index of items i > j (groups or clusters, from 0).
constexpr int pairIndex(int i, int j) { return i > j ? i * (i - 1) / 2 + j : j * (j - 1) / 2 + i; }
