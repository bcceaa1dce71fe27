#include "tools/pgn.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/data.h"
#include "common/fen.h"

using namespace backend;
using testkit::Fen;

namespace {

// Turns a refusal into "", so a text that names no legal move can sit in the same table as texts
// that do.
std::string lanOfSan(const std::string& fen, const std::string& san) {
    std::optional<Move> m = pgn::ParseSan(Fen(fen), san);
    return m ? m->String() : "";
}

// One Game object is handed to every Next call and copied out after it, so the reader must leave
// nothing of the previous game in it: moves, error and result would otherwise leak into the next
// entry. Games with a syntax fault are returned too, with their error set.
std::vector<pgn::Game> readAll(const std::string& text) {
    std::istringstream in(text);
    pgn::Reader reader(in);
    std::vector<pgn::Game> games;
    for (pgn::Game g; reader.Next(&g);) games.push_back(g);
    return games;
}

// Positions with every kind of move: the perft suite and a slice of the tuning positions.
std::vector<std::string> sampleFens() {
    // Both files hold a FEN up to the first ';'. A line without one is taken whole, because find
    // then gives npos and substr runs to the end.
    std::vector<std::string> fens;
    std::ifstream perft(testkit::RepoData("perft.epd"));
    for (std::string line; std::getline(perft, line);)
        fens.push_back(line.substr(0, line.find(';')));
    std::ifstream games(testkit::ExtraData("data/games.fen"));
    std::string line;
    for (int i = 0; i < 3000 && std::getline(games, line); i++)
        fens.push_back(line.substr(0, line.find(';')));
    // A file that cannot be opened just ends its loop with no lines, so the count is what reveals
    // it. The second loop adds at most 3000, so passing also needs at least one line from the
    // perft suite.
    EXPECT_GT(fens.size(), 3000u) << "shared data missing";
    return fens;
}

const std::string KNIGHTS = "4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1";  // b1 and f3 reach d2
const std::string ROOKS = "4k3/8/8/R7/8/8/8/R3K3 w - - 0 1";      // a1 and a5 reach a3
const std::string QUEENS = "2k5/8/K7/8/4Q2Q/8/8/7Q w - - 0 1";    // e4, h4, h1 reach e1
const std::string CASTLE = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
// The a7 pawn can push to a8 or take the rook on b8. On a8 a new queen is shut off from the king
// on h8 by that rook; on b8 it gives check.
const std::string PROMOTE = "1r5k/P7/8/8/8/8/6K1/8 w - - 0 1";
// The white e5 pawn stands between black pawns on d5 and f5, and only f6 is the en-passant target.
const std::string EP = "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3";
const std::string SCHOLAR = "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4";
// The e2 knight shields its king on e1 from the rook on e7, so none of its moves is legal.
const std::string PINNED = "4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1";

}  // namespace

