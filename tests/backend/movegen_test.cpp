/*
 * Checks how moves are generated, stored, judged and made on a board record. Positions come from
 * FEN texts or from playing a move, the generators list their noisy and quiet moves, and each list
 * or child position is compared with expected values or with a second way of reaching the same
 * answer. Legality has two stages: generated moves may leave the king attacked, and MakeMove
 * reports that for the child it fills. Keys are kept up move by move, so children are also checked
 * against a hash computed from scratch. Several expectations depend on the generators' order, not
 * only on the set of moves.
 */
#include <algorithm>
#include <optional>
#include <set>

#include "test_util.h"

using namespace backend;
using testkit::Fen;
using testkit::Moves;
using testkit::Texts;

namespace {

// A refused move fails the test without stopping it. The caller then goes on with the default
// Position that MakeMoveLAN returns on refusal, so later failures in the same test may only follow
// from the first one.
Position Play(const Position& pos, const std::string& lan) {
    auto [next, ok] = pos.MakeMoveLAN(lan);
    EXPECT_TRUE(ok) << lan;
    return next;
}

// Rehashes a copy from its board and compares both keys with those carried along by the moves. The
// ASSERTs leave only this helper, so a caller that must stop has to ask HasFatalFailure itself.
void ExpectKeysFresh(const Position& pos) {
    Position copy = pos;
    HashPosition(&copy);
    ASSERT_EQ(copy.Key, pos.Key);
    ASSERT_EQ(copy.PawnKey, pos.PawnKey);
}

// Keeps the part of each line before " ;", which is the FEN. A line without that separator is
// taken whole, because find gives npos and substr cuts it to the line's length.
std::vector<std::string> PerftFens() {
    std::vector<std::string> fens;
    for (const std::string& line : testkit::ReadLines(testkit::RepoData("perft.epd")))
        fens.push_back(line.substr(0, line.find(" ;")));
    return fens;
}

}  // namespace

