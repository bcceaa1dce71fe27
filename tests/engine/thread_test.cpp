#include "engine/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "helpers.h"

namespace {

using namespace backend;
using engine::thread;
using testkit::after;
using testkit::fen;
using testkit::newThread;

// What a search shares with its threads: a stop signal (none: never stops) and repeated keys.
std::shared_ptr<engine::SearchShared> sharedWith(engine::StopSignal done,
                                                 std::vector<uint64_t> repeated = {}) {
    std::sort(repeated.begin(), repeated.end());
    return std::make_shared<engine::SearchShared>(
        engine::SearchShared{std::move(done), std::move(repeated), nullptr});
}

TEST(PVLine, AssignPrependsAndCapsAt128) {
    auto child = std::make_unique<engine::PV>();
    auto line = std::make_unique<engine::PV>();
    for (int i = 0; i < 127; i++) child->items[i] = Move(i + 1);
    child->size = 127;
    line->assign(Move(1000), *child);
    ASSERT_EQ(line->size, 128);
    EXPECT_EQ(line->items[0], Move(1000));
    EXPECT_EQ(line->items[127], Move(127));

    child->size = 128;  // a full child line loses its last move
    line->assign(Move(5), *child);
    EXPECT_EQ(line->size, 128);
    EXPECT_EQ(line->Moves().back(), Move(127));

    child->clear();
    line->assign(Move(7), *child);
    ASSERT_EQ(line->Moves().size(), 1u);
    EXPECT_EQ(line->Moves()[0], Move(7));
}

TEST(IsDraw, FiftyMovesAndMaterial) {
    struct Case {
        const char* fen;
        bool draw;
    } cases[] = {
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 99 80", false},
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 100 80", true},
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 101 80", true},
        // At 100 a check is a draw, a checkmate is not.
        {"4k3/8/8/8/8/8/4P3/r3K3 w - - 100 80", true},
        {"R5k1/5ppp/8/8/8/8/5PPP/6K1 b - - 100 80", false},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", true},
        {"4k3/8/8/8/8/8/8/3BK3 w - - 0 1", true},
        {"4k3/8/8/8/8/8/8/3NK3 b - - 0 1", true},
        {"4k3/8/8/8/8/8/8/2NNK3 w - - 0 1", false},
        {"4kb2/8/8/8/8/8/8/3BK3 w - - 0 1", false},
        {"4k3/8/8/8/8/8/8/3RK3 w - - 0 1", false},
        {"4k3/8/8/8/8/8/8/3QK3 w - - 0 1", false},
        {"4k3/p7/8/8/8/8/8/4K3 w - - 0 1", false},
    };
    for (const Case& c : cases) {
        auto t = newThread(fen(c.fen));
        EXPECT_EQ(t->isDraw(0), c.draw) << c.fen;
    }
}

TEST(IsDraw, RepetitionInsideTheTreeNeedsOneOccurrence) {
    // From a root reached by a knight move, the knights go out and back.
    Position root = after(InitialPosition, "b1c3");
    auto t = newThread(root);
    const char* line[] = {"g8f6", "g1f3", "f6g8", "f3g1"};
    for (int i = 0; i < 4; i++) t->stack[i + 1].position = after(t->stack[i].position, line[i]);
    EXPECT_FALSE(t->isDraw(1));
    EXPECT_FALSE(t->isDraw(3));
    EXPECT_TRUE(t->isDraw(4));  // the root's position again

    // A pawn move starts a new stretch: positions before it are not looked at.
    t->stack[3].position = after(t->stack[2].position, "h7h6");
    const char* more[] = {"f3g1", "f6g8", "g1f3", "g8f6"};
    for (int i = 0; i < 4; i++) t->stack[i + 4].position = after(t->stack[i + 3].position, more[i]);
    EXPECT_TRUE(t->isDraw(7));  // equals stack[3], the position right after the pawn move
    t->stack[7].position = after(t->stack[6].position, "g7g6");
    EXPECT_FALSE(t->isDraw(7));
}

TEST(IsDraw, NullMoveStopsTheWalk) {
    Position root = after(InitialPosition, "b1c3");
    auto t = newThread(root);
    t->stack[1].position = after(root, "g8f6");
    t->stack[2].position = after(t->stack[1].position, "g1f3");
    t->stack[2].position.MakeNullMove(&t->stack[3].position);
    t->stack[3].position.MakeNullMove(&t->stack[4].position);
    ASSERT_EQ(t->stack[4].position.Key, t->stack[2].position.Key);
    EXPECT_FALSE(t->isDraw(4));
}

TEST(IsDraw, GameHistoryCountsOnlyThroughTheRepetitionSet) {
    Position root = after(after(InitialPosition, "g1f3"), "g8f6");
    Position a = after(root, "f3g1");
    Position b = after(a, "f6g8");  // the start placement, White to move: no repeat in the tree

    auto t = newThread(root);
    t->stack[1].position = a;
    t->stack[2].position = b;
    EXPECT_FALSE(t->isDraw(2));
    t->shared = sharedWith(nullptr, {b.Key});
    EXPECT_TRUE(t->isDraw(2));
    t->shared = sharedWith(nullptr, {a.Key, root.Key});
    EXPECT_TRUE(t->isDraw(0));
    EXPECT_TRUE(t->isDraw(1));

    // The walk stops at a zeroing move before it can reach the game.
    t->stack[1].position = after(root, "e2e4");
    t->stack[2].position = after(t->stack[1].position, "b8c6");
    t->shared = sharedWith(nullptr, {t->stack[2].position.Key});
    EXPECT_FALSE(t->isDraw(2));
}

TEST(IsDraw, RepetitionSetComesWithTheSearchStart) {
    Position root = after(InitialPosition, "g1f3");
    auto t = std::make_unique<thread>();
    t->StartSearch(root, {}, sharedWith(nullptr, {root.Key}));
    EXPECT_TRUE(t->isDraw(0));
    t->StartSearch(root, {}, sharedWith(nullptr));  // the next search's game has no repetition
    EXPECT_FALSE(t->isDraw(0));
    t->StartSearch(root, {});  // a record searched on its own knows no game history
    EXPECT_FALSE(t->isDraw(0));
}

TEST(Contempt, ZeroWhenShallowElseNodeParity) {
    auto t = newThread(InitialPosition);
    for (int64_t nodes : {0, 1, 2, 7}) {
        t->nodes = nodes;
        EXPECT_EQ(t->contempt(3), 0);
        EXPECT_EQ(t->contempt(0), 0);
        EXPECT_EQ(t->contempt(4), nodes % 2 ? 1 : -1);
        EXPECT_EQ(t->contempt(40), nodes % 2 ? 1 : -1);
    }
}

TEST(StopSignal, PolledEvery255Nodes) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto t = std::make_unique<thread>();
    t->StartSearch(InitialPosition, {}, sharedWith(done));
    for (int i = 0; i < 1000; i++) t->incNodes();  // not raised: nothing happens
    EXPECT_EQ(t->nodes, 1000);

