#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>
#include <vector>

#include "eval_test_util.h"
#include "evaluation/pawn_king_table.h"
#include "evaluation/trace.h"

using namespace backend;
using namespace evaluation;
using testkit::Fen;
using testkit::Mirror;

namespace {

class PawnKing : public testkit::WithPawnTable {};

// The counters of one traced pawn-king evaluation.
Trace TraceOf(const Position& pos) {
    Trace t{};
    PawnKingTable none;
    evaluateKingPawns<true>(&pos, none, t);
    return t;
}

// The traced (never cached) pawn-king terms.
Score traced(const Position& pos) {
    Trace unused{};
    PawnKingTable none;
    return evaluateKingPawns<true>(&pos, none, unused);
}

}  // namespace

TEST_F(PawnKing, StartPositionIsBalanced) { EXPECT_EQ(kingPawns(InitialPosition), SCORE_ZERO); }

TEST_F(PawnKing, LonePawnWorkedValue) {
    // Pawn terms: placement, passed pawn (rank 1, e-file, own king 1 away, enemy king 6 away),
    // isolated; then shelter and storm of both kings over the d-, e- and f-files.
    const Score pawn = S(103, 135) + S(-20, 35) + S(-12, -11);
    const Score whiteKing = KingShelter[0][FILE_D][7] + KingStorm[0][3][7] +  // d: empty
                            KingShelter[1][FILE_E][1] + KingStorm[0][3][7] +  // e: own pawn e2
                            KingShelter[0][FILE_F][7] + KingStorm[0][2][7];   // f: empty
    const Score blackKing = KingShelter[0][FILE_D][7] + KingStorm[0][3][7] +
                            KingShelter[1][FILE_E][7] + KingStorm[0][3][6] +  // enemy pawn e2
                            KingShelter[0][FILE_F][7] + KingStorm[0][2][7];
    const Score expected = pawn + whiteKing - blackKing;
    for (const char* fen : {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "4k3/8/8/8/8/8/4P3/4K3 b - - 0 1"}) {
        Position pos = Fen(fen);
        EXPECT_EQ(kingPawns(pos), expected) << fen;
        Position mirrored = Mirror(pos);
        EXPECT_EQ(kingPawns(mirrored), -expected) << fen;
    }
}

TEST_F(PawnKing, PawnStructureTerms) {
    // Which pawn terms a position gets, net from White's side (White +1, Black -1 per pawn).
    struct Case {
        const char* fen;
        int64_t backwardOpen, backward, isolated, doubled, passedRank6, connectedRank1D;
    };
    const Case cases[] = {
        // e2 is backward (f4 guards e3) and gets no connected bonus though d2 stands beside
        // it; f4 is backward for Black (e2 guards f3). Only d2 counts as connected.
        {"4k3/8/8/8/5p2/8/3PP3/4K3 w - - 0 1", 0, 0, -1, 0, 0, 1},
        // c2 and e2 both backward on files without enemy pawns; d4 backward for Black.
        {"8/8/8/8/3p4/8/2P1P3/4K2k w - - 0 1", 1, 0, 1, 0, 0, 0},
        // A backward pawn with an enemy pawn in front on its file.
        {"4k3/8/8/4p3/3p4/8/4P3/4K3 w - - 0 1", 0, 1, 1, 0, 0, 0},
        // Stacked pawns: e2/e3 count one Doubled, e2/e4 none.
        {"4k3/8/8/8/8/4P3/4P3/4K3 w - - 0 1", 0, 0, 2, 1, 0, 0},
        {"4k3/8/8/8/4P3/8/4P3/4K3 w - - 0 1", 0, 0, 2, 0, 0, 0},
        // A pawn on the seventh is passed even with enemy pawns beside it.
        {"4k3/3pPp2/8/8/8/8/8/4K3 w - - 0 1", 0, 0, -1, 0, 1, 0},
    };
    for (const auto& c : cases) {
        Trace t = TraceOf(Fen(c.fen));
        EXPECT_EQ(t.BackwardOpen, c.backwardOpen) << c.fen;
        EXPECT_EQ(t.Backward, c.backward) << c.fen;
        EXPECT_EQ(t.Isolated, c.isolated) << c.fen;
        EXPECT_EQ(t.Doubled, c.doubled) << c.fen;
        EXPECT_EQ(t.PassedRank[6], c.passedRank6) << c.fen;
        EXPECT_EQ(t.PawnsConnected[1][3], c.connectedRank1D) << c.fen;
    }
}

