/*
 * Scores a position by summing terms in packed middle-game and end-game halves from White's point
 * of view, then blending the halves into one number for the side to move. evaluate seeds a shared
 * EvalState with pawn and king data, and the piece steps add their terms while they fill its
 * attack maps. Weak squares are derived from the finished maps, and the king and threat steps read
 * both. The pawn-king score joins last, from the table when it holds the position's key. The
 * Tracing flag chooses at compile time whether coefficients and per-colour shares are recorded as
 * well.
 */
#include "evaluation/evaluation.h"

#include "evaluation/pawn_king_table.h"
#include "evaluation/terms.h"
#include "utils/math.h"

namespace evaluation {

using namespace backend;
using detail::addPiece;
using detail::addScaled;
using detail::addTerm;

void Init() {
    LoadScoresToPieceSquares();
    initMasks();
}

namespace {

// Everything one evaluation works with, per colour where it says [2].
struct EvalState {
    Bitboard all;
    Bitboard pawns[2];
    Square kingLocation[2];
    Bitboard kingArea[2];
    Bitboard mobilityArea[2];
    Bitboard attackedBy[2][6];
    Bitboard attacked[2];
    // Squares attacked by at least two units of the colour. Pawns enter as one combined set, so
    // two pawns guarding the same square count as a single attack.
    Bitboard attackedByTwo[2];
    // Indexed by the attacking side: [White] counts white knights, bishops, rooks and queens that
    // reach Black's king area. Pawns and kings are left out.
    int kingAttackersCount[2];
    int kingAttackersWeight[2];
    Bitboard rammedPawns[2];
    // Indexed by the defending side and valid only once all pieces of both colours are in the
    // attack maps. A square attacked by the enemy and guarded once by a rook is not weak; guarded
    // once by the queen, it is.
    Bitboard weakFor[2];
    Score score;
};

// Material, placement, mobility, attack maps, king attacks and the kind-specific terms of the
// pieces of one kind and colour. Each attack set is computed once.
template <bool Tracing, Colour Us, PieceKind Kind>
void pieceTerms(const Position* pos, EvalState& st, Trace& t) {
    constexpr Colour Them = ~Us;
    // The running score is from White's point of view, so the same bonus is added for White and
    // subtracted for Black.
    constexpr int sign = Us == White ? 1 : -1;
    const Bitboard pieces = pos->Pieces[Kind] & pos->Colours[Us];

    // The loop empties a copy, because the bishop-pair test after it still needs the full set.
    for (Bitboard set = pieces; set;) {
        const Square s = PopLsb(set);
        const Bitboard square = SquareMask[s];
        Bitboard attacks;
        if constexpr (Kind == Knight)
            attacks = KnightAttacks[s];
        else if constexpr (Kind == Bishop)
            attacks = BishopAttacks(s, st.all);
        else if constexpr (Kind == Rook)
            attacks = RookAttacks(s, st.all);
        else
            attacks = BishopAttacks(s, st.all) | RookAttacks(s, st.all);

        addPiece<Tracing>(st.score, t, Us, Kind, s);

        // Squares held by own pieces other than pawns still count, so the index runs from 0 up to
        // 8 for a knight and 27 for a queen. The table's rows are shifted by one against the piece
        // kinds.
        const int mobility = PopCount(attacks & st.mobilityArea[Us]);
        addTerm<Tracing>(st.score, MobilityBonus[Kind - 1][mobility],
                         t.MobilityBonus[Kind - 1][mobility], sign);

        // Must come before the merge into attacked: the overlap with what earlier units attack is
        // what makes a second attack. After the merge, every square of this piece would overlap
        // with itself.
        st.attackedByTwo[Us] |= st.attacked[Us] & attacks;
        st.attacked[Us] |= attacks;
        st.attackedBy[Us][Kind] |= attacks;

        if (attacks & st.kingArea[Them]) {
            st.kingAttackersCount[Us]++;
            st.kingAttackersWeight[Us] += KingSafetyAttacksWeights[Kind];
        }

        if constexpr (Kind == Knight || Kind == Bishop) {
            // A pawn of either colour directly in front earns the bonus.
            const Bitboard front = Us == White ? North(square) : South(square);
            if (front & pos->Pieces[Pawn])
                addTerm<Tracing>(st.score, MinorBehindPawn, t.MinorBehindPawn, sign);

            constexpr Bitboard outpostRanks = Us == White ? whiteOutpustRanks : blackOutpustRanks;
            if ((outpostRanks & square) && !(outpustMask[Us][s] & st.pawns[Them])) {
                // Pawn attacks are looked up in reverse: the squares an enemy pawn on s would
                // attack are those from which an own pawn guards s. For a white knight on e5 these
                // are d4 and f4.
                const bool defended = (PawnAttacks[Them][s] & st.pawns[Us]) != 0;
                if constexpr (Kind == Knight) {
                    if (defended)
                        addTerm<Tracing>(st.score, KnightOutpostDefendedBonus,
                                         t.KnightOutpostDefendedBonus, sign);
                    else
                        addTerm<Tracing>(st.score, KnightOutpostUndefendedBonus,
                                         t.KnightOutpostUndefendedBonus, sign);
                } else {
                    if (defended)
                        addTerm<Tracing>(st.score, BishopOutpostDefendedBonus,
                                         t.BishopOutpostDefendedBonus, sign);
                    else
                        addTerm<Tracing>(st.score, BishopOutpostUndefendedBonus,
                                         t.BishopOutpostUndefendedBonus, sign);
                }
            }
        }

        if constexpr (Kind == Knight) {
            // Only the nearer king counts, whichever colour it has. A distance of 5 uses entry 1,
            // and below 4 nothing is added.
            const int d = utils::Min(distanceBetween[s][st.kingLocation[White]],
                                     distanceBetween[s][st.kingLocation[Black]]);
            if (d >= 4)
                addTerm<Tracing>(st.score, DistantKnight[d - 4], t.DistantKnight[d - 4], sign);
        }

        if constexpr (Kind == Bishop) {
            // Only pawns block here, so the bishop looks through pieces, unlike in its mobility
            // and attack maps.
            if ((LONG_DIAGONALS & square) &&
                MoreThanOne(BishopAttacks(s, pos->Pieces[Pawn]) & CENTER))
                addTerm<Tracing>(st.score, LongDiagonalBishop, t.LongDiagonalBishop, sign);
            const Bitboard sameColour = (WHITE_SQUARES & square) ? WHITE_SQUARES : BLACK_SQUARES;
            // The term is multiplied by the number of own rammed pawns on the bishop's square
            // colour, so each bishop pays for its own colour and none rammed adds zero.
            const int rammed = PopCount(st.rammedPawns[Us] & sameColour);
            addTerm<Tracing>(st.score, BishopRammedPawns, t.BishopRammedPawns, sign * rammed);
        }

        if constexpr (Kind == Rook) {
            const Bitboard file = FILES[File(s)];
            // A file without pawns also has no own pawns, so the open-file test has to come first;
            // the second branch is then left with files holding enemy pawns only.
            if (!(file & pos->Pieces[Pawn]))
                addTerm<Tracing>(st.score, RookOnFile[1], t.RookOnFile[1], sign);
            else if (!(file & st.pawns[Us]))
                addTerm<Tracing>(st.score, RookOnFile[0], t.RookOnFile[0], sign);
        }
    }

    if constexpr (Kind == Bishop) {
        // Given once per side, hence outside the loop. Two or more bishops suffice, whatever the
        // colour of their squares.
        if (MoreThanOne(pieces)) addTerm<Tracing>(st.score, BishopPair, t.BishopPair, sign);
    }
}

// King placement, king defenders and the danger from the enemy's attack on the king of Us.
template <bool Tracing, Colour Us>
void kingSafety(const Position* pos, EvalState& st, Trace& t) {
    constexpr Colour Them = ~Us;
    constexpr int sign = Us == White ? 1 : -1;
    const Square king = st.kingLocation[Us];
    const Bitboard area = st.kingArea[Us];
    const Bitboard weak = st.weakFor[Us];

    addPiece<Tracing>(st.score, t, Us, King, king);
    // KingDefenders covers 0 to 11 defenders. Twelve or more (only in contrived positions)
    // count as eleven: the table is flat at its top end, and more defenders never hurt.
    const Bitboard defenders =
        (pos->Pieces[Bishop] | pos->Pieces[Pawn] | pos->Pieces[Knight]) & pos->Colours[Us] & area;
    const int d = utils::Min(PopCount(defenders), 11);
    addTerm<Tracing>(st.score, KingDefenders[d], t.KingDefenders[d], sign);

    const int enemyQueens = PopCount(pos->Pieces[Queen] & pos->Colours[Them]);
    const int attackers = st.kingAttackersCount[Them];
    // Without an enemy queen at least two attackers are needed, with one queen a single attacker
    // is enough, and with two queens the limit is -1, so the danger is worked out even with no
    // attacker. Placement and defenders are already scored by then.
    if (attackers <= 1 - enemyQueens) return;

    // Safe for the checking side: not occupied by its own units, and either unguarded by Us or
    // weakly guarded while the enemy attacks it twice.
    const Bitboard safe =
        ~pos->Colours[Them] & (~st.attacked[Us] | (weak & st.attackedByTwo[Them]));
    // Rays cast from the king give the squares from which a slider would check it. Intersected
    // with the enemy's attack maps, they leave the checks available in one move.
    const Bitboard bishopRays = BishopAttacks(king, st.all);
    const Bitboard rookRays = RookAttacks(king, st.all);
    const Bitboard knightChecks = KnightAttacks[king] & safe & st.attackedBy[Them][Knight];
    const Bitboard bishopChecks = bishopRays & safe & st.attackedBy[Them][Bishop];
    const Bitboard rookChecks = rookRays & safe & st.attackedBy[Them][Rook];
    const Bitboard queenChecks = (bishopRays | rookRays) & safe & st.attackedBy[Them][Queen];

    // The attackers' term is normalised to an area of nine squares: two attackers on an area of
    // six weigh 2 * 9 / 6 = 3 times the attack value instead of 2. The area must not be empty, as
    // it is the divisor.
    int64_t count = int64_t(attackers) * st.kingAttackersWeight[Them] +
                    int64_t(attackers) * KingSafetyAttackValue * 9 / PopCount(area) +
                    int64_t(PopCount(weak & area)) * KingSafetyWeakSquares +
                    int64_t(PopCount(st.pawns[Us] & area & ~weak)) * KingSafetyFriendlyPawns +
                    (enemyQueens == 0 ? KingSafetyNoEnemyQueens : 0) +
                    int64_t(PopCount(queenChecks)) * KingSafetySafeQueenCheck +
                    int64_t(PopCount(rookChecks)) * KingSafetySafeRookCheck +
                    int64_t(PopCount(bishopChecks)) * KingSafetySafeBishopCheck +
                    int64_t(PopCount(knightChecks)) * KingSafetySafeKnightCheck +
                    KingSafetyAdjustment;
    // The guard keeps a negative count from turning into danger when squared. A count of 120 costs
    // 120 * 120 / 720 = 20 in the first half and 120 / 20 = 6 in the second. The first half fits
    // its int16 for counts up to 4857.
    if (count > 0)
        addScaled(st.score,
                  S(static_cast<int16_t>(count * count / 720), static_cast<int16_t>(count / 20)),
                  -sign);
}

// Threats by Us against the enemy's units.
template <bool Tracing, Colour Us>
void threats(const Position* pos, EvalState& st, Trace& t) {
    constexpr Colour Them = ~Us;
    constexpr int sign = Us == White ? 1 : -1;
    // The enemy king stays in this set; only pawns are removed.
    const Bitboard theirPieces = pos->Colours[Them] & ~pos->Pieces[Pawn];
    // Guarded by a pawn, or guarded twice while Us attacks fewer than two times. No square is both
    // this and weak, because a weak one has at most a lone queen or king as guard.
    const Bitboard stronglyProtected =
        st.attackedBy[Them][Pawn] | (st.attackedByTwo[Them] & ~st.attackedByTwo[Us]);
    const Bitboard defended = theirPieces & stronglyProtected;
    const Bitboard weakUnits = st.weakFor[Them] & pos->Colours[Them];
    // With both sets empty, each term below would be zero.
    if (!defended && !weakUnits) return;

    const Bitboard targets = theirPieces & (st.weakFor[Them] | defended);
    // The union counts a piece once even when a knight and a bishop both attack it. A rook
    // attacking it as well adds its own term in the next loop.
    for (Bitboard set = targets & (st.attackedBy[Us][Knight] | st.attackedBy[Us][Bishop]); set;) {
        const PieceKind kind = pos->TypeOnSquare(SquareMask[PopLsb(set)]);
        addTerm<Tracing>(st.score, ThreatByMinor[kind], t.ThreatByMinor[kind], sign);
    }
    for (Bitboard set = targets & st.attackedBy[Us][Rook]; set;) {
        const PieceKind kind = pos->TypeOnSquare(SquareMask[PopLsb(set)]);
        addTerm<Tracing>(st.score, ThreatByRook[kind], t.ThreatByRook[kind], sign);
    }
    // Enemy pawns count here, unlike in the other threats, and the bonus is given once however
    // many weak units the king attacks.
    if (weakUnits & st.attackedBy[Us][King])
        addTerm<Tracing>(st.score, ThreatByKing, t.ThreatByKing, sign);
    const int hanging = PopCount(st.weakFor[Them] & theirPieces & st.attackedByTwo[Us]);
    addTerm<Tracing>(st.score, Hanging, t.Hanging, sign * hanging);
}

// The change of score since before, as a packed score (wrapping like the packed type).
Score scoreSince(Score now, Score before) {
    return static_cast<Score>(static_cast<uint32_t>(now) - static_cast<uint32_t>(before));
}

template <bool Tracing>
int evaluate(const Position* pos, PawnKingTable& table, Trace& t, int* scaleUsed,
             EvalShares* shares) {
    // Left uninitialised, so each field must be assigned before a step reads it; a new field needs
    // its own start value below.
    EvalState st;
    const Bitboard whites = pos->Colours[White], blacks = pos->Colours[Black];
    st.all = whites | blacks;
    st.pawns[White] = pos->Pieces[Pawn] & whites;
    st.pawns[Black] = pos->Pieces[Pawn] & blacks;

    // Kings and their areas.
    st.kingLocation[White] = BitScan(pos->Pieces[King] & whites);
    st.kingLocation[Black] = BitScan(pos->Pieces[King] & blacks);
    st.kingArea[White] = whiteKingAreaMask[st.kingLocation[White]];
    st.kingArea[Black] = blackKingAreaMask[st.kingLocation[Black]];

    // Mobility areas: not attacked by an enemy pawn, not holding an own pawn.
    const Bitboard whitePawnAttacks = WhitePawnsAttacks(st.pawns[White]);
    const Bitboard blackPawnAttacks = BlackPawnsAttacks(st.pawns[Black]);
    st.mobilityArea[White] = ~(blackPawnAttacks | st.pawns[White]);
    st.mobilityArea[Black] = ~(whitePawnAttacks | st.pawns[Black]);

    // Attack maps, started with pawns and king.
    for (int c = Black; c <= White; c++) {
        // The piece steps only OR into these maps, so they have to start empty.
        for (int k = Pawn; k <= King; k++) st.attackedBy[c][k] = 0;
        st.attackedBy[c][Pawn] = c == White ? whitePawnAttacks : blackPawnAttacks;
        st.attackedBy[c][King] = KingAttacks[st.kingLocation[c]];
        st.attacked[c] = st.attackedBy[c][Pawn] | st.attackedBy[c][King];
        st.attackedByTwo[c] = st.attackedBy[c][Pawn] & st.attackedBy[c][King];
        st.kingAttackersCount[c] = 0;
        st.kingAttackersWeight[c] = 0;
    }
    // The enemy's pawns are moved one rank onto the squares in front of them: a black pawn on e5
    // lands on e4 and marks a white pawn there as rammed.
    st.rammedPawns[White] = st.pawns[White] & (st.pawns[Black] >> 8);
    st.rammedPawns[Black] = st.pawns[Black] & (st.pawns[White] << 8);

    // The pawn-king slot is a likely cache miss: its load runs while the pieces are evaluated,
    // and the pawn-king score joins the sum (a plain wrapping sum, so in any order) after them.
    table.Prefetch(pos->PawnKey);
    st.score = SCORE_ZERO;

    // Runs one colour's step of the evaluation; the traced build with shares asked for also
    // books what the step added to that colour's share of its group.
    auto step = [&](EvalGroup group, Colour colour, auto&& run) {
        const Score before = st.score;
        run();
        if constexpr (Tracing) {
            if (shares) addScaled(shares->Share[group][colour], scoreSince(st.score, before), 1);
        }
    };
    // The eight piece steps read nothing that another one writes except the running totals, so
    // their order is free, but all must finish before the weak squares are computed.
    step(GROUP_KNIGHTS, White, [&] { pieceTerms<Tracing, White, Knight>(pos, st, t); });
    step(GROUP_KNIGHTS, Black, [&] { pieceTerms<Tracing, Black, Knight>(pos, st, t); });
    step(GROUP_BISHOPS, White, [&] { pieceTerms<Tracing, White, Bishop>(pos, st, t); });
    step(GROUP_BISHOPS, Black, [&] { pieceTerms<Tracing, Black, Bishop>(pos, st, t); });
    step(GROUP_ROOKS, White, [&] { pieceTerms<Tracing, White, Rook>(pos, st, t); });
    step(GROUP_ROOKS, Black, [&] { pieceTerms<Tracing, Black, Rook>(pos, st, t); });
    step(GROUP_QUEENS, White, [&] { pieceTerms<Tracing, White, Queen>(pos, st, t); });
    step(GROUP_QUEENS, Black, [&] { pieceTerms<Tracing, Black, Queen>(pos, st, t); });

    // Squares where a side's units are defended at most once, and then only by queen or king.
    for (int c = Black; c <= White; c++)
        st.weakFor[c] = st.attacked[c ^ 1] & ~st.attackedByTwo[c] &
                        (~st.attacked[c] | st.attackedBy[c][Queen] | st.attackedBy[c][King]);

    // King safety and threats read the attack maps of both colours as well as weakFor, so neither
    // can move above this point.
    step(GROUP_KING, White, [&] { kingSafety<Tracing, White>(pos, st, t); });
    step(GROUP_KING, Black, [&] { kingSafety<Tracing, Black>(pos, st, t); });

    step(GROUP_THREATS, White, [&] { threats<Tracing, White>(pos, st, t); });
    step(GROUP_THREATS, Black, [&] { threats<Tracing, Black>(pos, st, t); });

    Score pawnShares[2] = {SCORE_ZERO, SCORE_ZERO};
    addScaled(st.score, evaluateKingPawns<Tracing>(pos, table, t, shares ? pawnShares : nullptr),
              1);
    if constexpr (Tracing) {
        if (shares) {
            // These two are assigned, whereas the steps add to their shares, so the caller has to
            // pass zeroed shares for the sums to match this position's total.
            shares->Share[GROUP_PAWNS][White] = pawnShares[White];
            shares->Share[GROUP_PAWNS][Black] = pawnShares[Black];
        }
    }

    const int mg = Middle(st.score);
    const int eg = End(st.score);
    const int scale = ScaleFactor(pos, static_cast<int16_t>(eg));
    if constexpr (Tracing) {
        if (scaleUsed) *scaleUsed = scale;
    }
    // A drawn ending is exactly 0 for either side, without Tempo.
    if (scale == SCALE_DRAW) return 0;

    // The scale touches only the end-game half. With full scale and an end-game weight of 128 out
    // of 256, halves of 100 and 40 blend to 70.
    const int result = static_cast<int>(Taper(mg, eg, GamePhase(*pos), scale));
    // Tempo favours the mover in both cases: a result of 30 gives Tempo + 30 with White to move
    // and Tempo - 30 with Black.
    return pos->SideToMove == White ? Tempo + result : Tempo - result;
}

}  // namespace

int Evaluate(const Position* pos, PawnKingTable& table) {
    // Never touched: the engine's build names the trace's counters only for the shared code.
    Trace unused;
    return evaluate<false>(pos, table, unused, nullptr, nullptr);
}

int Evaluate(const Position* pos) {
    PawnKingTable none;
    return Evaluate(pos, none);
}

int EvaluateTraced(const Position* pos, Trace& trace, int* scaleUsed, EvalShares* shares) {
    // Needed only to satisfy the signature: the prefetch does nothing on a table without slots,
    // and the tracing variant neither probes nor stores.
    PawnKingTable none;
    return evaluate<true>(pos, none, trace, scaleUsed, shares);
}

int ScaleFactor(const Position* pos, int16_t endResult) {
    const Bitboard bishops = pos->Pieces[Bishop];
    const Bitboard others = pos->Pieces[Knight] | pos->Pieces[Rook] | pos->Pieces[Queen];
    const Bitboard whites = pos->Colours[White], blacks = pos->Colours[Black];

    // With one bishop on each side, exactly one of the two on a white square means they stand on
    // opposite colours. Pawns are allowed. This test comes first, so two such bishops without
    // pawns give SCALE_HARD, not SCALE_DRAW.
    if (OnlyOne(bishops & whites) && OnlyOne(bishops & blacks) &&
        OnlyOne(bishops & WHITE_SQUARES) && !others)
        return SCALE_HARD;

    const Bitboard minors = pos->Pieces[Knight] | pos->Pieces[Bishop];
    // Two units are the king and one other, which the minors test requires to be a knight or
    // bishop; king and pawn keep the normal scale. An endResult of 0 favours nobody and matches
    // neither line.
    if (endResult > 0 && PopCount(whites) == 2 && (whites & minors)) return SCALE_DRAW;
    if (endResult < 0 && PopCount(blacks) == 2 && (blacks & minors)) return SCALE_DRAW;
    return SCALE_NORMAL;
}

bool IsLateEndGame(const Position* pos) {
    const Bitboard pieces =
        pos->Pieces[Knight] | pos->Pieces[Bishop] | pos->Pieces[Rook] | pos->Pieces[Queen];
    // The opponent's pieces are not looked at, so the answer can differ between the two sides of
    // one position.
    return (pieces & pos->Colours[pos->SideToMove]) == 0;
}

}  // namespace evaluation
