#include "evaluation/evaluation.h"

#include <gtest/gtest.h>

#include "eval_test_util.h"
#include "evaluation/pawn_king_table.h"
#include "evaluation/trace.h"

using namespace backend;
using namespace evaluation;
using testkit::Fen;
using testkit::Mirror;
using testkit::ParamGuard;
using testkit::TraceOf;

namespace {

class Evaluation : public testkit::WithPawnTable {};

int EvalFen(const std::string& fen) {
    Position pos = Fen(fen);
    return Evaluate(&pos);
}

// The evaluation rebuilt from the trace: the counters times the parameters, tapered and scaled
// as the evaluation does it. It matches exactly when no king-danger term applies, or when the
// king-danger Scores (White's point of view) are passed in as kingDanger.
// The trace it was built from goes to *trace when asked for.
int FromTrace(const Position& pos, Score kingDanger = SCORE_ZERO, Trace* trace = nullptr) {
    Trace t = TraceOf(pos);
    int64_t mg = Middle(kingDanger), eg = End(kingDanger);
    if (trace) *trace = t;
    ForEachTraceTerm(t, [&](int64_t& count, Score& param) {
        mg += count * Middle(param);
        eg += count * End(param);
    });
    int scale = ScaleFactor(&pos, static_cast<int16_t>(eg));
    if (scale == SCALE_DRAW) return 0;
    const int result = static_cast<int>(Taper(mg, eg, GamePhase(pos), scale));
    return pos.SideToMove == White ? Tempo + result : Tempo - result;
}

}  // namespace

// The phase and the taper every user of the blend shares, by worked values: the pieces' weights
// (knight and bishop 1, rook 2, queen 4 of 24), the floor at 0, the rounding of the weight and
// the truncation of the blend, both signs.
TEST(Taper, PhaseWeightAndBlendByWorkedValues) {
    struct PhaseCase {
        const char* fen;
        int phase, weight;
    };
    const PhaseCase phases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0, 0},
        {"4k3/8/8/8/8/8/3P4/4K3 w - - 0 1", 24, 256},
        {"3qk3/8/8/8/8/8/3P4/3QK3 w - - 0 1", 16, 171},   // 4108 / 24
        {"1n2k3/8/8/8/8/8/3P4/4K3 w - - 0 1", 23, 245},   // a knight: 5900 / 24
        {"4k3/8/8/8/8/8/3P4/2B1K2R w - - 0 1", 21, 224},  // a bishop and a rook
        {"4k3/8/8/8/8/8/8/QQQQKQQQ w - - 0 1", 0, 0},     // 24 - 28 is below 0: 0
    };
    for (const PhaseCase& c : phases) {
        SCOPED_TRACE(c.fen);
        EXPECT_EQ(GamePhase(Fen(c.fen)), c.phase);
        EXPECT_EQ(EndGameWeight(c.phase), c.weight);
    }
    EXPECT_EQ(EndGameWeight(22), 235);

    struct TaperCase {
        int64_t middle, end;
        int phase, scale;
        int64_t value;
    };
    const TaperCase tapers[] = {
        {763, 748, 22, SCALE_NORMAL, 749},     // (21 * 763 + 235 * 748) / 256 = 749.2
        {-763, -748, 22, SCALE_NORMAL, -749},  // truncated towards 0
        {763, 748, 22, SCALE_HARD, 405},       // the end-game half halved: 103913 / 256
        {100, -100, 12, SCALE_NORMAL, 0},      // weight 128: an even blend
        {57, 900, 0, SCALE_NORMAL, 57},        // the middle game alone
        {57, 900, 24, SCALE_NORMAL, 900},      // the end game alone
        {57, 900, 24, SCALE_DRAW, 0},
        {0, -1, 23, SCALE_NORMAL, 0},  // -245 / 256 truncates to 0
    };
    for (const TaperCase& c : tapers) {
        SCOPED_TRACE(std::to_string(c.middle) + " " + std::to_string(c.end) + " at " +
                     std::to_string(c.phase));
        EXPECT_EQ(Taper(c.middle, c.end, c.phase, c.scale), c.value);
    }
}

TEST_F(Evaluation, WorkedValues) {
    struct Case {
        const char* fen;
        int value;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 33},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", 33},
        // A lone minor piece cannot win: 0, without Tempo.
        {"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", 0},
        {"4k3/8/8/8/8/8/8/3NK3 b - - 0 1", 0},
        {"4k3/8/8/8/8/8/8/3BK3 b - - 0 1", 0},
        {"3bk3/8/8/8/8/8/8/4K3 w - - 0 1", 0},
        // (763, 748) at phase 22: (21 * 763 + 235 * 748) / 256 = 749, plus or minus Tempo.
        {"4k3/8/8/8/8/8/8/3RK3 w - - 0 1", 782},
        {"4k3/8/8/8/8/8/8/3RK3 b - - 0 1", -716},
    };
    for (const auto& c : cases) EXPECT_EQ(EvalFen(c.fen), c.value) << c.fen;
}

