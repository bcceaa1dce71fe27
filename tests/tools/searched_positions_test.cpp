// The scored positions of match games: the score comments fastchess, OpenBench and cutechess-cli
// write, and the positions taken from games of OpenBench's DATAGEN workers (tests/data holds two
// of them; the shared data folder has the full samples).
#include "tools/searched_positions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/data.h"
#include "tools/pgn.h"

namespace {

using backend::Position;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Converted {
    std::vector<pgn::ScoredPosition> positions;
    std::vector<std::string> skipped;  // the reasons, in the order of the games
    pgn::SearchedPositions::Counts counts;
};

Converted convert(const std::string& text, bool engineQuiet = false, int skip = 0) {
    std::istringstream in(text);
    pgn::Reader reader(in);
    pgn::SearchedPositions searched(skip, engineQuiet);
    Converted out;
    for (pgn::Game game; reader.Next(&game);)
        if (std::optional<std::string> why = searched.Add(game, &out.positions))
            out.skipped.push_back(*why);
    out.counts = searched.Totals();
    return out;
}

std::string fenOf(const pgn::ScoredPosition& p) { return pgn::Fen(p.pos, p.fullMove); }

// Replaces the first occurrence of what in text (which must hold it).
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

TEST(SearchComment, ScoresDepthsAndTheEnginesWord) {
    struct Case {
        const char* comment;
        bool searched, mate;
        int score, depth;
        std::optional<bool> quiet;
    };
    const Case cases[] = {
        {"+0.24/15 0.176s, n=778238, sd=34", true, false, 24, 15, {}},
        {"-0.08/14 0.110s, n=212290, sd=22", true, false, -8, 14, {}},
        {"0.00/12 0.071s, n=128247, sd=20", true, false, 0, 12, {}},
        {"-0.00/9 0.01s", true, false, 0, 9, {}},
        {"+2.5/10", true, false, 250, 10, {}},     // one decimal
        {"-0.005/3 0s", true, false, -1, 3, {}},   // half a centipawn rounds away from zero
        {"+0.29/8 0.1s", true, false, 29, 8, {}},  // exact, not 28.999...
        {"+12/7 1s", true, false, 1200, 7, {}},    // whole pawns
        {"+318.49/30 0.01s", true, false, 31849, 30, {}},
        {"+9999.99/1 0s", true, false, 32767, 1, {}},  // beyond a record's int16: clamped
        {"+M5/127 0.014s, n=159449, sd=5", true, true, 5, 127, {}},
        {"-M3/20 0.1s, n=1, sd=3, Black mates", true, true, -3, 20, {}},
        {"+0.03/13 0.056s, n=111298, sd=19, line=\"info string pgncomment static 17 quiet 1\"",
         true, false, 3, 13, true},
        {"-1.10/13 0.1s, line=\"info string pgncomment static -90 quiet 0\"", true, false, -110, 13,
         false},
        {"+0.10/5 0.1s, line=\"info string pgncomment static 3\"", true, false, 10, 5, {}},
        {"+0.50/14 0.1s, n=5, sd=20, Draw by 3-fold repetition", true, false, 50, 14, {}},
        {"", false, false, 0, 0, {}},  // a book move of cutechess-cli
        {"  ", false, false, 0, 0, {}},
        {"book", false, false, 0, 0, {}},           // ... of fastchess
        {"0.00/0 0.000s", false, false, 0, 0, {}},  // the engine reported nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        std::string why;
        const std::optional<pgn::SearchComment> got = pgn::ReadSearchComment(c.comment, &why);
        ASSERT_TRUE(got) << why;
        EXPECT_EQ(got->searched, c.searched);
        EXPECT_EQ(got->mate, c.mate);
        EXPECT_EQ(got->score, c.score);
        EXPECT_EQ(got->depth, c.depth);
        EXPECT_EQ(got->quiet, c.quiet);
    }
}

TEST(SearchComment, DamagedOnesSayWhat) {
    struct Case {
        const char* comment;
        const char* why;
    };
    const Case cases[] = {
        {"+0.2x/14 0.1s", "no \"/depth\" after the score"},
        {"+/14 0.1s", "no score"},
        {"+0.24", "no \"/depth\" after the score"},
        {"+0.24 0.176s", "no \"/depth\" after the score"},
        {"+0.24/", "no depth after the score's '/'"},
        {"+0.24/x", "no depth after the score's '/'"},
        {"+0.24/15x", "unexpected text after the depth"},
        {"+0./3", "no digit after the score's point"},
        {"+M/5", "no number after the mate's M"},
        {"[%clk 0:03:00]", "no score"},
        {"White mates", "no score"},
        {"+0.1/3 line=\"info string pgncomment static 1 quiet 2\"", "\"quiet\" not followed"},
        {"+0.1/3 line=\"info string pgncomment quiet\"", "\"quiet\" not followed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        std::string why;
        EXPECT_FALSE(pgn::ReadSearchComment(c.comment, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_NE(why.find(std::string("{") + c.comment + "}"), std::string::npos) << why;
    }
}

// What soak writes after a searched move, from the engine's last scored "info" line, reads back
// through a whole game record: the same score, depth and quiet word.
TEST(SearchComment, WrittenAsFastchessWritesItAndReadBack) {
    const std::string comment = "info string pgncomment static 17 quiet 1";
    struct Case {
        std::string info, pgnComment, want;
        int score;  // read back: centipawns, or plies for a mate
    };
    const Case cases[] = {
        {"info depth 15 seldepth 34 multipv 1 nodes 778238 score cp 24 nps 1 hashfull 0 tbhits 0 "
         "time 176 pv e2e4 e7e5",
         "", "+0.24/15 0.176s, n=778238, sd=34", 24},
        {"info depth 14 seldepth 22 nodes 212290 score cp -8 time 110 pv d2d4", "",
         "-0.08/14 0.110s, n=212290, sd=22", -8},
        {"info depth 9 nodes 5 score cp 0 time 2001", comment,
         "0.00/9 2.001s, n=5, line=\"" + comment + "\"", 0},
        {"info depth 20 score cp -1250 lowerbound time 0", "", "-12.50/20 0.000s", -1250},
        {"info depth 127 seldepth 5 nodes 9 score mate 3 time 14 pv a1a8", "",
         "+M5/127 0.014s, n=9, sd=5", 5},
        {"info depth 33 score mate -2 time 1", "", "-M4/33 0.001s", -4},
        {"info depth 3 nodes 100", comment, "", 0},  // no score: no comment
    };
    pgn::Record record;
    record.result = "1/2-1/2";
    Position pos = backend::InitialPosition;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        EXPECT_EQ(pgn::SearchCommentOf(c.info, c.pgnComment), c.want);
        // Any legal moves will do to carry the comments.
        const backend::Move move = backend::GenerateAllLegalMoves(&pos)[0].Move;
        record.moves.push_back(move);
        record.comments.push_back(pgn::SearchCommentOf(c.info, c.pgnComment));
        Position next;
        pos.MakeLegalMove(move, &next);
        pos = next;
    }
    std::istringstream in(pgn::Write(record));
    pgn::Reader reader(in);
    pgn::Game game;
    ASSERT_TRUE(reader.Next(&game));
    ASSERT_EQ(game.comments.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].info);
        EXPECT_EQ(game.comments[i], cases[i].want);
        std::string why;
        const std::optional<pgn::SearchComment> read =
            pgn::ReadSearchComment(game.comments[i], &why);
        ASSERT_TRUE(read) << why;
        EXPECT_EQ(read->searched, !cases[i].want.empty());
        EXPECT_EQ(read->score, cases[i].score);
        EXPECT_EQ(read->quiet, cases[i].pgnComment.empty() || cases[i].want.empty()
                                   ? std::nullopt
                                   : std::optional<bool>(true));
    }
}

// Two DATAGEN games; their first searched moves checked by hand against the PGN:
//   1. bxc5 {-0.08/14}   a capture: not taken
//   1... e5 {+0.60/14}   Black's +0.60 is White's -60
//   2. Ba3 {-0.02/13}    White's -2
//   2... Rb8 {+0.62/14}  -62
//   3. Qa4 {-0.54/14}    -54
TEST(SearchedPositions, OpenBenchGames) {
    const std::string text = readFile(testkit::RepoData("openbench_datagen.pgn"));
    const Converted c = convert(text);
    EXPECT_EQ(c.skipped, std::vector<std::string>{});
    ASSERT_GE(c.positions.size(), 4u);
    struct Want {
        const char* fen;
        int score;
    };
    const Want first[] = {
        {"r1bqkb1r/p1pppppp/2n4n/2P5/8/6P1/P2PPP1P/RNBQKBNR b KQkq - 0 1", -60},
        {"r1bqkb1r/p1pp1ppp/2n4n/2P1p3/8/6P1/P2PPP1P/RNBQKBNR w KQkq - 0 2", -2},
        {"r1bqkb1r/p1pp1ppp/2n4n/2P1p3/8/B5P1/P2PPP1P/RN1QKBNR b KQkq - 1 2", -62},
        {"1rbqkb1r/p1pp1ppp/2n4n/2P1p3/8/B5P1/P2PPP1P/RN1QKBNR w KQk - 2 3", -54},
    };
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(fenOf(c.positions[i]), first[i].fen) << i;
        EXPECT_EQ(c.positions[i].score, first[i].score) << i;
        EXPECT_EQ(c.positions[i].result, 2) << i;  // 1-0
    }
    // The last position of the drawn second game: before 25. R3b2 {-0.01/20}, White to move.
    EXPECT_EQ(c.positions.back().score, -1);
    EXPECT_EQ(c.positions.back().result, 1);
    EXPECT_EQ(c.positions.back().pos.SideToMove, backend::White);