// Decorations are forgiven: a missing "x", a "+" where "#" is due, or "!?" do not matter. What
// decides the move is not: an unclear origin or a missing promotion piece is refused. In QUEENS,
// "Qhe1" fits h4 and h1, and "Q4e1" fits e4 and h4, so the h4 queen needs its whole square,
// "Qh4e1".
TEST(San, Reading) {
    const std::string start(backend::StartFen);
    struct Case {
        // Refers to one of the named positions above or to the local start string, which outlive
        // the table.
        const std::string& fen;
        const char* san;
        const char* lan;  // "" when the text names no single legal move
    } cases[] = {
        {start, "e4", "e2e4"},
        {start, "Nf3!?", "g1f3"},
        {start, "Pe4", "e2e4"},
        {start, "e2e4", "e2e4"},
        {start, "Ng1-f3", "g1f3"},
        {start, "e5", ""},
        {start, "Nf9", ""},
        {start, "Zz4", ""},
        {start, "+", ""},
        {KNIGHTS, "Nbd2", "b1d2"},
        {KNIGHTS, "Nfd2", "f3d2"},
        {KNIGHTS, "N1d2", "b1d2"},
        {KNIGHTS, "Nd2", ""},  // ambiguous
        {ROOKS, "R1a3", "a1a3"},
        {ROOKS, "R5a3", "a5a3"},
        {ROOKS, "Raa3", ""},
        {QUEENS, "Qh4e1", "h4e1"},
        {QUEENS, "Qee1", "e4e1"},
        {QUEENS, "Q1e1", "h1e1"},
        {QUEENS, "Qhe1", ""},
        {QUEENS, "Q4e1", ""},
        {QUEENS, "Qe1", ""},
        {EP, "exf6", "e5f6"},
        {EP, "exd6", ""},  // d5 was not the last double step
        {EP, "e:f6", "e5f6"},
        {EP, "f6", ""},  // a pawn named without its file does not capture
        {PROMOTE, "a8=Q", "a7a8q"},
        {PROMOTE, "a8Q", "a7a8q"},
        {PROMOTE, "a8=N", "a7a8n"},
        {PROMOTE, "axb8=Q+", "a7b8q"},
        {PROMOTE, "axb8=R", "a7b8r"},
        {PROMOTE, "a8", ""},
        {PROMOTE, "a8=K", ""},
        {CASTLE, "O-O", "e1g1"},
        {CASTLE, "0-0", "e1g1"},
        {CASTLE, "O-O-O", "e1c1"},
        {CASTLE, "0-0-0+", "e1c1"},
        {CASTLE, "Kg1", ""},  // castling is written as castling
        {SCHOLAR, "Qxf7#", "h5f7"},
        {SCHOLAR, "Qxf7+", "h5f7"},
        {SCHOLAR, "Qf7", "h5f7"},
        // Coordinate moves, as some programs write them.
        {start, "g1f3", "g1f3"},
        {start, "g1-h3", "g1h3"},
        {start, "g1g3", ""},
        {CASTLE, "e1g1", "e1g1"},
        {CASTLE, "e1-c1", "e1c1"},
        {PROMOTE, "a7a8q", "a7a8q"},
        {PROMOTE, "a7xb8=N", "a7b8n"},
        {PROMOTE, "a7a8", ""},
        {PROMOTE, "a7a8k", ""},
        {PINNED, "Nc3", ""},
        {PINNED, "Kd2", "e1d2"},
    };
    for (const Case& c : cases) EXPECT_EQ(lanOfSan(c.fen, c.san), c.lan) << c.fen << "  " << c.san;

    // The castling text is the same for both colours; the side to move decides that here the king
    // goes from e8 and not from e1.
    Position black = Fen("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1");
    // Stops the test on a refusal, since the next line dereferences the result.
    ASSERT_TRUE(pgn::ParseSan(black, "O-O-O"));
    EXPECT_EQ(pgn::ParseSan(black, "O-O-O")->String(), "e8c8");
}

// The origin is named as briefly as it can be: by file if that is enough, else by rank, else by
// both. For queens on e4, h4 and h1 going to e1 that gives "Qee1", "Qh4e1" and "Q1e1". The knight
// on b1 is alone in reaching c3, so "Nc3" has no origin at all.
TEST(San, Writing) {
    struct Case {
        const std::string& fen;
        const char* lan;
        const char* san;
    } cases[] = {
        {KNIGHTS, "b1d2", "Nbd2"},  {KNIGHTS, "b1c3", "Nc3"},     {ROOKS, "a1a3", "R1a3"},
        {ROOKS, "a5a3", "R5a3"},    {QUEENS, "h4e1", "Qh4e1"},    {QUEENS, "e4e1", "Qee1"},
        {QUEENS, "h1e1", "Q1e1"},   {EP, "e5f6", "exf6"},         {EP, "e5e6", "e6"},
        {PROMOTE, "a7a8q", "a8=Q"}, {PROMOTE, "a7b8n", "axb8=N"}, {CASTLE, "e1g1", "O-O"},
        {CASTLE, "e1c1", "O-O-O"},  {SCHOLAR, "h5f7", "Qxf7#"},   {PINNED, "e1d1", "Kd1"},
    };
    for (const Case& c : cases) {
        Position pos = Fen(c.fen);
        auto [next, ok] = pos.MakeMoveLAN(c.lan);
        // A row whose move is not accepted in its position ends the test here, rather than failing
        // later in a less clear way.
        ASSERT_TRUE(ok) << c.fen << " " << c.lan;
        std::optional<Move> move;
        // San needs a Move, so the one with the row's coordinate text is picked from the legal
        // moves. Writing is thus tested without leaning on ParseSan.
        for (const EvaledMove& m : GenerateAllLegalMoves(&pos))
            if (m.Move.String() == c.lan) move = m.Move;
        ASSERT_TRUE(move);
        EXPECT_EQ(pgn::San(pos, *move), c.san) << c.fen;
    }
}