// The order is part of what is expected: pawns from the a-file to the h-file, each with its single
// step before its double step, then the knights. A generator that lists the same twenty moves in
// another order fails here.
TEST(MoveGen, StartPositionOrder) {
    EXPECT_TRUE(Moves(InitialPosition, true).empty());
    std::vector<std::string> expected = {"a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4", "d2d3",
                                         "d2d4", "e2e3", "e2e4", "f2f3", "f2f4", "g2g3", "g2g4",
                                         "h2h3", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"};
    EXPECT_EQ(Texts(Moves(InitialPosition, false)), expected);
    MoveList legal = GenerateAllLegalMoves(&InitialPosition);
    ASSERT_EQ(legal.size, 20);
    for (int i = 0; i < legal.size; i++) {
        EXPECT_EQ(legal[i].String(), expected[i]);
        // The legal list comes back unscored.
        EXPECT_EQ(legal[i].Value, 0);
    }
}

TEST(MoveGen, PromotionsAndEnPassantOrder) {
    Position pos = Fen("r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
    std::vector<Move> noisy = Moves(pos, true);
    // The four pushes come before the four captures, each group in the order queen, rook, bishop,
    // knight. That is why indices 4 to 7 below are the captures of the rook on a8.
    EXPECT_EQ(Texts(noisy), (std::vector<std::string>{"b7b8q", "b7b8r", "b7b8b", "b7b8n", "b7a8q",
                                                      "b7a8r", "b7a8b", "b7a8n"}));
    for (int i = 4; i < 8; i++) EXPECT_EQ(noisy[i].CapturedPiece(), Rook);
    // Underpromotions count as noisy too, so the b7 pawn has nothing left for the quiet list.
    for (Move m : Moves(pos, false)) EXPECT_NE(m.From(), B7) << m.String();

    // After ...d7d5 beside a white pawn on e5 the en-passant capture comes first.
    Position ep = Play(Fen("4k3/3p4/8/4P3/8/8/8/R3K3 b - - 0 1"), "d7d5");
    // EpSquare holds the square of the pawn that just moved two steps, here d5, not the square d6
    // that the capturing pawn lands on and that a FEN names.
    EXPECT_EQ(ep.EpSquare, D5);
    std::vector<Move> captures = Moves(ep, true);
    ASSERT_FALSE(captures.empty());
    EXPECT_EQ(captures[0].String(), "e5d6");
    EXPECT_EQ(captures[0].Type(), EPCapture);

    // a7a5 with a white pawn on h4: squares 32 and 31 are neighbours by number only.
    Position wrap = Play(Fen("4k3/p7/8/8/7P/8/8/4K3 b - - 0 1"), "a7a5");
    for (Move m : Moves(wrap, true)) EXPECT_NE(m.Type(), EPCapture) << m.String();
}

TEST(MoveGen, CastlingConditions) {
    // Generated and legal differ on the king side because the generator looks at the king's own
    // square and the one it crosses, and leaves the destination to MakeMove. With only g1 attacked
    // the castling is therefore listed and then refused. On the queen side b1 is crossed by the
    // rook alone, so an attack on it changes nothing.
    struct Case {
        const char* fen;
        bool kingSideGenerated, kingSideLegal, queenSideGenerated;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", true, true, true},
        {"4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", false, false, true},   // f1 attacked
        {"4k3/8/8/8/8/8/6r1/R3K2R w KQ - 0 1", true, false, true},    // only g1 attacked
        {"4k3/8/8/8/8/8/1r6/R3K2R w KQ - 0 1", true, true, true},     // only b1 attacked
        {"4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1", false, false, false},  // in check
        {"4k3/8/8/8/8/8/8/RN2K1NR w KQ - 0 1", false, false, false},  // blocked
    };
    for (const Case& c : cases) {
        Position pos = Fen(c.fen);
        std::vector<Move> quiet = Moves(pos, false);
        bool ks = std::count(quiet.begin(), quiet.end(), WhiteKingSideCastle) > 0;
        bool qs = std::count(quiet.begin(), quiet.end(), WhiteQueenSideCastle) > 0;
        EXPECT_EQ(ks, c.kingSideGenerated) << c.fen;
        EXPECT_EQ(qs, c.queenSideGenerated) << c.fen;
        // The pseudo-legality test has to draw the line where the generator does: it also accepts
        // the castling into an attacked g1.
        EXPECT_EQ(pos.IsMovePseudoLegal(WhiteKingSideCastle), c.kingSideGenerated) << c.fen;
        EXPECT_EQ(pos.IsMovePseudoLegal(WhiteQueenSideCastle), c.queenSideGenerated) << c.fen;
        Position child;
        if (ks) {
            EXPECT_EQ(pos.MakeMove(WhiteKingSideCastle, &child), c.kingSideLegal) << c.fen;
        }
    }
    Position black = Fen("r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1");
    EXPECT_TRUE(black.IsMovePseudoLegal(BlackKingSideCastle));
    EXPECT_TRUE(black.IsMovePseudoLegal(BlackQueenSideCastle));
    EXPECT_FALSE(black.IsMovePseudoLegal(WhiteKingSideCastle));
}

TEST(MoveGen, InCheckYieldsPseudoLegalMovesAndLegalEvasions) {
    // The rook on a1 checks along the first rank. The pawn moves and the king steps to d1 and f1
    // are still generated, but none ends the check. f1 counts as attacked only once the king has
    // left e1, so legality must be judged on the board after the move.
    Position pos = Fen("4k3/8/8/8/8/8/3PPP2/r3K3 w - - 0 1");
    EXPECT_TRUE(pos.IsInCheck());
    EXPECT_GT(Moves(pos, false).size(), 2u);
    std::vector<std::string> legal;
    for (const EvaledMove& m : GenerateAllLegalMoves(&pos)) legal.push_back(m.String());
    EXPECT_TRUE(legal.empty());  // back-rank mate
    // Without the e-pawn the king has one way off the rank, e2.
    Position evade = Fen("4k3/8/8/8/8/8/3P1P2/r3K3 w - - 0 1");
    legal.clear();
    for (const EvaledMove& m : GenerateAllLegalMoves(&evade)) legal.push_back(m.String());
    EXPECT_EQ(legal, (std::vector<std::string>{"e1e2"}));
}

TEST(MakeMove, RecordFields) {
    Position e4 = Play(InitialPosition, "e2e4");
    EXPECT_EQ(e4.EpSquare, E4);
    EXPECT_EQ(e4.FiftyMove, 0);
    EXPECT_EQ(e4.SideToMove, Black);
    EXPECT_EQ(e4.LastMove, NewMove(E2, E4, Pawn, None, DoublePawnPush));
    // Flags records rights that are lost, one bit each, so 0 means that all four remain.
    EXPECT_EQ(e4.Flags, 0);
    ExpectKeysFresh(e4);

    Position castled = Play(Fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 7 20"), "e1g1");
    EXPECT_EQ(castled.Pieces[King] & castled.Colours[White], SquareMask[G1]);
    EXPECT_EQ(castled.Pieces[Rook] & castled.Colours[White], SquareMask[A1] | SquareMask[F1]);
    // 3 is the two White bits, 1 and 2: castling gives up both White rights and leaves Black's
    // alone.
    EXPECT_EQ(castled.Flags, 3);
    // Castling is neither a capture nor a pawn move, so the counter goes on from 7 to 8.
    EXPECT_EQ(castled.FiftyMove, 8);
    ExpectKeysFresh(castled);

    Position rookTakes = Play(Fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"), "h1h8");
    // One move costs two rights: White's because the rook left h1, Black's because the rook on h8
    // was taken.
    EXPECT_EQ(rookTakes.Flags, WhiteKingSideCastleFlag | BlackKingSideCastleFlag);
    EXPECT_EQ(Play(Fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"), "e1d1").Flags, 3);

    // En passant takes the pawn from the parent's EpSquare.
    Position before = Play(Fen("4k3/3p4/8/4P3/8/8/8/4K3 b - - 0 1"), "d7d5");
    Position after = Play(before, "e5d6");
    EXPECT_EQ(after.Pieces[Pawn], SquareMask[D6]);
    // The pawn key changes by four terms: the white pawn leaves e5 and arrives on d6, the black
    // pawn disappears from d5 rather than from the destination, and the side to move flips.
    EXPECT_EQ(after.PawnKey ^ before.PawnKey, zobrist[Pawn][White][E5] ^ zobrist[Pawn][White][D6] ^
                                                  zobrist[Pawn][Black][D5] ^ zobristColor);
    ExpectKeysFresh(after);

    // A pinned piece moving off the line is refused by MakeMove only.
    Position pinned = Fen("4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1");
    Position child;
    EXPECT_FALSE(pinned.MakeMove(NewMove(E2, C3, Knight, None, QuietMove), &child));
    // MakeLegalMove gets the same illegal move and no verdict is expected from it. Elsewhere in
    // these tests it is given only moves that GenerateAllLegalMoves has already passed.
    pinned.MakeLegalMove(NewMove(E2, C3, Knight, None, QuietMove), &child);
    // The kings would stand side by side on d4 and d5, so the step is refused like any other move
    // into attack.
    EXPECT_FALSE(Fen("8/8/8/3k4/8/3K4/8/8 w - - 0 1")
                     .MakeMove(NewMove(D3, D4, King, None, QuietMove), &child));

    Position null;
    // Passing drops the en-passant chance left by d7d5, adds one to the counter and hands the move
    // over. An EpSquare of 0 can mean "none" although it is also a1's number, since a double step
    // ends on the fourth or fifth rank.
    before.MakeNullMove(&null);
    EXPECT_EQ(null.EpSquare, 0);
    EXPECT_EQ(null.FiftyMove, before.FiftyMove + 1);
    EXPECT_EQ(null.LastMove, NullMove);
    EXPECT_EQ(null.SideToMove, Black);
    ExpectKeysFresh(null);
}

TEST(MakeMove, KeyDifferences) {
    Position w = Fen("4k3/8/8/8/8/8/8/4K1N1 w - - 0 1");
    Position b = Fen("4k3/8/8/8/8/8/8/4K1N1 b - - 0 1");
    EXPECT_EQ(w.Key ^ b.Key, zobristColor);
    EXPECT_EQ(w.PawnKey ^ b.PawnKey, zobristColor);
    Position knight = Play(w, "g1f3");
    // A knight move leaves the pawn key alone except for the side to move, which is part of that
    // key.
    EXPECT_EQ(knight.PawnKey ^ w.PawnKey, zobristColor);
    Position king = Play(w, "e1d1");
    // Kings are hashed into the pawn key along with the pawns, so a king step changes it.
    EXPECT_EQ(king.PawnKey ^ w.PawnKey,
              zobristColor ^ zobrist[King][White][E1] ^ zobrist[King][White][D1]);
    Position allRights = Fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    Position some = Fen("r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1");
    EXPECT_EQ(allRights.PawnKey, some.PawnKey);
    // The key takes one table entry for the whole mask of lost rights, not one per right. "Kq"
    // lacks White's queen side (2) and Black's king side (4), which gives index 6, against 0 for
    // the full set.
    EXPECT_EQ(allRights.Key ^ some.Key, zobristFlags[0] ^ zobristFlags[6]);
    Position ep = Fen("4k3/8/8/8/4Pp2/8/8/4K3 b - e3 0 1");
    Position noEp = Fen("4k3/8/8/8/4Pp2/8/8/4K3 b - - 0 1");
    // The FEN names e3, but the table is indexed by the pawn's own square, e4.
    EXPECT_EQ(ep.Key ^ noEp.Key, zobristEpSquare[E4]);
    EXPECT_EQ(ep.PawnKey, noEp.PawnKey);
}

namespace {

// Visits the tree to the given depth, checking the keys of each position, of its null-move child
// and of each legal child.
void WalkKeys(const Position& pos, int depth) {
    ExpectKeysFresh(pos);
    if (depth == 0) return;
    // A side in check may not pass: its king could then be taken, so the null move is tried only
    // outside check.
    if (!pos.IsInCheck()) {
        Position null;
        pos.MakeNullMove(&null);
        ExpectKeysFresh(null);
    }
    EvaledMove buffer[MAX_MOVES];
    int n = GeneratePseudoLegal(&pos, buffer);
    for (int i = 0; i < n; i++) {
        Position child;
        bool legal = pos.MakeMove(buffer[i].Move, &child);
        // IsLegalMove has to give, without a child position, the same answer that MakeMove finds
        // by playing the move.
        ASSERT_EQ(pos.IsLegalMove(buffer[i].Move), legal) << buffer[i].String();
        if (legal) WalkKeys(child, depth - 1);
    }
}

}  // namespace

TEST(MakeMove, IncrementalKeysAndLegalityAlongPerft) {
    for (const std::string& fen : PerftFens()) {
        WalkKeys(Fen(fen), 2);
        // A failed ASSERT inside the recursion ends only its own level, so the test asks here,
        // names the FEN and stops.
        if (HasFatalFailure()) FAIL() << fen;
    }
}

TEST(MakeMoveLAN, Cases) {
    Position castle = Fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    EXPECT_EQ(Play(castle, "e1g1").LastMove, WhiteKingSideCastle);
    EXPECT_TRUE(InitialPosition.MakeMoveLAN("E2E4").second);
    Position promo = Fen("4k3/P7/8/8/8/8/8/4K3 w - - 0 1");
    // A promotion without its letter is refused rather than taken as a queen, and what comes back
    // is the default Position.
    auto [none, ok] = promo.MakeMoveLAN("a7a8");
    EXPECT_FALSE(ok);
    EXPECT_EQ(none, Position{});
    EXPECT_EQ(Play(promo, "a7a8N").Pieces[Knight], SquareMask[A8]);
    Position pinned = Fen("4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1");
    EXPECT_FALSE(pinned.MakeMoveLAN("e2c3").second);
    EXPECT_FALSE(InitialPosition.MakeMoveLAN("e2e5").second);
    EXPECT_FALSE(InitialPosition.MakeMoveLAN(" e2e4").second);
    // h1f1 alone would be a legal rook move, so it is the extra character that gets this text
    // refused.
    EXPECT_FALSE(castle.MakeMoveLAN("h1f1x").second);
    EXPECT_FALSE(castle.MakeMoveLAN("").second);
}

// A stored move carries its squares, the moving kind, the captured kind and its type. It is
// accepted only if all of these fit the position it is tried in, even though it was made for
// another.
TEST(PseudoLegal, StoredMovesFromOtherPositions) {
    struct Case {
        const char* fen;
        Move move;
        bool accepted;
    };
    const Move g1f3 = NewMove(G1, F3, Knight, None, QuietMove);
    const Move exf5 = NewMove(E4, F5, Pawn, Knight, Capture);
    const Move e5d6 = NewMove(E5, D6, Pawn, Pawn, EPCapture);
    const Move b7b8q = NewMove(B7, B8, Pawn, None, QueenPromotion);
    const Move b7a8q = NewMove(B7, A8, Pawn, Rook, QueenCapturePromotion);
    const Move e2e4 = NewMove(E2, E4, Pawn, None, DoublePawnPush);
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/4K1N1 w - - 0 1", g1f3, true},
        {"4k3/8/8/8/8/5P2/8/4K1N1 w - - 0 1", g1f3, false},  // own piece on f3
        {"4k3/8/8/8/8/5p2/8/4K1N1 w - - 0 1", g1f3,
         false},                                           // enemy piece: the stored move is quiet
        {"4k3/8/8/8/8/8/8/4KN2 w - - 0 1", g1f3, false},   // knight gone
        {"4k3/8/8/8/8/8/8/4K1B1 w - - 0 1", g1f3, false},  // another piece on g1
        {"4k3/8/8/5n2/4P3/8/8/4K3 w - - 0 1", exf5, true},
        {"4k3/8/8/5b2/4P3/8/8/4K3 w - - 0 1", exf5, false},  // a bishop, not the recorded knight
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", e5d6, true},
        {"4k3/8/8/4Pp2/8/8/8/4K3 w - f6 0 1", e5d6,
         false},  // EpSquare f5: e5 is beside it, still refused
        {"4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1", e5d6, false},
        {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", b7b8q, true},
        {"1n2k3/1P6/8/8/8/8/8/4K3 w - - 0 1", b7b8q, false},  // destination occupied
        {"1N2k3/1P6/8/8/8/8/8/4K3 w - - 0 1", b7b8q, false},
        {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", b7a8q, true},
        {"n3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", b7a8q, false},  // a8 holds another kind
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", NewMove(B7, B8, Pawn, None, QueenPromotion), false},
        {"2n1k3/1P6/8/8/8/8/8/4K3 w - - 0 1", NewMove(B7, D8, Pawn, None, QueenPromotion), false},
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", e2e4, true},
        {"4k3/8/8/8/8/4n3/4P3/4K3 w - - 0 1", e2e4, false},  // first square blocked
        {"4k3/8/8/8/4n3/8/4P3/4K3 w - - 0 1", e2e4, false},  // second square blocked
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", NullMove, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fen(c.fen).IsMovePseudoLegal(c.move), c.accepted)
            << c.fen << " " << c.move.String();

    // A capture recording the king is refused even with the king on the destination (a record
    // no FEN gives, built by hand).
    Position kingInView = Fen("k7/8/8/8/8/8/8/R3K3 b - - 0 1");
    // Changing the side by hand leaves the keys stale, since the side to move is hashed, so they
    // are computed again.
    kingInView.SideToMove = White;
    HashPosition(&kingInView);
    EXPECT_FALSE(kingInView.IsMovePseudoLegal(NewMove(A1, A8, Rook, King, Capture)));
    // The same rook moving one square less far is accepted, which shows that the refusal above is
    // due to the king and not to the path.
    EXPECT_TRUE(kingInView.IsMovePseudoLegal(NewMove(A1, A7, Rook, None, QuietMove)));
}

// Moves from a whole family of related positions are pooled and each is tried in each member.
// IsMovePseudoLegal must accept exactly those that the member's own generators list. Near
// relatives make good trials because their moves almost fit.
TEST(PseudoLegal, AgreesWithGeneratorsAcrossRelatedPositions) {
    for (const std::string& fen : PerftFens()) {
        Position root = Fen(fen);
        std::vector<Position> family{root};
        for (const EvaledMove& m : GenerateAllLegalMoves(&root)) {
            Position child;
            root.MakeLegalMove(m.Move, &child);
            family.push_back(child);
            for (const EvaledMove& g : GenerateAllLegalMoves(&child)) {
                Position grandChild;
                child.MakeLegalMove(g.Move, &grandChild);
                // The limit holds back grandchildren only. Each child is added whatever the size,
                // so a root with many moves can take the family past 60.
                if (family.size() < 60) family.push_back(grandChild);
            }
        }
        // The packed integer of a move is its identity here, so a move shared by several positions
        // is tried once per position.
        std::set<int32_t> pool;
        for (const Position& p : family)
            for (bool noisy : {true, false})
                for (Move m : Moves(p, noisy)) pool.insert(m.m);
        for (const Position& p : family) {
            std::set<int32_t> own;
            for (bool noisy : {true, false})
                for (Move m : Moves(p, noisy)) own.insert(m.m);
            for (int32_t m : pool)
                ASSERT_EQ(p.IsMovePseudoLegal(Move(m)), own.count(m) == 1)
                    << fen << " move " << Move(m).String();
        }
    }
}

// FENs a careless controller may send: material no game reaches (the first one has 258
// pseudo-legal moves, more than a move list holds) and counters out of range are refused or
// cut down; the legal-move record position is accepted with all of its 218 moves.
TEST(HostileFen, RefusedOrAcceptedWithinTheMoveList) {
    struct Case {
        const char* fen;
        bool accepted;
        int legalMoves = -1;  // checked when not -1
        int fiftyMove = -1;   // checked when not -1
    };
    // Promoted pieces are paid for with missing pawns, and negative counters are refused while a
    // too large fifty-move counter is cut to MaxFiftyMove. The expected 17 is 14 pawn moves, b1a2
    // and two king steps; the 14 is nine rook and five king moves, with no castling because the
    // field is "-".
    const Case cases[] = {
        {"nQQQQQbk/Q4Qpp/Q6Q/Q6Q/Q3Q2Q/Q6Q/Q6Q/QQQQKQQ1 w - - 0 1", false},
        {"4k3/8/8/8/8/P7/PPPPPPPP/4K3 w - - 0 1", false},   // nine pawns
        {"4k3/8/8/8/8/8/PPPPPPPP/QQ2K3 w - - 0 1", false},  // a promoted queen with no pawn missing
        {"nn2k3/pppppppp/8/8/8/8/8/1n2K3 b - - 0 1", false},  // the same for Black's knights
        {"4k3/8/8/8/8/R7/1PPPPPPP/BBBRK2R w - - 0 1",
         false},  // a third bishop and rook, one pawn missing
        {"4k3/8/8/8/8/8/1PPPPPPP/BBB1K3 w - - 0 1", true,
         17},  // one pawn missing, one extra bishop
        {"R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1", true, 218, 0},
        {"4k3/8/8/8/8/8/8/4K2R w - - -1 1", false},
        {"4k3/8/8/8/8/8/8/4K2R w - - -99999999999999999999 1", false},
        {"4k3/8/8/8/8/8/8/4K2R w - - 0 -1", false},
        {"4k3/8/8/8/8/8/8/4K2R w - - 12 0", true, 14, 12},
        {"4k3/8/8/8/8/8/8/4K2R w - - 2147483647 1", true, 14, MaxFiftyMove},
        {"4k3/8/8/8/8/8/8/4K2R w - - 99999999999999999999 1", true, 14, MaxFiftyMove},
        {"4k3/8/8/8/8/8/8/4K2R w - - 150 80", true, 14, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        std::optional<Position> pos = ParseFen(c.fen);
        // A fatal check, so that a wrong verdict ends the test before the optional is used.
        ASSERT_EQ(pos.has_value(), c.accepted);
        if (!pos) continue;
        if (c.fiftyMove >= 0) {
            EXPECT_EQ(pos->FiftyMove, c.fiftyMove);
        }
        EvaledMove buffer[MAX_MOVES];
        const int pseudo = GeneratePseudoLegal(&*pos, buffer);
        const int legal = GenerateAllLegalMoves(&*pos).size;
        EXPECT_LE(legal, pseudo);
        if (c.legalMoves >= 0) {
            EXPECT_EQ(legal, c.legalMoves);
        }
        // The text-move reader walks the same lists: every legal move is found and made.
        for (const EvaledMove& m : GenerateAllLegalMoves(&*pos))
            EXPECT_TRUE(pos->MakeMoveLAN(m.String()).second);
    }
}

// Whatever the position, a generator fills no more of the list than the room it is given.
TEST(MoveGen, StopsAtTheRoomGiven) {
    const Position pos = Fen("R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1");
    // White's king stands on f1, so neither generator can produce this move, and finding it in a
    // slot proves that the slot was not written.
    const Move sentinel = NewMove(H8, H7, King, None, QuietMove);
    for (int room : {0, 1, 5}) {  // the position has 9 noisy moves and many more quiet ones
        SCOPED_TRACE(room);
        for (bool noisy : {true, false}) {
            EvaledMove buffer[MAX_MOVES];
            for (EvaledMove& m : buffer) m.Move = sentinel;
            const int n =
                noisy ? GenerateNoisy(&pos, buffer, room) : GenerateQuiet(&pos, buffer, room);
            // Both lists are longer than 5, so each room is filled exactly. Room 0 must write
            // nothing.
            EXPECT_EQ(n, room);
            for (int i = 0; i < room; i++) EXPECT_NE(buffer[i].Move, sentinel);
            // Looking at the entries past the room catches a stray write that the returned count
            // alone would hide.
            for (int i = room; i < MAX_MOVES; i++) ASSERT_EQ(buffer[i].Move, sentinel) << i;
        }
    }
    // With room to spare the lists are complete: the noisy and quiet moves together are the
    // pseudo-legal moves, of which 218 are legal.
    EvaledMove buffer[MAX_MOVES];
    // The calls overwrite the same buffer, since only their counts are compared.
    const int noisy = GenerateNoisy(&pos, buffer, MAX_MOVES);
    const int quiet = GenerateQuiet(&pos, buffer, MAX_MOVES);
    EXPECT_EQ(GeneratePseudoLegal(&pos, buffer), noisy + quiet);
    EXPECT_GE(noisy + quiet, 218);
}
