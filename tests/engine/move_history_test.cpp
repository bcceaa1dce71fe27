/*
 * Pins down how MoveHistory learns from a search and turns what it learned into move values.
 * Update takes the moves tried, the best of them, a depth and a height, and writes the histories,
 * killers and counter moves; EvaluateMoves and EvaluateQuiets read those tables back for ordering.
 * Two keys come from outside the call: the position's LastMove selects the counter entries, and
 * the move stored by SetCurrentMove two heights up selects the follow-up entries. The tests
 * therefore set that context before they update or evaluate.
 */
#include "engine/move_history.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

#include "helpers.h"

namespace {

using namespace backend;
using engine::MoveHistory;
using testkit::fen;
using testkit::move;

// A capture scores eight times the victim less the attacker, so the victim dominates: pawn takes
// queen gives 1160 - 10 = 1150, queen takes pawn 80 - 145 = -65. Promoting to a queen counts as a
// gain of 135, the queen's 145 less the pawn's 10, hence 8 * 135 - 10 = 1070. The knight and rook
// promotions here add nothing for the new piece.
TEST(Mvvlva, CaptureAndPromotionValues) {
    struct Case {
        Move m;
        int32_t value;
    } cases[] = {
        {NewMove(E4, D5, Pawn, Queen, Capture), 8 * 145 - 10},
        {NewMove(D1, D5, Queen, Pawn, Capture), 8 * 10 - 145},
        {NewMove(E5, D6, Pawn, Pawn, EPCapture), 70},
        {NewMove(A7, A8, Pawn, None, QueenPromotion), 1070},
        {NewMove(A7, A8, Pawn, None, KnightPromotion), -10},
        {NewMove(A7, B8, Pawn, Rook, QueenCapturePromotion), 8 * (68 + 135) - 10},
        {NewMove(A7, B8, Pawn, Rook, RookCapturePromotion), 8 * 68 - 10},
        {NewMove(G1, F3, Knight, None, QuietMove), -40},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::mvvlva(c.m), c.value) << c.m.String();
}

// Each of the three history entries a quiet move touches follows h + 32 s - h * bonus / 512,
// truncating, with bonus = min(depth^2, 400) and s = +-bonus.
TEST(HistoryUpdate, ArithmeticOfTheThreeTables) {
    // 16384 is 32 * 512, the fixed point: at depth 20 the gain of 12800 equals the decay 16384 *
    // 400 / 512, so the entry stays put, while a malus there gives 16384 - 12800 - 12800 = -9216.
    // Truncation is towards zero: from -100 at depth 3, -900 / 512 is -1, so the result is -100 +
    // 288 + 1 = 189. Depth 25 is capped, 625 to 400, and matches depth 20.
    struct Case {
        int32_t initial;
        int depth;
        bool best;
        int32_t expected;
    } cases[] = {
        {0, 1, true, 32},          {0, 1, false, -32},
        {0, 20, true, 12800},      {0, 20, false, -12800},
        {0, 25, true, 12800},      {16384, 20, true, 16384},
        {16384, 20, false, -9216}, {-100, 3, true, 189},
        {100, 3, false, -189},     {-16384, 30, false, -16384},
        {1000, 2, true, 1121},
    };
    // Black to move after 1. e4; the black move two plies up was d7-d6.
    Position pos = testkit::after(InitialPosition, "e2e4");
    const Move best = move(pos, "g8f6");
    const Move other = move(pos, "b8c6");
    const Move followUp = NewMove(D7, D6, Pawn, None, QuietMove);
    for (const Case& c : cases) {
        auto mh = std::make_unique<MoveHistory>();
        // Update runs at height 2 below, so it looks for the follow-up move at height 0.
        mh->SetCurrentMove(0, followUp);
        const Move m = c.best ? best : other;
        mh->ButterflyHistory[Black][m.From()][m.To()] = c.initial;
        mh->CounterHistory[Pawn][E4][Knight][m.To()] = c.initial;
        mh->FollowUpHistory[Pawn][D6][Knight][m.To()] = c.initial;
        // One call teaches both ways: the best move gets the bonus and the other searched move the
        // malus.
        const Move searched[] = {other, best};
        mh->Update(pos, searched, best, c.depth, 2);
        EXPECT_EQ(mh->ButterflyHistory[Black][m.From()][m.To()], c.expected)
            << c.initial << " d" << c.depth;
        EXPECT_EQ(mh->CounterHistory[Pawn][E4][Knight][m.To()], c.expected)
            << c.initial << " d" << c.depth;
        EXPECT_EQ(mh->FollowUpHistory[Pawn][D6][Knight][m.To()], c.expected)
            << c.initial << " d" << c.depth;
    }
}

TEST(HistoryUpdate, KillersShiftAndCounterMoveFollowsTheLastMove) {
    Position pos = testkit::after(InitialPosition, "e2e4");
    const Move a = move(pos, "g8f6"), b = move(pos, "d7d5");
    auto mh = std::make_unique<MoveHistory>();
    const Move justA[] = {a};
    mh->Update(pos, justA, a, 3, 4);
    EXPECT_EQ(mh->KillerMoves[4][0], a);
    EXPECT_EQ(mh->KillerMoves[4][1], NullMove);
    const Move ab[] = {a, b};
    mh->Update(pos, ab, b, 3, 4);
    EXPECT_EQ(mh->KillerMoves[4][0], b);
    EXPECT_EQ(mh->KillerMoves[4][1], a);
    mh->Update(pos, ab, b, 3, 4);  // already the first killer: nothing moves
    EXPECT_EQ(mh->KillerMoves[4][0], b);
    EXPECT_EQ(mh->KillerMoves[4][1], a);
    // Counter moves are filed by the side to move and the last move's two squares, one per slot,
    // so b has replaced a.
    EXPECT_EQ(mh->CounterMoves[Black][E2][E4], b);
    EXPECT_EQ(mh->CounterMoveFor(pos), b);

    // The height passed is the parent's: resetting at 3 clears the killers of height 4.
    mh->ResetKillers(3);
    EXPECT_EQ(mh->KillerMoves[4][0], NullMove);
    EXPECT_EQ(mh->KillerMoves[4][1], NullMove);
}

TEST(HistoryUpdate, WithoutALastMoveOnlyTheHistoriesLearn) {
    const Position& pos = InitialPosition;  // no last move
    const Move best = move(pos, "g1f3"), other = move(pos, "b1c3");
    const Move followUp = move(pos, "e2e4");
    auto mh = std::make_unique<MoveHistory>();
    mh->SetCurrentMove(1, followUp);
    const Move searched[] = {other, best};
    mh->Update(pos, searched, best, 2, 3);
    EXPECT_EQ(mh->KillerMoves[3][0], NullMove);
    for (int from = 0; from < 64; from++)
        for (int to = 0; to < 64; to++) ASSERT_EQ(mh->CounterMoves[White][from][to], NullMove);
    // Depth 2 gives a bonus of 4, so an empty entry goes to 32 * 4 = 128 or to -128.
    EXPECT_EQ(mh->ButterflyHistory[White][G1][F3], 128);
    EXPECT_EQ(mh->ButterflyHistory[White][B1][C3], -128);
    EXPECT_EQ(mh->FollowUpHistory[Pawn][E4][Knight][F3], 128);
    EXPECT_EQ(mh->FollowUpHistory[Pawn][E4][Knight][C3], -128);
    // Absolute values are summed so that entries of opposite sign cannot cancel out to zero.
    int64_t counterSum = 0;
    for (int p = 0; p < 6; p++)
        for (int s = 0; s < 64; s++) counterSum += std::abs(mh->CounterHistory[p][s][Knight][F3]);
    EXPECT_EQ(counterSum, 0);
}

// White: Ke1, Qd1, Pe4; Black: Ke8, Pe6, Pd5. exd5 is an even trade, Qxd5 loses the queen.
class EvaluateMovesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pos = fen("4k3/8/4p3/3p4/4P3/8/8/3QK3 w - - 0 1");
        // Set by hand so that the counter tables have a key: F8 and E8 for the counter move, king
        // on E8 for the counter history.
        pos.LastMove = NewMove(F8, E8, King, None, QuietMove);
        mh = std::make_unique<MoveHistory>();
        MoveList all = GenerateAllLegalMoves(&pos);
        list.assign(all.begin(), all.end());
    }
    int32_t valueOf(std::string_view text) {
        for (const EvaledMove& em : list)
            if (em.Move.String() == text) return em.Value;
        // Without this failure the 0 returned for a missing move would pass for a quiet move
        // without history.
        ADD_FAILURE() << text;
        return 0;
    }
    Position pos;
    std::unique_ptr<MoveHistory> mh;
    std::vector<EvaledMove> list;
};

