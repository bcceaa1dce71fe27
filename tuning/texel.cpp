/*
 * Fits the live evaluation parameters by minimising the mean squared gap between each result and
 * the logistic of the evaluation, plus a small penalty on parameter size. Worker threads parse the
 * positions, k is fitted once, and coordinate descent and gradient descent then take turns until
 * neither improves. Both change the parameters in place through weights, so the piece-square
 * tables must be rebuilt before the next error pass. The best state is shared with the interrupt
 * waiter under mutex, and done tells the descents to stop.
 */
#include "tuning/texel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <system_error>
#include <thread>

#include "evaluation/evaluation.h"
#include "evaluation/pawn_king_table.h"
#include "tuning/games_file.h"
#include "tuning/k_search.h"
#include "tuning/parallel.h"
#include "tuning/tuning.h"
#include "utils/interrupt.h"

namespace tuning {

namespace {

constexpr double RegularizationFactor = 2e-9;
constexpr int MaxGradientIterations = 20000;
constexpr int Patience = 50;

std::optional<tuneEntry> parseEntry(std::string_view line) {
    std::optional<parsedLine> parsed = parseLine(line);
    if (!parsed) return std::nullopt;
    return tuneEntry{parsed->position, parsed->result};
}

}  // namespace

std::string g17(double x) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", x);
    return buffer;
}

void tuner::setBest(double error, double regularizationValue) {
    std::lock_guard lock(mutex);
    bestError = error;
    bestErrorRegularization = regularizationValue;
}

// Must follow a set() before the next error pass; entry 244 still feeds the tables, entry 245 does
// not and saves the rebuild.
void tuner::rebuildIfNeeded(int idx) const {
    if (idx < releventToPieceSquaresCount) evaluation::LoadScoresToPieceSquares();
}

void tuner::loadEntries(const std::string& file) {
    const std::string path = absolutePath(file);
    utils::Channel<lineBlock> lines(64);
    struct parsedBlock {
        std::vector<tuneEntry> entries;
        skippedLines skipped;
    };
    utils::Channel<parsedBlock> parsed(64);
    auto parse = [&](const lineBlock& block) {
        parsedBlock result;
        result.entries.reserve(block.lines.size());
        for (std::size_t i = 0; i < block.lines.size(); i++) {
            if (std::optional<tuneEntry> e = parseEntry(block.lines[i]))
                result.entries.push_back(*e);
            else
                result.skipped.add(block.firstNumber + static_cast<int64_t>(i));
        }
        return result;
    };

    // The file is read on a thread of its own while the parsers work and this one collects.
    // Where the system refuses threads the work shrinks onto fewer: without the reader this
    // thread reads the whole file first (held in memory, then parsed), and without parsers it
    // parses too.
    std::string readError;
    std::thread reader = startReading(path, lines, readError);
    // The last parser to finish (or this thread, should it be last) closes the parsed blocks.
    std::atomic<int> open{1};
    auto release = [&] {
        if (open.fetch_sub(1) == 1) parsed.Close();
    };
    std::vector<std::thread> workers;
    try {
        for (int w = 0; w < utils::ProcessorCount(); w++) {
            // Counted before the thread starts: otherwise a worker that finished at once could
            // take open from 1 to 0 and close parsed while others still send. The handler below
            // takes the count back for a refused thread.
            open++;
            workers.emplace_back([&] {
                while (std::optional<lineBlock> block = lines.Receive()) parsed.Send(parse(*block));
                release();
            });
        }
    } catch (const std::system_error&) {
        open--;
    }
    // Gives up this thread's own count; without this parsed would never close and the collecting
    // loop below would not end.
    release();
    skippedLines skipped;
    if (workers.empty()) {
        while (std::optional<lineBlock> block = lines.Receive()) {
            parsedBlock result = parse(*block);
            entries.insert(entries.end(), result.entries.begin(), result.entries.end());
            skipped.merge(result.skipped);
        }
    }

    while (std::optional<parsedBlock> block = parsed.Receive()) {
        entries.insert(entries.end(), block->entries.begin(), block->entries.end());
        skipped.merge(block->skipped);
    }
    if (reader.joinable()) reader.join();
    for (std::thread& t : workers) t.join();

    checkLoaded(path, readError, skipped, entries.size());
    print("Number of entries:\n" + std::to_string(entries.size()) + "\n");
}

// Mean squared error over the first entriesCount entries, which must be at least one.
// gradientDescent shuffles the entries, so that this prefix is a random batch.
double tuner::computeError(std::size_t entriesCount) {
    const double kk = k;
    const double sum = parallelSum(entriesCount, errorTasks(), [&](std::size_t i) {
        const tuneEntry& e = entries[i];
        // Uncached: the parameters change between error passes, and a cached pawn-king result
        // would outlive the values it was computed with.
        int s = evaluation::Evaluate(&e.Position);
        // Brings the evaluation to White's side, as result is: 30 with Black to move counts as
        // -30.
        if (e.Position.SideToMove == backend::Black) s = -s;
        const double d = e.result - sigmoid(kk, s);
        return d * d;
    });
    return sum / static_cast<double>(entriesCount);
}