// Every legal move of many positions: its SAN is unique in the position, reads back as the same
// move, and carries "+" or "#" exactly when the move checks or mates.
TEST(San, EveryMoveReadsBack) {
    KESTRUNE_REQUIRE_EXTRA_DATA("data/games.fen");
    for (const std::string& fen : sampleFens()) {
        std::optional<Position> pos = ParseFen(fen);
        // Positions that ParseFen refuses are passed over without a failure.
        if (!pos) continue;
        std::set<std::string> seen;
        for (const EvaledMove& m : GenerateAllLegalMoves(&*pos)) {
            std::string san = pgn::San(*pos, m.Move);
            // insert reports false when the text is already in the set, which means two legal
            // moves of this position were written alike.
            EXPECT_TRUE(seen.insert(san).second) << fen << " " << san;
            std::optional<Move> back = pgn::ParseSan(*pos, san);
            ASSERT_TRUE(back) << fen << " " << san;
            EXPECT_EQ(*back, m.Move) << fen << " " << san;
            Position next;
            pos->MakeLegalMove(m.Move, &next);
            char suffix = san.back();
            // In the position after the move the opponent is to move, so this asks whether the
            // opponent stands in check. A stalemate also has no replies but no check, so it must
            // carry no suffix. The second declarator may use check because declarators are
            // initialised from left to right.
            bool check = next.IsInCheck(), mate = check && GenerateAllLegalMoves(&next).size == 0;
            EXPECT_EQ(suffix == '+', check && !mate) << fen << " " << san;
            EXPECT_EQ(suffix == '#', mate) << fen << " " << san;
        }
    }
}

TEST(FenWriting, MatchesOtherWriters) {
    // The tuning positions were written by another program: the same text comes back.
    KESTRUNE_REQUIRE_EXTRA_DATA("data/games.fen");
    std::ifstream games(testkit::ExtraData("data/games.fen"));
    std::string line;
    int compared = 0;
    for (int i = 0; i < 20000 && std::getline(games, line); i++) {
        std::string fen = line.substr(0, line.find(';'));
        std::optional<Position> pos = ParseFen(fen);
        ASSERT_TRUE(pos) << fen;
        // The full-move number is passed in separately, taken from the original text; the
        // remaining fields have to come out of the position.
        ASSERT_EQ(pgn::Fen(*pos, pgn::FullMoveOfFen(fen)), fen);
        compared++;
    }
    // The loop ends early on a short file, so this also demands that the file holds at least 20000
    // lines.
    EXPECT_EQ(compared, 20000);

    // The en-passant target is named only when the capture is legal.
    struct Case {
        const char* before;
        const char* move;
        const char* after;
    } cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e4",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {"7k/2p5/8/1P5r/8/8/8/K7 b - - 0 1", "c5", "7k/8/8/1Pp4r/8/8/8/K7 w - c6 0 2"},
        {"7k/2p5/8/KP5r/8/8/8/8 b - - 0 1", "c5", "7k/8/8/KPp4r/8/8/8/8 w - - 0 2"},  // pinned
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 5 9", "Rb1", "r3k2r/8/8/8/8/8/8/1R2K2R b Kkq - 6 9"},
    };
    // After c5 in the third row, the capture on c6 would take both the b5 and c5 pawns off the
    // fifth rank and open it from the rook on h5 to the king on a5. It is illegal, so the field is
    // "-". In the last row the rook leaving a1 costs only the Q right, and the half-move clock
    // goes from 5 to 6.
    for (const Case& c : cases) {
        Position pos = Fen(c.before);
        std::optional<Move> m = pgn::ParseSan(pos, c.move);
        ASSERT_TRUE(m) << c.before;
        Position next;
        pos.MakeLegalMove(*m, &next);
        // The number grows only after a Black move, so the side is read from the position before
        // the move: 1 becomes 2 for c5, while 9 stays 9 for Rb1.
        int fullMove = pgn::FullMoveOfFen(c.before) + (pos.SideToMove == Black);
        EXPECT_EQ(pgn::Fen(next, fullMove), c.after);
    }
    // A full-move field that is absent or not a number counts as 1.
    EXPECT_EQ(pgn::FullMoveOfFen("8/8/8/8/8/8/8/8 w - -"), 1);
    EXPECT_EQ(pgn::FullMoveOfFen("8/8/8/8/8/8/8/8 w - - 0 x"), 1);
}