TEST_F(EvaluateMovesTest, ValuesByKindOfMove) {
    const int height = 3;
    mh->KillerMoves[height][0] = move(pos, "d1d2");
    mh->KillerMoves[height][1] = move(pos, "e1f2");
    mh->CounterMoves[White][F8][E8] = move(pos, "d1c2");
    mh->SetCurrentMove(height - 2, NewMove(D4, H5, Queen, None, QuietMove));
    mh->ButterflyHistory[White][D1][A4] = 777;
    mh->CounterHistory[King][E8][Queen][A4] = 5;
    mh->FollowUpHistory[Queen][H5][Queen][A4] = 11;

    mh->EvaluateMoves(pos, list, move(pos, "d1g4"), height, 5);
    EXPECT_EQ(valueOf("d1g4"), 120000);
    EXPECT_EQ(valueOf("e4d5"), 100000 + 70);
    EXPECT_EQ(valueOf("d1d2"), 55000);
    // Killers and the counter move sit above any sum of histories: three entries of at most 16384
    // make 49152, still below 53000.
    EXPECT_EQ(valueOf("e1f2"), 54000);
    EXPECT_EQ(valueOf("d1c2"), 53000);
    EXPECT_EQ(valueOf("d1a4"), 777 + 5 + 11);
    EXPECT_EQ(valueOf("d1b3"), 0);

    // A capture that is the table move gets the table value, not a capture value.
    mh->EvaluateMoves(pos, list, move(pos, "e4d5"), height, 5);
    EXPECT_EQ(valueOf("e4d5"), 120000);
    EXPECT_EQ(valueOf("d1g4"), 0);
}