    done->store(true);
    int counted = 0;
    try {
        for (; counted < 1000; counted++) t->incNodes();
        FAIL() << "no stop";
    } catch (const engine::SearchTimeout& err) {
        EXPECT_EQ(std::string(err.what()), "Search timeout");
    }
    EXPECT_EQ(t->nodes % 255, 0);
    EXPECT_LT(counted, 255);
}

TEST(StopSignal, ARunningSearchKeepsItsOwnSignal) {
    auto first = std::make_shared<std::atomic<bool>>(false);
    auto shared = sharedWith(first);
    auto t = std::make_unique<thread>();
    t->StartSearch(InitialPosition, {}, shared);
    auto other = std::make_unique<thread>();
    other->StartSearch(InitialPosition, {},
                       sharedWith(std::make_shared<std::atomic<bool>>(false)));  // the next search
    first->store(true);
    first.reset();
    shared.reset();  // the thread's copy keeps the record and its signal alive
    EXPECT_THROW(for (int i = 0; i < 255; i++) t->incNodes(), engine::SearchTimeout);

    for (int i = 0; i < 600; i++) other->incNodes();
    EXPECT_EQ(other->nodes, 600);

    auto unlinked = newThread(InitialPosition);  // nothing shared: never stops
    for (int i = 0; i < 600; i++) unlinked->incNodes();
    EXPECT_EQ(unlinked->nodes, 600);
}

TEST(EngineNodes, SumsTheThreadCounters) {
    engine::Engine e;
    ASSERT_EQ(e.threadRecords().size(), 1u);
    e.threadRecords()[0].nodes = 5;
    EXPECT_EQ(e.nodes(), 5);
    e.Options.Threads.Val = 3;
    e.Options.Hash.Val = 4;
    e.NewGame();
    ASSERT_EQ(e.threadRecords().size(), 3u);
    e.threadRecords()[0].nodes = 5;
    e.threadRecords()[2].nodes = 7;
    EXPECT_EQ(e.nodes(), 12);
}

}  // namespace