TEST_F(Evaluation, ScaleFactor) {
    struct Case {
        const char* fen;
        int16_t end;
        int scale;
    };
    const Case cases[] = {
        // Lone bishops on opposite colours, pawns do not matter.
        {"4k3/4b3/8/3P4/8/8/8/3BK3 w - - 0 1", 50, SCALE_HARD},
        {"4k3/4b3/8/3P4/8/8/8/3BK3 w - - 0 1", -50, SCALE_HARD},
        // Bishops on one colour, or another piece on the board: normal.
        {"4k3/5b2/8/3P4/8/8/8/3BK3 w - - 0 1", 50, SCALE_NORMAL},
        {"4k3/4b3/8/3P4/8/8/8/2RBK3 w - - 0 1", 50, SCALE_NORMAL},
        // The side ahead has only its king and one minor piece.
        {"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", 50, SCALE_DRAW},
        {"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", -50, SCALE_NORMAL},
        {"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", 0, SCALE_NORMAL},
        {"3nk3/8/8/8/8/8/8/4K3 w - - 0 1", -1, SCALE_DRAW},
        {"4k3/8/8/8/8/8/8/3RK3 w - - 0 1", 50, SCALE_NORMAL},
        {"4k3/8/8/8/8/8/4P3/3NK3 w - - 0 1", 50, SCALE_NORMAL},
    };
    for (const auto& c : cases) {
        Position pos = Fen(c.fen);
        EXPECT_EQ(ScaleFactor(&pos, c.end), c.scale) << c.fen << " " << c.end;
    }
}

TEST_F(Evaluation, OppositeBishopsHalveTheEndGame) {
    // SCALE_HARD weighs the end-game half by one half. The trace model agrees with both.
    ParamGuard<int16_t> noDanger(KingSafetyAdjustment, -30000);
    for (const char* fen :
         {"4k3/4b3/8/3P4/8/8/8/3BK3 w - - 0 1", "4k3/5b2/8/3P4/8/8/8/3BK3 w - - 0 1"}) {
        Position pos = Fen(fen);
        EXPECT_EQ(Evaluate(&pos), FromTrace(pos)) << fen;
    }
    Position opposite = Fen("4k3/4b3/8/3P4/8/8/8/3BK3 w - - 0 1");  // d1 light, e7 dark
    Position same = Fen("4k3/5b2/8/3P4/8/8/8/3BK3 w - - 0 1");
    int before[2] = {Evaluate(&opposite), Evaluate(&same)};
    {
        // Phase 22, p = 235: 512 more for the pawn's end-game value adds 470 whole or 235 halved.
        ParamGuard<Score> pawn(PawnValue, PawnValue + S(0, 512));
        LoadScoresToPieceSquares();
        EXPECT_EQ(Evaluate(&opposite) - before[0], 235);
        EXPECT_EQ(Evaluate(&same) - before[1], 470);
    }
    LoadScoresToPieceSquares();
}

TEST_F(Evaluation, DistantKnight) {
    struct Case {
        const char* fen;
        int64_t counts[4];
    };
    const Case cases[] = {
        {"4k3/8/8/8/N7/8/8/4K3 w - - 0 1", {1, 0, 0, 0}},   // a4: 4 from e1, 4 from e8
        {"4k3/8/8/8/8/1N6/8/4K3 w - - 0 1", {0, 0, 0, 0}},  // b3: 3 from e1
        {"7k/8/8/8/8/8/N7/7K w - - 0 1", {0, 0, 0, 1}},     // a2: 7 from h1, 7 from h8
        {"7k/8/8/8/8/8/n7/7K w - - 0 1", {0, 0, 0, -1}},
    };
    for (const auto& c : cases) {
        const Trace t = TraceOf(Fen(c.fen));
        for (int i = 0; i < 4; i++) EXPECT_EQ(t.DistantKnight[i], c.counts[i]) << c.fen << " " << i;
    }
}

