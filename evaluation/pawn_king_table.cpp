#include "evaluation/pawn_king_table.h"

#include <cstdlib>
#include <cstring>

#include "evaluation/terms.h"
#include "utils/math.h"

namespace evaluation {

using namespace backend;
using detail::addConnected;
using detail::addPiece;
using detail::addTerm;

uint64_t PawnKingTable::SlotsFor(int megabytes) {
    const int64_t bytes = static_cast<int64_t>(megabytes < 0 ? 0 : megabytes) * 1048576;
    return utils::NearestPowerOfTwo(bytes / static_cast<int64_t>(sizeof(PKTableEntry)));
}

PawnKingTable::PawnKingTable(int megabytes) {
    const uint64_t n = SlotsFor(megabytes);
    if (n == 0) return;
    Entries = std::make_unique<PKTableEntry[]>(n);  // value-initialised: every slot zero
    Mask = n - 1;
}

// Between searches, when no thread probes the table: the slots' atomic words are plain 64-bit
// integers in memory (lock-free), so zero bytes are the never-written slot a new table has.
void PawnKingTable::Clear() {
    if (Entries) std::memset(static_cast<void*>(Entries.get()), 0, Size() * sizeof(PKTableEntry));
}

namespace {

// The pawns of colour Us: material and placement, passed, isolated, backward, connected and
// doubled pawns. Black's terms are subtracted.
template <bool Tracing, Colour Us>
void pawnTerms(Score& score, Trace& t, Bitboard ownPawns, Bitboard enemyPawns, Square ownKing,
               Square enemyKing) {
    constexpr Colour Them = ~Us;
    constexpr int sign = Us == White ? 1 : -1;
    constexpr int forward = Us == White ? 8 : -8;

    for (Bitboard set = ownPawns; set;) {
        const Square s = PopLsb(set);
        const int file = File(s);
        const int rank = Us == White ? Rank(s) : 7 - Rank(s);

        addPiece<Tracing>(score, t, Us, Pawn, s);

        if (!(passedMask[Us][s] & enemyPawns)) {
            const int friendly = distanceBetween[ownKing][s];
            const int enemy = distanceBetween[enemyKing][s];
            addTerm<Tracing>(score, PassedRank[rank], t.PassedRank[rank], sign);
            addTerm<Tracing>(score, PassedFile[file], t.PassedFile[file], sign);
            addTerm<Tracing>(score, PassedFriendlyDistance[friendly],
                             t.PassedFriendlyDistance[friendly], sign);
            addTerm<Tracing>(score, PassedEnemyDistance[enemy], t.PassedEnemyDistance[enemy], sign);
            if (forwardFileMask[Us][s] & ownPawns)
                addTerm<Tracing>(score, PassedStacked[rank], t.PassedStacked[rank], sign);
        }

        if (!(adjacentFilesMask[file] & ownPawns))
            addTerm<Tracing>(score, Isolated, t.Isolated, sign);

        // No own pawn behind it on its own or an adjacent file, and its front square guarded by
        // an enemy pawn. Such a pawn never counts as connected.
        if (!(passedMask[Them][s] & ownPawns) && (PawnAttacks[Us][s + forward] & enemyPawns)) {
            if (FILES[file] & enemyPawns)
                addTerm<Tracing>(score, Backward, t.Backward, sign);
            else
                addTerm<Tracing>(score, BackwardOpen, t.BackwardOpen, sign);
            continue;
        }

        if (pawnsConnectedMask[Us][s] & ownPawns) addConnected<Tracing>(score, t, Us, s);
    }

    // One for every pawn whose square in front holds an own pawn.
    const Bitboard stacked = Us == White ? ownPawns & (ownPawns >> 8) : ownPawns & (ownPawns << 8);
    addTerm<Tracing>(score, Doubled, t.Doubled, sign * PopCount(stacked));
}

// Pawn shelter and pawn storm on the king's file and the files beside it.
template <bool Tracing, Colour Us>
void shelterTerms(Score& score, Trace& t, Bitboard ownPawns, Bitboard enemyPawns, Square king) {
    constexpr int sign = Us == White ? 1 : -1;
    const int kf = File(king), kr = Rank(king);
    const Bitboard front = forwardRanksMask[Us][kr];
    // The nearest pawn of a set at or in front of the king's rank, as a rank distance.
    auto distance = [kr](Bitboard pawns) {
        if (!pawns) return 7;
        return std::abs(kr - Rank(Us == White ? BitScan(pawns) : MostSignificantBit(pawns)));
    };

    for (int f = utils::Max(kf - 1, 0); f <= utils::Min(kf + 1, 7); f++) {
        const int ourDist = distance(ownPawns & FILES[f] & front);
        const int theirDist = distance(enemyPawns & FILES[f] & front);
        const int sameFile = f == kf ? 1 : 0;
        const int blocked = ourDist != 7 && theirDist == ourDist + 1 ? 1 : 0;
        const int folded = FileMirror[f];
        addTerm<Tracing>(score, KingShelter[sameFile][f][ourDist],
                         t.KingShelter[sameFile][f][ourDist], sign);
        addTerm<Tracing>(score, KingStorm[blocked][folded][theirDist],
                         t.KingStorm[blocked][folded][theirDist], sign);
    }
}

}  // namespace

template <bool Tracing>
Score evaluateKingPawns(const Position* pos, PawnKingTable& table, Trace& t, Score* colourShares) {
    if constexpr (!Tracing) {
        auto [ok, cached] = table.Get(pos->PawnKey);
        if (ok) return cached;
    }

    const Bitboard whitePawns = pos->Pieces[Pawn] & pos->Colours[White];
    const Bitboard blackPawns = pos->Pieces[Pawn] & pos->Colours[Black];
    const Square whiteKingLocation = BitScan(pos->Pieces[King] & pos->Colours[White]);
    const Square blackKingLocation = BitScan(pos->Pieces[King] & pos->Colours[Black]);

    if constexpr (Tracing) {
        if (colourShares) {
            // Each colour's terms on their own, the same functions as below.
            Score white = SCORE_ZERO, black = SCORE_ZERO;
            Trace ignored{};
            pawnTerms<false, White>(white, ignored, whitePawns, blackPawns, whiteKingLocation,
                                    blackKingLocation);
            shelterTerms<false, White>(white, ignored, whitePawns, blackPawns, whiteKingLocation);
            pawnTerms<false, Black>(black, ignored, blackPawns, whitePawns, blackKingLocation,
                                    whiteKingLocation);
            shelterTerms<false, Black>(black, ignored, blackPawns, whitePawns, blackKingLocation);
            colourShares[White] = white;
            colourShares[Black] = black;
        }
    }

    Score score = SCORE_ZERO;
    pawnTerms<Tracing, White>(score, t, whitePawns, blackPawns, whiteKingLocation,
                              blackKingLocation);
    pawnTerms<Tracing, Black>(score, t, blackPawns, whitePawns, blackKingLocation,
                              whiteKingLocation);
    shelterTerms<Tracing, White>(score, t, whitePawns, blackPawns, whiteKingLocation);
    shelterTerms<Tracing, Black>(score, t, blackPawns, whitePawns, blackKingLocation);

    if constexpr (!Tracing) table.Set(pos->PawnKey, score);
    return score;
}

template Score evaluateKingPawns<false>(const Position* pos, PawnKingTable& table, Trace& t,
                                        Score* colourShares);
template Score evaluateKingPawns<true>(const Position* pos, PawnKingTable& table, Trace& t,
                                       Score* colourShares);

}  // namespace evaluation
