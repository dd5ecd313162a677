// The packed alignment, the reader at its limits and on several threads,
// and the memory check.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "state/MFourCluster.h"
#include "state/base_codes.h"
#include "state/memory_budget.h"
#include "state/packed_sequences.h"

namespace {

using Kind = PackedSequences::Kind;

// Every value of each kind: what is set reads back as the engines expect it,
// one at a time and in blocks that start and end on every position of a
// word, across word edges.
TEST(PackedSequences, EveryCodeRoundTripsAloneAndInBlocksAcrossWordEdges) {
    struct Case {
        Kind kind;
        std::vector<unsigned char> values;  // what is stored, as read back
    };
    std::vector<unsigned char> residues;
    for (unsigned char c = 'A'; c <= 'Z'; ++c) residues.push_back(c);
    residues.push_back('?');
    const Case cases[] = {{Kind::Nucleotide, {kBaseA, kBaseT, kBaseC, kBaseG, kNoBase}}, {Kind::Protein, residues}};
    for (const Case& c : cases) {
        PackedSequences p;
        const int sites = 3 * 64 + 7;  // several words of either layout and a partial one
        p.assign(c.kind, 3, sites);
        std::mt19937 random(7);
        std::vector<std::vector<unsigned char>> expected(3, std::vector<unsigned char>(sites));
        for (int r = 0; r < 3; ++r)
            for (int j = 0; j < sites; ++j) {
                expected[r][j] = c.values[(j * 7 + r + random() % 3) % c.values.size()];
                p.set(r, j, expected[r][j]);
            }
        for (int r = 0; r < 3; ++r) {
            for (int j = 0; j < sites; ++j) ASSERT_EQ(p.at(r, j), expected[r][j]) << r << ' ' << j;
            for (int first = 0; first < 2 * p.perWord() + 1; ++first)
                for (int count : {1, p.perWord() - 1, p.perWord(), p.perWord() + 1, sites - first}) {
                    std::vector<unsigned char> out(static_cast<std::size_t>(count), 0xee);
                    p.unpack(r, first, count, out.data());
                    ASSERT_TRUE(std::equal(out.begin(), out.end(), expected[r].begin() + first))
                        << "row " << r << " from " << first << " count " << count;
                }
        }
        // What is no base or residue is stored as such.
        p.set(0, 5, 'x');
        EXPECT_EQ(p.at(0, 5), c.kind == Kind::Nucleotide ? kNoBase : '?');
        // Every row starts on a word of its own: a neighbour's last site is untouched.
        p.set(1, 0, c.values[1]);
        EXPECT_EQ(p.at(0, sites - 1), expected[0][sites - 1]);
    }
}

}  // namespace