TEST_F(PawnKing, BackwardPawnScore) {
    // White king e1, pawns c2 and e2, black king h1, pawn d4: e2 is backward on a file without
    // enemy pawns. Replacing BackwardOpen shows exactly how often it entered the Score.
    Position pos = Fen("8/8/8/8/3p4/8/2P1P3/4K2k w - - 0 1");
    Score base = kingPawns(pos);
    testkit::ParamGuard<Score> guard(BackwardOpen, BackwardOpen + S(1000, 100));
    EXPECT_EQ(kingPawns(pos), base + S(1000, 100));  // 2 white - 1 black
}

TEST_F(PawnKing, ShelterAndStormDistances) {
    // White king g1 with pawns f2, g3 and h2 against black pawns g4 and h5: on g the own pawn is
    // 2 ranks away and the enemy pawn 3 (blocked); on h 1 and 4; on f 1 and none.
    Trace t = TraceOf(Fen("6k1/8/8/7p/6p1/6P1/5P1P/6K1 w - - 0 1"));
    EXPECT_EQ(t.KingShelter[1][FILE_G][2], 1);
    EXPECT_EQ(t.KingShelter[0][FILE_F][1], 1);
    EXPECT_EQ(t.KingShelter[0][FILE_H][1], 1);
    EXPECT_EQ(t.KingStorm[1][1][3], 1);  // g: blocked, folded file 1
    EXPECT_EQ(t.KingStorm[0][0][4], 1);  // h
    // Black king g8: own pawns g4 (4 away, blocked by g3 at 5) and h5 (3 away), none on f;
    // the nearest enemy pawns on f and h are 6 away.
    EXPECT_EQ(t.KingShelter[1][FILE_G][4], -1);
    EXPECT_EQ(t.KingShelter[0][FILE_F][7], -1);
    EXPECT_EQ(t.KingShelter[0][FILE_H][3], -1);
    EXPECT_EQ(t.KingStorm[1][1][5], -1);
    EXPECT_EQ(t.KingStorm[0][2][6], -1);
    EXPECT_EQ(t.KingStorm[0][0][6], -1);
}

TEST_F(PawnKing, CachedResults) {
    table = PawnKingTable(1);
    Position pos = Fen("r1bqkb1r/pp1p1ppp/2n2n2/2p1p3/4P3/2N2N2/PPPP1PPP/R1BQKB1R w KQkq - 0 1");
    Score first = kingPawns(pos);
    auto [ok, stored] = table.Get(pos.PawnKey);
    EXPECT_TRUE(ok);
    EXPECT_EQ(stored, first);
    EXPECT_EQ(kingPawns(pos), first);

    // The other side to move has another key and slot, and the same result.
    Position other = pos;
    other.SideToMove = Black;
    HashPosition(&other);
    EXPECT_NE(other.PawnKey, pos.PawnKey);
    EXPECT_FALSE(table.Get(other.PawnKey).first);
    EXPECT_EQ(kingPawns(other), first);

    // A planted result is what the cache answers: the table is really consulted.
    table.Set(pos.PawnKey, S(1, 2));
    EXPECT_EQ(kingPawns(pos), S(1, 2));
    // The tracing evaluation never uses (nor fills) the table.
    EXPECT_EQ(traced(pos), first);
    EXPECT_EQ(table.Get(pos.PawnKey).second, S(1, 2));
}

TEST_F(PawnKing, TableSizesAndEmptyTables) {
    EXPECT_EQ(PawnKingTable(1).Size(), 65536u);
    EXPECT_EQ(PawnKingTable(2).Size(), 131072u);
    EXPECT_EQ(PawnKingTable(3).Size(), 131072u);
    EXPECT_EQ(NewPawnKingTable(8).Size(), 524288u);
    for (PawnKingTable* empty :
         {new PawnKingTable(), new PawnKingTable(0), new PawnKingTable(-1)}) {
        EXPECT_EQ(empty->Size(), 0u);
        empty->Set(42, S(3, 4));
        EXPECT_EQ(empty->Get(42), std::make_pair(false, SCORE_ZERO));
        delete empty;
    }
    EXPECT_EQ(PawnKingTable::SlotsFor(2), 131072u);
    EXPECT_EQ(PawnKingTable::SlotsFor(0), 0u);
    PawnKingTable small(1);
    EXPECT_EQ(small.Get(0x1234), std::make_pair(false, SCORE_ZERO));
    small.Set(0x1234, S(-5, 6));
    EXPECT_EQ(small.Get(0x1234), std::make_pair(true, S(-5, 6)));
    small.Set(0x1234 + 65536, S(7, 8));  // same slot: the newest result wins
    EXPECT_FALSE(small.Get(0x1234).first);
    EXPECT_EQ(small.Get(0x1234 + 65536), std::make_pair(true, S(7, 8)));

    // A new game empties the table in place: every slot misses again (the first, the last and a
    // key 0 result among them), and the table keeps its size and stays usable.
    small.Set(0, S(1, 1));
    small.Set(65535, S(2, 2));
    small.Clear();
    EXPECT_EQ(small.Size(), 65536u);
    for (const uint64_t key : {uint64_t{0}, uint64_t{65535}, uint64_t{0x1234 + 65536}})
        EXPECT_EQ(small.Get(key), std::make_pair(false, SCORE_ZERO)) << key;
    small.Set(0x1234, S(9, 9));
    EXPECT_EQ(small.Get(0x1234), std::make_pair(true, S(9, 9)));
    PawnKingTable none;
    none.Clear();
    EXPECT_EQ(none.Size(), 0u);
}

