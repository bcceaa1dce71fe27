#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "backend/position.h"

namespace backend {

namespace {

std::vector<std::string_view> splitAtSpaces(std::string_view input) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        size_t pos = input.find(' ', start);
        if (pos == std::string_view::npos) {
            fields.push_back(input.substr(start));
            return fields;
        }
        fields.push_back(input.substr(start, pos - start));
        start = pos + 1;
    }
}

PieceKind kindOfLetter(char lower) {
    switch (lower) {
        case 'p': return Pawn;
        case 'n': return Knight;
        case 'b': return Bishop;
        case 'r': return Rook;
        case 'q': return Queen;
        case 'k': return King;
        default: return None;
    }
}

// A counter: decimal digits alone (no sign); numbers beyond 64 bits give the largest. Nothing
// for anything else.
std::optional<int64_t> parseCounter(std::string_view field) {
    if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<int64_t>::max();
    return value;
}

// The castling right a letter of the castling field gives, 0 for any other character.
uint8_t castlingFlag(char c) {
    switch (c) {
        case 'K': return WhiteKingSideCastleFlag;
        case 'Q': return WhiteQueenSideCastleFlag;
        case 'k': return BlackKingSideCastleFlag;
        case 'q': return BlackQueenSideCastleFlag;
        default: return 0;
    }
}

// Material that a game can reach: at most 16 pieces and 8 pawns, and no more pieces beyond the
// starting set (one queen, two rooks, two bishops, two knights) than pawns are missing, since
// each of them is a promoted pawn. Besides refusing boards no game has, this keeps the move
// count of accepted positions within what the move lists are made for.
bool legalMaterial(const Position& pos, Colour side) {
    const Bitboard own = pos.Colours[side];
    auto count = [&](PieceKind kind) { return PopCount(pos.Pieces[kind] & own); };
    const int pawns = count(Pawn);
    if (PopCount(own) > 16 || pawns > 8) return false;
    const int promoted = std::max(0, count(Queen) - 1) + std::max(0, count(Rook) - 2) +
                         std::max(0, count(Bishop) - 2) + std::max(0, count(Knight) - 2);
    return promoted <= 8 - pawns;
}

constexpr char PIECE_LETTERS[] = "PNBRQK";

}  // namespace

std::string Position::Fen(int fullMove, EnPassantField ep) const {
    std::string fen;
    for (int rank = 7; rank >= 0; rank--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            const Bitboard square = SquareMask[rank * 8 + file];
            const PieceKind kind = TypeOnSquare(square);
            if (kind == None) {
                empty++;
                continue;
            }
            if (empty) fen += static_cast<char>('0' + empty);
            empty = 0;
            const char letter = PIECE_LETTERS[kind];
            fen += (Colours[White] & square) ? letter : static_cast<char>(letter - 'A' + 'a');
        }
        if (empty) fen += static_cast<char>('0' + empty);
        if (rank) fen += '/';
    }
    fen += SideToMove == White ? " w " : " b ";

    // Flags holds the rights that are gone.
    const size_t castling = fen.size();
    if (!(Flags & WhiteKingSideCastleFlag)) fen += 'K';
    if (!(Flags & WhiteQueenSideCastleFlag)) fen += 'Q';
    if (!(Flags & BlackKingSideCastleFlag)) fen += 'k';
    if (!(Flags & BlackQueenSideCastleFlag)) fen += 'q';
    if (fen.size() == castling) fen += '-';

    // The record names the pawn that has just made its double step; FEN the square behind it,
    // which is also where an en-passant capture lands.
    std::string target = "-";
    if (EpSquare != NoEnPassant) {
        if (ep == EnPassantField::AfterDoubleStep) {
            target = SquareString[SideToMove == White ? EpSquare + 8 : EpSquare - 8];
        } else {
            for (const EvaledMove& m : GenerateAllLegalMoves(this))
                if (m.Move.Type() == EPCapture) {
                    target = SquareString[m.Move.To()];
                    break;
                }
        }
    }
    fen += ' ' + target + ' ' + std::to_string(FiftyMove) + ' ' + std::to_string(fullMove);
    return fen;
}

