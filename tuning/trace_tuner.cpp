#include "tuning/trace_tuner.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "evaluation/evaluation.h"
#include "evaluation/pawn_king_table.h"
#include "evaluation/trace.h"
#include "tuning/games_file.h"
#include "tuning/k_search.h"
#include "tuning/parallel.h"
#include "tuning/texel.h"
#include "tuning/tuning.h"
#include "utils/interrupt.h"

namespace tuning {

namespace {

constexpr double LearningRate = 10.0;  // per batchSize entries
constexpr double RegularizationFactor = 2e-8;
constexpr double LinearScale = 0.00390625;  // 1 / 256

double sign(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }

}  // namespace

phaseOf piecePhase(const backend::Position& pos) {
    const int p = evaluation::GamePhase(pos);
    return {p, evaluation::EndGameWeight(p)};
}

std::pair<traceEntry, bool> traceTuner::parseTraceEntry(std::string_view line) {
    std::optional<parsedLine> parsed = parseLine(line);
    if (!parsed) return {traceEntry{}, false};
    const backend::Position& pos = parsed->position;

    evaluation::Trace trace{};
    int scale = evaluation::SCALE_NORMAL;
    int eval = evaluation::EvaluateTraced(&pos, trace, &scale);
    // A scaled evaluation does not follow the linear model: such a position teaches nothing.
    if (scale != evaluation::SCALE_NORMAL) return {traceEntry{}, false};
    if (pos.SideToMove == backend::Black) eval = -eval;

    traceEntry e{};
    e.result = parsed->result;
    e.searchScore = parsed->score ? static_cast<float>(*parsed->score) : std::nanf("");
    e.eval = eval;
    e.first = static_cast<uint32_t>(pool.size());
    const std::vector<int64_t> counts = loadTrace(trace);
    for (std::size_t i = 0; i < counts.size(); i++) {
        if (counts[i] == 0) continue;
        // A count is bounded by the pieces on the board; clamping only guards the record (and
        // evalDiff below keeps the model exact at the starting weights even then).
        const int64_t c =
            std::clamp<int64_t>(counts[i], coefficient::MinValue, coefficient::MaxValue);
        pool.push_back(coefficient::Of(static_cast<int>(c), static_cast<int>(i)));
    }
    e.count = static_cast<uint32_t>(pool.size() - e.first);

    const phaseOf ph = piecePhase(pos);
    e.factors[0] = 1.0 - ph.p / 24.0;
    e.factors[1] = ph.p / 24.0;
    e.phase = ph.phase256;
    e.evalDiff = e.eval - linearEvaluation(e);
    return {e, true};
}

double traceTuner::linearEvaluation(const traceEntry& e) const {
    double middle = 0, end = 0;
    for (const coefficient& c : coefficients(e)) {
        const weight& w = weights[static_cast<std::size_t>(c.idx())];
        middle += w[MIDDLE] * c.value();
        end += w[END] * c.value();
    }
    return ((256 - e.phase) * middle + e.phase * end) * LinearScale;
}

double traceTuner::singleLinearDerivative(const traceEntry& e) const {
    const double s = sigmoid(k, e.evalDiff + linearEvaluation(e));
    return -(e.result - s) * s * (1 - s);
}

double traceTuner::computeEvalError() {
    const double sum = parallelSum(entries.size(), errorTasks(), [&](std::size_t i) {
        const double d = entries[i].result - sigmoid(k, entries[i].eval);
        return d * d;
    });
    return sum / static_cast<double>(entries.size());
}

double traceTuner::computeLinearError() {
    taskPool& tasksOfPass = errorTasks();
    const std::size_t ahead = 4 * static_cast<std::size_t>(tasksOfPass.size());
    const double sum = parallelSum(entries.size(), tasksOfPass, [&](std::size_t i) {
        // A task's entries are a stride apart; their coefficients too far for the hardware's
        // guess.
        if (i + ahead < entries.size()) prefetchCoefficients(entries[i + ahead]);
        const traceEntry& e = entries[i];
        const double d = e.result - sigmoid(k, e.evalDiff + linearEvaluation(e));
        return d * d;
    });
    return sum / static_cast<double>(entries.size());
}

void traceTuner::calculateOptimalK() {
    searchK(
        15, k, [&] { return computeEvalError(); }, [&](const std::string& line) { print(line); });
}

void traceTuner::blendScores(double w) {
    for (traceEntry& e : entries)
        if (!std::isnan(e.searchScore))
            e.result = (1 - w) * e.result + w * sigmoid(k, e.searchScore);
}

double traceTuner::regularization() const {
    double sum = 0;
    for (const weight& w : weights) sum += std::abs(w[MIDDLE]) + std::abs(w[END]);
    return RegularizationFactor * sum;
}

template <class EntryAt>
std::vector<weight> traceTuner::gradientOf(std::size_t count, const EntryAt& entryAt) {
    // A batch takes a few milliseconds and an iteration has one per 32768 entries: the gradient
    // runs on the same resident tasks as the error passes instead of starting threads each time.
    taskPool& tasksOfBatch = errorTasks();
    const std::size_t n = static_cast<std::size_t>(tasksOfBatch.size());
    // Each task fills its own list; Run returns when all are done, and the lists are added in
    // task order.
    std::vector<std::vector<weight>> partials(n);
    tasksOfBatch.Run([&](int w) {
        std::vector<weight>& local = partials[static_cast<std::size_t>(w)];
        local.assign(weights.size(), weight{{0, 0}});
        for (std::size_t i = static_cast<std::size_t>(w); i < count; i += n) {
            // The entries of a batch lie far apart: ask for this task's next ones early, the
            // record well ahead and its coefficients (found in the record) closer.
            if (i + 16 * n < count) utils::PrefetchForRead(&entryAt(i + 16 * n));
            if (i + 4 * n < count) prefetchCoefficients(entryAt(i + 4 * n));
            const traceEntry& e = entryAt(i);
            const double d = singleLinearDerivative(e);
            for (const coefficient& c : coefficients(e)) {
                weight& g = local[static_cast<std::size_t>(c.idx())];
                g[MIDDLE] += e.factors[MIDDLE] * d * c.value();
                g[END] += e.factors[END] * d * c.value();
            }
        }
    });

    std::vector<weight> gradient(weights.size(), weight{{0, 0}});
    for (const std::vector<weight>& part : partials) {
        for (std::size_t i = 0; i < gradient.size(); i++) {
            gradient[i][MIDDLE] += part[i][MIDDLE];
            gradient[i][END] += part[i][END];
        }
    }
    for (std::size_t i = 0; i < gradient.size(); i++)
        for (int h = 0; h < 2; h++) gradient[i][h] += RegularizationFactor * sign(weights[i][h]);
    return gradient;
}

std::vector<weight> traceTuner::calculateGradient(std::span<const traceEntry> batch) {
    return gradientOf(batch.size(), [&](std::size_t i) -> const traceEntry& { return batch[i]; });
}

std::vector<weight> traceTuner::calculateGradient(std::span<const uint32_t> batch) {
    return gradientOf(batch.size(),
                      [&](std::size_t i) -> const traceEntry& { return entries[batch[i]]; });
}

void traceTuner::loadEntries(const std::string& file) {
    const std::string path = absolutePath(file);
    utils::Channel<lineBlock> lines(64);
    std::string readError;
    // Read on a thread of its own while this one parses; where the system refuses it, this
    // thread reads the whole file first (held in memory, then parsed).
    std::thread reader = startReading(path, lines, readError);
    skippedLines skipped;
    while (std::optional<lineBlock> block = lines.Receive()) {
        for (std::size_t i = 0; i < block->lines.size(); i++) {
            const std::string& line = block->lines[i];
            auto [entry, ok] = parseTraceEntry(line);
            if (ok)
                entries.push_back(entry);
            else if (!parseLine(line))  // a scaled position is no bad line
                skipped.add(block->firstNumber + static_cast<int64_t>(i));
        }
    }
    if (reader.joinable()) reader.join();
    pool.shrink_to_fit();
    entries.shrink_to_fit();

    checkLoaded(path, readError, skipped, entries.size());
    print("Number of entries:\n" + std::to_string(entries.size()) + "\n");
}

void traceTuner::printBestValues() {
    std::lock_guard lock(mutex);
    if (bestPrinted) return;
    bestPrinted = true;
    const std::string text =
        stepLines ? "best error: " + g17(bestError) + "\n"
                  : "\nBest values; error: " + g17(bestError) + weightsLine(bestWeights);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

void traceTuner::iterate() {
    const std::size_t n = entries.size();
    const std::size_t size = static_cast<std::size_t>(batchSize);
    // The batches are consecutive runs of a uniform random permutation of the entries. The
    // entries themselves stay where they are: a batch lists its members in ascending order, so
    // the tasks read the entries and their coefficients front to back instead of jumping over
    // a few hundred megabytes (the same sets, so the same sums up to rounding).
    if (order.size() != n) {
        order.resize(n);
        for (std::size_t i = 0; i < n; i++) order[i] = static_cast<uint32_t>(i);
    }
    std::shuffle(order.begin(), order.end(), rng);
    batchOf.resize(n);
    for (std::size_t j = 0; j < n; j++) batchOf[order[j]] = static_cast<uint32_t>(j / size);
    members.resize(n);
    std::vector<std::size_t> next;
    for (std::size_t b = 0; b < n; b += size) next.push_back(b);
    for (std::size_t i = 0; i < n; i++) members[next[batchOf[i]]++] = static_cast<uint32_t>(i);

    const double rate = LearningRate / batchSize;
    for (std::size_t b = 0; b < n; b += size) {
        const std::size_t end = std::min(b + size, n);
        const std::vector<weight> g =
            calculateGradient(std::span<const uint32_t>(members).subspan(b, end - b));
        for (std::size_t i = 0; i < weights.size(); i++) {
            if (!frozen.empty() && frozen[i]) continue;
            weights[i][MIDDLE] -= rate * g[i][MIDDLE];
            weights[i][END] -= rate * g[i][END];
        }
    }
}

void traceTuner::descend() {
    // The error tasks started so far do not block the interrupt signals; the next ones, started
    // under the waiter, do.
    stopErrorTasks();
    utils::InterruptWaiter waiter([this] {
        printBestValues();
        done.store(true);
    });
    {
        std::lock_guard lock(mutex);
        bestError = 1e10;
    }
    for (int iteration = 0; !done.load() && (maxIterations <= 0 || iteration < maxIterations);
         iteration++) {
        iterate();
        const double e = computeLinearError();
        if (!(e < bestError)) break;
        double largest = 0;
        if (stepLines && bestWeights.size() == weights.size())
            for (std::size_t i = 0; i < weights.size(); i++)
                for (int phase : {MIDDLE, END})
                    largest =
                        std::max(largest, std::abs(weights[i][phase] - bestWeights[i][phase]));
        const double r = stepLines ? 0 : regularization();
        {
            std::lock_guard lock(mutex);
            bestError = e;
            bestWeights = weights;
        }
        if (stepLines) {
            char line[96];
            std::snprintf(line, sizeof line, "step %d error %.9f largest change %.3f\n",
                          iteration + 1, e, largest);
            print(line);
        } else {
            print("Iteration " + std::to_string(iteration) + " error: " + g17(e) +
                  " regularization: " + g17(r) + "\n" + weightsLine(weights));
        }
    }
    // The run is over: a late interrupt has nothing left to report.
    std::lock_guard lock(mutex);
    bestPrinted = true;
}

void TraceTune(int maxIterations) {
    traceTuner t;
    t.maxIterations = maxIterations;
    t.weights = loadWeights(t.out);
    t.bestWeights = t.weights;
    t.loadEntries();
    t.calculateOptimalK();
    t.descend();
}

}  // namespace tuning
