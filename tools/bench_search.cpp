// Fixed-depth single-thread search speed over the test positions: iterative deepening with
// alphaBeta at the root up to the depth given by the benchmark argument, histories cleared for
// every position. BM_SearchWinAtChess keeps one 16 MB table, cleared between positions outside
// the timing, so that it measures the search; BM_SearchWinAtChessFreshTable allocates a new 256 MB
// table per position as the "bench" command does, which adds the page faults of a fresh table.
// BM_SearchWinAtChessNetwork is the first with the built-in network evaluating the leaves, so
// that one run gives the speed of both evaluations.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/position.h"
#include "engine/bench.h"
#include "engine/search.h"
#include "engine/thread.h"
#include "evaluation/evaluation.h"
#include "evaluation/network.h"
#include "evaluation/pawn_king_table.h"
#include "transposition/transposition_table.h"

namespace {

std::vector<backend::Position> loadPositions() {
    std::vector<backend::Position> out;
    for (const engine::positionTest& entry :
         engine::loadEPD(KESTRUNE_SOURCE_DIR "/engine/test_positions/WinAtChess.epd"))
        out.push_back(entry.Position);
    return out;
}

void initOnce() {
    static const bool ready = [] {
        backend::Init();
        evaluation::Init();
        return true;
    }();
    (void)ready;
}

void run(benchmark::State& state, bool freshTable, bool network = false) {
    initOnce();
    const std::vector<backend::Position> positions = loadPositions();
    const int depth = static_cast<int>(state.range(0));
    auto t = std::make_unique<engine::thread>();
    evaluation::PawnKingTable pawnTable = evaluation::NewPawnKingTable(2);  // the default size
    transposition::TranspositionTable table;
    if (!freshTable) table = transposition::NewTransTable(16);
    int64_t nodes = 0;
    for (auto _ : state) {
        for (const backend::Position& pos : positions) {
            if (freshTable) {
                table = transposition::NewTransTable(256);
            } else {
                state.PauseTiming();
                table.Clear();
                state.ResumeTiming();
            }
            t->ClearHistory();
            t->StartSearch(pos, engine::SearchTables{&table, &pawnTable, {},
                                                     network ? evaluation::BuiltInNetwork().get()
                                                             : nullptr});
            const bool inCheck = pos.IsInCheck();
            for (int d = 1; d <= depth; d++)
                benchmark::DoNotOptimize(t->alphaBeta(d, -utils::Mate, utils::Mate, 0, inCheck));
            nodes += t->nodes;
        }
    }
    state.counters["nodes"] =
        benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kAvgIterations);
    state.counters["nps"] =
        benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
    state.counters["positions"] = static_cast<double>(positions.size());
}

void BM_SearchWinAtChess(benchmark::State& state) { run(state, false); }
void BM_SearchWinAtChessFreshTable(benchmark::State& state) { run(state, true); }
void BM_SearchWinAtChessNetwork(benchmark::State& state) { run(state, false, true); }

}  // namespace

BENCHMARK(BM_SearchWinAtChess)
    ->Arg(5)
    ->Arg(7)
    ->Arg(9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SearchWinAtChessFreshTable)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchWinAtChessNetwork)
    ->Arg(5)
    ->Arg(7)
    ->Arg(9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