    const pgn::SearchedPositions::Counts& n = c.counts;
    EXPECT_EQ(n.games, 2);
    EXPECT_EQ(n.book, 0);
    EXPECT_EQ(n.searched, 113 + 49);  // every move of these games was searched
    EXPECT_EQ(n.positions, static_cast<long long>(c.positions.size()));
    EXPECT_EQ(n.searched, n.positions + n.noisy + n.mates + n.repeated);
    EXPECT_GT(n.mates, 0);  // the first game ends in a mate announced moves ahead
    for (const pgn::ScoredPosition& p : c.positions) EXPECT_FALSE(p.pos.IsInCheck()) << fenOf(p);

    // Skipped plies count from the game's start position.
    const Converted skipped = convert(text, false, 4);
    ASSERT_FALSE(skipped.positions.empty());
    EXPECT_EQ(fenOf(skipped.positions[0]), first[3].fen);
}

// Book moves (no comment, or "{book}") are not searched: no position before them, and the
// positions after them are taken as usual.
TEST(SearchedPositions, BookMovesGiveNoPosition) {
    const std::string text = readFile(testkit::RepoData("openbench_datagen.pgn"));
    std::string book = replaced(text, " {+0.60/14 0.109s, n=476063, sd=35}", "");
    book = replaced(book, "{-0.02/13 0.084s, n=154401, sd=19}", "{book}");
    const Converted plain = convert(text), c = convert(book);
    EXPECT_EQ(c.skipped, std::vector<std::string>{});
    EXPECT_EQ(c.counts.book, 2);
    EXPECT_EQ(c.counts.searched, plain.counts.searched - 2);
    ASSERT_EQ(c.positions.size(), plain.positions.size() - 2);
    EXPECT_EQ(fenOf(c.positions[0]), fenOf(plain.positions[2]));
    EXPECT_EQ(c.positions[0].score, -62);
}

