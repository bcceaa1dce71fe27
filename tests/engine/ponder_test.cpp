// Pondering: a ponder search has no clock until its hit, never answers before the hit or a
// stop, and names a legal reply to ponder on afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "driver_helpers.h"

namespace {

using backend::Move;
using backend::NullMove;
using backend::Position;
using testkit::fen;
using testkit::isLegal;
using testkit::params;
using testkit::TestEngine;
using engine::Context;
using namespace std::chrono_literals;

const char* const kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
const char* const mateInOne = "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1";  // Ra8#

// A clock on which the side to move gets about 20 ms (hard limit 100 ms).
engine::LimitsType ponderClock(bool ponder) {
    engine::LimitsType l;
    l.Ponder = ponder;
    l.WhiteTime = l.BlackTime = 1000;
    return l;
}

// The reply named after the search's move is legal in the position after it.
void expectLegalPonderMove(const engine::Engine& e, const Position& pos, Move best) {
    const Move reply = e.PonderMove();
    ASSERT_NE(reply, NullMove);
    Position child;
    pos.MakeLegalMove(best, &child);
    EXPECT_TRUE(isLegal(child, reply)) << best.String() << " " << reply.String();
}

// Past its budget, and with nothing left to search (a mate found at once), a ponder search still
// waits; from the hit its own clock decides (about 20 ms, at most 100 ms after the hit).
TEST(PonderConcurrent, NoAnswerBeforeTheHitThenTheClockFromTheHit) {
    for (int threads : {1, 2}) {
        for (const char* f : {kiwipete, mateInOne}) {
            SCOPED_TRACE(testing::Message() << threads << " " << f);
            TestEngine te(threads);
            te.e->NewGame();
            const Position pos = fen(f);
            std::future<Move> answer = std::async(std::launch::async, [&] {
                return te.e->Search(Context::Background(), params(pos, ponderClock(true)));
            });
            ASSERT_EQ(answer.wait_for(400ms), std::future_status::timeout);
            const auto hitAt = std::chrono::steady_clock::now();
            te.e->PonderHit();
            ASSERT_EQ(answer.wait_for(testkit::HANG_LIMIT), std::future_status::ready);
            // Generous: the hard limit is 100 ms; a loaded machine under a sanitizer is slow.
            EXPECT_LT(std::chrono::steady_clock::now() - hitAt, 3s);
            const Move best = answer.get();
            EXPECT_TRUE(isLegal(pos, best));
            if (f == mateInOne) {
                EXPECT_EQ(best.String(), "a1a8");
            } else {
                expectLegalPonderMove(*te.e, pos, best);
            }
        }
    }
}

// A stop while pondering answers at once; a hit that came before the search began counts.
TEST(PonderConcurrent, StopAtOnceAndAnEarlyHit) {
    TestEngine te;
    te.e->NewGame();
    const Position pos = fen(kiwipete);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::future<Move> answer = std::async(std::launch::async, [&, ctx = ctx] {
        return te.e->Search(ctx, params(pos, ponderClock(true)));
    });
    ASSERT_EQ(answer.wait_for(200ms), std::future_status::timeout);
    cancel();
    ASSERT_EQ(answer.wait_for(testkit::HANG_LIMIT), std::future_status::ready);
    EXPECT_TRUE(isLegal(pos, answer.get()));

    te.e->PonderHit();  // the consumer may read "ponderhit" before the search task begins
    std::future<Move> early = std::async(std::launch::async, [&] {
        return te.e->Search(Context::Background(), params(pos, ponderClock(true)));
    });
    ASSERT_EQ(early.wait_for(testkit::HANG_LIMIT), std::future_status::ready);
    EXPECT_TRUE(isLegal(pos, early.get()));
    // The hit belonged to that search: the next ponder search waits again.
    auto [ctx2, cancel2] = Context::WithCancel(Context::Background());
    std::future<Move> next = std::async(std::launch::async, [&, ctx2 = ctx2] {
        return te.e->Search(ctx2, params(pos, ponderClock(true)));
    });
    EXPECT_EQ(next.wait_for(300ms), std::future_status::timeout);
    cancel2();
    ASSERT_EQ(next.wait_for(testkit::HANG_LIMIT), std::future_status::ready);
}

// The reply to ponder on is the second move of the line reported last; without one, the table's
// move after the best move; with neither (a mate), none.
TEST(PonderMove, SecondMoveOfTheLineElseTheTableElseNone) {
    TestEngine te;
    te.e->NewGame();
    const Position pos = fen(kiwipete);
    const Move best = te.e->Search(Context::Background(), params(pos, testkit::depth(6)));
    const std::vector<engine::SearchInfo> reports = te.takeReports();
    ASSERT_FALSE(reports.empty());
    ASSERT_GE(reports.back().Moves.size(), 2u);
    ASSERT_EQ(reports.back().Moves[0], best);
    EXPECT_EQ(te.e->PonderMove(), reports.back().Moves[1]);

    // A shallow line may end after its first move: the table still knows a legal reply.
    const Move shallow = te.e->Search(Context::Background(), params(pos, testkit::depth(1)));
    expectLegalPonderMove(*te.e, pos, shallow);

    const Position mate = fen(mateInOne);
    EXPECT_EQ(te.e->Search(Context::Background(), params(mate, testkit::depth(3))).String(),
              "a1a8");
    EXPECT_EQ(te.e->PonderMove(), NullMove);
}

}  // namespace