// The fields are read strictly: a field that says something else than FEN allows would make
// the engine play a game the controller does not (a side to move "x" taken as Black, a castling
// field "xyz" taken as none). Missing counters give 0 and 1, and fields after the full-move
// number are ignored, as are blanks at the end (the one before an EPD operation, say). Refused:
//   - fewer than three fields;
//   - unknown board characters, a rank of more than eight squares, more than eight ranks,
//     two pieces on one square;
//   - a side-to-move field other than "w" or "b";
//   - a castling field other than "-" or the letters K, Q, k and q, each at most once, in any
//     order;
//   - a side without exactly one king; a pawn on the first or eighth rank (its push would
//     leave the board); material no game can reach (see legalMaterial);
//   - a half-move or full-move counter that is not a decimal number (a sign included);
//   - castling rights without the king and that rook on their starting squares;
//   - an en-passant field other than "-" or a square, naming a square off the board or off
//     the sixth rank (White to move) or third rank (Black to move), or whose double-stepped pawn is
//     not there (no enemy pawn in front of the target, or the target or the square behind it
//     occupied). Such a field is refused rather than dropped: an en-passant capture from it
//     would remove a piece that is not a pawn or take from an empty square, and no correct FEN
//     writer produces it;
//   - the side not to move standing in check.
std::optional<Position> ParseFen(std::string_view input) {
    Position pos;
    pos.Flags = 15;
    while (!input.empty() && input.back() == ' ') input.remove_suffix(1);
    std::vector<std::string_view> fields = splitAtSpaces(input);
    if (fields.size() < 3) return std::nullopt;

    int x = 0, y = 7;
    for (char c : fields[0]) {
        if (c == '/') {
            y--;
            x = 0;
            if (y < 0) return std::nullopt;
        } else if (c >= '0' && c <= '9') {
            x += c - '0';
            if (x > 8) return std::nullopt;
        } else {
            bool upper = c >= 'A' && c <= 'Z';
            const PieceKind kind = kindOfLetter(upper ? char(c - 'A' + 'a') : c);
            if (kind == None || x > 7) return std::nullopt;
            Bitboard b = SquareMask[x + 8 * y];
            if ((pos.Colours[Black] | pos.Colours[White]) & b) return std::nullopt;
            pos.Colours[upper ? White : Black] |= b;
            pos.Pieces[kind] |= b;
            x++;
        }
    }

    if (fields[1] != "w" && fields[1] != "b") return std::nullopt;
    pos.SideToMove = fields[1] == "w" ? White : Black;

    // Flags holds the rights that are gone: each letter gives one back, once.
    if (fields[2] != "-") {
        if (fields[2].empty()) return std::nullopt;
        for (char c : fields[2]) {
            const uint8_t flag = castlingFlag(c);
            if (flag == 0 || !(pos.Flags & flag)) return std::nullopt;
            pos.Flags &= static_cast<uint8_t>(~flag);
        }
    }

    if (fields.size() >= 4 && fields[3] != "-") {
        std::string_view ep = fields[3];
        // The target must be a square of the sixth rank (White to move) or the third (Black).
        if (ep.size() != 2 || ep[0] < 'a' || ep[0] > 'h' ||
            ep[1] != (pos.SideToMove == White ? '6' : '3'))
            return std::nullopt;
        pos.EpSquare = Square(ep[0] + 8 * ep[1] - (pos.SideToMove == White ? 497 : 481));
    }

    // Half-move counter: a huge one is cut down to MaxFiftyMove, which keeps its meaning (far
    // past the fifty-move rule) while the moves of a game and a search can add to it without
    // overflowing the record's int.
    if (fields.size() >= 5) {
        std::optional<int64_t> value = parseCounter(fields[4]);
        if (!value) return std::nullopt;
        pos.FiftyMove = static_cast<int>(std::min<int64_t>(*value, MaxFiftyMove));
    }
    // The full-move number is not kept, but one that is no number marks the FEN as broken.
    if (fields.size() >= 6 && !parseCounter(fields[5])) return std::nullopt;

    // Kings: exactly one per side.
    for (Colour side : {Black, White})
        if (!OnlyOne(pos.Pieces[King] & pos.Colours[side])) return std::nullopt;
    if (pos.Pieces[Pawn] & PROMOTION_RANKS) return std::nullopt;
    if (!legalMaterial(pos, White) || !legalMaterial(pos, Black)) return std::nullopt;

    // Castling rights need the king and the rook on their starting squares.
    auto has = [&](PieceKind kind, Colour side, Square sq) {
        return (pos.Pieces[kind] & pos.Colours[side] & SquareMask[sq]) != 0;
    };
    if (!(pos.Flags & WhiteKingSideCastleFlag) && !(has(King, White, E1) && has(Rook, White, H1)))
        return std::nullopt;
    if (!(pos.Flags & WhiteQueenSideCastleFlag) && !(has(King, White, E1) && has(Rook, White, A1)))
        return std::nullopt;
    if (!(pos.Flags & BlackKingSideCastleFlag) && !(has(King, Black, E8) && has(Rook, Black, H8)))
        return std::nullopt;
    if (!(pos.Flags & BlackQueenSideCastleFlag) && !(has(King, Black, E8) && has(Rook, Black, A8)))
        return std::nullopt;

    if (pos.EpSquare != NoEnPassant) {
        const Colour mover = ~pos.SideToMove;  // the side that made the double step
        const Square sq = pos.EpSquare;
        int behind = sq - forwardByColor[mover];     // the square the pawn passed over
        int start = sq - 2 * forwardByColor[mover];  // the square it came from
        Bitboard occupancy = pos.Colours[Black] | pos.Colours[White];
        if (!has(Pawn, mover, sq) || (occupancy & (SquareMask[behind] | SquareMask[start])))
            return std::nullopt;
    }

    if (pos.IsSquareAttacked(pos.KingSquare(~pos.SideToMove), pos.SideToMove)) return std::nullopt;

    HashPosition(&pos);
    return pos;
}

}  // namespace backend