// Brackets and parentheses inside a brace comment are plain text, even "[%clk" at the start of a
// line. After a fault, the next tag line starts a new game, so one bad game does not swallow those
// behind it.
TEST(PgnReader, SyntaxAndRecovery) {
    const std::string text =
        "% an escaped line\n"
        "[Event \"A \\\"quoted\\\" name\"]\n"
        "[Result \"1-0\"]\n"
        "\n"
        "1. e4 {a comment\n"
        "over two lines (with 2. d4 inside)} e5 (1... c5 2. Nf3 (2. c3 d5) d6 $5) 2.Nf3 $1\n"
        "2... Nc6!? ; rest of the line 3. d4\n"
        "3. Bb5 {a comment with a clock\n"
        "[%clk 0:01:00]} a6 1-0\n"
        "[Event \"unclosed\"]\n"
        "\n"
        "1. d4 (1. e4 e5 1-0\n"
        "\n"
        "[Event \"stray\"]\n"
        "1. d4 d5) 2. c4 0-1\n"
        "[Event \"bad tag]\n"
        "1. c4 1/2-1/2\n"
        "[Event \"odd\"]\n"
        "1. c4 <x> 1/2-1/2\n"
        "[Event \"no moves\"]\n"
        "\n"
        "[Event \"last\"]\n"
        "\n"
        "1. d4 d5 2. c4\n";
    std::vector<pgn::Game> games = readAll(text);
    // Four faulty games, one without moves and two whole ones. The count is fatal because the
    // checks below index up to games[6].
    ASSERT_EQ(games.size(), 7u);

    const pgn::Game& first = games[0];
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.line, 2);
    ASSERT_TRUE(first.Tag("Event"));
    EXPECT_EQ(*first.Tag("Event"), "A \"quoted\" name");
    // Only the main line is kept, without move numbers, comments, variations or "$" codes, but a
    // suffix such as "!?" stays part of the move's text.
    EXPECT_EQ(first.moves, (std::vector<std::string>{"e4", "e5", "Nf3", "Nc6!?", "Bb5", "a6"}));
    EXPECT_EQ(first.result, "1-0");

    EXPECT_NE(games[1].error.find("variation not closed"), std::string::npos) << games[1].error;
    EXPECT_NE(games[2].error.find("')' without '('"), std::string::npos) << games[2].error;
    EXPECT_NE(games[3].error.find("malformed tag"), std::string::npos) << games[3].error;
    EXPECT_NE(games[4].error.find("unexpected character"), std::string::npos) << games[4].error;

    // A tag section without moves is a game of its own.
    EXPECT_EQ(*games[5].Tag("Event"), "no moves");
    EXPECT_TRUE(games[5].moves.empty());

    // The game after the faults is read whole; it has no result token.
    const pgn::Game& last = games[6];
    EXPECT_EQ(last.error, "");
    EXPECT_EQ(*last.Tag("Event"), "last");
    EXPECT_EQ(last.moves, (std::vector<std::string>{"d4", "d5", "c4"}));
    EXPECT_EQ(last.result, "");

    // Input that ends inside a comment still yields a game carrying the error, which is why index
    // 0 exists.
    EXPECT_NE(readAll("1. e4 {never closed\n")[0].error.find("comment not closed"),
              std::string::npos);
}

// The token after the moves outranks the tag: "*" gives no result even beside a "1-0" tag, and
// that is not an error. The tag is used only when there is no token. Two different decided results
// are refused.
TEST(PgnReader, Results) {
    struct Case {
        const char* text;
        const char* result;
        bool refused;
    } cases[] = {
        {"[Result \"1-0\"]\n1. e4 1-0\n", "1-0", false},
        {"1. e4 0-1\n", "0-1", false},
        {"[Result \"1/2-1/2\"]\n1. e4\n", "1/2-1/2", false},  // no token: the tag stands in
        {"[Result \"1-0\"]\n1. e4 *\n", "", false},
        {"[Result \"*\"]\n1. e4\n", "", false},
        {"1. e4\n", "", false},
        {"[Result \"1-0\"]\n1. e4 0-1\n", "", true},
    };
    for (const Case& c : cases) {
        std::vector<pgn::Game> games = readAll(c.text);
        ASSERT_EQ(games.size(), 1u) << c.text;
        // An empty result can mean unfinished or refused, and only this text tells them apart, so
        // it starts empty for each row.
        std::string error;
        EXPECT_EQ(pgn::ResultOf(games[0], &error), c.result) << c.text;
        EXPECT_EQ(!error.empty(), c.refused) << c.text;
    }
}

