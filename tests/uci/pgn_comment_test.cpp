// Option PgnComment: the "info string pgncomment" line a match runner copies into the game
// record, its values against the evaluation and an independent quiet test, and its absence
// when the option is off.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "backend/position.h"
#include "evaluation/evaluation.h"
#include "session.h"
#include "uci/uci.h"

namespace {

// Positions whose quiet answer is plain by hand: nothing to win at once, a queen to take, a
// check, a promotion.
TEST(PgnComment, StaticEvaluationAndQuietRoot) {
    struct Case {
        const char* fen;
        bool quiet;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true},
        // A queen left hanging: taking it beats the static evaluation, for either side to move.
        {"rnb1kbnr/pppp1ppp/8/4p1q1/3P4/2N5/PPP1PPPP/R1BQKBNR w KQkq - 0 3", false},
        {"rnb1kbnr/pppp1ppp/8/4p1q1/3P4/2N5/PPP1PPPP/R1BQKBNR b KQkq - 0 3", true},
        // In check: never quiet, whatever the values.
        {"rnbqk1nr/pppp1ppp/8/4p3/1b1P4/8/PPP1PPPP/RNBQKBNR w KQkq - 1 3", false},
        // A pawn about to promote unopposed.
        {"8/P5k1/8/8/8/8/6K1/8 w - - 0 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        const std::optional<backend::Position> pos = backend::ParseFen(c.fen);
        ASSERT_TRUE(pos);
        const std::string want = "pgncomment static " +
                                 std::to_string(evaluation::Evaluate(&*pos)) + " quiet " +
                                 (c.quiet ? "1" : "0");
        EXPECT_EQ(uci::pgnComment(*pos), want);
    }
}

std::vector<std::string> linesBeforeBestMove(testkit::ProgramSession& s, const std::string& in) {
    s.send(in);
    std::vector<std::string> lines;
    while (std::optional<std::string> l = s.child.ReadLine()) {
        if (l->rfind("bestmove ", 0) == 0) return lines;
        if (l->rfind("info depth ", 0) != 0) lines.push_back(*l);
    }
    ADD_FAILURE() << "no bestmove";
    return lines;
}

// Off by default, so a GUI's session is unchanged; on, one line right before every best move,
// for the position searched.
TEST(PgnComment, OneLineBeforeTheBestMoveOnlyWhenAsked) {
    const std::string fen = "rnb1kbnr/pppp1ppp/8/4p1q1/3P4/2N5/PPP1PPPP/R1BQKBNR w KQkq - 0 3";
    const std::optional<backend::Position> pos = backend::ParseFen(fen);
    ASSERT_TRUE(pos);
    const std::string line = "info string " + uci::pgnComment(*pos);
    testkit::ProgramSession s;
    const std::string go = "position fen " + fen + "\ngo depth 3\n";
    EXPECT_EQ(linesBeforeBestMove(s, go), std::vector<std::string>{});
    EXPECT_EQ(linesBeforeBestMove(s, "setoption name PgnComment value true\n" + go),
              std::vector<std::string>{line});
    EXPECT_EQ(linesBeforeBestMove(s, go), std::vector<std::string>{line});
    EXPECT_EQ(linesBeforeBestMove(s, "setoption name PgnComment value false\n" + go),
              std::vector<std::string>{});
    s.finish();
}

}  // namespace
