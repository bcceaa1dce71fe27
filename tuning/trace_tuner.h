#pragma once

// The trace tuner: fits a linear model of the evaluation (trace counts times weights,
// interpolated by phase) by mini-batch gradient descent on the logistic error.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/position.h"
#include "tuning/games_file.h"
#include "tuning/parallel.h"
#include "tuning/registry.h"
#include "utils/memory.h"
#include "utils/prefetch.h"

namespace tuning {

// One non-zero trace count, packed into 16 bits: the weight index below (582 of 1024) and the
// count above, from -32 to 31. A count is bounded by the pieces on the board (the largest in
// real games is 7), and the packing halves the memory a pass over the training set reads, which
// is what the descent waits for.
struct coefficient {
    static constexpr int IndexBits = 10;
    static constexpr int MaxValue = (1 << (15 - IndexBits)) - 1;
    static constexpr int MinValue = -MaxValue - 1;
    static_assert(ScoreCount <= 1 << IndexBits);

    uint16_t bits;

    // value must lie within [MinValue, MaxValue], index within [0, 1 << IndexBits).
    static coefficient Of(int value, int index) {
        return {static_cast<uint16_t>((static_cast<unsigned>(value) << IndexBits) |
                                      static_cast<unsigned>(index))};
    }
    int value() const { return static_cast<int16_t>(bits) >> IndexBits; }
    int idx() const { return bits & ((1 << IndexBits) - 1); }
};

struct traceEntry {
    double result;      // White's point of view
    double eval;        // static evaluation, White's point of view
    int phase;          // 0 (all pieces) ... 256 (none)
    float searchScore;  // the line's search score, White's point of view; NaN when it has none
    double factors[2];  // middle-game and end-game shares
    // The non-zero counts, in index order: coefficients [first, first + count) of the tuner's
    // pool, so that an entry is one flat record.
    uint32_t first;
    uint32_t count;
    double evalDiff;  // eval minus the linear model at the starting weights
};

// The tuner's big arrays (hundreds of megabytes for a real training set, read at random).
template <typename T>
using largeVector = std::vector<T, utils::LargePageAllocator<T>>;

class traceTuner : public tunerTasks {
  public:
    double k = 0;
    std::vector<weight> weights;
    std::vector<weight> bestWeights;
    largeVector<traceEntry> entries;
    double bestError = 0;
    std::atomic<bool> done{false};
    int batchSize = 32768;
    int maxIterations = 0;  // 0: only the error decides when the descent ends
    // One short line a step ("step N error E largest change C", the largest change of a weight
    // in that step) instead of the error with every weight; the interrupt then prints the best
    // error alone. For callers that print the weights their own way (fit_eval).
    bool stepLines = false;

    // Weights the descent leaves alone (by Score-only index); empty: all are free. The fitting
    // tool holds the fixed parameters this way.
    std::vector<bool> frozen;

    // (entry, true) for a usable line; the entry's coefficients go to the pool. Positions whose
    // evaluation is scaled (not SCALE_NORMAL) and unreadable lines give false.
    std::pair<traceEntry, bool> parseTraceEntry(std::string_view line);
    std::span<const coefficient> coefficients(const traceEntry& e) const {
        return {pool.data() + e.first, e.count};
    }

    double linearEvaluation(const traceEntry& e) const;
    double singleLinearDerivative(const traceEntry& e) const;
    double computeEvalError();
    double computeLinearError();
    void calculateOptimalK();
    // Makes each target (1 - w) * result + w * sigmoid(k, search score) for the entries whose
    // line has a score, with the k found for the results; the others keep their result.
    void blendScores(double w);
    double regularization() const;
    std::vector<weight> calculateGradient(std::span<const traceEntry> batch);
    // The same for a batch given as indices into entries.
    std::vector<weight> calculateGradient(std::span<const uint32_t> batch);

    // Reads GamesFile (the reader task posts, this task parses) and prints the count.
    void loadEntries(const std::string& file = GamesFile);
    // Steps 3 and 4 of the main sequence: the interrupt waiter and the iterations.
    void descend();
    // One iteration's shuffle and batch updates (the entries keep their order).
    void iterate();

    void printBestValues();

  private:
    // The coefficients of all entries, each entry's in one run.
    largeVector<coefficient> pool;
    // An iteration's shuffle: the permutation, each entry's batch, and the batches' members in
    // ascending order, batch after batch.
    largeVector<uint32_t> order, batchOf, members;
    // An entry's coefficients are a cache line or two: both ends cover them.
    void prefetchCoefficients(const traceEntry& e) const {
        if (e.count == 0) return;
        utils::PrefetchForRead(pool.data() + e.first);
        utils::PrefetchForRead(pool.data() + e.first + e.count - 1);
    }
    template <class EntryAt>
    std::vector<weight> gradientOf(std::size_t count, const EntryAt& entryAt);
    bool bestPrinted = false;
    std::mt19937_64 rng{std::random_device{}()};
};

// The phase of a position as the evaluation takes it: p = evaluation::GamePhase, phase256 its
// end-game weight out of 256 (evaluation::EndGameWeight).
struct phaseOf {
    int p;
    int phase256;
};
phaseOf piecePhase(const backend::Position& pos);

}  // namespace tuning
