// "d" and "eval": what a user types to look at the position the engine holds and at how it
// judges it. Both run on the consumer, in the idle state.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "backend/magic_bitboard.h"
#include "backend/position.h"
#include "uci/io.h"
#include "uci/uci.h"

namespace uci {

namespace {

using namespace backend;

char pieceLetter(const Position& pos, Square square) {
    const PieceKind kind = pos.TypeOnSquare(SquareMask[square]);
    if (kind == None) return '.';
    const char letter = "pnbrqk"[kind];
    return (pos.Colours[White] & SquareMask[square]) ? static_cast<char>(letter - 'a' + 'A')
                                                     : letter;
}

// The position as FEN; fullMove is the number of the move the side to move is about to make.
std::string fenOf(const Position& pos, int fullMove) {
    std::string fen;
    for (int rank = 7; rank >= 0; rank--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            const char c = pieceLetter(pos, static_cast<Square>(rank * 8 + file));
            if (c == '.') {
                empty++;
                continue;
            }
            if (empty) fen += static_cast<char>('0' + empty);
            empty = 0;
            fen += c;
        }
        if (empty) fen += static_cast<char>('0' + empty);
        if (rank) fen += '/';
    }
    fen += pos.SideToMove == White ? " w " : " b ";
    const size_t castling = fen.size();
    // Flags holds the rights that are gone.
    if (!(pos.Flags & WhiteKingSideCastleFlag)) fen += 'K';
    if (!(pos.Flags & WhiteQueenSideCastleFlag)) fen += 'Q';
    if (!(pos.Flags & BlackKingSideCastleFlag)) fen += 'k';
    if (!(pos.Flags & BlackQueenSideCastleFlag)) fen += 'q';
    if (fen.size() == castling) fen += '-';
    // The record names the pawn that has just made its double step; FEN the square behind it.
    fen += ' ';
    if (pos.EpSquare != NoEnPassant)
        fen += SquareString[pos.SideToMove == White ? pos.EpSquare + 8 : pos.EpSquare - 8];
    else
        fen += '-';
    fen += ' ';
    fen += std::to_string(pos.FiftyMove);
    fen += ' ';
    fen += std::to_string(fullMove);
    return fen;
}

// The enemy units that attack the king of the side to move.
Bitboard checkers(const Position& pos) {
    const Colour us = pos.SideToMove;
    const Square king = pos.KingSquare(us);
    const Bitboard them = pos.Colours[~us];
    const Bitboard all = pos.Occupancy();
    return them & ((PawnAttacks[us][king] & pos.Pieces[Pawn]) |
                   (KnightAttacks[king] & pos.Pieces[Knight]) |
                   (BishopAttacks(king, all) & (pos.Pieces[Bishop] | pos.Pieces[Queen])) |
                   (RookAttacks(king, all) & (pos.Pieces[Rook] | pos.Pieces[Queen])));
}

}  // namespace

void UciProtocol::displayCommand(std::span<const std::string>) {
    if (noPosition()) return;
    const Position& pos = positions.back();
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
    const int fullMove = firstFullMove + (plies + (positions.front().SideToMove == Black)) / 2;
    writeLine("Fen: " + fenOf(pos, fullMove));
    char key[32];
    std::snprintf(key, sizeof key, "%016" PRIX64, pos.Key);
    writeLine(std::string("Key: ") + key);
    std::string line = "Checkers:";
    for (Bitboard set = checkers(pos); set;) {
        line += ' ';
        line += SquareString[PopLsb(set)];
    }
    writeLine(line);
}

void UciProtocol::evalCommand(std::span<const std::string>) {
    if (noPosition()) return;
    debugUci("Not implemented");
}

}  // namespace uci
