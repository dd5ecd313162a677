// Step 3 of the fast engine: the covariance matrix M of the group-pair sums
// in fixed tiles, each tile adding the products A A' - B B' of the per-site
// aggregates over one block of sites (on OpenBLAS where it is built in,
// single-threaded inside the engine's threads).
#include <chrono>

#ifdef TREV_HAVE_OPENBLAS
#include <cblas.h>
#endif

#include "distance/fast_engine_parts.h"

namespace fast_engine {

std::vector<Tile> makeTiles(int K) {
    const int bands = std::max(1, (K + kBandRows - 1) / kBandRows);
    std::vector<int> edge(bands + 1);
    for (int b = 0; b <= bands; ++b) edge[b] = static_cast<int>(static_cast<long long>(K) * b / bands);
    std::vector<Tile> tiles;
    for (int bi = 0; bi < bands; ++bi)
        for (int bj = 0; bj <= bi; ++bj)
            tiles.push_back(Tile{edge[bi], edge[bi + 1] - edge[bi], edge[bj], edge[bj + 1] - edge[bj]});
    return tiles;
}

// M += A A' - B B' on one tile; A and B hold K aggregates per site, site
// after site (column-major K x width).  B is nullptr when every site is
// comparable in every OTU: B is then the same at every site and its product
// is added once at the end.
void addTileProducts(const Tile& t, const double* A, const double* B, int K, int width, double* M) {
    double* c = M + t.row0 + static_cast<std::size_t>(t.col0) * K;
    const bool diagonal = t.row0 == t.col0;
#ifdef TREV_HAVE_OPENBLAS
    if (diagonal) {
        cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, t.rows, width, 1.0, A + t.row0, K, 1.0, c, K);
        if (B) cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, t.rows, width, -1.0, B + t.row0, K, 1.0, c, K);
    } else {
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, t.rows, t.cols, width, 1.0, A + t.row0, K, A + t.col0, K,
                    1.0, c, K);
        if (B)
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, t.rows, t.cols, width, -1.0, B + t.row0, K, B + t.col0,
                        K, 1.0, c, K);
    }
#else
    for (int s = 0; s < width; ++s) {
        const double* a = A + static_cast<std::size_t>(s) * K;
        const double* b = B ? B + static_cast<std::size_t>(s) * K : nullptr;
        for (int j = 0; j < t.cols; ++j) {
            const double aj = a[t.col0 + j];
            double* cj = c + static_cast<std::size_t>(j) * K;
            if (b) {
                const double bj = b[t.col0 + j];
                for (int i = diagonal ? j : 0; i < t.rows; ++i) cj[i] += a[t.row0 + i] * aj - b[t.row0 + i] * bj;
            } else {
                for (int i = diagonal ? j : 0; i < t.rows; ++i) cj[i] += a[t.row0 + i] * aj;
            }
        }
    }
#endif
}

void prepareTileProducts() {
#ifdef TREV_HAVE_OPENBLAS
    openblas_set_num_threads(1);
#endif
}

}  // namespace fast_engine

double productFloorSeconds(int K, int sites, int threads) {
#ifdef TREV_HAVE_OPENBLAS
    using fast_engine::kBlockSites;
    openblas_set_num_threads(std::max(1, threads));
    std::vector<double> A(static_cast<std::size_t>(K) * kBlockSites), B(A.size()), M(static_cast<std::size_t>(K) * K);
    for (std::size_t i = 0; i < A.size(); ++i) {
        A[i] = 1e-4 * static_cast<double>((i * 7919) % 1000);
        B[i] = 1e-4 * static_cast<double>((i * 104729) % 1000);
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (int start = 0; start < sites; start += kBlockSites) {
        const int width = std::min(kBlockSites, sites - start);
        cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, K, width, 1.0, A.data(), K, 1.0, M.data(), K);
        cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, K, width, -1.0, B.data(), K, 1.0, M.data(), K);
    }
    const auto t1 = std::chrono::steady_clock::now();
    openblas_set_num_threads(1);
    return std::chrono::duration<double>(t1 - t0).count();
#else
    (void)K;
    (void)sites;
    (void)threads;
    return -1;
#endif
}
