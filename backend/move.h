#pragma once

#include <cstdint>
#include <string>

#include "backend/bitboard.h"

namespace backend {

enum MoveType : int {
    QuietMove = 0,
    Capture = 1,
    KnightPromotion = 2,
    KnightCapturePromotion = 3,
    KingCastle = 4,
    BishopPromotion = 6,
    BishopCapturePromotion = 7,
    DoublePawnPush = 8,
    EPCapture = 9,
    RookPromotion = 10,
    RookCapturePromotion = 11,
    QueenCastle = 12,
    QueenPromotion = 14,
    QueenCapturePromotion = 15,
};

// A move packed into 32 bits: from (0-5), to (6-11), moved kind (12-14), captured kind (15-17),
// type (18-21). The value 0 is the null move.
struct Move {
    int32_t m = 0;

    constexpr Move() = default;
    constexpr Move(int32_t v) : m(v) {}  // NOLINT: moves travel as plain integers too

    constexpr Square From() const { return Square(m & 63); }
    constexpr Square To() const { return Square((m >> 6) & 63); }
    constexpr PieceKind MovedPiece() const { return PieceKind((m >> 12) & 7); }
    constexpr PieceKind CapturedPiece() const { return PieceKind((m >> 15) & 7); }
    constexpr int Type() const { return m >> 18; }
    constexpr int Special() const { return m >> 20; }
    constexpr bool IsCapture() const { return (m & (1 << 18)) != 0; }
    constexpr bool IsPromotion() const { return (m & (1 << 19)) != 0; }
    constexpr bool IsCaptureOrPromotion() const { return (m & 0xc0000) != 0; }
    constexpr PieceKind PromotedPiece() const { return PieceKind(Special() + 1); }
    constexpr bool IsNormal() const { return Type() < 2; }
    constexpr bool IsCastling() const {
        int t = Type();
        return (t & 3) == 0 && (t & 4) != 0;
    }
    constexpr explicit operator bool() const { return m != 0; }
    constexpr bool operator==(const Move&) const = default;

    std::string String() const;
};

constexpr Move NullMove{0};

constexpr Move NewMove(Square from, Square to, PieceKind pieceType, PieceKind capturedType,
                       int moveType) {
    return Move(from | to << 6 | pieceType << 12 | capturedType << 15 | moveType << 18);
}

inline constexpr Move WhiteKingSideCastle = NewMove(E1, G1, King, None, KingCastle);
inline constexpr Move WhiteQueenSideCastle = NewMove(E1, C1, King, None, QueenCastle);
inline constexpr Move BlackKingSideCastle = NewMove(E8, G8, King, None, KingCastle);
inline constexpr Move BlackQueenSideCastle = NewMove(E8, C8, King, None, QueenCastle);

struct EvaledMove {
    backend::Move Move;
    int32_t Value = 0;

    std::string String() const { return Move.String(); }
};

constexpr int MAX_MOVES = 256;

// Room for the moves of one position, left uninitialised: a generator writes every entry it
// counts and nothing reads past the count, so clearing 2 KiB per node would buy nothing.
struct MoveBuffer {
    union {
        EvaledMove Moves[MAX_MOVES];
    };
    MoveBuffer() {}  // NOLINT(modernize-use-equals-default): must not initialise Moves
    operator EvaledMove*() { return Moves; }  // NOLINT: the buffer is handed on as its array
};

}  // namespace backend
