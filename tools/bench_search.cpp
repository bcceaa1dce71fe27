// Fixed-depth single-thread search speed over the test positions: every position gets a fresh
// table and cleared histories, then iterative deepening with alphaBeta at the root up to the
// depth given by the benchmark argument. Reports nodes and nodes per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backend/position.h"
#include "engine/search.h"
#include "engine/thread.h"
#include "evaluation/evaluation.h"
#include "evaluation/pawn_king_table.h"
#include "transposition/transposition_table.h"

namespace {

std::vector<backend::Position> loadPositions() {
    std::vector<backend::Position> out;
    std::ifstream in(KESTRUNE_SOURCE_DIR "/engine/test_positions/WinAtChess.epd");
    std::string line;
    while (std::getline(in, line)) {
        const size_t bm = line.find(" bm ");
        if (bm == std::string::npos) continue;
        if (auto pos = backend::ParseFen(line.substr(0, bm))) out.push_back(*pos);
    }
    return out;
}

void BM_SearchWinAtChess(benchmark::State& state) {
    static const bool ready = [] {
        backend::Init();
        evaluation::Init();
        engine::Init();
        return true;
    }();
    (void)ready;
    const std::vector<backend::Position> positions = loadPositions();
    const int depth = static_cast<int>(state.range(0));
    auto t = std::make_unique<engine::thread>();
    int64_t nodes = 0;
    for (auto _ : state) {
        for (const backend::Position& pos : positions) {
            transposition::GlobalTransTable = transposition::NewTransTable(64);
            t->ClearHistory();
            t->StartSearch(pos);
            const bool inCheck = pos.IsInCheck();
            for (int d = 1; d <= depth; d++) benchmark::DoNotOptimize(t->alphaBeta(d, -32000, 32000, 0, inCheck));
            nodes += t->nodes;
        }
    }
    state.counters["nodes"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kAvgIterations);
    state.counters["nps"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
    state.counters["positions"] = static_cast<double>(positions.size());
}

}  // namespace

BENCHMARK(BM_SearchWinAtChess)->Arg(5)->Arg(7)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
