// "d" and "eval": what a user types to look at the position the engine holds and at how it
// judges it. Both run on the consumer, in the idle state.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>

#include "backend/magic_bitboard.h"
#include "backend/position.h"
#include "evaluation/evaluation.h"
#include "evaluation/network.h"
#include "evaluation/score.h"
#include "evaluation/trace.h"
#include "uci/io.h"
#include "uci/uci.h"

namespace uci {

namespace {

using namespace backend;

// None has to be ruled out before kind is used as an index, since the six letters cover real
// pieces only, and their order must match the numbering of PieceKind. White's pieces become
// capitals by shifting the letter, so 'n' turns into 'N'; Black's stay small.
char pieceLetter(const Position& pos, Square square) {
    const PieceKind kind = pos.TypeOnSquare(SquareMask[square]);
    if (kind == None) return '.';
    const char letter = "pnbrqk"[kind];
    return (pos.Colours[White] & SquareMask[square]) ? static_cast<char>(letter - 'a' + 'A')
                                                     : letter;
}

// The enemy units that attack the king of the side to move.
Bitboard checkers(const Position& pos) {
    // Works backwards from the king: a knight, bishop, rook or queen attacks the king exactly when
    // the same piece standing on the king's square would attack it.
    const Colour us = pos.SideToMove;
    const Square king = pos.KingSquare(us);
    const Bitboard them = pos.Colours[~us];
    const Bitboard all = pos.Occupancy();
    // Pawn attacks have a direction, so the table of the king's own colour is used: a white king
    // on e4 is attacked by black pawns on d5 and f5, the squares a white pawn on e4 would hit.
    // Queens count on both slider lines. Pieces holds both colours, hence the final mask with the
    // enemy's units.
    return them & ((PawnAttacks[us][king] & pos.Pieces[Pawn]) |
                   (KnightAttacks[king] & pos.Pieces[Knight]) |
                   (BishopAttacks(king, all) & (pos.Pieces[Bishop] | pos.Pieces[Queen])) |
                   (RookAttacks(king, all) & (pos.Pieces[Rook] | pos.Pieces[Queen])));
}

// Middle-game and end-game sums of a group of trace terms: coefficient times parameter.
struct GroupValue {
    int64_t mg = 0, eg = 0;
};

// Each pair ties a trace counter, or an array of them, to the parameter of the same shape;
// visitPair calls add on one counter and one parameter at a time. A counter of 2 with a parameter
// of 10 and 20 adds 20 to mg and 40 to eg. The pairs are passed by value but hold references, so
// no table is copied.
template <class... Pairs>
GroupValue groupValue(Pairs... pairs) {
    GroupValue v;
    auto add = [&v](int64_t& counter, evaluation::Score& parameter) {
        v.mg += counter * evaluation::Middle(parameter);
        v.eg += counter * evaluation::End(parameter);
    };
    (evaluation::detail::visitPair(add, pairs.first, pairs.second), ...);
    return v;
}

// The return type is spelled out because std::make_pair would turn an array into a pointer and
// lose the bounds needed to walk it.
template <class C, class P>
std::pair<C&, P&> term(C& counter, P& parameter) {
    return {counter, parameter};
}

// Aligns to the right. Text wider than the column is kept whole, so a large number pushes the row
// out of line rather than losing digits.
std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

}  // namespace

void UciProtocol::displayCommand(std::span<const std::string>) {
    // This test must come before back(), which is undefined on an empty container.
    if (noPosition()) return;
    const Position& pos = positions.back();
    // Rank 8 is printed first, as seen from White's side. Squares count from a1 = 0 along each
    // rank, so e4 is 3 * 8 + 4 = 28.
    for (int rank = 7; rank >= 0; rank--) {
        std::string line(1, static_cast<char>('1' + rank));
        line += ' ';
        for (int file = 0; file < 8; file++) {
            line += ' ';
            line += pieceLetter(pos, static_cast<Square>(rank * 8 + file));
        }
        writeLine(line);
    }
    writeLine("   a b c d e f g h");
    // The number of the move to make: the first position's, one more after each Black move.
    const int plies = static_cast<int>(positions.size()) - 1;
    // With White to move first at move 1, three plies give 1 + (3 + 0) / 2 = 2, Black's second
    // move. With Black to move first, a single ply already gives 1 + (1 + 1) / 2 = 2.
    const int fullMove = firstFullMove + (plies + (positions.front().SideToMove == Black)) / 2;
    writeLine("Fen: " + pos.Fen(fullMove));
    char key[32];
    std::snprintf(key, sizeof key, "%016" PRIX64, pos.Key);
    writeLine(std::string("Key: ") + key);
    std::string line = "Checkers:";
    // PopLsb takes the square out of set, which is what ends the loop; without a check the label
    // stands alone.
    for (Bitboard set = checkers(pos); set;) {
        line += ' ';
        line += SquareString[PopLsb(set)];
    }
    writeLine(line);
}

// The evaluation's trace as a table: the terms grouped as the evaluation adds them, each with its
// middle-game and end-game sums and what it comes to at this phase, all from White's point of
// view (the trace counts White's terms less Black's). King danger is not traced; it shows as the
// rest between the traced terms, the tempo and the evaluation itself.
void UciProtocol::evalCommand(std::span<const std::string>) {
    if (noPosition()) return;
    using namespace evaluation;
    const Position& pos = positions.back();
    if (pos.IsInCheck()) {
        debugUci("No evaluation in check");
        return;
    }
    Trace t{};
    EvalShares shares;
    int scale = SCALE_NORMAL;
    // One call fills the trace, the scale factor and the shares, so all the tables below describe
    // the same evaluation. The result is from the side to move's point of view: 30 with Black to
    // move becomes -30 for White, and the tempo changes sign in the same way.
    const int value = EvaluateTraced(&pos, t, &scale, &shares);
    const int white = pos.SideToMove == White ? value : -value;
    const int tempo = pos.SideToMove == White ? Tempo : -Tempo;

    const int phase = GamePhase(pos);

    // A traced term left out of these groups is not lost from the output: its value turns up in
    // the "King danger, rest" row, so a new term in the trace needs an entry here.
    const std::pair<const char*, GroupValue> groups[] = {
        {"Material", groupValue(term(t.PawnValue, PawnValue), term(t.KnightValue, KnightValue),
                                term(t.BishopValue, BishopValue), term(t.RookValue, RookValue),
                                term(t.QueenValue, QueenValue))},
        {"Placement", groupValue(term(t.PieceScores, PieceScores), term(t.PawnScores, PawnScores))},
        {"Pawn structure",
         groupValue(term(t.PawnsConnected, PawnsConnected), term(t.Isolated, Isolated),
                    term(t.Doubled, Doubled), term(t.Backward, Backward),
                    term(t.BackwardOpen, BackwardOpen))},
        {"Passed pawns", groupValue(term(t.PassedFriendlyDistance, PassedFriendlyDistance),
                                    term(t.PassedEnemyDistance, PassedEnemyDistance),
                                    term(t.PassedRank, PassedRank), term(t.PassedFile, PassedFile),
                                    term(t.PassedStacked, PassedStacked))},
        {"Mobility", groupValue(term(t.MobilityBonus, MobilityBonus))},
        {"Pieces",
         groupValue(term(t.BishopPair, BishopPair), term(t.BishopRammedPawns, BishopRammedPawns),
                    term(t.BishopOutpostUndefendedBonus, BishopOutpostUndefendedBonus),
                    term(t.BishopOutpostDefendedBonus, BishopOutpostDefendedBonus),
                    term(t.LongDiagonalBishop, LongDiagonalBishop),
                    term(t.KnightOutpostUndefendedBonus, KnightOutpostUndefendedBonus),
                    term(t.KnightOutpostDefendedBonus, KnightOutpostDefendedBonus),
                    term(t.DistantKnight, DistantKnight), term(t.MinorBehindPawn, MinorBehindPawn),
                    term(t.RookOnFile, RookOnFile))},
        {"King", groupValue(term(t.KingDefenders, KingDefenders), term(t.KingShelter, KingShelter),
                            term(t.KingStorm, KingStorm))},
        {"Threats",
         groupValue(term(t.Hanging, Hanging), term(t.ThreatByKing, ThreatByKing),
                    term(t.ThreatByMinor, ThreatByMinor), term(t.ThreatByRook, ThreatByRook))},
    };
    // The label is brought to exactly 20 characters, so a longer one would be cut.
    auto row = [](const std::string& label, const std::string& mg, const std::string& eg,
                  const std::string& cp) {
        std::string line = label;
        line.resize(20, ' ');
        writeLine(line + "|" + padded(mg, 7) + padded(eg, 7) + " |" + padded(cp, 7));
    };
    // Kept apart from scale, which is printed unchanged further down.
    const int used = scale == SCALE_DRAW ? 0 : scale;
    row("Term (White)", "MG", "EG", "cp");
    row("--------------------", "-------", "-------", "-------");
    GroupValue sum;
    for (const auto& [label, v] : groups) {
        row(label, std::to_string(v.mg), std::to_string(v.eg),
            std::to_string(Taper(v.mg, v.eg, phase, used)));
        sum.mg += v.mg;
        sum.eg += v.eg;
    }
    row("--------------------", "-------", "-------", "-------");
    // Tapered once from the summed halves, not added up from the cp column, so any rounding in the
    // single rows does not pile up in the rest below.
    const int64_t traced = Taper(sum.mg, sum.eg, phase, used);
    row("Traced terms", std::to_string(sum.mg), std::to_string(sum.eg), std::to_string(traced));
    // What the trace does not explain: an evaluation of 45 with a tempo of 10 and traced terms of
    // 40 leaves -5. It has no middle-game and end-game halves to show.
    row("King danger, rest", "", "", std::to_string(white - tempo - traced));
    row("Tempo", "", "", std::to_string(tempo));

    // Each colour's part, where the evaluation adds it: Black's from its own point of view, the
    // total White's less Black's.
    writeLine("");
    // The order must follow the group index of EvalShares. A group added without a label would
    // leave a null pointer here, which cannot be made into the std::string that shareRow takes.
    const char* shareLabels[EVAL_GROUPS] = {
        "Pawns, king shelter", "Knights", "Bishops", "Rooks", "Queens", "King", "Threats"};
    auto shareRow = [](const std::string& label, const std::string(&cells)[6]) {
        std::string line = label;
        line.resize(20, ' ');
        for (int i = 0; i < 6; i += 2) {
            line += '|';
            line += padded(cells[i], 7);
            line += padded(cells[i + 1], 7);
        }
        writeLine(line);
    };
    shareRow("Term", {"White", "", "Black", "", "Total", ""});
    shareRow("", {"MG", "EG", "MG", "EG", "MG", "EG"});
    GroupValue sides[2];
    for (int g = 0; g < EVAL_GROUPS; g++) {
        // Black's share is stored with White's sign, so it is negated for its own column but added
        // for the total: 30 for White and -20 for Black show as 30, 20 and 10.
        const Score w = shares.Share[g][White], b = shares.Share[g][Black];
        shareRow(shareLabels[g],
                 {std::to_string(Middle(w)), std::to_string(End(w)), std::to_string(-Middle(b)),
                  std::to_string(-End(b)), std::to_string(Middle(w) + Middle(b)),
                  std::to_string(End(w) + End(b))});
        // The sums keep the stored signs; Black's are negated only when the total row is printed.
        sides[White].mg += Middle(w);
        sides[White].eg += End(w);
        sides[Black].mg += Middle(b);
        sides[Black].eg += End(b);
    }
    shareRow("Total", {std::to_string(sides[White].mg), std::to_string(sides[White].eg),
                       std::to_string(-sides[Black].mg), std::to_string(-sides[Black].eg),
                       std::to_string(sides[White].mg + sides[Black].mg),
                       std::to_string(sides[White].eg + sides[Black].eg)});
    writeLine("Phase: " + std::to_string(phase) + " of " + std::to_string(TotalPhase) +
              " (0 the middle game, " + std::to_string(TotalPhase) + " the end game)");
    writeLine("Scale factor: " + std::to_string(scale) + " of " + std::to_string(SCALE_NORMAL));
    writeLine("Final evaluation: " + std::to_string(white) + " cp (White's point of view)");
    // The network's value of the same position, whichever of the two the search uses.
    if (const Network* net = engine.Network()) {
        // Like the evaluation above, this value is relative to the side to move and is turned to
        // White's view when printed.
        const int v = NetworkOutput(*net, pos);
        writeLine("Network evaluation: " + std::to_string(pos.SideToMove == White ? v : -v) +
                  " cp (White's point of view), " + net->Name + ", " +
                  std::to_string(net->Hidden) + " hidden units, " +
                  (engine.Options.UseNNUE.Val ? "in use" : "not in use (Use NNUE false)"));
    }
}

}  // namespace uci