// A probe racing a store can read the new key word beside the old data word (or the other way
// round): such a slot must read as a miss for both positions, and a slot never written must miss
// for every key, key 0 included.
TEST_F(PawnKing, TornAndEmptySlotsMiss) {
    struct Store {
        uint64_t key;
        Score score;
    };
    const Store stores[] = {
        {0x0123456789abcdefULL, S(12, -7)},
        {0x0123456789abcdefULL + (1ULL << 40), S(-30, 44)},  // same slot, another position
        {0, S(5, 5)},
        {0x0123456789abcdefULL, S(12, -8)},  // same position, another score (new parameters)
    };
    for (const Store& a : stores) {
        const uint64_t aData = PKTableEntry::DataWord(a.score);
        const uint64_t aCheck = PKTableEntry::CheckWord(a.key, aData);
        EXPECT_EQ(PKTableEntry::Decode(a.key, aCheck, aData), std::make_pair(true, a.score));
        EXPECT_FALSE(PKTableEntry::Decode(a.key, 0, 0).first);
        for (const Store& b : stores) {
            if (&a == &b) continue;
            const uint64_t bData = PKTableEntry::DataWord(b.score);
            const uint64_t bCheck = PKTableEntry::CheckWord(b.key, bData);
            for (uint64_t key : {a.key, b.key}) {
                EXPECT_FALSE(PKTableEntry::Decode(key, aCheck, bData).first) << std::hex << key;
                EXPECT_FALSE(PKTableEntry::Decode(key, bCheck, aData).first) << std::hex << key;
            }
        }
    }
    PawnKingTable fresh(1);
    for (uint64_t key : {uint64_t{0}, uint64_t{1}, uint64_t{65536}, ~uint64_t{0}})
        EXPECT_FALSE(fresh.Get(key).first) << key;
}

TEST_F(PawnKing, EvaluationWithoutATable) {
    // PawnHash 0 and the tuners: nothing is cached, so a changed parameter shows at once.
    table = PawnKingTable(0);
    Position pos = Fen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    Score before = kingPawns(pos);
    testkit::ParamGuard<Score> guard(Isolated, Isolated + S(10, 10));
    EXPECT_EQ(kingPawns(pos), before + S(10, 10));
}

TEST_F(PawnKing, ReplacingTheTable) {
    // The engine replaces the table as a whole at every new game; the old slots are given back
    // (the address-sanitizer build reports a leak otherwise) and nothing cached survives.
    Position pos = InitialPosition;
    for (int mb : {2, 8, 0, 1}) {
        table = NewPawnKingTable(mb);
        EXPECT_FALSE(table.Get(pos.PawnKey).first) << mb;
        kingPawns(pos);
        EXPECT_EQ(table.Get(pos.PawnKey).first, mb != 0) << mb;
    }
}

TEST_F(PawnKing, ConcurrentThreadsShareTheTable) {
    // Threads probe and fill one table at once without a lock. While they run, a probe may meet
    // a slot whose key is already new and whose score is not yet (tolerated by design); once
    // they are done every slot holds exactly its position's result.
    table = PawnKingTable(8);
    const uint64_t mask = table.Size() - 1;
    std::map<uint64_t, std::set<uint64_t>> keysOfSlot;
    for (const auto& p : testkit::SamplePositions())
        keysOfSlot[p.PawnKey & mask].insert(p.PawnKey);
    std::vector<Position> positions;  // only positions with a slot to themselves
    std::vector<Score> expected;
    for (const auto& p : testkit::SamplePositions()) {
        if (keysOfSlot[p.PawnKey & mask].size() != 1) continue;
        positions.push_back(p);
        expected.push_back(traced(p));
    }
    ASSERT_GT(positions.size(), 1000u);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; round++)
                for (size_t i = 0; i < positions.size(); i++)
                    kingPawns(positions[(i * 7 + t * 131) % positions.size()]);
        });
    }
    for (auto& th : threads) th.join();
    for (size_t i = 0; i < positions.size(); i++) {
        EXPECT_EQ(table.Get(positions[i].PawnKey), std::make_pair(true, expected[i])) << i;
        EXPECT_EQ(kingPawns(positions[i]), expected[i]) << i;
    }
}