TEST_F(EvaluateMovesTest, LosingCaptureAndKillerThatIsAlsoTheCounterMove) {
    // Without the e4 pawn, Qxd5 (defended by e6) is the only capture.
    pos = fen("4k3/8/4p3/3p4/8/8/8/3QK3 w - - 0 1");
    // Assigning a new position also replaced LastMove, so it is set again, and the list is rebuilt
    // to match.
    pos.LastMove = NewMove(F8, E8, King, None, QuietMove);
    MoveList all = GenerateAllLegalMoves(&pos);
    list.assign(all.begin(), all.end());
    mh->KillerMoves[0][0] = move(pos, "d1d2");
    mh->CounterMoves[White][F8][E8] = move(pos, "d1d2");
    mh->EvaluateMoves(pos, list, NullMove, 0, 1);
    // A losing capture keeps its exchange value on a base of -100000, here -100065, which puts it
    // below all quiet moves.
    EXPECT_EQ(valueOf("d1d5"), -100000 + 80 - 145);
    EXPECT_EQ(valueOf("d1d2"), 55000);

    // Without a last move there is no counter move.
    pos.LastMove = NullMove;
    // With the killer gone, the counter move still stored for F8-E8 is the only thing that could
    // raise d1d2 above 0.
    mh->KillerMoves[0][0] = NullMove;
    mh->EvaluateMoves(pos, list, NullMove, 0, 1);
    EXPECT_EQ(valueOf("d1d2"), 0);
}

TEST(EvaluateQuiets, SumsTheHistoriesThatApply) {
    Position pos = testkit::after(InitialPosition, "e2e4");
    auto mh = std::make_unique<MoveHistory>();
    const Move m = move(pos, "g8f6");
    mh->ButterflyHistory[Black][G8][F6] = 100;
    mh->CounterHistory[Pawn][E4][Knight][F6] = 20;
    // Filled before the first call, so that the 120 there shows the follow-up entry being left
    // out, not merely empty.
    mh->FollowUpHistory[Pawn][D6][Knight][F6] = 3;
    EvaledMove em{m, 0};
    mh->EvaluateQuiets(pos, &em, 1, 1);  // no follow-up below height 2
    EXPECT_EQ(em.Value, 120);
    mh->SetCurrentMove(0, NewMove(D7, D6, Pawn, None, QuietMove));
    mh->EvaluateQuiets(pos, &em, 1, 2);
    EXPECT_EQ(em.Value, 123);
    mh->SetCurrentMove(0, NullMove);  // a null move two plies up gives no follow-up
    mh->EvaluateQuiets(pos, &em, 1, 2);
    EXPECT_EQ(em.Value, 120);
}

}  // namespace
