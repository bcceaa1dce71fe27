// The drivers: root ordering, aspiration windows, the end conditions of iterative deepening with
// one thread and with several, and the search entry's set-up.
#include "engine/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "driver_helpers.h"
#include "evaluation/pawn_king_table.h"
#include "fathom/fathom.h"
#include "transposition/transposition_table.h"

namespace {

using backend::EvaledMove;
using backend::Move;
using backend::NullMove;
using backend::Position;
using testkit::depth;
using testkit::fen;
using testkit::isLegal;
using testkit::moveTime;
using testkit::params;
using testkit::TestEngine;
using testkit::watchedSearch;
using engine::Context;
using engine::SearchInfo;

// backend::InitialPosition exists only after backend::Init(), which main runs.
Position startPosition() { return backend::InitialPosition; }
const char* const kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
const char* const rookEnding = "8/2k5/3p4/p2P1p2/P2P1P2/8/3K4/7R w - - 0 1";

// Whether every legal reply to move allows a mate in one.
bool isMate(const Position& pos) {
    const backend::MoveList replies = backend::GenerateAllLegalMoves(&pos);
    return pos.IsInCheck() && replies.begin() == replies.end();
}

bool matesInOne(const Position& pos) {
    for (const EvaledMove& em : backend::GenerateAllLegalMoves(&pos)) {
        Position child;
        pos.MakeLegalMove(em.Move, &child);
        if (isMate(child)) return true;
    }
    return false;
}

bool forcesMateInTwo(const Position& pos, Move move) {
    Position child;
    pos.MakeLegalMove(move, &child);
    for (const EvaledMove& reply : backend::GenerateAllLegalMoves(&child)) {
        Position next;
        child.MakeLegalMove(reply.Move, &next);
        if (!matesInOne(next)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

TEST(SortMoves, HighestValueFirst) {
    engine::RootMoves moves;
    for (int v : {5, 9, 9, 1}) moves.push_back(EvaledMove{Move(v), v});
    engine::sortMoves(moves);
    std::vector<int> values;
    for (const EvaledMove& em : moves) values.push_back(em.Value);
    EXPECT_EQ(values, (std::vector<int>{9, 9, 5, 1}));

    engine::RootMoves none;
    engine::sortMoves(none);
    EXPECT_TRUE(none.empty());
}

TEST(SortMoves, LargeListsArePermutedIntoDescendingOrder) {
    std::mt19937 rng(99);
    for (int n : {1, 2, 22, 23, 24, 60, 218, 256}) {
        SCOPED_TRACE(n);
        engine::RootMoves moves;
        std::uniform_int_distribution<int> value(-70000, 70000), few(-3, 3);
        for (int i = 0; i < n; i++)
            moves.push_back(EvaledMove{Move(i + 1), i % 3 ? value(rng) : few(rng)});
        engine::RootMoves sorted = moves;
        engine::sortMoves(sorted);
        EXPECT_TRUE(std::is_sorted(
            sorted.begin(), sorted.end(),
            [](const EvaledMove& a, const EvaledMove& b) { return a.Value > b.Value; }));
        auto key = [](const EvaledMove& a, const EvaledMove& b) {
            return std::pair(a.Move.m, a.Value) < std::pair(b.Move.m, b.Value);
        };
        std::sort(moves.begin(), moves.end(), key);
        std::sort(sorted.begin(), sorted.end(), key);
        EXPECT_TRUE(std::equal(moves.begin(), moves.end(), sorted.begin(), sorted.end(),
                               [](const EvaledMove& a, const EvaledMove& b) {
                                   return a.Move == b.Move && a.Value == b.Value;
                               }));
    }
}

// ---------------------------------------------------------------------------------------------
// Aspiration windows, seen through the depth of the result: every fail high lowers the depth of
// the next try by one (never below 1); a fail low restores the full depth.

class Aspiration : public ::testing::Test {
  protected:
    void SetUp() override {
        te.e->NewGame();
        t = &te.e->threadRecords()[0];
        t->StartSearch(root, te.e->Tables());
        const backend::MoveList legal = backend::GenerateAllLegalMoves(&root);
        moves.assign(legal.begin(), legal.end());
    }
    TestEngine te;
    const Position root = startPosition();
    engine::thread* t = nullptr;
    engine::RootMoves moves;
};

TEST_F(Aspiration, WindowMissesChangeTheDepth) {
    struct Case {
        int depth;
        int lastValue;
        int wantDepth;
    };
    const Case cases[] = {
        // (-1025, -975): seven fail highs widen beta to 67 or more while the depth drops to 1.
        {6, -1000, 1},
        // (975, 1025): fail lows only; the last try runs at depth 6 again.
        {6, 1000, 6},
        {7, 1000, 7},
        // Below depth 6 the window is full: no miss, whatever the last value.
        {5, -1000, 5},
        {5, 1000, 5},
        {1, 31000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " last value " << c.lastValue);
        engine::result res = engine::aspirationWindow(*t, c.depth, c.lastValue, moves);
        EXPECT_EQ(res.depth, c.wantDepth);
        EXPECT_GT(res.value, -300);
        EXPECT_LT(res.value, 300);
        EXPECT_TRUE(isLegal(root, res.Move));
        // The best move leads the list for the next search.
        EXPECT_EQ(moves.front().Move, res.Move);
        ASSERT_FALSE(res.moves.empty());
        EXPECT_EQ(res.moves.front(), res.Move);
    }
}

// ---------------------------------------------------------------------------------------------
// End conditions, with one thread and with four. Tests that run four search threads carry
// "Concurrent" in their names.

struct NoMovesCase {
    const char* name;
    const char* fen;
};
const NoMovesCase noMovesCases[] = {
    {"stalemate", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"},
    {"checkmate", "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1"},
    {"back-rank mate", "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1"},
    {"mated white", "8/8/8/8/8/6k1/6q1/6K1 w - - 0 1"},
};

void expectNullMoveWithOneReport(int threads) {
    for (const NoMovesCase& c : noMovesCases) {
        SCOPED_TRACE(c.name);
        TestEngine te(threads);
        te.e->NewGame();
        // Without a limit the search answers only when stopped, with nothing to search too.
        for (engine::LimitsType limits : {engine::LimitsType{}, depth(5)}) {
            auto [ctx, cancel] = Context::WithCancel(Context::Background());
            const bool unlimited = limits.Depth == 0;
            const auto started = std::chrono::steady_clock::now();
            std::thread stopper([unlimited, cancel = cancel] {
                if (unlimited) std::this_thread::sleep_for(std::chrono::milliseconds(200));
                cancel();
            });
            EXPECT_EQ(watchedSearch(*te.e, unlimited ? ctx : Context::Background(),
                                    params(fen(c.fen), limits)),
                      NullMove);
            stopper.join();
            if (unlimited) {
                EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
            }
            std::vector<SearchInfo> reports = te.takeReports();
            ASSERT_EQ(reports.size(), 1u);
            // Nothing to search: the result as a search of no depth.
            EXPECT_EQ(reports[0].Depth, 0);
            EXPECT_TRUE(reports[0].Moves.empty());
            // Stalemate is a draw; a checkmated root is reported as "mate 0".
            const bool stalemate = std::string(c.name) == "stalemate";
            EXPECT_EQ(reports[0].Score, (engine::UciScore{0, 0, !stalemate}));
        }
    }
}

TEST(DriverEnd, NoLegalMoveGivesTheNullMove) { expectNullMoveWithOneReport(1); }
TEST(DriverConcurrent, NoLegalMoveGivesTheNullMove) { expectNullMoveWithOneReport(4); }

struct MateCase {
    const char* fen;
    int plies;         // of the mate the search must find: 1 or 3, or 0 when not fixed
    const char* move;  // the only mating move, or empty when there are several
};
const MateCase mateCases[] = {
    {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 1, "a1a8"},
    {"r5k1/8/8/8/8/8/5PPP/6K1 b - - 0 1", 1, "a8a1"},
    {"r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 10", 3, "d5f6"},
    // The quiet mate in two (Ra7) may be pruned at the root at depth 3; some mate ends it.
    {"7k/8/8/8/8/8/R7/1R4K1 w - - 0 1", 0, ""},
};

// Without any limit the search ends at the first iteration whose value proves a mate within
// its depth. (A move time far beyond the test's needs keeps a missed mate from running forever.)
void expectMateFound(int threads) {
    for (const MateCase& c : mateCases) {
        SCOPED_TRACE(c.fen);
        const Position pos = fen(c.fen);
        TestEngine te(threads);
        te.e->NewGame();
        const Move best =
            watchedSearch(*te.e, Context::Background(), params(pos, moveTime(120000)));
        ASSERT_TRUE(isLegal(pos, best));
        if (*c.move) {
            EXPECT_EQ(best.String(), c.move);
        }
        Position child;
        pos.MakeLegalMove(best, &child);
        if (c.plies == 1) {
            EXPECT_TRUE(isMate(child));
        } else if (c.plies == 3) {
            EXPECT_TRUE(forcesMateInTwo(pos, best)) << best.String();
        }

        std::vector<SearchInfo> reports = te.takeReports();
        ASSERT_FALSE(reports.empty());
        auto provesMate = [](const SearchInfo& r) {
            return r.Score.Mate > 0 && r.Depth >= 2 * r.Score.Mate - 1;
        };
        for (size_t i = 0; i + 1 < reports.size(); i++) EXPECT_FALSE(provesMate(reports[i])) << i;
        const SearchInfo& last = reports.back();
        EXPECT_TRUE(provesMate(last)) << last.Depth << " " << last.Score.Mate;
        if (c.plies) {
            EXPECT_EQ(last.Score, (engine::UciScore{(c.plies + 1) / 2, 0, true}));
        }
        for (size_t i = 0; i < reports.size(); i++) {
            if (threads == 1) {
                EXPECT_LE(reports[i].Depth, static_cast<int>(i) + 1);  // one report per iteration
                if (i < 5) {
                    EXPECT_EQ(reports[i].Depth, static_cast<int>(i) + 1);
                }
            }
            // The parallel driver reports only deeper results. The single one reports every
            // iteration with the depth its accepted search ran at, which after a run of fail
            // highs (a score that jumps towards the mate) can be below the last one's.
            if (i && threads > 1) {
                EXPECT_GT(reports[i].Depth, reports[i - 1].Depth);
            }
        }
        ASSERT_FALSE(last.Moves.empty());
        EXPECT_EQ(last.Moves.front(), best);
    }
}

TEST(DriverEnd, MateEndsTheSearch) { expectMateFound(1); }
TEST(DriverConcurrent, MateEndsTheSearch) { expectMateFound(4); }

TEST(DriverEnd, OneLegalMoveIsStillSearched) {
    const Position pos = fen("k7/8/8/8/8/8/1r6/K7 w - - 0 1");  // only Kxb2
    const backend::MoveList legal = backend::GenerateAllLegalMoves(&pos);
    ASSERT_EQ(legal.end() - legal.begin(), 1);
    TestEngine te;
    te.e->NewGame();
    EXPECT_EQ(watchedSearch(*te.e, Context::Background(), params(pos, depth(4))).String(), "a1b2");
    std::vector<SearchInfo> reports = te.takeReports();
    ASSERT_EQ(reports.size(), 4u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(reports[i].Depth, i + 1);
}

TEST(DriverEnd, DepthLimitAndReports) {
    TestEngine te;
    te.e->NewGame();
    const Position pos = fen(kiwipete);
    const Move best = watchedSearch(*te.e, Context::Background(), params(pos, depth(5)));
    EXPECT_TRUE(isLegal(pos, best));
    std::vector<SearchInfo> reports = te.takeReports();
    ASSERT_EQ(reports.size(), 5u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(reports[i].Depth, i + 1);
        EXPECT_GT(reports[i].Nodes, 0);
        ASSERT_FALSE(reports[i].Moves.empty());
        EXPECT_TRUE(isLegal(pos, reports[i].Moves.front()));
        if (i) {
            EXPECT_GE(reports[i].Nodes, reports[i - 1].Nodes);
        }
    }
    EXPECT_EQ(reports.back().Moves.front(), best);
}

// A context cancelled before the search starts: the first iteration is still completed and
// reported, and its move played: never a move nobody searched.
TEST(DriverEnd, CancelledBeforeTheStart) {
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        TestEngine te(threads);
        te.e->NewGame();
        auto [ctx, cancel] = Context::WithCancel(Context::Background());
        cancel();
        const Position pos = fen(kiwipete);
        const Move move = watchedSearch(*te.e, ctx, params(pos));
        EXPECT_TRUE(isLegal(pos, move));
        const std::vector<SearchInfo> reports = te.takeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Depth, 1);
        ASSERT_FALSE(reports[0].Moves.empty());
        EXPECT_EQ(reports[0].Moves.front(), move);
        // Without a legal move it stays the null move.
        EXPECT_EQ(watchedSearch(*te.e, ctx, params(fen(noMovesCases[1].fen))), NullMove);
    }
}

// Several searches one after the other on the same thread records, each ending on the hard
// deadline or the depth limit; the answer is always legal, even when the deadline came before
// the first report.
TEST(DriverConcurrent, FourThreadsSearchAndStop) {
    TestEngine te(4, 16);
    te.e->NewGame();
    ASSERT_EQ(te.e->threadRecords().size(), 4u);
    for (const char* f :
         {kiwipete, rookEnding, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"}) {
        for (engine::LimitsType limits : {moveTime(200), depth(6)}) {
            SCOPED_TRACE(testing::Message()
                         << f << " movetime " << limits.MoveTime << " depth " << limits.Depth);
            const Position pos = fen(f);
            const Move best = watchedSearch(*te.e, Context::Background(), params(pos, limits));
            std::vector<SearchInfo> reports = te.takeReports();
            for (size_t i = 1; i < reports.size(); i++)
                EXPECT_GT(reports[i].Depth, reports[i - 1].Depth);
            if (limits.Depth) {
                ASSERT_FALSE(reports.empty());
                EXPECT_GE(reports.back().Depth, 6);
            }
            EXPECT_TRUE(isLegal(pos, best)) << best.String();
        }
    }
}

// "stop": the caller's context is cancelled while four threads search without a limit.
TEST(DriverConcurrent, CancelStopsFourThreads) {
    for (int threads : {4, 1}) {
        SCOPED_TRACE(threads);
        TestEngine te(threads, 16);
        std::mutex mutex;
        std::condition_variable reported;
        int count = 0;
        te.e->Update = [&](const SearchInfo&) {
            std::lock_guard lock(mutex);
            count++;
            reported.notify_all();
        };
        te.e->NewGame();
        const Position pos = fen(kiwipete);
        auto [ctx, cancel] = Context::WithCancel(Context::Background());
        std::thread stopper([&, cancel = cancel] {
            std::unique_lock lock(mutex);
            reported.wait_for(lock, testkit::HANG_LIMIT, [&] { return count >= 2; });
            lock.unlock();
            cancel();
        });
        const Move best = watchedSearch(*te.e, ctx, params(pos));
        stopper.join();
        EXPECT_GE(count, 2);
        EXPECT_TRUE(isLegal(pos, best)) << best.String();
        // The threads are done: the records can be replaced and searched again at once.
        te.e->NewGame();
        EXPECT_TRUE(
            isLegal(pos, watchedSearch(*te.e, Context::Background(), params(pos, depth(3)))));
    }
}

// ---------------------------------------------------------------------------------------------
// New game and search entry.

TEST(NewGame, TableSizesAndThreadRecords) {
    struct Case {
        int64_t hash, pawnHash, threads;
        uint64_t entries, pawnEntries;
    };
    const Case cases[] = {
        {100, 2, 1, 4194304, 131072},
        {4, 0, 2, 262144, 0},
        {5, 8, 3, 262144, 524288},
        {16, 1, 1, 1048576, 65536},
    };
    TestEngine te;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Hash " << c.hash << " PawnHash " << c.pawnHash
                                        << " Threads " << c.threads);
        te.e->Options.Hash.Val = c.hash;
        te.e->Options.PawnHash.Val = c.pawnHash;
        te.e->Options.Threads.Val = c.threads;
        te.e->NewGame();
        EXPECT_EQ(te.e->TransTable().Size(), c.entries);
        EXPECT_EQ(te.e->TransTable().Mask, c.entries - 1);
        EXPECT_EQ(te.e->PawnTable().Size(), c.pawnEntries);
        ASSERT_EQ(te.e->threadRecords().size(), static_cast<size_t>(c.threads));
        for (const engine::thread& t : te.e->threadRecords()) EXPECT_EQ(t.nodes.load(), 0);
        // The tables work, also a pawn-king table without slots.
        const Position pos = fen(rookEnding);
        EXPECT_TRUE(
            isLegal(pos, watchedSearch(*te.e, Context::Background(), params(pos, depth(4)))));
    }
    // A new game at the same sizes empties both tables where they are: nothing learnt stays.
    const uint64_t key = 0x5a5a5a5a00000123ULL, pawnKey = 0x0000777700000321ULL;
    te.e->TransTable().Set(key, 77, 5, 4, NullMove, transposition::TransExact);
    te.e->PawnTable().Set(pawnKey, 99);
    te.e->NewGame();
    EXPECT_FALSE(te.e->TransTable().Get(key).ok);
    EXPECT_FALSE(te.e->PawnTable().Get(pawnKey).first);
    EXPECT_EQ(te.e->PawnTable().Size(), cases[std::size(cases) - 1].pawnEntries);
}

// "isready" (ApplyOptions) rebuilds only what a changed option asks for; with nothing changed
// the table, the pawn-king table and the thread records are kept as they are.
TEST(NewGame, ApplyOptionsRebuildsOnlyWhatChanged) {
    struct Case {
        const char* option;  // set through setoption's path, or nullptr for none
        const char* value;
        bool table, pawnTable, threads;  // replaced?
    };
    const Case cases[] = {
        {nullptr, nullptr, false, false, false},
        {"Hash", "4", true, false, false},
        {"PawnHash", "1", false, true, false},
        {"Threads", "2", false, false, true},
        {"Move Overhead", "100", false, false, false},
        {"SyzygyProbeDepth", "3", false, false, false},
    };
    const uint64_t key = 0x5a5a5a5a00000123ULL, pawnKey = 0x0000777700000321ULL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option ? c.option : "nothing changed");
        TestEngine te(1, 8);
        if (c.option && std::string(c.option) == "Threads" && te.e->Options.Threads.Max < 2)
            continue;
        te.e->ApplyOptions();  // the first one is a whole new game
        ASSERT_TRUE(te.e->isSetUp());
        EXPECT_EQ(te.e->TransTable().Size(), 524288u);
        te.e->TransTable().Set(key, 77, 5, 4, NullMove, transposition::TransExact);
        te.e->PawnTable().Set(pawnKey, 99);
        te.e->threadRecords()[0].nodes = 1234;  // stands for what the record has learnt
        if (c.option) {
            for (engine::EngineOption* o : te.e->GetOptions())
                if (o->GetName() == c.option) {
                    EXPECT_EQ(o->SetValue(c.value), std::nullopt);
                }
        }
        te.e->ApplyOptions();
        EXPECT_EQ(te.e->TransTable().Get(key).ok, !c.table);
        EXPECT_EQ(te.e->PawnTable().Get(pawnKey).first, !c.pawnTable);
        EXPECT_EQ(te.e->threadRecords()[0].nodes.load(), c.threads ? 0 : 1234);
        const std::string name = c.option ? c.option : "";
        if (name == "Hash") {
            EXPECT_EQ(te.e->TransTable().Size(), 262144u);
        }
        if (name == "Threads") {
            EXPECT_EQ(te.e->threadRecords().size(), 2u);
        }
        if (name == "SyzygyProbeDepth") {
            EXPECT_EQ(te.e->TablebaseSettings().MinProbeDepth, 3);
        }
        // Nothing pending any more: a second ping keeps everything.
        te.e->TransTable().Set(key, 77, 5, 4, NullMove, transposition::TransExact);
        te.e->ApplyOptions();
        EXPECT_TRUE(te.e->TransTable().Get(key).ok);
        // A new game forgets it all, in records and a table it keeps as well as in new ones.
        engine::thread& record = te.e->threadRecords()[0];
        record.MoveHistory.ButterflyHistory[1][12][28] = 500;
        record.MoveHistory.KillerMoves[3][0] = backend::Move(77);
        record.stack[5].evaluation = 42;
        te.e->NewGame();
        EXPECT_FALSE(te.e->TransTable().Get(key).ok);
        EXPECT_FALSE(te.e->PawnTable().Get(pawnKey).first);
        for (const engine::thread& t : te.e->threadRecords()) {
            EXPECT_EQ(t.MoveHistory.ButterflyHistory[1][12][28], 0);
            EXPECT_EQ(t.MoveHistory.KillerMoves[3][0], NullMove);
            EXPECT_EQ(t.stack[5].evaluation, 0);
            EXPECT_EQ(t.nodes.load(), 0);
        }
    }
}

// An option changed after NewGame: the search runs on the records the last NewGame made.
TEST(NewGame, ThreadsChangeNeedsANewGame) {
    TestEngine te(1);
    te.e->NewGame();
    te.e->Options.Threads.Val = 2;
    EXPECT_TRUE(isLegal(startPosition(), watchedSearch(*te.e, Context::Background(),
                                                       params(startPosition(), depth(3)))));
    EXPECT_EQ(te.e->threadRecords().size(), 1u);
    te.e->NewGame();
    EXPECT_EQ(te.e->threadRecords().size(), 2u);
    te.e->Options.Threads.Val = 1;
    EXPECT_TRUE(isLegal(startPosition(), watchedSearch(*te.e, Context::Background(),
                                                       params(startPosition(), depth(3)))));
}

TEST(NewGame, SearchBeforeTheFirstNewGame) {
    TestEngine te;
    const Position pos = fen(kiwipete);
    EXPECT_TRUE(isLegal(pos, watchedSearch(*te.e, Context::Background(), params(pos, depth(3)))));
    EXPECT_EQ(te.takeReports().size(), 3u);

    EXPECT_TRUE(te.e->isSetUp());
    EXPECT_EQ(te.e->TransTable().Size(), 524288u);  // the engine's own 8 MB

    // The set-up happened once: what the first search stored is still there for the second.
    ASSERT_TRUE(te.e->TransTable().Get(pos.Key).ok);
    EXPECT_TRUE(isLegal(pos, watchedSearch(*te.e, Context::Background(), params(pos, depth(3)))));
    EXPECT_TRUE(te.e->TransTable().Get(pos.Key).ok);
    EXPECT_EQ(te.takeReports().size(), 3u);
}

// Two engines in one process search apart: each has its own tables, so two searches running at
// the same time on two threads end exactly as each ends alone (a shared table or pawn-king cache
// would show in the node counts at once).
TEST(ConcurrentEngines, SearchApartAsAlone) {
#ifdef KESTRUNE_SANITIZED
    constexpr int plies = 6;
#else
    constexpr int plies = 9;
#endif
    const Position positions[2] = {fen(kiwipete), fen(rookEnding)};
    struct Outcome {
        Move move;
        SearchInfo last;
    };
    auto search = [&](TestEngine& te, const Position& pos) {
        te.e->NewGame();
        const Move move = watchedSearch(*te.e, Context::Background(), params(pos, depth(plies)));
        const std::vector<SearchInfo> reports = te.takeReports();
        return Outcome{move, reports.empty() ? SearchInfo{} : reports.back()};
    };

    Outcome alone[2];
    for (int i = 0; i < 2; i++) {
        TestEngine te;
        alone[i] = search(te, positions[i]);
        // A real search: the last iteration's report (one after a fail high re-searches a ply
        // shallower, and says so).
        ASSERT_GE(alone[i].last.Depth, plies - 2);
    }

    TestEngine engines[2];
    Outcome together[2];
    std::thread other([&] { together[1] = search(engines[1], positions[1]); });
    together[0] = search(engines[0], positions[0]);
    other.join();
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(together[i].move, alone[i].move);
        EXPECT_EQ(together[i].last.Depth, alone[i].last.Depth);
        EXPECT_EQ(together[i].last.Nodes, alone[i].last.Nodes);
        EXPECT_EQ(together[i].last.Score, alone[i].last.Score);
        EXPECT_EQ(together[i].last.Moves, alone[i].last.Moves);
    }
}

