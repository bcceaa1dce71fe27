/*
 * Checks the order in which MoveProvider hands out moves, and that none is lost or repeated. A
 * provider is started with InitNormal or InitQs and then asked through GetNextMove until it
 * returns the null move; GetMoveStage tells which stage the move just handed came from. The normal
 * order is table move, good captures, two killers, counter move, sorted quiet moves, losing
 * captures. MoveHistory supplies the killers, counter move and quiet values, so the tests fill its
 * tables before asking for moves. The last group of tests covers the partial sort of the quiet
 * moves and the InitSingular and RestoreFromSingular bracket.
 */
#include "engine/move_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "helpers.h"

namespace {

using namespace backend;
using engine::MoveHistory;
using engine::MoveProvider;
using testkit::fen;
using testkit::move;

// The stage is stored with the move because the provider only knows the stage of the latest one.
struct Handed {
    Move m;
    int stage;
};

// Asks until the null move, which ends the loop by converting to false. The provider must have
// been initialized by the caller, and it is used up afterwards.
std::vector<Handed> drain(MoveProvider& p, const Position& pos, const MoveHistory& mh, int depth,
                          int height) {
    std::vector<Handed> out;
    while (Move m = p.GetNextMove(pos, mh, depth, height)) {
        out.push_back({m, p.GetMoveStage()});
        // Stops a provider that repeats itself endlessly, so that the test fails on its
        // comparisons instead of hanging.
        if (out.size() > 300) break;
    }
    return out;
}

// The reference for completeness, taken straight from the two generators. The buffer can be reused
// because the noisy moves are copied out before the quiet ones overwrite it.
std::multiset<int32_t> pseudoLegal(const Position& pos) {
    EvaledMove buf[MAX_MOVES];
    std::multiset<int32_t> all;
    int n = GenerateNoisy(&pos, buf, MAX_MOVES);
    for (int i = 0; i < n; i++) all.insert(buf[i].Move.m);
    n = GenerateQuiet(&pos, buf, MAX_MOVES);
    for (int i = 0; i < n; i++) all.insert(buf[i].Move.m);
    return all;
}

// A multiset keeps duplicates, so equality with pseudoLegal means that every move came exactly
// once.
std::multiset<int32_t> handedSet(const std::vector<Handed>& h) {
    std::multiset<int32_t> s;
    for (const Handed& x : h) s.insert(x.m.m);
    return s;
}

// White: Ke1, Qd1, Nc3, Pe4; Black: Ke8, Pe6, Pd5. exd5 trades evenly; Nxd5 and Qxd5 lose.
class ProviderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pos = fen("4k3/8/4p3/3p4/4P3/2N5/8/3QK3 w - - 0 1");
        // The counter move is looked up by the last move's squares, so without this the entries
        // under F8 and E8 would not be found.
        pos.LastMove = NewMove(F8, E8, King, None, QuietMove);
        mh = std::make_unique<MoveHistory>();
        p = std::make_unique<MoveProvider>();
    }
    Position pos;
    std::unique_ptr<MoveHistory> mh;
    std::unique_ptr<MoveProvider> p;
};

TEST_F(ProviderTest, StagesInOrderEveryMoveOnce) {
    const int height = 2;
    const Move tt = move(pos, "d1g4");
    mh->KillerMoves[height][0] = move(pos, "c3b5");
    mh->KillerMoves[height][1] = move(pos, "e1f2");
    mh->CounterMoves[White][F8][E8] = move(pos, "c3b5");  // equal to the first killer: skipped
    mh->ButterflyHistory[White][D1][A4] = 500;
    mh->ButterflyHistory[White][E1][D2] = 300;
    mh->ButterflyHistory[White][D1][H5] = -5000;  // below the threshold of depth 1: unsorted

    p->InitNormal(pos, *mh, height, tt);
    std::vector<Handed> got = drain(*p, pos, *mh, 1, height);
    // Checked before the fixed indices below are read.
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(got[0].m, tt);
    EXPECT_EQ(got[0].stage, 1);
    EXPECT_EQ(got[1].m, move(pos, "e4d5"));
    EXPECT_EQ(got[1].stage, 2);
    EXPECT_EQ(got[2].m, move(pos, "c3b5"));
    EXPECT_EQ(got[2].stage, 4);
    EXPECT_EQ(got[3].m, move(pos, "e1f2"));
    EXPECT_EQ(got[3].stage, 5);
    // Quiet moves with history come highest first: 500 for d1a4, then 300 for e1d2.
    EXPECT_EQ(got[4].m, move(pos, "d1a4"));
    EXPECT_EQ(got[4].stage, 7);
    EXPECT_EQ(got[5].m, move(pos, "e1d2"));
    EXPECT_EQ(got[5].stage, 7);
    // Both losing captures come last, in the bad-noisy stage.
    const size_t n = got.size();
    // Compared as a set, so the order of the two losing captures between themselves is left open.
    std::set<int32_t> lastTwo = {got[n - 1].m.m, got[n - 2].m.m};
    EXPECT_EQ(lastTwo, (std::set<int32_t>{move(pos, "c3d5").m, move(pos, "d1d5").m}));
    EXPECT_EQ(got[n - 1].stage, 8);
    EXPECT_EQ(got[n - 2].stage, 8);
    for (size_t i = 4; i < n - 2; i++) {
        EXPECT_EQ(got[i].stage, 7);
        EXPECT_FALSE(got[i].m.IsCaptureOrPromotion());
    }
    EXPECT_EQ(handedSet(got), pseudoLegal(pos));
    // Asking again after the end must keep giving the null move and must not restart a stage.
    EXPECT_EQ(p->GetNextMove(pos, *mh, 1, height), NullMove);
    EXPECT_EQ(p->GetNextMove(pos, *mh, 1, height), NullMove);
    EXPECT_EQ(p->GetMoveStage(), engine::DONE);
}

