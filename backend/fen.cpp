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

// Reads the castling field into Flags and the layouts of pos, whose board and kings are read
// already; false for a field to refuse. KQkq name the outermost rook on that side of the king
// (X-FEN); with chess960 a file letter names the rook on that file of the back rank (Shredder-
// FEN, and X-FEN's inner rooks), upper case for White. Without chess960 only KQkq are read,
// with the king on the e-file and the rooks in the corners. Each right at most once; each
// needs the king on its back rank and that colour's rook on the named square beside it.
bool readCastling(Position& pos, std::string_view field, bool chess960) {
    if (field == "-") return true;
    if (field.empty()) return false;
    int rookFile[2][2] = {{-1, -1}, {-1, -1}};  // [colour][queen side]
    for (char c : field) {
        const Colour side = c >= 'A' && c <= 'Z' ? White : Black;
        const char letter = side == White ? static_cast<char>(c - 'A' + 'a') : c;
        const int rank = side == White ? RANK_1 : RANK_8;
        const Square king = pos.KingSquare(side);
        if (Rank(king) != rank) return false;
        const int kingFile = File(king);
        const Bitboard rooks = pos.Pieces[Rook] & pos.Colours[side] & RANKS[rank];
        int file;
        bool queenSide;
        if (letter == 'k' || letter == 'q') {
            queenSide = letter == 'q';
            if (!chess960) {
                file = queenSide ? FILE_A : FILE_H;
            } else {
                const Bitboard before = SquareMask[king] - 1;
                const Bitboard beyond = rooks & ~before & ~SquareMask[king];
                const Bitboard onSide = queenSide ? rooks & before : beyond;
                if (!onSide) return false;
                file = File(queenSide ? BitScan(onSide) : MostSignificantBit(onSide));
            }
        } else if (chess960 && letter >= 'a' && letter <= 'h') {
            file = letter - 'a';
            queenSide = file < kingFile;
        } else {
            return false;
        }
        if (rookFile[side][queenSide] >= 0) return false;
        rookFile[side][queenSide] = file;
        if (!(rooks & SquareMask[8 * rank + file])) return false;
        if (queenSide ? file >= kingFile : file <= kingFile) return false;
        if (!chess960 && kingFile != FILE_E) return false;
        pos.Flags &= static_cast<uint8_t>(
            ~(side == White ? (queenSide ? WhiteQueenSideCastleFlag : WhiteKingSideCastleFlag)
                            : (queenSide ? BlackQueenSideCastleFlag : BlackKingSideCastleFlag)));
    }
    for (Colour side : {Black, White}) {
        const int kingSide = rookFile[side][0], queenSide = rookFile[side][1];
        if (kingSide < 0 && queenSide < 0) continue;  // no right: the standard layout
        // A right not held gets the corner, as every layout has it.
        const int layout =
            FindCastlingLayout(side, File(pos.KingSquare(side)), kingSide >= 0 ? kingSide : FILE_H,
                               queenSide >= 0 ? queenSide : FILE_A);
        if (layout < 0) return false;
        pos.Castling[side] = static_cast<uint8_t>(layout);
    }
    return true;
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

    // Flags holds the rights that are gone. A Chess960 layout is written as the rooks' files
    // (Shredder-FEN), which every reader of Chess960 FEN takes.
    const size_t castling = fen.size();
    if (IsChess960()) {
        for (Colour side : {White, Black})
            for (const CastlingRule& rule : castlingLayouts[Castling[side]].rules)
                if (!(Flags & rule.lostFlag))
                    fen += static_cast<char>((side == White ? 'A' : 'a') + File(rule.rookFrom));
    } else {
        if (!(Flags & WhiteKingSideCastleFlag)) fen += 'K';
        if (!(Flags & WhiteQueenSideCastleFlag)) fen += 'Q';
        if (!(Flags & BlackKingSideCastleFlag)) fen += 'k';
        if (!(Flags & BlackQueenSideCastleFlag)) fen += 'q';
    }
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
//   - a castling field other than "-" or the letters K, Q, k and q (with chess960 also the
//     file letters), each right at most once, in any order (see readCastling);
//   - a side without exactly one king; a pawn on the first or eighth rank (its push would
//     leave the board); material no game can reach (see legalMaterial);
//   - a half-move or full-move counter that is not a decimal number (a sign included);
//   - castling rights without the king on its back rank and that rook beside it on the named
//     square (without chess960: the king on e1 or e8, the rook in the corner);
//   - an en-passant field other than "-" or a square, naming a square off the board or off
//     the sixth rank (White to move) or third rank (Black to move), or whose double-stepped pawn is
//     not there (no enemy pawn in front of the target, or the target or the square behind it
//     occupied). Such a field is refused rather than dropped: an en-passant capture from it
//     would remove a piece that is not a pawn or take from an empty square, and no correct FEN
//     writer produces it;
//   - the side not to move standing in check.
std::optional<Position> ParseFen(std::string_view input, bool chess960) {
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

    // Flags holds the rights that are gone: each letter gives one back, once.
    if (!readCastling(pos, fields[2], chess960)) return std::nullopt;

    auto has = [&](PieceKind kind, Colour side, Square sq) {
        return (pos.Pieces[kind] & pos.Colours[side] & SquareMask[sq]) != 0;
    };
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

namespace backend {

// The standard numbering: number % 4 puts the light-squared bishop on b, d, f or h, the next
// factor of 4 the dark-squared one on a, c, e or g, the next factor of 6 the queen on one of the
// six squares left, and the last (0 to 9) the two knights on a pair of the five left; the rook,
// king and rook fill the last three in that order.
std::string Chess960StartFen(int number) {
    static constexpr int knightPairs[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                               {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    number = ((number % 960) + 960) % 960;
    char rank[9] = "........";
    rank[2 * (number % 4) + 1] = 'B';
    number /= 4;
    rank[2 * (number % 4)] = 'B';
    number /= 4;
    // The n-th free square, from the a-file.
    auto place = [&](int n, char piece) {
        for (char& square : rank)
            if (square == '.' && n-- == 0) {
                square = piece;
                return;
            }
    };
    place(number % 6, 'Q');
    number /= 6;
    place(knightPairs[number][1], 'N');  // the later square first: placing the first shifts it
    place(knightPairs[number][0], 'N');
    for (char piece : {'R', 'K', 'R'}) place(0, piece);
    std::string white(rank, 8), black = white;
    for (char& c : black) c = static_cast<char>(c - 'A' + 'a');
    const std::string fen = black + "/pppppppp/8/8/8/8/PPPPPPPP/" + white + " w KQkq - 0 1";
    return ParseFen(fen, true)->Fen(1);
}

}  // namespace backend
