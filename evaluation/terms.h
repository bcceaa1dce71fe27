#pragma once

// How the evaluation adds its terms. Every Score term goes through these helpers so that the
// tracing build of the evaluation (Tracing = true) also counts, in the caller's Trace, how often
// each parameter element entered the total; in the engine's build the counting compiles away (the
// trace it is handed is never touched).

#include <cstdint>

#include "backend/bitboard.h"
#include "evaluation/score.h"
#include "evaluation/trace.h"

namespace evaluation::detail {

// score += n * value, wrapping like the packed type (unsigned, so never signed overflow).
inline void addScaled(Score& score, Score value, int n) {
    score = static_cast<Score>(static_cast<uint32_t>(score) +
                               static_cast<uint32_t>(value) * static_cast<uint32_t>(n));
}

// score += n * parameter, counting n for the parameter when tracing.
template <bool Tracing>
inline void addTerm(Score& score, const Score& parameter, int64_t& counter, int n) {
    addScaled(score, parameter, n);
    if constexpr (Tracing) counter += n;
}

// Material and placement of a piece: +Psqt for White, -Psqt for Black.
template <bool Tracing>
inline void addPiece(Score& score, Trace& t, backend::Colour colour, backend::PieceKind kind,
                     backend::Square square) {
    const int sign = colour == backend::White ? 1 : -1;
    addScaled(score, Psqt[colour][kind][square], sign);
    if constexpr (Tracing) {
        const int rank =
            colour == backend::White ? backend::Rank(square) : 7 - backend::Rank(square);
        const int file = backend::File(square);
        switch (kind) {
            case backend::Pawn: t.PawnValue += sign; break;
            case backend::Knight: t.KnightValue += sign; break;
            case backend::Bishop: t.BishopValue += sign; break;
            case backend::Rook: t.RookValue += sign; break;
            case backend::Queen: t.QueenValue += sign; break;
            default: break;  // the king has no material value
        }
        if (kind == backend::Pawn)
            t.PawnScores[rank][file] += sign;
        else
            t.PieceScores[kind][rank][backend::FileMirror[file]] += sign;
    }
}

// The connected-pawn bonus of a pawn: +/- PawnsConnectedSquare.
template <bool Tracing>
inline void addConnected(Score& score, Trace& t, backend::Colour colour, backend::Square square) {
    const int sign = colour == backend::White ? 1 : -1;
    addScaled(score, PawnsConnectedSquare[colour][square], sign);
    if constexpr (Tracing) {
        const int rank =
            colour == backend::White ? backend::Rank(square) : 7 - backend::Rank(square);
        t.PawnsConnected[rank][backend::FileMirror[backend::File(square)]] += sign;
    }
}

}  // namespace evaluation::detail