// Raised after any number of moves, the skip flag must drop exactly the generated quiet moves
// still to come: the killers, the counter move and the losing captures keep their places.
TEST_F(ProviderTest, SkippingQuietsDropsOnlyTheQuietsStillToCome) {
    const int height = 2;
    const Move tt = move(pos, "d1g4");
    mh->KillerMoves[height][0] = move(pos, "c3b5");
    mh->KillerMoves[height][1] = move(pos, "e1f2");
    mh->CounterMoves[White][F8][E8] = move(pos, "c3a4");
    mh->ButterflyHistory[White][D1][A4] = 500;
    p->InitNormal(pos, *mh, height, tt);
    const std::vector<Handed> full = drain(*p, pos, *mh, 2, height);
    ASSERT_GT(full.size(), 10u);
    // Both ends are included: k = 0 raises the flag from the first call, k = full.size() only on
    // the call after the last move.
    for (size_t k = 0; k <= full.size(); k++) {
        // The first k moves stay whatever their stage; after them only the generated quiets fall
        // out. With k = 6 the table move, exd5, both killers, the counter move and Qa4 are kept,
        // then just the two losing captures follow, eight moves in all.
        std::vector<Handed> want;
        for (size_t i = 0; i < full.size(); i++)
            if (i < k || full[i].stage != engine::QUIET) want.push_back(full[i]);
        p->InitNormal(pos, *mh, height, tt);
        std::vector<Handed> got;
        // The flag is worked out anew for each call, so it goes up in the middle of the run, once
        // k moves have been handed out.
        while (Move m = p->GetNextMove(pos, *mh, 2, height, got.size() >= k)) {
            got.push_back({m, p->GetMoveStage()});
            if (got.size() > 300) break;
        }
        // A fatal check, since the loop below indexes want by the size of got.
        ASSERT_EQ(got.size(), want.size()) << "flag from move " << k;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].m, want[i].m) << "flag from move " << k << ", move " << i;
            EXPECT_EQ(got[i].stage, want[i].stage) << "flag from move " << k << ", move " << i;
        }
    }
}

TEST_F(ProviderTest, KillerEqualToTableMoveIsSkippedCounterMoveIsHanded) {
    const int height = 0;
    const Move tt = move(pos, "d1g4");
    // The first killer repeats the table move, so stage 4 hands out nothing and the second killer
    // follows the good capture directly.
    mh->KillerMoves[height][0] = tt;
    mh->KillerMoves[height][1] = move(pos, "e1f2");
    mh->CounterMoves[White][F8][E8] = move(pos, "c3a4");
    p->InitNormal(pos, *mh, height, tt);
    std::vector<Handed> got = drain(*p, pos, *mh, 3, height);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0].m, tt);
    EXPECT_EQ(got[1].m, move(pos, "e4d5"));
    EXPECT_EQ(got[2].m, move(pos, "e1f2"));
    EXPECT_EQ(got[2].stage, 5);
    EXPECT_EQ(got[3].m, move(pos, "c3a4"));
    EXPECT_EQ(got[3].stage, 6);
    EXPECT_EQ(handedSet(got), pseudoLegal(pos));
}

TEST_F(ProviderTest, TableMoveThatIsAGoodCaptureComesOnlyFirst) {
    const Move tt = move(pos, "e4d5");
    p->InitNormal(pos, *mh, 0, tt);
    std::vector<Handed> got = drain(*p, pos, *mh, 2, 0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].m, tt);
    EXPECT_EQ(got[0].stage, 1);
    // The table move is generated again among the captures; a second handing would show up here as
    // a duplicate.
    EXPECT_EQ(handedSet(got), pseudoLegal(pos));
}

