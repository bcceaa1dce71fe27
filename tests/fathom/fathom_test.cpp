#include "fathom/fathom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backend/position.h"
#include "tb_test_util.h"
#include "utils/temp_directory.h"

using namespace fathom;
using testkit::FromFen;

namespace {

const char* const KQvKWhite = "4k3/8/8/8/8/8/8/3QK3 w - - 0 1";

// How the search scores an interior tablebase answer: only real wins and losses count.
int searchValue(uint32_t result, int height) {
    if (result == TB_LOSS) return height - 31849;
    if (result == TB_WIN) return 31849 - height;
    return 0;
}

DTZResult rootProbe(const backend::Position& pos) {
    backend::MoveList moves = backend::GenerateAllLegalMoves(&pos);
    return ProbeDTZ(pos, moves);
}

class FathomLoading : public testkit::TablebaseTest {};

struct PieceCountCase {
    std::string path;
    int pieces;
    bool threeFour;  // the 3- and 4-piece set is among the directories
};

// Loads the paths in turn.
void checkPieceCounts(const std::vector<PieceCountCase>& cases) {
    const backend::Position kqk = FromFen(KQvKWhite);
    for (const PieceCountCase& c : cases) {
        SCOPED_TRACE("path '" + c.path + "'");
        EXPECT_EQ(SetPath(c.path).MaxPieceCount, c.pieces);
        // Each reload leaves probing sound, although the previous load had mapped this table.
        EXPECT_EQ(ProbeWDL(kqk, 0), c.threeFour ? TB_WIN : TB_RESULT_FAILED);
    }
}

TEST_F(FathomLoading, PieceCountFollowsEveryPathGiven) {
    checkPieceCounts({
        {testkit::ThreeFourDir(), 4, true},
        {testkit::ThreeFourDir(), 4, true},  // the same path again is loaded again
        {std::string(" \t") + testkit::ThreeFourDir() + " \r\n", 4, true},
    });
}

TEST_F(FathomLoading, PieceCountFollowsFivePiecePaths) {
    REQUIRE_FIVE();
    checkPieceCounts({
        {testkit::ThreeFourDir(), 4, true},
        {testkit::BothDirs(), 5, true},
        {testkit::FiveDir(), 5, false},
        {std::string("  ") + testkit::BothDirs() + "  ", 5, true},
        {testkit::ThreeFourDir(), 4, true},  // smaller again after a larger set
    });
}

TEST_F(FathomLoading, PathsWithoutTablesTurnProbingOff) {
    const std::string sep(1, PathSeparator);
    // "<empty>" is what "uci" shows for no path; the prober reads it as no path too.
    const std::vector<std::string> paths = {"",
                                            "  \t \n",
                                            "/nonexistent/kestrune-syzygy",
                                            KESTRUNE_SOURCE_DIR "/fathom",
                                            "<empty>",
                                            " <empty> ",
                                            sep + sep + "<empty>" + sep};
    const backend::Position kqk = FromFen(KQvKWhite);
    for (const std::string& path : paths) {
        SCOPED_TRACE("path '" + path + "'");
        // Tables loaded and mapped first, so a value left over from them would show.
        SetPath(testkit::ThreeFourDir());
        ASSERT_EQ(ProbeWDL(kqk, 0), TB_WIN);
        const ProbeSettings none = testkit::Load(path);
        EXPECT_EQ(none.MaxPieceCount, 0);
        EXPECT_FALSE(IsWDLProbeable(kqk, 100, none));
        EXPECT_FALSE(IsDTZProbeable(kqk, none));
        // Probing anyway is refused rather than touching released tables.
        EXPECT_EQ(ProbeWDL(kqk, 0), TB_RESULT_FAILED);
        EXPECT_FALSE(rootProbe(kqk).Ok);
    }
}

// Separators in a row or at either end leave empty directory names, which the prober must never
// see (it reads out of bounds on them): they are dropped, and a path of nothing else loads none.
TEST_F(FathomLoading, EmptyPathComponentsAreDropped) {
    const std::string dir = testkit::ThreeFourDir();
    const std::string s(1, PathSeparator);
    struct Case {
        std::string path;
        std::string cleaned;
    };
    const Case cases[] = {
        {"tables" + s, "tables"},   {s, ""},
        {s + s, ""},                {"a" + s + s, "a"},
        {"a" + s + s + "b", "a" + s + "b"},
        {s + "a" + s, "a"},         {" \t" + s + "a" + s + s + "b" + s + " ", "a" + s + "b"},
        {"a", "a"},                 {"", ""},
        {dir + s, dir},             {s + dir, dir},
        {dir + s + s + dir, dir + s + dir},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("path '" + c.path + "'");
        EXPECT_EQ(CleanPath(c.path), c.cleaned);
        EXPECT_EQ(SetPath(c.path).MaxPieceCount, c.cleaned.find(dir) != std::string::npos ? 4 : 0);
    }
}

// The directories of a path in the system's own form: on Windows a drive letter and its ':' stay
// part of the directory (the drive form of the table folder, as a GUI hands it over: Z:\... under
// Wine), with ';' between directories; elsewhere ':' separates and ';' is a plain character.
TEST_F(FathomLoading, PathsInTheSystemsOwnForm) {
    const std::string dir = testkit::ThreeFourDir();
    struct Case {
        std::string path;
        std::string cleaned;
        int pieces;
    };
#ifdef _WIN32
    const std::string drive = std::filesystem::absolute(dir).make_preferred().string();
    ASSERT_EQ(drive.substr(1, 2), ":\\") << drive;
    const std::string missing = "C:\\nonexistent\\kestrune-syzygy";
    const Case cases[] = {
        {drive, drive, 4},
        {drive + "\\", drive + "\\", 4},
        {missing + ";" + drive, missing + ";" + drive, 4},
        {" " + drive + ";;" + missing + "; ", drive + ";" + missing, 4},
        {missing, missing, 0},
        {dir + ":" + missing, dir + ":" + missing, 0},  // one directory, which does not exist
    };
#else
    const std::string missing = "/nonexistent/kestrune-syzygy";
    const Case cases[] = {
        {missing + ":" + dir, missing + ":" + dir, 4},
        {dir + "/:" + missing, dir + "/:" + missing, 4},
        {dir + ";" + missing, dir + ";" + missing, 0},  // one directory, which does not exist
    };
#endif
    const backend::Position kqk = FromFen(KQvKWhite);
    for (const Case& c : cases) {
        SCOPED_TRACE("path '" + c.path + "'");
        EXPECT_EQ(CleanPath(c.path), c.cleaned);
        const LoadResult loaded = SetPath(c.path);
        EXPECT_EQ(loaded.MaxPieceCount, c.pieces);
        EXPECT_EQ(loaded.Tables, c.pieces ? 35 : 0);
        EXPECT_TRUE(loaded.Damaged.empty());
        EXPECT_EQ(ProbeWDL(kqk, 0), c.pieces ? TB_WIN : TB_RESULT_FAILED);
    }
}

// Nothing reaches either stream, neither at once nor later from the C runtime's buffer: not
// when mapped tables are released, nor for a table file of the wrong size (the prober prints a
// line of its own about it to standard output).
TEST_F(FathomLoading, ReloadingPrintsNothing) {
    const backend::Position kqk = FromFen(KQvKWhite);
    const utils::TemporaryDirectory cut;
    {
        std::ifstream in(testkit::ThreeFourDir() + "/KQvK.rtbw", std::ios::binary);
        std::string head(1000, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(cut.Path() / "KQvK.rtbw", std::ios::binary) << head;
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SetPath(testkit::ThreeFourDir());
    ProbeWDL(kqk, 0);
    rootProbe(kqk);
    SetPath(testkit::ThreeFourDir());  // unmaps the tables just used
    ProbeWDL(kqk, 0);
    SetPath("/nonexistent/kestrune-syzygy");
    SetPath(testkit::ThreeFourDir());
    ProbeWDL(kqk, 0);
    SetPath(cut.Path().string());
    SetPath(cut.Path().string() + PathSeparator + testkit::ThreeFourDir());
    ProbeWDL(kqk, 0);
    SetPath("");
    SetPath("");
    std::fflush(stdout);
    std::fputs("standard error is back\n", stderr);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "standard error is back\n");
    EXPECT_EQ(out, "");
}

class FathomProbeRules : public testkit::TablebaseTest {};

// With tables of up to size pieces loaded from path.
void checkDepthRule(const std::string& path, int size) {
    // Positions by piece count, kings included; none has castling rights or an en-passant square.
    const std::vector<std::string> byCount = {
        "",
        "",
        "",
        "4k3/8/8/8/8/8/8/3QK3 w - - 0 1",
        "4k3/8/8/8/8/8/8/2RQK3 w - - 0 1",
        "4k3/8/8/8/8/8/2r5/2RQK3 w - - 0 1",
        "4k3/8/8/8/8/8/1nr5/2RQK3 w - - 0 1",
    };
    ProbeSettings tables = testkit::Load(path);
    ASSERT_EQ(tables.MaxPieceCount, size);
    struct Case {
        int pieces, minDepth, depth;
        bool probed;
    };
    const Case cases[] = {
        {size - 1, 3, 0, true},    {size - 1, 3, 100, true}, {size, 3, 2, false},
        {size, 3, 3, true},        {size, 3, 50, true},      {size, 0, 0, true},
        {size + 1, 3, 100, false}, {size + 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("tables " + std::to_string(size) + ", " + std::to_string(c.pieces) +
                     " pieces, probe depth " + std::to_string(c.minDepth) + ", depth " +
                     std::to_string(c.depth));
        tables.MinProbeDepth = c.minDepth;
        const backend::Position pos = FromFen(byCount[c.pieces]);
        EXPECT_EQ(depthCardinalityCheck(pos, c.depth, tables), c.probed);
        EXPECT_EQ(IsWDLProbeable(pos, c.depth, tables), c.probed);
        // The root ignores the depth: anything the tables cover is probed there.
        EXPECT_EQ(IsDTZProbeable(pos, tables), c.pieces <= size);
    }
}

TEST_F(FathomProbeRules, DepthRuleScalesWithTheLoadedSize) {
    checkDepthRule(testkit::ThreeFourDir(), 4);
}

TEST_F(FathomProbeRules, DepthRuleScalesToTheFivePieceTables) {
    REQUIRE_FIVE();
    checkDepthRule(testkit::BothDirs(), 5);
}

TEST_F(FathomProbeRules, SearchProbeRefusesCastlingEnPassantAndFiftyMoveCount) {
    const ProbeSettings tables = testkit::Load(testkit::ThreeFourDir());
    struct Case {
        const char* what;
        const char* fen;
        const char* plain;  // the same position without the obstacle
        bool rootProbeable;
    };
    const Case cases[] = {
        {"castling right", "4k2r/8/8/8/8/8/8/4K3 w k - 0 1", "4k2r/8/8/8/8/8/8/4K3 w - - 0 1",
         false},
        {"white castling right", "4k3/8/8/8/8/8/8/R3K3 b Q - 0 1", "4k3/8/8/8/8/8/8/R3K3 b - - 0 1",
         false},
        {"en-passant square", "k7/8/8/3Pp3/8/8/8/7K w - e6 0 1", "k7/8/8/3Pp3/8/8/8/7K w - - 0 1",
         true},
        {"fifty-move counter", "4k3/8/8/8/8/8/8/3QK3 w - - 1 1", "4k3/8/8/8/8/8/8/3QK3 w - - 0 1",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const backend::Position pos = FromFen(c.fen), plain = FromFen(c.plain);
        EXPECT_FALSE(IsWDLProbeable(pos, 100, tables));
        EXPECT_EQ(ProbeWDL(pos, 100), TB_RESULT_FAILED);
        EXPECT_EQ(IsDTZProbeable(pos, tables), c.rootProbeable);
        EXPECT_EQ(rootProbe(pos).Ok, c.rootProbeable);
        EXPECT_TRUE(IsWDLProbeable(plain, 100, tables));
        EXPECT_NE(ProbeWDL(plain, 100), TB_RESULT_FAILED);
    }
}

class FathomWDL : public testkit::TablebaseTest {};

struct WDLCase {
    const char* what;
    const char* fen;
    uint32_t result;
};

void checkWDL(const ProbeSettings& tables, const std::vector<WDLCase>& cases) {
    for (const WDLCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.fen);
        const backend::Position pos = FromFen(c.fen);
        ASSERT_TRUE(IsWDLProbeable(pos, 0, tables));
        EXPECT_EQ(ProbeWDL(pos, 0), c.result);
    }
}

TEST_F(FathomWDL, KnownThreeAndFourPieceResults) {
    checkWDL(testkit::Load(testkit::ThreeFourDir()),
             {
                 {"KQ v K, White to move", "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", TB_WIN},
                 {"KQ v K, Black to move", "4k3/8/8/8/8/8/8/3QK3 b - - 0 1", TB_LOSS},
                 {"K v KQ, White to move", "3qk3/8/8/8/8/8/8/4K3 w - - 0 1", TB_LOSS},
                 {"K v KQ, Black to move", "3qk3/8/8/8/8/8/8/4K3 b - - 0 1", TB_WIN},
                 {"KR v K, White to move", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", TB_WIN},
                 {"KR v K, Black to move", "4k3/8/8/8/8/8/8/R3K3 b - - 0 1", TB_LOSS},
                 {"KR v K, the rook hangs", "8/8/8/8/8/8/5kR1/K7 b - - 0 1", TB_DRAW},
                 {"rook pawn, king in the corner", "k7/8/8/8/8/8/P7/K7 w - - 0 1", TB_DRAW},
                 {"KP v K, king in front", "4k3/8/4K3/4P3/8/8/8/8 b - - 0 1", TB_LOSS},
                 {"KP v K, White to move", "4k3/8/4K3/4P3/8/8/8/8 w - - 0 1", TB_WIN},
                 {"KN v K", "4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", TB_DRAW},
                 {"checkmated", "k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", TB_LOSS},
                 {"KQ v KR, Black to move", "1r2k3/8/8/8/8/8/8/3QK3 b - - 0 1", TB_LOSS},
             });
}

TEST_F(FathomWDL, FiftyMoveRuleResultsFromTheFivePieceTables) {
    REQUIRE_FIVE();
    checkWDL(testkit::Load(testkit::BothDirs()),
             {
                 {"KBB v KN cursed win", "8/8/1k6/6B1/n7/3B4/8/7K w - - 0 1", TB_CURSED_WIN},
                 {"KBB v KN blessed loss", "3B4/8/2K5/3B1n2/8/8/2k5/8 b - - 0 1", TB_BLESSED_LOSS},
                 {"KBB v KN cursed win, colours swapped", "7k/8/3b4/N7/6b1/1K6/8/8 b - - 0 1",
                  TB_CURSED_WIN},
             });
    // The search scores both as draws.
    EXPECT_EQ(searchValue(ProbeWDL(FromFen("8/8/1k6/6B1/n7/3B4/8/7K w - - 0 1"), 0), 5), 0);
    EXPECT_EQ(searchValue(ProbeWDL(FromFen("3B4/8/2K5/3B1n2/8/8/2k5/8 b - - 0 1"), 0), 5), 0);
}

TEST_F(FathomWDL, ImpossiblePositionIsRefusedNotProbed) {
    SetPath(testkit::ThreeFourDir());
    // The board refuses such a FEN, so build one by hand: White to move with the black king in
    // check from the queen on h1. The prober would abort the process on it.
    backend::Position pos = FromFen("7k/8/8/8/8/8/8/K6Q b - - 0 1");
    pos.SideToMove = backend::White;
    EXPECT_EQ(ProbeWDL(pos, 0), TB_RESULT_FAILED);
    EXPECT_FALSE(ProbeDTZ(pos, backend::MoveList{}).Ok);
}

class FathomDTZ : public testkit::TablebaseTest {};

struct RootCase {
    const char* what;
    const char* fen;
    const char* move;
    int moveType;
    int wdl;
    int dtz;
};

void checkRootMoves(const std::string& path, const std::vector<RootCase>& cases) {
    const ProbeSettings tables = testkit::Load(path);
    for (const RootCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.fen);
        const backend::Position pos = FromFen(c.fen);
        ASSERT_TRUE(IsDTZProbeable(pos, tables));
        const backend::MoveList moves = backend::GenerateAllLegalMoves(&pos);
        const DTZResult r = ProbeDTZ(pos, moves);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Move.String(), c.move);
        EXPECT_EQ(r.Move.Type(), c.moveType);
        EXPECT_TRUE(std::any_of(moves.begin(), moves.end(),
                                [&](const backend::EvaledMove& m) { return m.Move == r.Move; }));
        EXPECT_EQ(r.Wdl, c.wdl);
        EXPECT_EQ(r.Dtz, c.dtz);
    }
}

TEST_F(FathomDTZ, RootMoveResultAndDistance) {
    checkRootMoves(
        testkit::ThreeFourDir(),
        {
            {"KQ v K", "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", "e1d2", backend::QuietMove, TB_WIN, 15},
            {"K v KQ, losing side", "4k3/8/8/8/8/8/8/3QK3 b - - 0 1", "e8e7", backend::QuietMove,
             TB_LOSS, 16},
            // The root passes the fifty-move counter on: 90 plies gone, the 15 left are too many.
            {"KQ v K late", "4k3/8/8/8/8/8/8/3QK3 w - - 90 1", "e1d2", backend::QuietMove,
             TB_CURSED_WIN, 15},
            // Black has just played e7-e5: the engine's square is e5, the prober's e6. Only the
            // capture wins (without it the answer is a king move and a draw).
            {"en passant, White", "k7/8/8/3Pp3/8/8/8/7K w - e6 0 1", "d5e6", backend::EPCapture,
             TB_WIN, 1},
            // White has just played d2-d4: the engine's square is d4, the prober's d3.
            {"en passant, Black", "k7/8/8/8/3Pp3/8/8/7K b - d3 0 1", "e4d3", backend::EPCapture,
             TB_WIN, 1},
            // A queen would stalemate; the knight wins with the bishop.
            {"knight promotion wins", "8/3P4/4k1K1/8/3B4/8/8/8 w - - 0 1", "d7d8n",
             backend::KnightPromotion, TB_WIN, 1},
            // A queen loses to the rook check; the knight holds the draw.
            {"knight promotion draws", "8/1k1P4/8/8/3K4/8/8/2r5 w - - 0 1", "d7d8n",
             backend::KnightPromotion, TB_DRAW, 0},
        });
}

TEST_F(FathomDTZ, FivePieceRootMoveResultAndDistance) {
    REQUIRE_FIVE();
    checkRootMoves(testkit::BothDirs(),
                   {
                       {"KBB v KN cursed win", "8/8/1k6/6B1/n7/3B4/8/7K w - - 0 1", "h1g2",
                        backend::QuietMove, TB_CURSED_WIN, 111},
                   });
}

TEST_F(FathomDTZ, NothingUsableGivesNoMove) {
    SetPath(testkit::ThreeFourDir());
    const auto without = [](const backend::MoveList& moves, auto drop) {
        backend::MoveList res;
        for (const backend::EvaledMove& m : moves)
            if (!drop(m.Move)) res.moves[res.size++] = m;
        return res;
    };
    {
        SCOPED_TRACE("checkmate");
        EXPECT_FALSE(rootProbe(FromFen("k7/1Q6/1K6/8/8/8/8/8 b - - 0 1")).Ok);
    }
    {
        SCOPED_TRACE("stalemate");
        EXPECT_FALSE(rootProbe(FromFen("k7/2Q5/1K6/8/8/8/8/8 b - - 0 1")).Ok);
    }
    {
        SCOPED_TRACE("recommended move missing from the list");
        const backend::Position pos = FromFen(KQvKWhite);
        const backend::MoveList moves =
            without(backend::GenerateAllLegalMoves(&pos),
                    [](backend::Move m) { return m.String() == "e1d2"; });
        const DTZResult r = ProbeDTZ(pos, moves);
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.Move, backend::NullMove);
        EXPECT_EQ(r.Wdl, 0);
        EXPECT_EQ(r.Dtz, 0);
    }
    {
        SCOPED_TRACE("knight wanted, only the other promotions offered");
        const backend::Position pos = FromFen("8/3P4/4k1K1/8/3B4/8/8/8 w - - 0 1");
        const backend::MoveList moves =
            without(backend::GenerateAllLegalMoves(&pos), [](backend::Move m) {
                return m.IsPromotion() && m.PromotedPiece() == backend::Knight;
            });
        EXPECT_FALSE(ProbeDTZ(pos, moves).Ok);
    }
    {
        SCOPED_TRACE("castling right left");
        EXPECT_FALSE(rootProbe(FromFen("4k3/8/8/8/8/8/8/R3K3 w Q - 0 1")).Ok);
    }
}

}  // namespace
