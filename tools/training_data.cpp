/*
 * Converts labelled chess positions between three forms: a fixed-size packed record, a board
 * position with score and result, and a text line "FEN | score | result". Pack and Unpack go
 * between record and position, ParseTextLine and TextLine between text and position. Unpack first
 * passes the record through IsValidRecord, then rebuilds it as a FEN for the board's own reader,
 * so binary and text input meet the same parser. CheckBinaryFile runs only the record check over a
 * whole file, without building positions.
 */
#include "tools/training_data.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/help.h"

static_assert(std::endian::native == std::endian::little,
              "records are read and written in place, little-endian");

namespace tools {

namespace {

using namespace backend;

// Indexed by piece kind, so the order must match the kinds' values. Codes reach it only after
// IsValidRecord has refused 7, which would pick the terminating zero.
constexpr char PIECE_LETTERS[] = "PNBRQK";

// Two codes share a byte, the even index in the low half. Piece 5, for instance, is the high half
// of pieces[2]. Pack writes the same order.
uint8_t nibble(const PackedPosition& record, int i) {
    const uint8_t byte = record.pieces[i / 2];
    return i % 2 ? byte >> 4 : byte & 15;
}

// The FEN of a record that IsValidRecord accepted. Castling rights are written as the rooks'
// file letters, which the Chess960 reader takes for standard positions as well; the position it
// gives then writes KQkq or file letters as its layout asks.
std::string fenOf(const PackedPosition& record) {
    char board[64] = {};
    uint64_t occupied = record.occupied;
    std::string castling;
    // The i-th code belongs to the i-th occupied square counted from the lowest bit. Clearing that
    // bit each turn keeps i and square in step.
    for (int i = 0; occupied; i++) {
        const int square = std::countr_zero(occupied);
        occupied &= occupied - 1;
        const uint8_t code = nibble(record, i);
        const bool black = code & BLACK_CODE_OFFSET;
        // A rook that may still castle has a code of its own; on the board it is an ordinary rook,
        // and its file goes into the castling field below. A white one on square 7 adds 'H'.
        const int kind = (code & 7) == CASTLING_ROOK_CODE ? Rook : code & 7;
        char letter = PIECE_LETTERS[kind];
        if (black) letter = static_cast<char>(letter - 'A' + 'a');
        board[square] = letter;
        if ((code & 7) == CASTLING_ROOK_CODE)
            castling += static_cast<char>((black ? 'a' : 'A') + square % 8);
    }
    // White's letters first, as FEN writers put them.
    std::stable_sort(castling.begin(), castling.end(),
                     [](char a, char b) { return (a < 'a') > (b < 'a'); });
    std::string fen;
    // FEN starts at the eighth rank and writes runs of empty squares as a digit: a lone white king
    // on e1 gives "4K3" for the last rank.
    for (int rank = 7; rank >= 0; rank--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            const char c = board[rank * 8 + file];
            if (!c) {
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
    fen += record.sideToMove == 0 ? " w " : " b ";
    fen += castling.empty() ? "-" : castling;
    fen += ' ';
    fen += record.epSquare == NO_EP_SQUARE ? std::string("-") : SquareString[record.epSquare];
    fen += ' ' + std::to_string(record.halfmoveClock) + ' ' + std::to_string(record.fullmoveNumber);
    return fen;
}

// Returns a view into the caller's text, so that text must outlive it. The '\r' is dropped at the
// end only, which lets lines with CRLF endings parse.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Returns false so that a bool check can report and leave in one statement. A null why means the
// caller does not want the reason.
bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

}  // namespace

PackedPosition Pack(const Position& pos, int score, int result, int fullMove) {
    // Must start zeroed: the codes are OR-ed in below, and IsValidRecord requires the unused ones
    // to be 0.
    PackedPosition record{};
    // The rooks that still carry a right: those of the rules whose right is not lost.
    Bitboard castlingRooks = 0;
    for (Colour side : {White, Black})
        for (const CastlingRule& rule : castlingLayouts[pos.Castling[side]].rules)
            if (!(pos.Flags & rule.lostFlag)) castlingRooks |= SquareMask[rule.rookFrom];
    record.occupied = pos.Occupancy();
    Bitboard occupied = record.occupied;
    // The bound keeps i / 2 within 16 bytes. With more than 32 pieces the surplus gets no code,
    // but the occupied mask still counts them, so IsValidRecord refuses the record.
    for (int i = 0; occupied && i < 32; i++) {
        const Square square = PopLsb(occupied);
        const Bitboard mask = SquareMask[square];
        const PieceKind kind = pos.TypeOnSquare(mask);
        uint8_t code = (castlingRooks & mask) && kind == Rook ? CASTLING_ROOK_CODE
                                                              : static_cast<uint8_t>(kind);
        if (pos.Colours[Black] & mask) code += BLACK_CODE_OFFSET;
        record.pieces[i / 2] |= static_cast<uint8_t>(i % 2 ? code << 4 : code);
    }
    // Out-of-range values saturate rather than wrap: a score of 40000 is stored as 32767, not as a
    // negative number.
    record.score = static_cast<int16_t>(std::clamp(score, -32768, 32767));
    record.result = static_cast<uint8_t>(std::clamp(result, 0, 2));
    record.sideToMove = pos.SideToMove == White ? 0 : 1;
    // The position names the pawn that made the double step, the record the square behind it.
    record.epSquare =
        pos.EpSquare == NoEnPassant
            ? NO_EP_SQUARE
            : static_cast<uint8_t>(pos.SideToMove == White ? pos.EpSquare + 8 : pos.EpSquare - 8);
    record.halfmoveClock = static_cast<uint8_t>(std::clamp(pos.FiftyMove, 0, 255));
    record.fullmoveNumber = static_cast<uint16_t>(std::clamp(fullMove, 0, 65535));
    return record;
}

bool IsValidRecord(const PackedPosition& record, std::string* why) {
    // The count alone tells where the codes end, since a white pawn's code is 0 as well and cannot
    // be told from an unused slot.
    const int count = std::popcount(record.occupied);
    if (count > 32) return fail(why, "more than 32 pieces");
    int kings[2] = {0, 0};
    for (int i = 0; i < 32; i++) {
        const uint8_t code = nibble(record, i);
        if (i >= count) {
            if (code) return fail(why, "a piece code beyond the occupied squares");
            continue;
        }
        if ((code & 7) == 7) return fail(why, "an unknown piece code");
        // Bit 3 holds the colour, so the shift gives 0 for White and 1 for Black.
        if ((code & 7) == King) kings[code >> 3]++;
    }
    if (kings[0] != 1 || kings[1] != 1) return fail(why, "not one king of each colour");
    if (record.result > 2) return fail(why, "a result above 2");
    if (record.sideToMove > 1) return fail(why, "a side to move above 1");
    if (record.epSquare != NO_EP_SQUARE && record.epSquare / 8 != RANK_3 &&
        record.epSquare / 8 != RANK_6)
        return fail(why, "an en-passant square off the third and sixth ranks");
    return true;
}

// Passing the record check is not enough to succeed: the board may still refuse the FEN made from
// it. Both cases return nullopt with the reason in why.
std::optional<LabelledPosition> Unpack(const PackedPosition& record, std::string* why) {
    if (!IsValidRecord(record, why)) return std::nullopt;
    std::optional<Position> pos = ParseFen(fenOf(record), true);
    if (!pos) {
        fail(why, "a position the board refuses");
        return std::nullopt;
    }
    return LabelledPosition{*pos, record.fullmoveNumber, record.score, record.result};
}

std::optional<LabelledPosition> ParseTextLine(std::string_view line, std::string* why) {
    const size_t first = line.find('|');
    // A missing first bar is passed on as npos, so the single test below covers too few bars, and
    // its second half catches too many.
    const size_t second = first == std::string_view::npos ? first : line.find('|', first + 1);
    if (second == std::string_view::npos || line.find('|', second + 1) != std::string_view::npos) {
        fail(why, "not three fields \"FEN | score | result\"");
        return std::nullopt;
    }
    const std::string_view fen = trimmed(line.substr(0, first));
    const std::string_view score = trimmed(line.substr(first + 1, second - first - 1));
    const std::string_view result = trimmed(line.substr(second + 1));
    LabelledPosition out;
    // The FEN's full-move number is not in the record: read it here (the board checked it).
    std::optional<Position> pos = ParseFen(fen, true);
    if (!pos) {
        fail(why, "a FEN the board refuses");
        return std::nullopt;
    }
    out.pos = *pos;
    // Steps to the fifth space, behind which the sixth FEN field stands. Trimming has removed any
    // leading space, so at is 0 only before the first search. A FEN with fewer fields ends at npos
    // and leaves out.fullMove at its default.
    size_t at = 0;
    for (int field = 0; field < 5 && at != std::string_view::npos; field++)
        at = fen.find(' ', at == 0 ? 0 : at + 1);
    if (at != std::string_view::npos) {
        int64_t fullMove = 1;
        // If no space follows the number, find returns npos and the length becomes huge; substr
        // cuts it to the end of the text.
        const std::string_view text = fen.substr(at + 1, fen.find(' ', at + 1) - at - 1);
        if (ParseNumber(text, &fullMove))
            out.fullMove = static_cast<int>(std::clamp<int64_t>(fullMove, 0, 65535));
    }
    // The score is kept as read; the limit to 16 bits comes only in Pack.
    if (!ParseNumber(score, &out.score)) {
        fail(why, "a score that is no whole number");
        return std::nullopt;
    }
    if (result == "1.0" || result == "1") {
        out.result = RESULT_WIN;
    } else if (result == "0.5") {
        out.result = RESULT_DRAW;
    } else if (result == "0.0" || result == "0") {
        out.result = RESULT_LOSS;
    } else {
        fail(why, "a result other than 1.0, 0.5 or 0.0");
        return std::nullopt;
    }
    return out;
}

// Writes the three fields in the order and with the bars that ParseTextLine expects. The result is
// clamped because it indexes the table: 2 gives "1.0".
std::string TextLine(const LabelledPosition& position) {
    static constexpr const char* RESULTS[3] = {"0.0", "0.5", "1.0"};
    return position.pos.Fen(position.fullMove, EnPassantField::AfterDoubleStep) + " | " +
           std::to_string(position.score) + " | " + RESULTS[std::clamp(position.result, 0, 2)];
}

// Returns the number of records, 0 for an empty file. Unlike why elsewhere, error is written
// without a null test, so callers must pass a string.
std::optional<uint64_t> CheckBinaryFile(const std::string& path, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<PackedPosition> buffer(1 << 15);
    uint64_t index = 0;
    size_t got = 0;
    // Reading in units of one byte makes got a byte count, so a partial record at the end shows up
    // as a remainder instead of being dropped.
    while ((got = std::fread(buffer.data(), 1, buffer.size() * sizeof(PackedPosition), file)) > 0) {
        const size_t records = got / sizeof(PackedPosition);
        // index runs on across buffers, so an error names the record's place in the file, counted
        // from 0.
        for (size_t i = 0; i < records; i++, index++) {
            std::string why;
            if (!IsValidRecord(buffer[i], &why)) {
                std::fclose(file);
                *error = path + ": record " + std::to_string(index) + ": " + why;
                return std::nullopt;
            }
        }
        if (got % sizeof(PackedPosition)) {
            // A short read is the end of the file: a size that is no multiple of 32.
            std::fclose(file);
            *error = path + ": record " + std::to_string(index) +
                     ": truncated (the size is not a multiple of 32 bytes)";
            return std::nullopt;
        }
    }
    // fread returns 0 both at the end and on an error, so the flag decides which it was. It must
    // be read before fclose, after which the stream is gone.
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) {
        *error = path + ": read error";
        return std::nullopt;
    }
    return index;
}

}  // namespace tools