// Only Score elements count, both phases by absolute value: Score(100, -120) adds 220 * 2e-9 =
// 4.4e-7.
double tuner::regularization() const {
    double sum = 0;
    for (const auto& w : weights) {
        if (!w->regularized()) continue;
        for (int p = 0; p < w->phaseCount(); p++) sum += std::abs(static_cast<double>(w->get(p)));
    }
    return RegularizationFactor * sum;
}

void tuner::calculateOptimalK() {
    searchK(
        10, k, [&] { return computeError(entries.size()); },
        [&](const std::string& line) { print(line); });
}

void tuner::saveEvaluationValues() {
    Registry copies;
    copies.reserve(weights.size());
    for (const auto& w : weights) {
        CopyResult c = copyEvaluationValue(*w);
        if (c.value) copies.push_back(std::move(c.value));
    }
    std::lock_guard lock(mutex);
    bestWeights = std::move(copies);
}

// Needed after gradientDescent, which may end on values worse than its best. One rebuild after the
// last set() covers all entries.
void tuner::loadEvaluationValues() {
    for (std::size_t i = 0; i < weights.size() && i < bestWeights.size(); i++)
        for (int p = 0; p < weights[i]->phaseCount(); p++)
            weights[i]->set(p, bestWeights[i]->get(p));
    evaluation::LoadScoresToPieceSquares();
}

