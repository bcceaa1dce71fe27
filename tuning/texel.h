#pragma once

// The Texel tuner: fits the live evaluation parameters (the registry) by coordinate descent and
// gradient descent with momentum on the logistic error of the real evaluation.

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "backend/position.h"
#include "tuning/games_file.h"
#include "tuning/parallel.h"
#include "tuning/registry.h"

namespace tuning {

struct tuneEntry {
    backend::Position Position;
    double result;  // White's point of view: 1, 0.5 or 0
};

struct GradientVariable {
    std::vector<double> phases;
};

class tuner : public tunerTasks {
  public:
    double k = 0;
    Registry weights;
    std::vector<tuneEntry> entries;
    Registry bestWeights;
    double bestError = 0;
    double bestErrorRegularization = 0;
    std::atomic<bool> done{false};

    // Loads GamesFile through the reader, the parsers and the collector; prints the count.
    void loadEntries(const std::string& file = GamesFile);

    double computeError(std::size_t entriesCount);
    double regularization() const;
    void calculateOptimalK();
    bool coordinateDescent();
    bool gradientDescent();
    double symmetricDerivative(std::size_t batchSize, int idx, int phase, int h);
    std::vector<GradientVariable> calculateGradient(std::size_t batchSize);

    void saveEvaluationValues();
    void loadEvaluationValues();

    // "\nBest values; error: ...; regularization: ...\n" and the best weights line, at most
    // once per run (the interrupt waiter and the normal end both ask).
    void printBestValues();

    // The main sequence after loading; Tune() is loadEntries() then run().
    void run();

  private:
    void setBest(double error, double regularizationValue);
    void rebuildIfNeeded(int idx) const;

    bool bestPrinted = false;
    std::mt19937_64 rng{std::random_device{}()};
};

// "%.17g" of x.
std::string g17(double x);

}  // namespace tuning
