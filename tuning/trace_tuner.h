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

namespace tuning {

// One non-zero trace count: small on both sides, so two 16-bit numbers hold it and an entry
// of the training set costs a few hundred bytes.
struct coefficient {
    int16_t value;
    int16_t idx;
};

struct traceEntry {
    double result;      // White's point of view
    double eval;        // static evaluation, White's point of view
    int phase;          // 0 (all pieces) ... 256 (none)
    double factors[2];  // middle-game and end-game shares
    // The non-zero counts, in index order: coefficients [first, first + count) of the tuner's
    // pool, so that an entry is one flat record.
    uint32_t first;
    uint32_t count;
    double evalDiff;  // eval minus the linear model at the starting weights
};

class traceTuner {
  public:
    double k = 0;
    std::vector<weight> weights;
    std::vector<weight> bestWeights;
    std::vector<traceEntry> entries;
    double bestError = 0;
    double bestErrorRegularization = 0;  // not used by this tuner
    std::atomic<bool> done{false};
    int batchSize = 32768;

    std::FILE* out = stdout;
    int tasks = 0;  // 0: one per logical processor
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
    double regularization() const;
    std::vector<weight> calculateGradient(std::span<const traceEntry> batch);

    // Reads GamesFile (the reader task posts, this task parses) and prints the count.
    void loadEntries(const std::string& file = GamesFile);
    // Steps 3 and 4 of the main sequence: the interrupt waiter and the iterations.
    void descend();
    // One iteration's shuffle and batch updates.
    void iterate();

    void printBestValues();

  private:
    void print(const std::string& text);
    int taskCount() const;
    // The tasks of the error passes and batch gradients, started on first use (see taskPool on
    // the interrupt waiter).
    taskPool& errorTasks();
    std::unique_ptr<taskPool> pool_;
    // The coefficients of all entries, each entry's in one run.
    std::vector<coefficient> pool;
    std::mutex mutex;  // output, and the best state the interrupt waiter prints
    bool bestPrinted = false;
    std::mt19937_64 rng{std::random_device{}()};
};

// The phase of a position: 24 - 4 queens - 2 rooks - bishops - knights (both colours), not
// below 0; phase256 = (p * 256 + 12) / 24.
struct phaseOf {
    int p;
    int phase256;
};
phaseOf piecePhase(const backend::Position& pos);

}  // namespace tuning
