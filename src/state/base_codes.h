// The codes of the nucleotide rows after reading.  Bases are 0 to 3 and
// every other character is 4, so a site is comparable in a set of rows
// exactly when the bitwise or of their codes is below 4.  The order A, T, C,
// G is chosen so that the exclusive or of two bases names their class: 0 an
// identity, 3 a transition (A with G, T with C), 1 or 2 a transversion.  The
// estimators rely on both properties.
#pragma once

inline constexpr unsigned char kBaseA = 0;
inline constexpr unsigned char kBaseT = 1;  // T or U
inline constexpr unsigned char kBaseC = 2;
inline constexpr unsigned char kBaseG = 3;
inline constexpr unsigned char kNoBase = 4;  // gap, missing or ambiguous
inline constexpr unsigned char kBaseMask = 3;

inline constexpr unsigned char kXorIdentity = 0;
inline constexpr unsigned char kXorTransition = 3;

static_assert((kBaseA ^ kBaseG) == kXorTransition && (kBaseT ^ kBaseC) == kXorTransition,
              "a transition is the exclusive or 3");
static_assert((kBaseA ^ kBaseC) != kXorTransition && (kBaseA ^ kBaseT) != kXorTransition &&
                  (kBaseG ^ kBaseC) != kXorTransition && (kBaseG ^ kBaseT) != kXorTransition &&
                  (kBaseA ^ kBaseC) != 0 && (kBaseA ^ kBaseT) != 0 && (kBaseG ^ kBaseC) != 0 && (kBaseG ^ kBaseT) != 0,
              "a transversion is the exclusive or 1 or 2");
static_assert((kBaseA | kBaseT | kBaseC | kBaseG) == kBaseMask && (kNoBase & kBaseMask) == 0 && kNoBase > kBaseMask,
              "bases fit in two bits; the no-base code is the third bit alone");
