// A controller that charges every move more than the engine took (a slow GUI): the engine
// measures the delay from the clocks it is sent and plans for it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "session.h"
#include "utils/text.h"

namespace {

using testkit::ProgramSession;
using testkit::StartFen;

struct answer {
    std::string move;
    int lastDepth = 0;
};

answer untilBestMove(ProgramSession& s) {
    answer a;
    while (std::optional<std::string> l = s.child.ReadLine()) {
        const std::vector<std::string> w = utils::SplitWords(*l);
        if (w.size() >= 2 && w[0] == "bestmove") {
            a.move = w[1];
            return a;
        }
        if (w.size() >= 3 && w[0] == "info" && w[1] == "depth" &&
            l->find(" pv ") != std::string::npos)
            a.lastDepth = std::stoi(w[2]);
    }
    ADD_FAILURE() << "no bestmove line";
    return a;
}

}  // namespace

// Two moves charged 600 ms more than the engine spent (the clock sent at the next "go" says
// so, whatever the machine's speed: the test charges from its own view of each move, which
// holds the engine's) make the delay one to plan for. Then 1.2 s without increment is two
// moves of delay less its safety: the answer comes at once, with the first iteration. A
// prompt controller's 1.2 s would be searched for about 24 ms, several iterations.
TEST(UciSlowController, DelaysLeaveALowClockNoTimeToSearch) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    ProgramSession s;
    s.send("ucinewgame\n");
    std::vector<std::string> moves;
    auto position = [&] {
        std::string text = "position startpos";
        if (!moves.empty()) text += " moves";
        for (const std::string& m : moves) text += " " + m;
        return text + "\n";
    };
    // The clocks stay low (the first search has at most 50 ms, the next ones less than the
    // clock) and the increment pays for the searches; each next clock is what is left after
    // the delay.
    int64_t clock = 150;
    constexpr int64_t increment = 1000, delay = 600;
    for (int move = 0; move < 3; move++) {
        SCOPED_TRACE(testing::Message() << "move " << move);
        const std::string go = "go wtime " + std::to_string(clock) + " btime 60000 winc " +
                               std::to_string(increment) + " binc " + std::to_string(increment) +
                               "\n";
        s.send(position());
        const auto sent = steady_clock::now();
        s.send(go);
        const answer a = untilBestMove(s);
        const int64_t took = duration_cast<milliseconds>(steady_clock::now() - sent).count();
        ASSERT_TRUE(testkit::IsLegal(a.move, StartFen, moves));
        moves.push_back(a.move);
        const std::set<std::string> replies = testkit::legalMoves(StartFen, moves);
        ASSERT_FALSE(replies.empty());
        moves.push_back(*replies.begin());
        clock = clock + increment - took - delay;
        ASSERT_GT(clock, 0) << "a move took " << took << " ms";
    }
    s.send(position() + "go wtime 1200 btime 60000\n");
    const answer last = untilBestMove(s);
    EXPECT_TRUE(testkit::IsLegal(last.move, StartFen, moves));
    EXPECT_EQ(last.lastDepth, 1);
    s.finish();
}