TEST_F(Evaluation, KingDangerNeedsEnoughAttackers) {
    // A huge adjustment shows whether the danger count is computed at all against White.
    struct Case {
        const char* fen;
        bool danger;
    };
    const Case cases[] = {
        {"k7/8/8/8/8/8/r7/7K w - - 0 1", false},   // one rook, no queen
        {"k7/8/8/8/6n1/8/r7/7K w - - 0 1", true},  // two attackers
        {"k7/8/8/8/8/8/q7/7K w - - 0 1", true},    // one queen
        {"k2q4/8/8/8/8/8/r7/7K w - - 0 1", true},  // a queen elsewhere still lowers the bar
        {"k7/8/8/8/8/8/8/7K w - - 0 1", false},
    };
    for (const auto& c : cases) {
        Position pos = Fen(c.fen);
        int normal = Evaluate(&pos);
        ParamGuard<int16_t> guard(KingSafetyAdjustment, 2000);
        EXPECT_EQ(Evaluate(&pos) != normal, c.danger) << c.fen;
    }
}

TEST_F(Evaluation, KingDangerWorkedValues) {
    // White king g1 behind f2, g2, h2 (king area e1 to h3, 12 squares), attacked by a black
    // knight on g4 (weight -3) and a black queen or rook on h4 (weight 0): 2 attackers.
    // f2 and h2 are weak (Black attacks them, only the king defends them); g2 is a friendly
    // pawn on a square that is not weak. The queen's captures on f2 and h2 are safe checks
    // (weak and attacked twice by Black); the knight and rook have none.
    //   queen: -6 + (2 * 113 * 9) / 12 + 2 * 28 + 1 + 2 * 66 - 37 = -6 + 169 + 56 + 1 + 132 - 37
    //          = 315, danger (315 * 315 / 720, 315 / 20) = (137, 15)
    //   rook:  -6 + 169 + 56 + 1 - 156 (no queen) - 37 = 27, danger (1, 1)
    // White has no attacker, so Black's king is never in danger.
    struct Case {
        const char* fen;
        Score danger;  // subtracted for White
    };
    const Case cases[] = {
        {"6k1/5ppp/8/8/6nq/8/5PPP/6K1 w - - 0 1", S(137, 15)},
        {"6k1/5ppp/8/8/6nr/8/5PPP/6K1 w - - 0 1", S(1, 1)},
    };
    for (const auto& c : cases) {
        Position pos = Fen(c.fen);
        EXPECT_EQ(Evaluate(&pos), FromTrace(pos, -c.danger)) << c.fen;
        // Seen from the other side the danger is Black's and is added.
        Position mirrored = Mirror(pos);
        EXPECT_EQ(Evaluate(&mirrored), FromTrace(mirrored, c.danger)) << c.fen;
    }
}