TEST_F(ProviderTest, TableMoveThatIsNotPseudoLegalIsNeverHanded) {
    // Each move fails on the board for its own reason: a1 is empty, the pawn on d5 stands between
    // d1 and d8, and d5 holds a pawn, not a knight. A table entry can belong to another position,
    // so its move has to be checked against this one before it is handed out.
    struct Case {
        const char* name;
        Move tt;
    } cases[] = {
        {"no piece", NewMove(A1, A8, Rook, None, QuietMove)},
        {"blocked", NewMove(D1, D8, Queen, King, Capture)},
        {"wrong victim", NewMove(E4, D5, Pawn, Knight, Capture)},
    };
    for (const Case& c : cases) {
        mh->KillerMoves[0][0] = c.tt;  // a killer equal to it must not sneak it in either
        p->InitNormal(pos, *mh, 0, c.tt);
        std::vector<Handed> got = drain(*p, pos, *mh, 2, 0);
        for (const Handed& h : got) EXPECT_NE(h.m, c.tt) << c.name;
        EXPECT_EQ(handedSet(got), pseudoLegal(pos)) << c.name;
    }
}

TEST(ProviderNoisy, OnlyNonLosingCapturesAndNothingWhenAllLose) {
    auto mh = std::make_unique<MoveHistory>();
    auto p = std::make_unique<MoveProvider>();
    Position losing = fen("4k3/8/4p3/3p4/8/2N5/8/3QK3 w - - 0 1");  // Nxd5 and Qxd5 both lose
    // In this mode losing captures are dropped rather than postponed, so the very first call
    // already ends in DONE.
    p->InitQs();
    EXPECT_EQ(p->GetNextMove(losing, *mh, 0, 0), NullMove);
    EXPECT_EQ(p->GetMoveStage(), engine::DONE);
    EXPECT_EQ(p->GetNextMove(losing, *mh, 0, 0), NullMove);

    Position mixed = fen("4k3/8/4p3/3p4/4P3/2N5/8/3QK3 w - - 0 1");
    // Starting again after DONE resets the provider. The added pawn on e4 makes exd5 an even
    // trade, the one capture that qualifies.
    p->InitQs();
    std::vector<Handed> got = drain(*p, mixed, *mh, 0, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].m, move(mixed, "e4d5"));
}

TEST(ProviderNoisy, EqualCaptureValuesGoByLowestIndex) {
    // A knight on d4 can take four undefended pawns, all worth the same.
    Position pos = fen("4k3/8/8/1p3p2/3N4/1p3p2/8/4K3 w - - 0 1");
    EvaledMove gen[MAX_MOVES];
    ASSERT_EQ(GenerateNoisy(&pos, gen, MAX_MOVES), 4);
    auto mh = std::make_unique<MoveHistory>();
    auto p = std::make_unique<MoveProvider>();
    p->InitQs();
    std::vector<Handed> got = drain(*p, pos, *mh, 0, 0);
    ASSERT_EQ(got.size(), 4u);
    // Pick the first index of the maximum; a handed move swaps places with the last one left.
    EXPECT_EQ(got[0].m, gen[0].Move);
    // With gen[0] handed out, gen[3] has moved into its slot and the list reads 3, 1, 2. All
    // values are equal, so index 0 wins again and gen[2] takes its place, leaving 2, 1.
    EXPECT_EQ(got[1].m, gen[3].Move);
    EXPECT_EQ(got[2].m, gen[2].Move);
    EXPECT_EQ(got[3].m, gen[1].Move);
}

TEST(ProviderQuiets, PartialSortAboveTheThresholdOnly) {
    EvaledMove q[6];
    const int32_t values[6] = {5, -3, 7, 0, 7, -10};
    // Moves are numbered from 1 so that the two equal values of 7, moves 3 and 5, can be told
    // apart.
    for (int i = 0; i < 6; i++) q[i] = {Move(i + 1), values[i]};
    engine::partialInsertionSort(q, 6, 0);
    // Ascending above the threshold at the end (the later of two equal values last); the rest
    // stays in front in the order the sort leaves it.
    const int32_t ids[6] = {2, 4, 6, 1, 3, 5};
    // Move 5 sinks past -10 to the end, move 3 passes 0 and -10 but stops before the equal 7, and
    // move 1 stops before move 3. The moves worth -3, 0 and -10 never sink themselves; 0 is not
    // above the threshold.
    for (int i = 0; i < 6; i++) EXPECT_EQ(q[i].Move.m, ids[i]) << i;

    EvaledMove one[1] = {{Move(9), 4}};
    engine::partialInsertionSort(one, 1, 0);
    EXPECT_EQ(one[0].Move.m, 9);
    // An empty list must be accepted without touching the array.
    engine::partialInsertionSort(one, 0, 0);
}

