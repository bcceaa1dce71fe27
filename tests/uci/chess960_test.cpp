// UCI_Chess960 through the program: Chess960 FENs, castling written and read as the king taking
// its own rook, and the standard texts while the option is off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session.h"

namespace {

const std::string barrier = "isready\n";

class Session : public testkit::ProgramSession {
  public:
    // Sends lines and an "isready", and returns the lines written before "readyok".
    std::vector<std::string> exchange(const std::string& lines) {
        send(lines + barrier);
        std::vector<std::string> out;
        while (std::optional<std::string> l = child.ReadLine()) {
            if (*l == "readyok") return out;
            out.push_back(*l);
        }
        ADD_FAILURE() << "no readyok";
        return out;
    }
    // Sends lines ending in a "go" and returns the move of its "bestmove" line.
    std::string bestMove(const std::string& lines) {
        send(lines);
        while (std::optional<std::string> l = child.ReadLine())
            if (l->rfind("bestmove ", 0) == 0) return l->substr(9);
        return "<none>";
    }
};

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const std::string on = "setoption name UCI_Chess960 value true\n";
const std::string off = "setoption name UCI_Chess960 value false\n";

}  // namespace

// A Chess960 game: its FEN, castling as king takes rook in "position", "d", "go perft" and the
// best move, which here is the mate by castling.
TEST(UciChess960, GameWithCastling) {
    Session s;
    const std::string start =
        "position fen 1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w HBhb - 0 1";
    // Refused while the option is off.
    EXPECT_EQ(s.exchange(start + "\n"),
              std::vector<std::string>{"info string Wrong position command"});
    const std::vector<std::string> perft = s.exchange(on + start + "\ngo perft 2\n");
    EXPECT_TRUE(has(perft, "g1h1: 24")) << "the king-side castling, the king staying on g1";
    EXPECT_FALSE(has(perft, "g1g1: 24"));
    EXPECT_EQ(perft.back(), "Nodes searched: 576");
    const std::vector<std::string> d = s.exchange(start + " moves g1h1 b8a8\nd\n");
    EXPECT_TRUE(has(d, "Fen: r5kr/pppppppp/8/8/8/8/PPPPPPPP/1R3RK1 w h - 2 2")) << d.back();
    // The king's step is read as the castling as well.
    EXPECT_TRUE(has(s.exchange(start + " moves g1g1\nd\n"),
                    "Fen: 1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R3RK1 b hb - 1 1"));
    EXPECT_EQ(s.bestMove("position fen 4rkr1/4p1p1/8/8/8/8/8/5K1R w H - 0 1\ngo depth 3\n"),
              "f1h1");
    s.finish();
}

// A standard game with the option on writes its castlings as the king taking the rook; with it
// off again, as the king's step.
TEST(UciChess960, StandardGameTexts) {
    Session s;
    const std::string game = "position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6\n";
    const std::vector<std::string> on960 = s.exchange(on + game + "go perft 1\n");
    EXPECT_TRUE(has(on960, "e1h1: 1"));
    EXPECT_FALSE(has(on960, "e1g1: 1"));
    EXPECT_TRUE(has(s.exchange(game.substr(0, game.size() - 1) + " e1h1\nd\n"),
                    "Fen: r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQ1RK1 b kq - 5 4"));
    const std::vector<std::string> standard = s.exchange(off + game + "go perft 1\n");
    EXPECT_TRUE(has(standard, "e1g1: 1"));
    EXPECT_FALSE(has(standard, "e1h1: 1"));
    EXPECT_EQ(s.exchange(game.substr(0, game.size() - 1) + " e1h1\n"),
              std::vector<std::string>{"info string Wrong move"});
    s.finish();
}
