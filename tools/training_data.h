#pragma once
// Training positions for the network trainer: the 32-byte binary record that datagen, the
// converter and the trainer share, and the "FEN | score | result" text line it stands for.
//
// A record holds the board as an occupancy set and one 4-bit code per occupied square, so a
// position of up to 32 pieces fits in 24 bytes; castling rights travel as a distinct code on
// the rook that still has one, which covers Chess960 layouts without a separate field. Files
// are plain arrays of records, little-endian, no header: a file of n positions is 32 n bytes
// and can be mapped and indexed directly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/position.h"

namespace tools {

struct PackedPosition {
    uint64_t occupied;   // bit i set when square i (a1 = 0 ... h8 = 63) holds a piece
    uint8_t pieces[16];  // one PieceCode per occupied square in ascending order, the i-th in
                         // pieces[i / 2], low nibble for even i; unused nibbles 0
    int16_t score;       // search score, centipawns, White's point of view
    uint8_t result;      // White's result: 0 loss, 1 draw, 2 win
    uint8_t sideToMove;  // 0 White, 1 Black (not the engine's Colour numbering)
    uint8_t epSquare;    // en-passant target square (behind the pawn), 64 when none
    uint8_t halfmoveClock;
    uint16_t fullmoveNumber;
};
static_assert(sizeof(PackedPosition) == 32, "the record is 32 bytes on disk");

// Piece codes: White pawn 0 ... king 5, a White rook that still has a castling right 6; Black's
// the same plus 8. 7 and 15 are unused.
constexpr uint8_t CASTLING_ROOK_CODE = 6;
constexpr uint8_t BLACK_CODE_OFFSET = 8;
constexpr uint8_t NO_EP_SQUARE = 64;
// White's results in the record.
constexpr uint8_t RESULT_LOSS = 0, RESULT_DRAW = 1, RESULT_WIN = 2;

// A position with its labels, as the text form and the engine see it.
struct LabelledPosition {
    backend::Position pos;
    int fullMove = 1;
    int score = 0;   // centipawns, White's point of view
    int result = 1;  // White's: RESULT_LOSS, RESULT_DRAW or RESULT_WIN
};

// The record of pos; score is clamped to int16, the counters to their fields.
PackedPosition Pack(const backend::Position& pos, int score, int result, int fullMove = 1);
// Whether record holds a well-formed position (at most 32 pieces, known codes, one king of each
// colour, result, side and en-passant square in range); *why says what is wrong otherwise.
bool IsValidRecord(const PackedPosition& record, std::string* why = nullptr);
// The position of a valid record that the board also accepts (legal material, castling rooks
// beside their king, a plausible en-passant square); nothing otherwise, *why saying why.
std::optional<LabelledPosition> Unpack(const PackedPosition& record, std::string* why = nullptr);

// "FEN | score | result": the FEN (standard or Chess960 castling letters), the score in
// centipawns from White's view, White's result 1.0, 0.5 or 0.0 (1 and 0 are taken too).
std::optional<LabelledPosition> ParseTextLine(std::string_view line, std::string* why = nullptr);
// The text line of a position, without its line feed; it reads back into the same record.
std::string TextLine(const LabelledPosition& position);

// Checks a binary data file: its size a multiple of 32 and every record valid. The number of
// records, or nothing with *error naming the file and the first bad record's index.
std::optional<uint64_t> CheckBinaryFile(const std::string& path, std::string* error);

}  // namespace tools