// Its searcher tasks and thread records belong to the engine where it was built.
static_assert(!std::is_copy_constructible_v<engine::Engine> &&
              !std::is_move_constructible_v<engine::Engine> &&
              !std::is_copy_assignable_v<engine::Engine> &&
              !std::is_move_assignable_v<engine::Engine>);

TEST(FillMoveHistory, RepeatedKeys) {
    Position a = fen("4k3/8/8/8/8/8/8/R3K3 w - - 5 30");
    Position b = fen("4k3/8/8/8/8/8/8/R3K3 b - - 6 30");
    Position a0 = a, b0 = b;
    a0.FiftyMove = 0;
    b0.FiftyMove = 0;
    ASSERT_NE(a.Key, b.Key);

    // A game from the start: knights out and back twice.
    std::vector<Position> game{startPosition()};
    for (const char* m : {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3"}) {
        auto [next, ok] = game.back().MakeMoveLAN(m);
        ASSERT_TRUE(ok);
        game.push_back(next);
    }

    struct Case {
        const char* name;
        std::vector<Position> positions;
        std::vector<uint64_t> want;
    };
    const Case cases[] = {
        {"A B A B A", {a, b, a, b, a}, {a.Key, b.Key}},
        {"last has FiftyMove 0", {a, b, a, b, a0}, {}},
        {"walk stops after an irreversible move", {a, b, a0, b, a}, {a.Key}},
        {"the irreversible position itself counts", {b, a0, b, a}, {a.Key}},
        {"one position", {a}, {}},
        {"knights back and forth", game, {game[0].Key, game[1].Key}},
        {"b twice", {b0, a, b}, {b.Key}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::SearchShared shared;
        shared.RepeatedPositions = {1, 2, 3};  // a previous game's keys are replaced
        engine::fillMoveHistory(shared, c.positions);
        std::vector<uint64_t> want = c.want;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(shared.RepeatedPositions, want);  // sorted, for the threads' binary search
    }
}

// Search builds the set from its game.
TEST(FillMoveHistory, SearchFillsTheSet) {
    // Both kings step back and forth twice.
    std::vector<Position> game{fen("7k/8/8/8/8/8/8/1Q2K3 b - - 0 1")};
    for (const char* m : {"h8g8", "e1d1", "g8h8", "d1e1", "h8g8", "e1d1", "g8h8", "d1e1"}) {
        auto [next, ok] = game.back().MakeMoveLAN(m);
        ASSERT_TRUE(ok) << m;
        game.push_back(next);
    }
    TestEngine te;
    te.e->NewGame();
    te.e->Search(Context::Background(), engine::SearchParams{game, depth(1)});
    // What the search shared with its threads.
    const std::vector<uint64_t>& repeated = te.e->threadRecords()[0].shared->RepeatedPositions;
    EXPECT_TRUE(std::binary_search(repeated.begin(), repeated.end(), game.back().Key));
    EXPECT_TRUE(std::binary_search(repeated.begin(), repeated.end(), game[1].Key));
}

// A reported line is play: it ends at the first position that ends the game by the fifty-move
// rule or repeats one of the game or of the line before it.
TEST(DriverEnd, ReportedLinesStopWhereTheGameEnds) {
    std::vector<Position> knightsOut{startPosition()};
    for (const char* m : {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6"}) {
        auto [next, ok] = knightsOut.back().MakeMoveLAN(m);
        ASSERT_TRUE(ok);
        knightsOut.push_back(next);
    }
    const std::vector<std::vector<Position>> games = {
        {fen("4k3/8/8/8/8/8/8/R3K3 w - - 97 80")},
        {fen("4k3/8/3r4/8/8/8/3R4/4K3 b - - 95 80")},
        {fen("8/5k2/8/8/8/8/2K5/1R6 w - - 60 100")},
        knightsOut,
    };
    for (const std::vector<Position>& game : games) {
        SCOPED_TRACE(game.back().FiftyMove);
        TestEngine te;
        te.e->NewGame();
        te.e->Search(Context::Background(), engine::SearchParams{game, depth(8)});
        for (const SearchInfo& info : te.takeReports()) {
            std::vector<uint64_t> seen;
            for (auto it = game.rbegin(); it != game.rend(); ++it) {
                seen.push_back(it->Key);
                if (it->FiftyMove == 0) break;
            }
            Position pos = game.back();
            for (size_t i = 0; i < info.Moves.size(); i++) {
                ASSERT_TRUE(isLegal(pos, info.Moves[i]));
                Position next;
                pos.MakeLegalMove(info.Moves[i], &next);
                pos = next;
                if (pos.FiftyMove == 0) seen.clear();
                const bool ends = pos.FiftyMove >= 100 ||
                                  std::find(seen.begin(), seen.end(), pos.Key) != seen.end();
                if (ends) {
                    EXPECT_EQ(i + 1, info.Moves.size()) << "depth " << info.Depth;
                }
                seen.push_back(pos.Key);
            }
        }
    }
}

}  // namespace
