#include "backend/zobrist.h"

#include <random>

#include "backend/position.h"

namespace backend {

uint64_t zobrist[6][2][64];
uint64_t zobristColor;
std::array<uint64_t, 64> zobristEpSquare;
std::array<uint64_t, 16> zobristFlags;
std::array<uint64_t, CASTLING_LAYOUTS> zobristLayout;

void initZobrist() {
    std::mt19937_64 rng(0);  // private generator, fixed seed: keys are the same in every run
    for (int kind = 0; kind < 6; kind++)
        for (int colour = 0; colour < 2; colour++)
            for (int sq = 0; sq < 64; sq++) zobrist[kind][colour][sq] = rng();
    zobristEpSquare.fill(0);
    for (int sq = 24; sq <= 39; sq++) zobristEpSquare[sq] = rng();
    for (int f = 0; f < 16; f++) zobristFlags[f] = rng();
    zobristColor = rng();
    // Drawn last, so that the keys above are those of a build without layouts.
    for (int i = 0; i < CASTLING_LAYOUTS; i++)
        zobristLayout[i] = castlingLayouts[i].standard ? 0 : rng();
}

void HashPosition(Position* pos) {
    pos->Key = 0;
    pos->PawnKey = 0;
    for (int kind = Pawn; kind <= King; kind++) {
        for (int colour = Black; colour <= White; colour++) {
            for (Bitboard set = pos->Pieces[kind] & pos->Colours[colour]; set;) {
                uint64_t k = zobrist[kind][colour][PopLsb(set)];
                pos->Key ^= k;
                if (kind == Pawn || kind == King) pos->PawnKey ^= k;
            }
        }
    }
    pos->Key ^= zobristFlags[pos->Flags];
    if (pos->SideToMove == White) {
        pos->Key ^= zobristColor;
        pos->PawnKey ^= zobristColor;
    }
    pos->Key ^= zobristEpSquare[pos->EpSquare];
    // Two positions with the same pieces and rights can differ in which rook a right is for
    // (rooks on a1 and b1); the layouts tell them apart. A layout lasts the whole game, so no
    // move changes this term.
    pos->Key ^= zobristLayout[pos->Castling[Black]] ^ zobristLayout[pos->Castling[White]];
}

}  // namespace backend
