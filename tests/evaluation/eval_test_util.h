#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend/position.h"
#include "common/data.h"
#include "common/fen.h"
#include "evaluation/evaluation.h"
#include "evaluation/pawn_king_table.h"
#include "evaluation/trace.h"

namespace testkit {

// The board upside down: rank 1 becomes rank 8 (a byte swap, written out so that it needs no
// compiler built-in).
constexpr backend::Bitboard FlipRanks(backend::Bitboard b) {
    backend::Bitboard flipped = 0;
    for (int rank = 0; rank < 8; rank++) flipped |= ((b >> (8 * rank)) & 0xFF) << (8 * (7 - rank));
    return flipped;
}
static_assert(FlipRanks(0x0102030405060708ull) == 0x0807060504030201ull);

// The colour mirror: ranks flipped, colours swapped, the other side to move, castling rights
// and en passant mirrored.
inline backend::Position Mirror(const backend::Position& p) {
    using namespace backend;
    Position m;
    m.Colours[White] = FlipRanks(p.Colours[Black]);
    m.Colours[Black] = FlipRanks(p.Colours[White]);
    for (int k = Pawn; k <= King; k++) m.Pieces[k] = FlipRanks(p.Pieces[k]);
    m.SideToMove = ~p.SideToMove;
    m.EpSquare = p.EpSquare != NoEnPassant ? Square(p.EpSquare ^ 56) : NoEnPassant;
    m.FiftyMove = p.FiftyMove;
    m.Flags = static_cast<uint8_t>(((p.Flags & 3) << 2) | ((p.Flags >> 2) & 3));
    HashPosition(&m);
    return m;
}

// The positions of an EPD or perft file: the first four FEN fields of every line.
inline std::vector<backend::Position> ReadPositions(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::vector<backend::Position> out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string fen, word;
        for (int i = 0; i < 4 && words >> word; i++) fen += (i ? " " : "") + word;
        if (fen.empty()) continue;
        out.push_back(Fen(fen));
    }
    return out;
}

// The test files' positions, and from each the positions of a short random game (fixed seed).
inline const std::vector<backend::Position>& SamplePositions() {
    static const std::vector<backend::Position> positions = [] {
        std::vector<backend::Position> start = ReadPositions(testkit::RepoData("perft.epd"));
        std::vector<backend::Position> wac =
            ReadPositions(KESTRUNE_SOURCE_DIR "/engine/test_positions/WinAtChess.epd");
        start.insert(start.end(), wac.begin(), wac.end());
        std::mt19937 rng(20240611);
        std::vector<backend::Position> all;
        for (const auto& p : start) {
            backend::Position pos = p;
            all.push_back(pos);
            for (int ply = 0; ply < 6; ply++) {
                backend::MoveList moves = backend::GenerateAllLegalMoves(&pos);
                if (moves.size == 0) break;
                backend::Position next;
                pos.MakeLegalMove(moves[static_cast<int>(rng() % moves.size)].Move, &next);
                pos = next;
                all.push_back(pos);
            }
        }
        return all;
    }();
    return positions;
}

// A move of pos by its text form, among all pseudo-legal moves.
inline backend::Move FindMove(const backend::Position& pos, const std::string& text) {
    backend::EvaledMove buffer[backend::MAX_MOVES];
    int n = backend::GeneratePseudoLegal(&pos, buffer);
    for (int i = 0; i < n; i++)
        if (buffer[i].Move.String() == text) return buffer[i].Move;
    ADD_FAILURE() << "no move " << text;
    return backend::NullMove;
}

// A pawn-king table of each test's own, without slots unless the test installs some.
class WithPawnTable : public testing::Test {
  protected:
    evaluation::PawnKingTable table;

    // The engine's (cached) pawn-king terms of pos, with this test's table.
    evaluation::Score kingPawns(const backend::Position& pos) {
        evaluation::Trace unused;
        return evaluation::evaluateKingPawns<false>(&pos, table, unused);
    }
};

// The counters of one traced evaluation of pos; scale receives the end-game scale applied.
inline evaluation::Trace TraceOf(const backend::Position& pos, int* scale = nullptr) {
    evaluation::Trace t{};
    evaluation::EvaluateTraced(&pos, t, scale);
    return t;
}

// Sets a parameter for the life of the guard.
template <class T>
class ParamGuard {
  public:
    ParamGuard(T& guarded, T value) : param(guarded), saved(guarded) { param = value; }
    ~ParamGuard() { param = saved; }
    ParamGuard(const ParamGuard&) = delete;
    ParamGuard& operator=(const ParamGuard&) = delete;

  private:
    T& param;
    T saved;
};

}  // namespace testkit
