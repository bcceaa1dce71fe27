// Speed of the tuners' parallel passes on a games file: error passes per second of the Texel
// tuner's computeError and batch gradients per second of the trace tuner, with one task and with
// one per logical processor.
//
//   build/tuning_speed [FILE [SECONDS]]    FILE: the tuners' lines, by default ./games.fen as
//                                          the tuners read; SECONDS per measurement, default 10
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tools/games_tool.h"
#include "tuning/texel.h"
#include "tuning/trace_tuner.h"
#include "utils/processors.h"

namespace {

const char* const USAGE =
    "usage: tuning_speed [FILE [SECONDS]]\n"
    "  FILE     the tuners' positions, \"FEN;result\" or \"FEN | score | result\" lines\n"
    "           (default ./games.fen)\n"
    "  SECONDS  the time of each measurement (default 10)\n";

using Clock = std::chrono::steady_clock;

// Runs f until at least seconds have passed; returns runs per second.
template <class F>
double rate(double seconds, const F& f) {
    f();  // warm-up: starts the tasks, fills the caches
    const auto start = Clock::now();
    int runs = 0;
    double elapsed = 0;
    do {
        f();
        runs++;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return runs / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string file = tools::StartGamesTool(argc, argv, 1, USAGE);
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    const int all = utils::ProcessorCount();

    {
        tuning::tuner t;
        t.loadEntries(file);
        t.k = 1;
        t.tasks = 1;
        const double one = rate(seconds, [&] { t.computeError(t.entries.size()); });
        t.tasks = all;
        const double many = rate(seconds, [&] { t.computeError(t.entries.size()); });
        std::printf(
            "computeError: %.3f passes/s with 1 task, %.3f with %d (speed-up %.2f, efficiency "
            "%.0f%%)\n",
            one, many, all, many / one, 100 * many / one / all);
    }
    {
        tuning::traceTuner t;
        std::FILE* sink = std::tmpfile();
        t.weights = tuning::loadWeights(sink);
        std::fclose(sink);
        t.loadEntries(file);
        t.k = 1;
        // A batch as an iteration forms it: 32768 entries drawn at random, read in ascending
        // order.
        std::vector<uint32_t> order(t.entries.size());
        for (std::size_t i = 0; i < order.size(); i++) order[i] = static_cast<uint32_t>(i);
        std::mt19937_64 rng(1);
        std::shuffle(order.begin(), order.end(), rng);
        order.resize(std::min<std::size_t>(order.size(), 32768));
        std::sort(order.begin(), order.end());
        const std::span<const uint32_t> batch(order);
        t.tasks = 1;
        const double one = rate(seconds, [&] { t.calculateGradient(batch); });
        t.tasks = all;
        const double many = rate(seconds, [&] { t.calculateGradient(batch); });
        std::printf(
            "batch gradient (%zu entries): %.1f/s with 1 task, %.1f with %d (speed-up %.2f, "
            "efficiency %.0f%%)\n",
            batch.size(), one, many, all, many / one, 100 * many / one / all);
        // A whole iteration of the run: shuffle, every batch's gradient and update, the error.
        const double iterations = rate(seconds, [&] {
            t.iterate();
            t.computeLinearError();
        });
        std::printf("iterations: %.2f/s with %d tasks\n", iterations, all);
        t.tasks = 1;
        const double e1 = rate(seconds, [&] { t.computeLinearError(); });
        t.tasks = all;
        const double em = rate(seconds, [&] { t.computeLinearError(); });
        std::printf("computeLinearError: %.2f passes/s with 1 task, %.2f with %d (speed-up %.2f)\n",
                    e1, em, all, em / e1);
    }
    return 0;
}