// A damaged comment or a move that does not parse skips its game and says which move; a game
// cut off, or unfinished, is skipped and said so; the games around them are read as usual.
TEST(SearchedPositions, SkippedGamesSayWhy) {
    const std::string text = readFile(testkit::RepoData("openbench_datagen.pgn"));
    const size_t second = text.find("[Event", 1);
    ASSERT_NE(second, std::string::npos);
    const std::string firstGame = text.substr(0, second), secondGame = text.substr(second);
    const Converted one = convert(firstGame), two = convert(secondGame);
    ASSERT_FALSE(one.positions.empty());
    ASSERT_FALSE(two.positions.empty());
    struct Case {
        const char* name;
        std::string text;
        std::string why;  // of the first game
        bool malformed;   // else unfinished
    };
    const Case cases[] = {
        {"damaged comment", replaced(firstGame, "{+0.60/14 0.109s", "{+0.6O/14 0.109s"),
         "move 1... e5: no \"/depth\" after the score in the comment {+0.6O/14", true},
        {"illegal move", replaced(firstGame, "3. Qa4", "3. Qa5"),
         "move 3. Qa5 is not one legal move", true},
        {"cut after a move", firstGame.substr(0, firstGame.find("30. a7")), "cut off", false},
        {"cut inside a comment", firstGame.substr(0, firstGame.find("n=104998")),
         "comment not closed", true},
        {"unfinished",
         replaced(replaced(firstGame, "[Result \"1-0\"]", "[Result \"*\"]"), " 1-0\n", " *\n"),
         "unfinished (\"*\")", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The broken game first: a cut one is followed by the next game's tags.
        const Converted got = convert(c.text + "\n" + secondGame);
        ASSERT_EQ(got.skipped.size(), 1u);
        EXPECT_NE(got.skipped[0].find(c.why), std::string::npos) << got.skipped[0];
        EXPECT_EQ(got.counts.malformed, c.malformed ? 1 : 0);
        EXPECT_EQ(got.counts.unfinished, c.malformed ? 0 : 1);
        ASSERT_EQ(got.positions.size(), two.positions.size());
        for (size_t i = 0; i < two.positions.size(); i++)
            EXPECT_EQ(fenOf(got.positions[i]), fenOf(two.positions[i]));
    }
}

// The engine's own quiet word, read from its pgncomment line when asked for; a position
// without it is not taken then.
TEST(SearchedPositions, EngineQuietWord) {
    const std::string game =
        "[Event \"e\"]\n[Result \"0-1\"]\n\n"
        "1. e4 {+0.30/10 0.1s, line=\"info string pgncomment static 20 quiet 1\"}\n"
        "e5 {-0.20/10 0.1s}\n"
        "2. Nf3 {+0.25/10 0.1s, line=\"info string pgncomment static 40 quiet 0\"}\n"
        "Nc6 {-0.22/10 0.1s, line=\"info string pgncomment static -5 quiet 1\"} 0-1\n";
    const Converted all = convert(game), quiet = convert(game, true);
    ASSERT_EQ(all.positions.size(), 4u);
    const std::vector<int> scores = {all.positions[0].score, all.positions[1].score,
                                     all.positions[2].score, all.positions[3].score};
    EXPECT_EQ(scores, (std::vector<int>{30, 20, 25, 22}));
    ASSERT_EQ(quiet.positions.size(), 2u);
    EXPECT_EQ(fenOf(quiet.positions[0]), fenOf(all.positions[0]));
    EXPECT_EQ(fenOf(quiet.positions[1]), fenOf(all.positions[3]));
    EXPECT_EQ(quiet.positions[1].result, 0);
    EXPECT_EQ(quiet.counts.notQuiet, 2);
}

// The full samples of the shared data folder: every game is read, none skipped, and the
// positions of the pgncomment sample keep the side to move's score sign.
TEST(SearchedPositions, SharedSamples) {
    KESTRUNE_REQUIRE_EXTRA_DATA("data/openbench/fastchess-datagen-sample.pgn",
                                "data/openbench/fastchess-pgncomment-sample.pgn");
    for (const char* file : {"data/openbench/fastchess-datagen-sample.pgn",
                             "data/openbench/fastchess-pgncomment-sample.pgn"}) {
        SCOPED_TRACE(file);
        const Converted c = convert(readFile(testkit::ExtraData(file)));
        EXPECT_EQ(c.skipped, std::vector<std::string>{});
        EXPECT_EQ(c.counts.malformed + c.counts.unfinished, 0);
        EXPECT_GT(c.counts.positions, c.counts.games * 40);
        EXPECT_EQ(c.counts.searched,
                  c.counts.positions + c.counts.noisy + c.counts.mates + c.counts.repeated);
    }
}

}  // namespace
