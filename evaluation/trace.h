#pragma once

// The evaluation trace: for one evaluation, the coefficient with which every Score parameter
// element entered the total, from White's point of view (+1 for each application on White's
// behalf, -1 for each on Black's, a term multiplied by a count contributing that count). The
// int16 king-safety parameters and Tempo have no counters. EvaluateTraced (evaluation.h) fills
// the caller's own record: start from a zeroed one (Trace t{}); the evaluation only adds to it.

#include <cstdint>
#include <type_traits>

#include "evaluation/score.h"

namespace evaluation {

struct Trace {
    int64_t PawnValue, KnightValue, BishopValue, RookValue, QueenValue;
    int64_t PieceScores[6][8][4];
    int64_t PawnScores[7][8];
    int64_t PawnsConnected[7][4];
    int64_t MobilityBonus[4][32];
    int64_t PassedFriendlyDistance[8];
    int64_t PassedEnemyDistance[8];
    int64_t PassedRank[7];
    int64_t PassedFile[8];
    int64_t PassedStacked[8];
    int64_t Isolated, Doubled, Backward, BackwardOpen, BishopPair, BishopRammedPawns,
        BishopOutpostUndefendedBonus, BishopOutpostDefendedBonus, LongDiagonalBishop,
        KnightOutpostUndefendedBonus, KnightOutpostDefendedBonus;
    int64_t DistantKnight[4];
    int64_t MinorBehindPawn;
    int64_t RookOnFile[2];
    int64_t KingDefenders[12];
    int64_t KingShelter[2][8][8];
    int64_t KingStorm[2][4][8];
    int64_t Hanging, ThreatByKing;
    int64_t ThreatByMinor[6];
    int64_t ThreatByRook[6];
};

static_assert(sizeof(Trace) == 684 * sizeof(int64_t));

namespace detail {

template <class F, class C, class P>
void visitPair(F& f, C& counter, P& param) {
    if constexpr (std::is_array_v<C>) {
        static_assert(std::extent_v<C> == std::extent_v<P>);
        for (std::size_t i = 0; i < std::extent_v<C>; i++) visitPair(f, counter[i], param[i]);
    } else {
        f(counter, param);
    }
}

}  // namespace detail

// Calls f(int64_t& counter, Score& parameter) for every counter of t with the live parameter
// element it counts, in the record's field order (last index fastest).
template <class F>
void ForEachTraceTerm(Trace& t, F f) {
    using detail::visitPair;
    visitPair(f, t.PawnValue, PawnValue);
    visitPair(f, t.KnightValue, KnightValue);
    visitPair(f, t.BishopValue, BishopValue);
    visitPair(f, t.RookValue, RookValue);
    visitPair(f, t.QueenValue, QueenValue);
    visitPair(f, t.PieceScores, PieceScores);
    visitPair(f, t.PawnScores, PawnScores);
    visitPair(f, t.PawnsConnected, PawnsConnected);
    visitPair(f, t.MobilityBonus, MobilityBonus);
    visitPair(f, t.PassedFriendlyDistance, PassedFriendlyDistance);
    visitPair(f, t.PassedEnemyDistance, PassedEnemyDistance);
    visitPair(f, t.PassedRank, PassedRank);
    visitPair(f, t.PassedFile, PassedFile);
    visitPair(f, t.PassedStacked, PassedStacked);
    visitPair(f, t.Isolated, Isolated);
    visitPair(f, t.Doubled, Doubled);
    visitPair(f, t.Backward, Backward);
    visitPair(f, t.BackwardOpen, BackwardOpen);
    visitPair(f, t.BishopPair, BishopPair);
    visitPair(f, t.BishopRammedPawns, BishopRammedPawns);
    visitPair(f, t.BishopOutpostUndefendedBonus, BishopOutpostUndefendedBonus);
    visitPair(f, t.BishopOutpostDefendedBonus, BishopOutpostDefendedBonus);
    visitPair(f, t.LongDiagonalBishop, LongDiagonalBishop);
    visitPair(f, t.KnightOutpostUndefendedBonus, KnightOutpostUndefendedBonus);
    visitPair(f, t.KnightOutpostDefendedBonus, KnightOutpostDefendedBonus);
    visitPair(f, t.DistantKnight, DistantKnight);
    visitPair(f, t.MinorBehindPawn, MinorBehindPawn);
    visitPair(f, t.RookOnFile, RookOnFile);
    visitPair(f, t.KingDefenders, KingDefenders);
    visitPair(f, t.KingShelter, KingShelter);
    visitPair(f, t.KingStorm, KingStorm);
    visitPair(f, t.Hanging, Hanging);
    visitPair(f, t.ThreatByKing, ThreatByKing);
    visitPair(f, t.ThreatByMinor, ThreatByMinor);
    visitPair(f, t.ThreatByRook, ThreatByRook);
}

}  // namespace evaluation