// The order the quiet moves are handed out in is defined by sinking each move above the
// threshold, from the second last to the first, towards the end past every strictly smaller
// value; the sort must give exactly that order, ties and the moves below the threshold
// included, for lists of every length with many equal values.
TEST(ProviderQuiets, PartialSortGivesTheSinkingOrder) {
    // Takes the list by value, so the caller's copy stays unsorted for the real sort.
    const auto sinking = [](std::vector<EvaledMove> moves, int32_t threshold) {
        const int count = static_cast<int>(moves.size());
        // The last move has nowhere to sink. For an empty or single list p starts below zero and
        // the loop does not run.
        for (int p = count - 2; p >= 0; p--) {
            if (moves[p].Value <= threshold) continue;
            const EvaledMove x = moves[p];
            int q = p;
            // The comparison is strict: a move stops before an equal one, which keeps ties in
            // their original order.
            while (q < count - 1 && moves[q + 1].Value < x.Value) {
                moves[q] = moves[q + 1];
                q++;
            }
            moves[q] = x;
        }
        return moves;
    };
    // A fixed start makes every run test the same lists. It must not be zero, since the shifts and
    // xors below would then yield zero forever.
    uint64_t seed = 0x9e3779b97f4a7c15ULL;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int round = 0; round < 3000; round++) {
        const int count = static_cast<int>(next() % 80);
        const int spread = 1 + static_cast<int>(next() % 12);  // few distinct values: many ties
        // At the largest scale values run from -6 to 5 times 300000000. Each fits in 32 bits, but
        // the difference of the extremes, 3300000000, does not, so a sort that compares by
        // subtracting would fail here.
        const int32_t scale = round % 3 == 0 ? 1 : round % 3 == 1 ? 2000 : 300000000;
        // Thresholds spread to both sides of zero, from -4 to 4 at scale 1, so some lists are
        // sorted whole, some in part and some not at all.
        const int32_t threshold = (static_cast<int32_t>(next() % 9) - 4) * (scale / 2 + 1);
        std::vector<EvaledMove> moves(count);
        for (int i = 0; i < count; i++)
            moves[i] = {Move(i + 1), (static_cast<int32_t>(next() % spread) - spread / 2) * scale};
        const std::vector<EvaledMove> want = sinking(moves, threshold);
        engine::partialInsertionSort(moves.data(), count, threshold);
        for (int i = 0; i < count; i++)
            ASSERT_EQ(moves[i].Move.m, want[i].Move.m) << "round " << round << " at " << i;
    }
}

TEST_F(ProviderTest, SingularBracketOffersEveryMoveAgain) {
    const int height = 1;
    const Move tt = move(pos, "d1g4");
    mh->KillerMoves[height][0] = move(pos, "c3b5");
    mh->CounterMoves[White][F8][E8] = move(pos, "c3a4");
    p->InitNormal(pos, *mh, height, tt);
    ASSERT_EQ(p->GetNextMove(pos, *mh, 8, height), tt);
    ASSERT_EQ(p->GetMoveStage(), 1);

    // Opened after the table move has been handed out: the bracket runs through the other moves
    // while the provider remembers where to resume.
    p->InitSingular();
    std::vector<Handed> inTest;
    while (Move m = p->GetNextMove(pos, *mh, 8, height)) {
        // The bracket is left partway, with a losing capture already taken from the provider; that
        // one too must be offered again afterwards.
        if (p->GetMoveStage() >= engine::BAD_NOISY) break;
        inTest.push_back({m, p->GetMoveStage()});
    }
    for (const Handed& h : inTest) EXPECT_NE(h.m, tt);
    EXPECT_GT(inTest.size(), 5u);
    p->RestoreFromSingular();

    std::vector<Handed> rest = drain(*p, pos, *mh, 8, height);
    std::multiset<int32_t> expected = pseudoLegal(pos);
    // Erasing through the iterator removes a single copy of the table move, which was handed out
    // before the bracket and must not return.
    expected.erase(expected.find(tt.m));
    EXPECT_EQ(handedSet(rest), expected);
    ASSERT_FALSE(rest.empty());
    // After the restore, handing resumes right behind the table move, at the good captures.
    EXPECT_EQ(rest[0].m, move(pos, "e4d5"));
    EXPECT_EQ(rest[0].stage, 2);
}

}  // namespace
