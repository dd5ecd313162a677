// Steps 2 and 3 of the fast engine, block after block of sites: while the
// tiles of one block are multiplied, the aggregates of the next are built.
// Each tile of M takes its blocks in site order, so M is the same for every
// number of threads.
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

// One work item: a chunk of sites whose aggregates are built, or a tile
// that adds the products of one block.
struct Item {
    int block, index;
    bool tile;
};

// The items in the order [chunks of block 0] [tiles of block 0, chunks of
// block 1] [tiles of block 1, chunks of block 2] ...
std::vector<Item> orderItems(int blocks, int tiles, const std::function<int(int)>& chunksOf) {
    std::vector<Item> items;
    for (int step = 0; step <= blocks; ++step) {
        if (step > 0)
            for (int t = 0; t < tiles; ++t) items.push_back(Item{step - 1, t, true});
        if (step < blocks)
            for (int c = 0; c < chunksOf(step); ++c) items.push_back(Item{step, c, false});
    }
    return items;
}

}  // namespace

std::vector<double> siteBlockProducts(const Aggregator& agg, int S, bool complete, WorkerPool& pool,
                                      std::atomic<int>& blocksDone, FastEngineTimes* times) {
    const int K = agg.K;
    const int blocks = (S + kBlockSites - 1) / kBlockSites;
    std::vector<double> M(static_cast<std::size_t>(K) * K, 0.0);
    const std::vector<Tile> tiles = makeTiles(K);
    const int nt = static_cast<int>(tiles.size());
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
    // tiles of block i - 2 done (its buffer free), a tile of block i the
    // chunks of block i and the same tile of block i - 1.  Every item
    // waited for comes earlier in the order and is taken already, so the
    // run always finishes.
    auto widthOf = [&](int block) { return std::min(kBlockSites, S - block * kBlockSites); };
    auto chunksOf = [&](int block) { return (widthOf(block) + kSiteChunk - 1) / kSiteChunk; };
    const std::vector<Item> items = orderItems(blocks, nt, chunksOf);
    std::vector<std::atomic<int>> chunksDone(std::max(blocks, 1)), tilesDone(std::max(blocks, 1)), tileBlocks(nt);
    for (auto& n : chunksDone) n.store(0);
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
        if (it.tile) {
            waitFor(chunksDone[block], chunksOf(block));
            waitFor(tileBlocks[it.index], block);
            const auto begin = Clock::now();
            addTileProducts(tiles[it.index], a, complete ? nullptr : b, K, width, M.data());
            workerState[worker].productSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
            tileBlocks[it.index].store(block + 1, std::memory_order_release);
            tileBlocks[it.index].notify_all();
            if (tilesDone[block].fetch_add(1, std::memory_order_acq_rel) + 1 == nt) blocksDone.fetch_add(1);
            tilesDone[block].notify_all();
        } else {
            if (block >= 2) waitFor(tilesDone[block - 2], nt);
            const auto begin = Clock::now();
            WorkerState& ws = workerState[worker];
            const int start = block * kBlockSites, first = start + it.index * kSiteChunk;
            agg.build(first, std::min(kSiteChunk, start + width - first), start, a, b, ws.scratch);
            ws.buildSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
            chunksDone[block].fetch_add(1, std::memory_order_release);
            chunksDone[block].notify_all();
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
