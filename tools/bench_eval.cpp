// Speed of the static evaluation and of the exchange test over the WAC positions.
//   bench_eval [--benchmark_filter=...]
// Reports items_per_second (evaluations or exchange tests per second) and time_per_call.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "backend/position.h"
#include "engine/bench.h"
#include "evaluation/evaluation.h"
#include "evaluation/pawn_king_table.h"
#include "evaluation/see.h"

namespace {

using backend::Position;

// Loaded by the first benchmark that asks, so after the Init calls in main, and then kept for the
// whole process. BM_SeeAboveCaptures holds pointers into this list, so it must stay unchanged.
const std::vector<Position>& positions() {
    static const std::vector<Position> list = [] {
        std::vector<Position> out;
        for (const engine::positionTest& entry :
             engine::loadEPD(KESTRUNE_SOURCE_DIR "/engine/test_positions/WinAtChess.epd"))
            out.push_back(entry.Position);
        return out;
    }();
    return list;
}

// Call it after the timed loop, when iterations() is the full count. With 1000 iterations over 300
// positions there are 300000 calls; if they took 0.3 s, the rate is 1000000 a second and the
// inverted counter 1 microsecond.
void report(benchmark::State& state, size_t perIteration) {
    const double calls =
        static_cast<double>(state.iterations()) * static_cast<double>(perIteration);
    state.SetItemsProcessed(static_cast<int64_t>(calls));
    // Seconds per call, printed with an SI prefix (n = nanoseconds).
    state.counters["time_per_call"] =
        benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void evaluateAll(benchmark::State& state, evaluation::PawnKingTable& table) {
    const auto& list = positions();
    if (list.empty()) {
        state.SkipWithError("no positions");
        return;
    }
    for (auto _ : state) {
        // The sum gives every result a use; without DoNotOptimize the compiler could drop the
        // evaluations.
        int sum = 0;
        for (const auto& pos : list) sum += evaluation::Evaluate(&pos, table);
        benchmark::DoNotOptimize(sum);
    }
    report(state, list.size());
}

// Timing begins at the loop in evaluateAll, so this first pass over the positions is not measured.
void BM_EvaluateWarmTable(benchmark::State& state) {
    evaluation::PawnKingTable table = evaluation::NewPawnKingTable(2);
    for (const auto& pos : positions()) evaluation::Evaluate(&pos, table);  // fill the table
    evaluateAll(state, table);
}

// Same loop with a default-constructed table: the gap to BM_EvaluateWarmTable shows what the
// filled table saves.
void BM_EvaluateNoTable(benchmark::State& state) {
    evaluation::PawnKingTable none;
    evaluateAll(state, none);
}

void BM_SeeAboveCaptures(benchmark::State& state) {
    struct Item {
        const Position* pos;
        backend::Move move;
    };
    // Captures are gathered before the loop to keep move generation out of the timing. The moves
    // are copied, as the buffer lasts for one position only.
    std::vector<Item> items;
    for (const auto& pos : positions()) {
        backend::EvaledMove buffer[backend::MAX_MOVES];
        int n = backend::GenerateNoisy(&pos, buffer, backend::MAX_MOVES);
        for (int i = 0; i < n; i++)
            if (buffer[i].Move.IsCapture()) items.push_back({&pos, buffer[i].Move});
    }
    if (items.empty()) {
        state.SkipWithError("no captures");
        return;
    }
    for (auto _ : state) {
        int good = 0;
        for (const auto& item : items) good += evaluation::SeeAbove(item.pos, item.move, 0);
        benchmark::DoNotOptimize(good);
    }
    report(state, items.size());
}

}  // namespace

BENCHMARK(BM_EvaluateWarmTable);
BENCHMARK(BM_EvaluateNoTable);
BENCHMARK(BM_SeeAboveCaptures);

// Written out instead of BENCHMARK_MAIN so that both Init calls run before any benchmark. An
// argument the library does not recognize ends the program with status 1 before anything is
// measured.
int main(int argc, char** argv) {
    backend::Init();
    evaluation::Init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