// A game from a Chess960 start is written from that position: a castling with its own rook
// and the check it gives (read as a standard FEN, the start was refused and every move was
// written from the standard start position instead).
TEST(PgnWriter, Chess960StartAndItsCastling) {
    pgn::Record record;
    record.tags = {{"Event", "e"}, {"Result", "*"}};
    record.startFen = "5k2/8/8/8/8/8/8/1K2R3 w E - 0 1";  // king b1, its king-side rook e1
    record.result = "*";
    // The flag asks for the Chess960 reading, where the castling letter names the rook's file: E
    // is the rook on e1.
    const std::optional<Position> start = backend::ParseFen(record.startFen, true);
    ASSERT_TRUE(start);
    for (const backend::EvaledMove& em : backend::GenerateAllLegalMoves(&*start))
        if (em.Move.IsCastling()) record.moves.push_back(em.Move);
    // White has a single right here, so the generator must offer exactly one castling.
    ASSERT_EQ(record.moves.size(), 1u);
    const std::string text = pgn::Write(record);
    EXPECT_NE(text.find("[Variant \"Chess960\"]\n[SetUp \"1\"]\n"), std::string::npos) << text;
    // The king lands on g1 and the rook on f1, facing the black king on f8 along an open file,
    // hence the "+".
    EXPECT_NE(text.find("\n1. O-O+ *"), std::string::npos) << text;
    // Read back (as pgn2fen reads games): the same start and the same castling.
    std::vector<pgn::Game> games = readAll(text);
    ASSERT_EQ(games.size(), 1u);
    std::string error;
    std::optional<pgn::Replay> replay = pgn::ReplayGame(games[0], &error);
    ASSERT_TRUE(replay) << error;
    // Equal only if the reader's side took the Variant tag into account when it parsed the FEN.
    EXPECT_EQ(replay->start, *start);
    EXPECT_EQ(replay->moves, record.moves);
    // A standard start keeps its tags as they were.
    record.startFen = "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1";
    EXPECT_EQ(pgn::Write(record).find("Variant"), std::string::npos);
}