TEST_F(Evaluation, Threats) {
    // Net threat counters (White's threats +1, Black's -1).
    struct Case {
        const char* fen;
        int64_t minorOnKnight, minorOnRook, minorOnKing, rookOnKnight, byKing, hanging;
    };
    const Case cases[] = {
        // An undefended rook attacked by a knight.
        {"4k3/8/8/3r4/8/4N3/8/4K3 w - - 0 1", 0, 1, 0, 0, 0, 0},
        // Defended by a pawn it is still a target ...
        {"4k3/8/2p5/3r4/8/4N3/8/4K3 w - - 0 1", 0, 1, 0, 0, 0, 0},
        // ... and defended only by the king it stays weak ...
        {"8/8/4k3/3r4/8/4N3/8/4K3 w - - 0 1", 0, 1, 0, 0, 0, 0},
        // ... but defended once by a knight it is neither weak nor strongly protected.
        {"4k3/8/1n6/3r4/8/4N3/8/4K3 w - - 0 1", 0, 0, 0, 0, 0, 0},
        // An undefended knight attacked by a bishop and a rook hangs.
        {"4k3/8/8/3n4/8/5B2/8/3RK3 w - - 0 1", 1, 0, 0, 1, 0, 1},
        // The king attacks a weak pawn (pawns count for ThreatByKing only).
        {"4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", 0, 0, 0, 0, 1, 0},
        // A knight checking an undefended king: the king is a target too.
        {"4k3/8/8/8/8/3n4/8/4K3 w - - 0 1", 0, 0, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        for (bool mirror : {false, true}) {
            Position pos = Fen(c.fen);
            if (mirror) pos = Mirror(pos);
            const int sign = mirror ? -1 : 1;
            const Trace t = TraceOf(pos);
            EXPECT_EQ(t.ThreatByMinor[Knight], sign * c.minorOnKnight) << c.fen << " " << mirror;
            EXPECT_EQ(t.ThreatByMinor[Rook], sign * c.minorOnRook) << c.fen << " " << mirror;
            EXPECT_EQ(t.ThreatByMinor[King], sign * c.minorOnKing) << c.fen << " " << mirror;
            EXPECT_EQ(t.ThreatByRook[Knight], sign * c.rookOnKnight) << c.fen << " " << mirror;
            EXPECT_EQ(t.ThreatByKing, sign * c.byKing) << c.fen << " " << mirror;
            EXPECT_EQ(t.Hanging, sign * c.hanging) << c.fen << " " << mirror;
        }
    }
}

TEST_F(Evaluation, LateEndGame) {
    struct Case {
        const char* fen;
        bool late;
    };
    const Case cases[] = {
        {"4k3/pppp4/8/8/8/8/PPPP4/4K3 w - - 0 1", true},
        {"4k3/pppp4/8/8/8/8/PPPP4/1N2K3 w - - 0 1", false},
        {"4k3/pppp4/8/8/8/8/PPPP4/1N2K3 b - - 0 1", true},  // only the side to move counts
        {"3qk3/8/8/8/8/8/8/4K3 b - - 0 1", false},
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", false},
        {"4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", false},
    };
    for (const auto& c : cases) {
        Position pos = Fen(c.fen);
        EXPECT_EQ(IsLateEndGame(&pos), c.late) << c.fen;
    }
}

TEST_F(Evaluation, ColourMirrorGivesTheSameValue) {
    for (const auto& pos : testkit::SamplePositions()) {
        Position mirrored = Mirror(pos);
        EXPECT_EQ(Evaluate(&pos), Evaluate(&mirrored)) << "position with key " << pos.Key;
    }
}

TEST_F(Evaluation, CachedAndUncachedAgree) {
    const auto& positions = testkit::SamplePositions();
    std::vector<int> uncached;
    for (const auto& pos : positions) uncached.push_back(Evaluate(&pos));
    table = NewPawnKingTable(2);
    for (int pass = 0; pass < 2; pass++)  // the first fills the table, the second reads it
        for (size_t i = 0; i < positions.size(); i++)
            EXPECT_EQ(Evaluate(&positions[i], table), uncached[i]) << pass << " " << i;
    for (size_t i = 0; i < positions.size(); i++) {
        Trace unused{};
        EXPECT_EQ(EvaluateTraced(&positions[i], unused), uncached[i]) << i;
    }
}

TEST_F(Evaluation, TraceReproducesTheEvaluation) {
    // Without the king-danger term (the one part built from int16 parameters) the counters
    // times the Score parameters are the whole evaluation.
    ParamGuard<int16_t> noDanger(KingSafetyAdjustment, -30000);
    for (const auto& pos : testkit::SamplePositions()) {
        Trace t;
        EXPECT_EQ(FromTrace(pos, SCORE_ZERO, &t), Evaluate(&pos))
            << "position with key " << pos.Key;
        // Elements the evaluation never reads are never counted.
        for (int r = 0; r < 8; r++)
            for (int f = 0; f < 4; f++) EXPECT_EQ(t.PieceScores[Pawn][r][f], 0);
        for (int f = 0; f < 8; f++) EXPECT_EQ(t.PawnScores[0][f], 0);
        const int lengths[4] = {9, 14, 15, 28};
        for (int k = 0; k < 4; k++)
            for (int n = lengths[k]; n < 32; n++) EXPECT_EQ(t.MobilityBonus[k][n], 0);
    }
    // The start position's counters cancel out.
    Trace start = TraceOf(InitialPosition);
    int nonZero = 0;
    ForEachTraceTerm(start, [&](int64_t& count, Score&) { nonZero += count != 0; });
    EXPECT_EQ(nonZero, 0);
}

TEST_F(Evaluation, TraceCountsPerSide) {
    // King and rook against king: White's terms +1, and a mirrored position gives -1.
    Position pos = Fen("4k3/8/8/8/8/8/8/3RK3 w - - 0 1");
    const Trace t = TraceOf(pos);
    EXPECT_EQ(t.RookValue, 1);
    EXPECT_EQ(t.PieceScores[Rook][0][3], 1);
    EXPECT_EQ(t.MobilityBonus[2][11], 1);
    EXPECT_EQ(t.RookOnFile[1], 1);
    const Trace m = TraceOf(Mirror(pos));
    EXPECT_EQ(m.RookValue, -1);
    EXPECT_EQ(m.PieceScores[Rook][0][3], -1);
    EXPECT_EQ(m.MobilityBonus[2][11], -1);
    EXPECT_EQ(m.RookOnFile[1], -1);
}

TEST_F(Evaluation, ManyKingDefendersCountAsEleven) {
    // Twelve pawns, knights and bishops around the white king (all that a side can have).
    Position pos = Fen("4k3/8/8/8/8/2PPPP2/2PPPP2/2BNKBN1 w - - 0 1");
    const Trace t = TraceOf(pos);
    EXPECT_EQ(t.KingDefenders[11], 1);
    EXPECT_EQ(t.KingDefenders[0], -1);
    Position mirrored = Mirror(pos);
    EXPECT_EQ(Evaluate(&pos), Evaluate(&mirrored));
}
