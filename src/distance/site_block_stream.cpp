// Steps 2 and 3 of the fast engine, block after block of sites: the chunks
// of a block find their deviations and add the majority terms, then the
// group pairs add their two-deviation terms, then the tiles of the block are
// multiplied, while the chunks of the next block already run.  Each tile of
// M takes its blocks in site order, so M is the same for every number of
// threads.
#include <chrono>

#include "distance/fast_engine_parts.h"

namespace fast_engine {

namespace {

using Clock = std::chrono::steady_clock;

// Each worker's own working storage and clocks, a cache line apart from the
// others'; nothing is allocated while the workers run.
struct alignas(64) WorkerState {
    Aggregator::Scratch scratch;
    double buildSeconds = 0, productSeconds = 0;
};

// One work item: a chunk of sites whose deviations and first aggregate
// terms are found, a bundle of group pairs that add their two-deviation
// terms over one block, or a tile that adds the products of one block.
enum class Stage : unsigned char { Chunk, Pairs, Tile };
struct Item {
    int block, index;
    Stage stage;
};

// The items in the order [chunks of block 0] [pairs of block 0] [chunks of
// block 1] [tiles of block 0] [pairs of block 1] [chunks of block 2] [tiles
// of block 1] ...: while the last pairs of a block run, the chunks of the
// next one start, and its tiles find the pairs done.
std::vector<Item> orderItems(int blocks, int tiles, int bundles, const std::function<int(int)>& chunksOf) {
    std::vector<Item> items;
    for (int block = 0; block <= blocks; ++block) {
        if (block < blocks)
            for (int c = 0; c < chunksOf(block); ++c) items.push_back(Item{block, c, Stage::Chunk});
        if (block > 0)
            for (int t = 0; t < tiles; ++t) items.push_back(Item{block - 1, t, Stage::Tile});
        if (block < blocks)
            for (int b = 0; b < bundles; ++b) items.push_back(Item{block, b, Stage::Pairs});
    }
    return items;
}

// The group pairs in bundles of about equal work (the pairs of OTUs of each
// group pair), the largest first, several bundles a thread.  Which bundle
// holds a group pair changes no number: each group pair's terms are its own.
std::vector<std::vector<int>> pairBundles(const Aggregator& agg, int threads) {
    std::vector<int> ks(agg.K);
    std::vector<double> cost(agg.K);
    double all = 0;
    for (int k = 0; k < agg.K; ++k) {
        ks[k] = k;
        const int g = agg.pairG[k], h = agg.pairH[k];
        cost[k] = 64.0 + static_cast<double>(agg.groupStart[g + 1] - agg.groupStart[g]) *
                             static_cast<double>(agg.groupStart[h + 1] - agg.groupStart[h]);
        all += cost[k];
    }
    std::stable_sort(ks.begin(), ks.end(), [&](int a, int b) { return cost[a] > cost[b]; });
    const double target = all / (8.0 * threads);
    std::vector<std::vector<int>> bundles;
    double filled = target;
    for (int k : ks) {
        if (filled >= target) {
            bundles.emplace_back();
            filled = 0;
        }
        bundles.back().push_back(k);
        filled += cost[k];
    }
    return bundles;
}

}  // namespace

std::vector<double> siteBlockProducts(const Aggregator& agg, int S, bool complete, WorkerPool& pool,
                                      std::atomic<int>& blocksDone, FastEngineTimes* times) {
    const int K = agg.K;
    const int blocks = (S + kBlockSites - 1) / kBlockSites;
    std::vector<double> M(static_cast<std::size_t>(K) * K, 0.0);
    const std::vector<Tile> tiles = makeTiles(K);
    const int nt = static_cast<int>(tiles.size());
    const std::vector<std::vector<int>> bundles = pairBundles(agg, pool.size());
    const int nb = static_cast<int>(bundles.size());
    constexpr int kChunksPerBlock = kBlockSites / kSiteChunk;
    std::vector<ChunkDeviations> deviations(2 * kChunksPerBlock);
    const int blockWidth = std::min(kBlockSites, std::max(S, 1));
    // Every aggregate of a block is written before it is used.
    std::unique_ptr<double[]> A[2], B[2];
    for (int i = 0; i < 2; ++i) {
        A[i] = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(K) * blockWidth);
        B[i] = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(K) * blockWidth);
    }
    prepareTileProducts();
    std::vector<WorkerState> workerState(pool.size());
    for (WorkerState& ws : workerState) agg.prepare(ws.scratch);
    // One run over all blocks, without a pause between them: an item whose
    // inputs are not ready yet waits for them.  A chunk of block i needs the
    // tiles of block i - 2 done (its buffers free), a bundle of group pairs
    // of block i each chunk of block i in turn, a tile of block i the
    // bundles of block i and the same tile of block i - 1.  Every item waited for comes
    // earlier in the order and is taken already, so the run always
    // finishes.
    auto widthOf = [&](int block) { return std::min(kBlockSites, S - block * kBlockSites); };
    auto chunksOf = [&](int block) { return (widthOf(block) + kSiteChunk - 1) / kSiteChunk; };
    const std::vector<Item> items = orderItems(blocks, nt, nb, chunksOf);
    // chunkFound: per chunk of each buffer, the blocks whose chunk there is found.
    std::vector<std::atomic<int>> chunkFound(2 * kChunksPerBlock), bundlesDone(std::max(blocks, 1)),
        tilesDone(std::max(blocks, 1)), tileBlocks(nt);
    for (auto& n : chunkFound) n.store(0);
    for (auto& n : bundlesDone) n.store(0);
    for (auto& n : tilesDone) n.store(0);
    for (auto& n : tileBlocks) n.store(0);
    // A worker whose inputs are not ready sleeps until the counter it waits
    // for moves (a futex wait), so that waiting costs no processor time.
    auto waitFor = [](const std::atomic<int>& value, int wanted) {
        for (int seen; (seen = value.load(std::memory_order_acquire)) < wanted;)
            value.wait(seen, std::memory_order_acquire);
    };
    pool.run(static_cast<int>(items.size()), [&](int i, int worker) {
        const Item& it = items[i];
        const int block = it.block, width = widthOf(block);
        double* a = A[block % 2].get();
        double* b = B[block % 2].get();
        ChunkDeviations* chunks = deviations.data() + (block % 2) * kChunksPerBlock;
        if (it.stage == Stage::Tile) {
            waitFor(bundlesDone[block], nb);
            waitFor(tileBlocks[it.index], block);
            const auto begin = Clock::now();
            addTileProducts(tiles[it.index], a, complete ? nullptr : b, K, width, M.data());
            workerState[worker].productSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
            tileBlocks[it.index].store(block + 1, std::memory_order_release);
            tileBlocks[it.index].notify_all();
            if (tilesDone[block].fetch_add(1, std::memory_order_acq_rel) + 1 == nt) blocksDone.fetch_add(1);
            tilesDone[block].notify_all();
        } else if (it.stage == Stage::Pairs) {
            // Each chunk as soon as it is found: the bundle starts while the
            // last chunks of its block still run.
            std::atomic<int>* found = chunkFound.data() + (block % 2) * kChunksPerBlock;
            const Aggregator::ChunkWait ready = [&](int c) { waitFor(found[c], block + 1); };
            const auto begin = Clock::now();
            for (int k : bundles[it.index]) agg.addPairTerms(k, chunks, chunksOf(block), a, b, ready);
            workerState[worker].buildSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
            bundlesDone[block].fetch_add(1, std::memory_order_release);
            bundlesDone[block].notify_all();
        } else {
            if (block >= 2) waitFor(tilesDone[block - 2], nt);
            const auto begin = Clock::now();
            WorkerState& ws = workerState[worker];
            const int start = block * kBlockSites, first = start + it.index * kSiteChunk;
            agg.buildChunk(first, std::min(kSiteChunk, start + width - first), start, a, b, chunks[it.index],
                           ws.scratch);
            ws.buildSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
            std::atomic<int>& found = chunkFound[(block % 2) * kChunksPerBlock + it.index];
            found.store(block + 1, std::memory_order_release);
            found.notify_all();
        }
    });
    if (times) {
        // Thread-seconds of each step over the threads, in place of the
        // wall clock of the overlapped steps.
        for (int w = 0; w < pool.size(); ++w) {
            times->aggregates += workerState[w].buildSeconds / pool.size();
            times->products += workerState[w].productSeconds / pool.size();
        }
    }
    return M;
}

}  // namespace fast_engine