// Writes directly because print() would lock the same non-recursive mutex again. Holding it
// throughout keeps bestWeights from being replaced while its text is made.
void tuner::printBestValues() {
    std::lock_guard lock(mutex);
    if (bestPrinted) return;
    bestPrinted = true;
    const std::string text = "\nBest values; error: " + g17(bestError) +
                             "; regularization: " + g17(bestErrorRegularization) + "\n" +
                             registryText(bestWeights) + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

// Moves one number at a time, in a new random order each pass. Ends after a pass that accepted
// nothing and returns whether an earlier pass accepted something; an interrupt also gives false,
// so the caller must look at done.
bool tuner::coordinateDescent() {
    const std::size_t n = entries.size();
    setBest(computeError(n), regularization());
    print("Initial values; error: " + g17(bestError) + "; regularization: " +
          g17(bestErrorRegularization) + "\n" + registryText(weights) + "\n");

    std::vector<int> order(weights.size());
    std::iota(order.begin(), order.end(), 0);
    bool improvedBefore = false;
    for (int pass = 1;; pass++) {
        std::shuffle(order.begin(), order.end(), rng);
        bool accepted = false;
        for (const int i : order) {
            EvaluationValue& w = *weights[static_cast<std::size_t>(i)];
            for (int p = 0; p < w.phaseCount(); p++) {
                if (done.load()) return false;
                const int w0 = w.get(p);
                int best = w0;
                // Upward first; downward only when no upward step was taken.
                for (const int direction : {1, -1}) {
                    if (best != w0) break;
                    // Steps are offsets from w0 and double while they help. From w0 = 10 it tries
                    // 11, 12, 14, 18; if 18 fails, the value goes back to 14 and the search ends.
                    // One pass moves a number by at most 64.
                    for (int d = 1; d <= 64; d *= 2) {
                        w.set(p, static_cast<int16_t>(w0 + direction * d));
                        rebuildIfNeeded(i);
                        const double e = computeError(n);
                        const double r = regularization();
                        // The error must fall by itself too, so a value is not shrunk for the sake
                        // of the penalty alone.
                        if (e < bestError && e + r < bestError + bestErrorRegularization) {
                            setBest(e, r);
                            best = w0 + direction * d;
                            accepted = true;
                        } else {
                            w.set(p, static_cast<int16_t>(best));
                            rebuildIfNeeded(i);
                            break;
                        }
                    }
                }
            }
        }
        saveEvaluationValues();
        print("Iteration " + std::to_string(pass) + "; error: " + g17(bestError) +
              "; regularization: " + g17(bestErrorRegularization) + "\n" + registryText(weights) +
              "\n");
        if (!accepted) return improvedBefore;
        improvedBefore = true;
    }
}

// Central difference of error plus penalty: the value moves 1 up and 1 down, matching the h = 1
// that calculateGradient passes, and is then restored with its tables. With a = 0.08004 and b =
// 0.08000 the slope is 0.00002; a positive slope means that lowering the value helps.
double tuner::symmetricDerivative(std::size_t batchSize, int idx, int phase, int h) {
    EvaluationValue& w = *weights[static_cast<std::size_t>(idx)];
    const int16_t v = w.get(phase);
    w.set(phase, static_cast<int16_t>(v + 1));
    rebuildIfNeeded(idx);
    const double a = computeError(batchSize) + regularization();
    w.set(phase, static_cast<int16_t>(v - 1));
    rebuildIfNeeded(idx);
    const double b = computeError(batchSize) + regularization();
    w.set(phase, v);
    rebuildIfNeeded(idx);
    return (a - b) / (2.0 * h);
}

// Costs two batch error passes per number: 582 * 2 + 14 = 1178 numbers, so 2356 passes. An
// interrupt cuts the list short, so the caller must check done before indexing it.
std::vector<GradientVariable> tuner::calculateGradient(std::size_t batchSize) {
    std::vector<GradientVariable> gradient;
    gradient.reserve(weights.size());
    for (std::size_t i = 0; i < weights.size(); i++) {
        GradientVariable g;
        for (int p = 0; p < weights[i]->phaseCount(); p++) {
            if (done.load()) {
                gradient.push_back(std::move(g));
                return gradient;
            }
            g.phases.push_back(symmetricDerivative(batchSize, static_cast<int>(i), p, 1));
        }
        gradient.push_back(std::move(g));
    }
    return gradient;
}

// Moves all numbers together along a gradient taken from a random tenth of the entries, then
// judges the result on all of them. It goes on from the current values even when they got worse;
// the best ones stay in bestWeights.
bool tuner::gradientDescent() {
    const std::size_t n = entries.size();
    std::vector<std::vector<double>> momentum(weights.size());
    for (std::size_t i = 0; i < weights.size(); i++)
        momentum[i].assign(static_cast<std::size_t>(weights[i]->phaseCount()), 0.0);
    setBest(computeError(n), regularization());
    saveEvaluationValues();
    print("Initial values; error: " + g17(bestError) + "; regularization: " +
          g17(bestErrorRegularization) + "\n" + registryText(weights) + "\n");
    // A tenth of the entries; at least one, so that a file of fewer than ten positions gives no
    // error over zero entries (a NaN that would stop nothing).
    const std::size_t batch = std::max<std::size_t>(n / 10, 1);

    bool improved = false;
    int withoutImprovement = 0;
    for (int iteration = 1; iteration <= MaxGradientIterations; iteration++) {
        std::shuffle(entries.begin(), entries.end(), rng);
        const std::vector<GradientVariable> g = calculateGradient(batch);
        if (done.load()) break;

        double largest = 0;
        for (const GradientVariable& v : g)
            for (double d : v.phases) largest = std::max(largest, std::abs(d));
        // Scales the largest gradient element to 2. Its first step is 0.9 * 2 = 1.8, taking 100 to
        // 98, while an element a quarter as large steps 0.45 and rounds back to its old value.
        const double rate = 2.0 / largest;
        print(shortest(largest) + " " + shortest(rate) + "\n");

        bool changed = false;
        for (std::size_t i = 0; i < weights.size(); i++) {
            for (int p = 0; p < weights[i]->phaseCount(); p++) {
                double& m = momentum[i][static_cast<std::size_t>(p)];
                // With a zero gradient, rate is infinite and infinity times 0 would be NaN, so the
                // step is 0; nothing then changes and the loop ends below.
                const double step =
                    largest == 0 ? 0.0
                                 : 0.1 * m + 0.9 * rate * g[i].phases[static_cast<std::size_t>(p)];
                const int16_t old = weights[i]->get(p);
                // Clamped before the cast, since converting a double outside the int16 range is
                // undefined.
                const double next = std::clamp(std::nearbyint(old - step), -32768.0, 32767.0);
                const int16_t value = static_cast<int16_t>(next);
                weights[i]->set(p, value);
                m = step;
                if (value != old) changed = true;
            }
        }
        evaluation::LoadScoresToPieceSquares();
        if (done.load()) break;

        const double e = computeError(n);
        const double r = regularization();
        print("Iteration " + std::to_string(iteration) + "; error: " + g17(e) +
              "; regularization: " + g17(r) + "\n" + registryText(weights) + "\n");
        if (e + r < bestError + bestErrorRegularization) {
            setBest(e, r);
            saveEvaluationValues();
            withoutImprovement = 0;
            improved = true;
        } else {
            withoutImprovement++;
        }
        if (!changed || withoutImprovement > Patience) break;
    }
    std::string bestLine;
    {
        std::lock_guard lock(mutex);
        bestLine = registryText(bestWeights);
    }
    print("error: " + g17(bestError) + "; regularization: " + g17(bestErrorRegularization) + "\n" +
          bestLine + "\n");
    return improved;
}

// k is fitted at the starting parameters and then stays fixed, so that errors of different rounds
// remain comparable. gradientDescent gets its turn only when coordinateDescent accepted no step at
// all.
void tuner::run() {
    calculateOptimalK();
    print("Optimal k: " + g17(k) + "\n");

    // The error tasks started so far do not block the interrupt signals; the next ones, started
    // under the waiter, do.
    stopErrorTasks();
    utils::InterruptWaiter waiter([this] {
        printBestValues();
        done.store(true);
    });

    weights = loadScoresToSlice();
    saveEvaluationValues();
    for (;;) {
        const bool c = coordinateDescent();
        // Asked before c is used: the false of an interrupted descent would otherwise start
        // gradientDescent.
        if (done.load()) return;
        const bool g = c ? true : gradientDescent();
        if (done.load()) return;
        if (!g) break;
        loadEvaluationValues();
    }
    printBestValues();
}

// The entries must be loaded first, because run() begins with the k search over them.
void Tune() {
    tuner t;
    t.loadEntries();
    t.run();
}

}  // namespace tuning
