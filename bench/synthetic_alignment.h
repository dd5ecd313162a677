// A synthetic alignment in the sequence file format, evolved along a tree: a
// root sequence, one branch to the ancestor of each group, short branches to
// its OTUs; per-site rates from four classes (a quarter of the sites nearly
// invariable); transitions twice as likely as transversions.  Then missing
// codes: scattered single ones and gap blocks of 10 to 200 sites, together
// about `missing` of all cells.  The same seed gives the same text.  The
// text goes to `emit` piece by piece (the header, then one OTU's two lines
// at a time), so that an alignment of gigabytes can be written to a file
// without being held in memory.  `composition`, when given, is the root's
// base composition (A, C, G, T; nucleotides only) in place of equal shares.
#pragma once

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

template <class Emit>
void evolveAlignment(bool protein, int otus, int groups, int sites, double missing, unsigned seed, Emit&& emit,
                     const double* composition = nullptr) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const std::string alphabet = protein ? "ACDEFGHIKLMNPQRSTVWY" : "ACGT";
    const int letters = static_cast<int>(alphabet.size());
    std::vector<double> rate(sites);
    const double classes[4] = {0.02, 0.5, 1.2, 2.3};
    for (double& r : rate) r = classes[rng() % 4];
    auto mutate = [&](std::string& s, double length) {
        for (int j = 0; j < sites; ++j) {
            if (u(rng) >= length * rate[j]) continue;
            char& c = s[j];
            if (protein) {
                c = alphabet[rng() % letters];
            } else if (u(rng) < 2.0 / 3) {
                c = c == 'A' ? 'G' : c == 'G' ? 'A' : c == 'C' ? 'T' : 'C';
            } else {
                const bool purine = c == 'A' || c == 'G';
                c = purine ? "CT"[rng() % 2] : "AG"[rng() % 2];
            }
        }
    };
    std::string root(sites, 'A');
    if (composition && !protein) {
        std::discrete_distribution<int> base(composition, composition + 4);
        for (char& c : root) c = alphabet[base(rng)];
    } else {
        for (char& c : root) c = alphabet[rng() % letters];
    }
    std::vector<std::string> ancestor(groups, root);
    for (auto& a : ancestor) mutate(a, protein ? 0.25 : 0.12);
    emit("synthetic " + std::to_string(otus) + " x " + std::to_string(sites) + "\n" +
         (protein ? "protein" : "dna") + "\n" + std::to_string(otus) + " " + std::to_string(sites) + "\n");
    const char gap = '-', unknown = protein ? 'X' : 'N';
    std::string s;
    for (int i = 0; i < otus; ++i) {
        s = ancestor[i % groups];
        mutate(s, protein ? 0.06 : 0.03);
        if (missing > 0) {
            // About 3/5 of the missing cells scattered, 2/5 in blocks.
            for (char& c : s)
                if (u(rng) < 0.6 * missing) c = unknown;
            double blocked = 0.4 * missing * sites;
            while (blocked > 0) {
                const int len = 10 + static_cast<int>(rng() % 191);
                const int at = static_cast<int>(rng() % sites);
                for (int j = at; j < std::min(sites, at + len); ++j) s[j] = gap;
                blocked -= len;
            }
        }
        emit("#o" + std::to_string(i) + " {g" + std::to_string(i % groups) + "}\n");
        s += '\n';
        emit(std::string_view(s));
    }
}

inline std::string evolvedAlignment(bool protein, int otus, int groups, int sites, double missing, unsigned seed,
                                    const double* composition = nullptr) {
    std::string text;
    text.reserve(static_cast<std::size_t>(otus) * (static_cast<std::size_t>(sites) + 16) + 64);
    evolveAlignment(
        protein, otus, groups, sites, missing, seed, [&](std::string_view piece) { text += piece; }, composition);
    return text;
}
