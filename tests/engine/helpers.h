#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "backend/move.h"
#include "backend/position.h"
#include "common/fen.h"
#include "engine/search.h"
#include "engine/thread.h"
#include "evaluation/evaluation.h"
#include "evaluation/pawn_king_table.h"
#include "fathom/fathom.h"
#include "transposition/transposition_table.h"

namespace testkit {

inline backend::Position fen(std::string_view text) { return testkit::Fen(text); }

// The legal move of pos written as text (long algebraic), or the null move.
inline backend::Move move(const backend::Position& pos, std::string_view text) {
    for (const backend::EvaledMove& em : backend::GenerateAllLegalMoves(&pos))
        if (em.Move.String() == text) return em.Move;
    ADD_FAILURE() << "no move " << text;
    return backend::NullMove;
}

inline backend::Position after(const backend::Position& pos, std::string_view text) {
    backend::Position child;
    pos.MakeLegalMove(move(pos, text), &child);
    return child;
}

// A zeroed, unlinked thread record on the heap with pos at the root, searching with tables
// (none: only for records that never search).
inline std::unique_ptr<engine::thread> newThread(const backend::Position& root,
                                                 const engine::SearchTables& tables = {}) {
    auto t = std::make_unique<engine::thread>();
    t->StartSearch(root, tables);
    return t;
}

// Fixed-depth iterative deepening over alphaBeta at the root, full window. Returns the value
// of the last depth; the root's line is left in stack[0].PV.
inline int searchToDepth(engine::thread& t, int depth) {
    const bool inCheck = t.stack[0].position.IsInCheck();
    int value = 0;
    for (int d = 1; d <= depth; d++) value = t.alphaBeta(d, -32000, 32000, 0, inCheck);
    return value;
}

// A plain root search over the legal moves, full window for each (no pruning or reductions at
// the root), iterated from depth 1. Returns the value of the last depth and leaves the best
// line in stack[0].PV.
inline int rootSearch(engine::thread& t, int depth) {
    const backend::Position root = t.stack[0].position;
    const backend::MoveList moves = backend::GenerateAllLegalMoves(&root);
    int value = 0;
    for (int d = 1; d <= depth; d++) {
        t.setEvaluation(0, static_cast<int16_t>(evaluation::Evaluate(&root, *t.tables.PawnKing)));
        t.stack[0].PV.clear();
        t.MoveHistory.ResetKillers(0);
        int alpha = -32000;
        for (const backend::EvaledMove& em : moves) {
            root.MakeLegalMove(em.Move, &t.stack[1].position);
            t.MoveHistory.SetCurrentMove(0, em.Move);
            const int v = -t.alphaBeta(d - 1, -32000, -alpha, 1, t.stack[1].position.IsInCheck());
            if (v > alpha) {
                alpha = v;
                t.stack[0].PV.assign(em.Move, t.stack[1].PV);
            }
        }
        value = alpha;
    }
    return value;
}

// The tables a record searches with, as an engine would lend them: a small transposition
// table, the default pawn-king table, no tablebases.
struct TestTables {
    transposition::TranspositionTable table = transposition::NewTransTable(4);
    evaluation::PawnKingTable pawnTable = evaluation::NewPawnKingTable(2);
    fathom::ProbeSettings tablebases;

    engine::SearchTables tables() { return {&table, &pawnTable, tablebases}; }
};

// Fresh tables of its own for every test that searches.
class FreshTable : public ::testing::Test, protected TestTables {
  protected:
    std::unique_ptr<engine::thread> newThread(const backend::Position& root) {
        return testkit::newThread(root, tables());
    }
};

}  // namespace testkit