TEST(PgnWriter, ReadsBack) {
    Position start = Fen("r3k2r/P2p4/8/4P3/8/8/8/R3K2R b KQkq - 0 30");
    pgn::Record record;
    // A quote or a backslash in a tag value has to be escaped when written and restored when read,
    // or the tag would end early or change.
    record.tags = {{"Event", "say \"hi\""}, {"White", "a\\b"}, {"Result", "0-1"}};
    record.startFen = "r3k2r/P2p4/8/4P3/8/8/8/R3K2R b KQkq - 0 30";
    record.result = "0-1";
    // A "}" inside would end the PGN comment early, so the writer drops the braces: "{ends here}"
    // is expected below.
    record.comment = "ends {here}";
    Position pos = start;
    // The line passes through an en-passant capture, castling on both wings, a promotion and
    // several checks. Each text is read in the position left by the moves before it.
    for (const char* san :
         {"d5", "exd6", "O-O-O", "a8=Q+", "Kd7", "Qxd8+", "Kxd8", "O-O", "Kd7", "Ra7+", "Kxd6"}) {
        std::optional<Move> m = pgn::ParseSan(pos, san);
        ASSERT_TRUE(m) << san;
        record.moves.push_back(*m);
        Position next;
        pos.MakeLegalMove(*m, &next);
        pos = next;
    }
    std::string text = pgn::Write(record);
    EXPECT_NE(text.find("[SetUp \"1\"]\n[FEN \"" + record.startFen + "\"]\n"), std::string::npos);
    // Black moves first at number 30, so the text opens with "30..." and White's reply is 31. The
    // searched part is 73 characters long and fits on one line below 80 columns.
    EXPECT_NE(
        text.find("30... d5 31. exd6 O-O-O 32. a8=Q+ Kd7 33. Qxd8+ Kxd8 34. O-O Kd7 35. Ra7+"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("{ends here} 0-1\n\n"), std::string::npos) << text;

    // The blank line that closes a written game lets two copies be joined, and they must come back
    // as two separate games.
    std::vector<pgn::Game> games = readAll(text + text);
    ASSERT_EQ(games.size(), 2u);
    for (const pgn::Game& game : games) {
        EXPECT_EQ(game.error, "");
        EXPECT_EQ(*game.Tag("Event"), "say \"hi\"");
        EXPECT_EQ(*game.Tag("White"), "a\\b");
        std::string error;
        EXPECT_EQ(pgn::ResultOf(game, &error), "0-1");
        std::optional<pgn::Replay> replay = pgn::ReplayGame(game, &error);
        ASSERT_TRUE(replay) << error;
        EXPECT_EQ(replay->start, start);
        EXPECT_EQ(replay->fullMove, 30);
        EXPECT_EQ(replay->moves, record.moves);
    }

    // Long games wrap below 80 columns; the standard start has no FEN tag.
    pgn::Record longGame;
    longGame.result = "1/2-1/2";
    Position p = InitialPosition;
    // Both sides bring a knight out and back, a cycle of four plies. The 20 full moves come to
    // about 230 characters, more than one line can hold, so wrapping must take place.
    for (int i = 0; i < 40; i++) {
        const char* san = (i % 4 == 0)   ? "Nf3"
                          : (i % 4 == 1) ? "Nf6"
                          : (i % 4 == 2) ? "Ng1"
                                         : "Ng8";
        std::optional<Move> m = pgn::ParseSan(p, san);
        ASSERT_TRUE(m);
        longGame.moves.push_back(*m);
        Position next;
        p.MakeLegalMove(*m, &next);
        p = next;
    }
    std::string longText = pgn::Write(longGame);
    EXPECT_EQ(longText.find("FEN"), std::string::npos);
    std::istringstream lines(longText);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
    std::string error;
    std::vector<pgn::Game> back = readAll(longText);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(pgn::ReplayGame(back[0], &error)->moves, longGame.moves);
}

// One bad move refuses the whole game instead of giving a shortened replay, and the error names it
// by number. In the second row d2 is empty after 1. d4, so the knights on b1 and f3 both reach it.
TEST(PgnReplay, Refusals) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"1. e4 e5 2. Ke3 1-0\n", "move 2. Ke3"},
        {"1. d4 d5 2. Nf3 Nf6 3. Nd2 1-0\n", "move 3. Nd2"},  // b1 or f3
        {"[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n1. e4 1-0\n", "FEN tag"},
        {"[SetUp \"1\"]\n1. e4 1-0\n", "SetUp 1 without"},
        {"[Variant \"crazyhouse\"]\n1. e4 1-0\n", "variant"},
    };
    for (const Case& c : cases) {
        std::vector<pgn::Game> games = readAll(c.text);
        ASSERT_EQ(games.size(), 1u);
        std::string error;
        EXPECT_FALSE(pgn::ReplayGame(games[0], &error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// One fixture for every rule of the quiet-position filter, with two plies skipped.
TEST(QuietPositions, Fixture) {
    const std::string fixture =
        // Checks, captures both ways, the skipped plies and the last position; comments,
        // variations and NAGs around the moves.
        "[Event \"main\"]\n[Result \"1-0\"]\n\n"
        "1. e4 {best by test} e5 (1... c5 2. Nf3 (2. c3) d6) 2. Nf3 $1 Nc6 3. Bb5 a6!? ; Morphy\n"
        "4. Bxc6 dxc6 5. d3 Bb4+ 6. c3 Bd6 7. O-O 1-0\n\n"
        // Only positions already written: nothing new, the first result stays.
        "[Event \"again\"]\n[Result \"0-1\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bc4 0-1\n\n"
        // The same position as after 2...Nc6 above, with other counters: written once.
        "[Event \"transposed\"]\n[Result \"1/2-1/2\"]\n\n1. Nf3 Nc6 2. e4 e5 3. Bb5 1/2-1/2\n\n"
        // Unfinished: skipped, not malformed.
        "[Event \"open\"]\n[Result \"*\"]\n\n1. d4 d5 2. c4 e6 3. Nc3 *\n\n"
        // Illegal move: malformed, nothing taken, the next games still read.
        "[Event \"illegal\"]\n[Result \"1-0\"]\n\n1. d4 d5 2. c4 e6 3. Ke3 1-0\n\n"
        // Result only in the tag: the moves were cut off before their result, skipped.
        "[Event \"tag\"]\n[Result \"0-1\"]\n\n1. d4 d5 2. c4 e6 3. Nc3\n\n"
        // Conflicting results: malformed.
        "[Event \"conflict\"]\n[Result \"1-0\"]\n\n1. c4 e5 2. Nc3 Nf6 3. g3 0-1\n\n"
        // From a FEN: plies count from it, a promotion is not taken but the position after it is.
        "[Event \"fen\"]\n[SetUp \"1\"]\n[FEN \"7k/P7/8/8/8/8/8/K7 w - - 0 50\"]\n[Result "
        "\"1/2-1/2\"]\n\n"
        "50. Kb2 Kg7 51. a8=Q Kf6 52. Qd5 Ke7 1/2-1/2\n\n"
        // Bad syntax: malformed.
        "[Event \"syntax\"]\n[Result \"1-0\"]\n\n1. e4 ) e5 1-0\n";

    const std::vector<std::string> expected = {
        "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2;1-0",
        "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2;1-0",
        "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3;1-0",
        "r1bqkbnr/pppp1ppp/2n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 3;1-0",
        "r1bqkbnr/1pp2ppp/p1p5/4p3/4P3/3P1N2/PPP2PPP/RNBQK2R b KQkq - 0 5;1-0",
        "r1bqk1nr/1pp2ppp/p1p5/4p3/1b2P3/2PP1N2/PP3PPP/RNBQK2R b KQkq - 0 6;1-0",
        "r1bqk1nr/1pp2ppp/p1pb4/4p3/4P3/2PP1N2/PP3PPP/RNBQK2R w KQkq - 1 7;1-0",
        "r1bqkbnr/pppppppp/2n5/8/8/5N2/PPPPPPPP/RNBQKB1R w KQkq - 2 2;1/2-1/2",
        "r1bqkbnr/pppppppp/2n5/8/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 0 2;1/2-1/2",
        "Q7/6k1/8/8/8/8/1K6/8 b - - 0 51;1/2-1/2",
        "Q7/8/5k2/8/8/8/1K6/8 w - - 1 52;1/2-1/2",
        "8/8/5k2/3Q4/8/8/1K6/8 b - - 2 52;1/2-1/2",
    };

    std::istringstream in(fixture);
    pgn::Reader reader(in);
    pgn::QuietPositions quiet(2);
    std::vector<std::string> lines;
    std::vector<std::string> refused;
    for (pgn::Game game; reader.Next(&game);)
        if (std::optional<std::string> why = quiet.Add(game, &lines)) refused.push_back(*why);

    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
    const pgn::QuietPositions::Counts& n = quiet.Totals();
    EXPECT_EQ(n.games, 9);
    EXPECT_EQ(n.positions, int(expected.size()));
    EXPECT_EQ(n.malformed, 3);
    EXPECT_EQ(n.unfinished, 2);
    ASSERT_EQ(refused.size(), 5u);
    EXPECT_NE(refused[0].find("unfinished (\"*\")"), std::string::npos) << refused[0];
    EXPECT_NE(refused[1].find("Ke3"), std::string::npos) << refused[1];
    EXPECT_NE(refused[2].find("cut off"), std::string::npos) << refused[2];
    EXPECT_NE(refused[3].find("Result tag"), std::string::npos) << refused[3];
    EXPECT_NE(refused[4].find("')'"), std::string::npos) << refused[4];

    // Every line parses, the side to move is not in check, and no position repeats.
    std::set<std::string> positions;
    for (const std::string& line : lines) {
        std::string fen = line.substr(0, line.find(';'));
        std::optional<Position> pos = ParseFen(fen);
        ASSERT_TRUE(pos) << fen;
        EXPECT_FALSE(pos->IsInCheck()) << fen;
        EXPECT_TRUE(positions.insert(fen.substr(0, fen.rfind(' ', fen.rfind(' ') - 1))).second);
    }

    // With the default skip the first eight plies go.
    std::istringstream again(fixture);
    pgn::Reader reader8(again);
    pgn::QuietPositions quiet8(8);
    std::vector<std::string> lines8;
    for (pgn::Game game; reader8.Next(&game);) quiet8.Add(game, &lines8);
    EXPECT_EQ(lines8, (std::vector<std::string>{expected[4], expected[5], expected[6]}));
}
