#pragma once

// Game records for the developer tools: FEN and SAN text of positions and moves, a PGN reader
// that survives malformed games, a PGN writer, and the quiet-position filter that turns games
// into labelled tuning positions. SAN reading and writing share one module so that what soak
// writes is what pgn2fen reads.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/position.h"

namespace pgn {

// The FEN of pos with the given full-move number, as game records and tuning files write it:
// the en-passant field names the target square only when an en-passant capture is legal, as most
// FEN writers do, so equal positions get equal text (and one line in a tuning file).
inline std::string Fen(const backend::Position& pos, int fullMove) {
    return pos.Fen(fullMove, backend::EnPassantField::WhenCapturable);
}

// The full-move number of a FEN text (its sixth field), 1 when missing or unreadable.
int FullMoveOfFen(std::string_view fen);

// The part of a FEN that makes the position: board, side, castling and en passant (the
// counters do not make a different position for the evaluation).
std::string PositionPartOfFen(const std::string& fen);

// The SAN of a legal move, with "+" or "#" when it gives check or mate.
std::string San(const backend::Position& pos, backend::Move move);

// The legal move a SAN text names, or nothing when it names none or more than one. Accepted:
// piece letters (and an optional "P" for pawns), file, rank or square disambiguation, "x" or
// "-" between the squares, promotion as "=Q" or "Q", castling as O-O/O-O-O or 0-0/0-0-0, and
// trailing "+", "#", "!" and "?" in any mix. Coordinate moves ("g1f3", "e1-g1", "e7e8q") are
// read too, as other programs write them into PGN files.
std::optional<backend::Move> ParseSan(const backend::Position& pos, std::string_view san);

// One game as the reader found it: its tags, the moves of the main line as text with the
// comments that follow each of them, the result token that ended the movetext (empty when the
// game ended without one) and, for a game that cannot be read, the reason.
struct Game {
    std::vector<std::pair<std::string, std::string>> tags;
    std::vector<std::string> moves;
    // comments[i]: the text of the {...} comments right after moves[i], joined by a space (match
    // runners write the engine's score there); empty when there is none.
    std::vector<std::string> comments;
    std::string result;
    std::string error;
    int line = 0;  // where the game starts, from 1

    const std::string* Tag(std::string_view name) const;
};

// Reads games one at a time. Comments ({...} and ;...), variations (nested), NAGs ($n), move
// numbers ("12." and "12...") and annotation glyphs are read over. A fault inside a game marks
// that game and the reader goes on with the next one.
class Reader {
  public:
    explicit Reader(std::istream& in) : input(in) {}

    // False at the end of the input.
    bool Next(Game* game);

  private:
    bool nextLine();

    std::istream& input;
    std::string current;
    size_t column = 0;  // read position in current
    int lineNumber = 0;
    bool haveLine = false;
};

// A game replayed on the board: the start position with its full-move number and every move.
struct Replay {
    backend::Position start;
    int fullMove = 1;
    std::vector<backend::Move> moves;
};

// The moves of game from its start position (the FEN tag when there is one), or the reason
// it cannot be replayed.
std::optional<Replay> ReplayGame(const Game& game, std::string* error);

// The game's result as "1-0", "0-1" or "1/2-1/2"; empty for an unfinished game ("*" or none).
// The token after the moves decides; the Result tag stands in when the movetext has none.
// When the two disagree the game is refused (error set).
std::string ResultOf(const Game& game, std::string* error);

// Why a game counts as unfinished for the training tools: its moves end without a result token
// (a file cut in the middle of a game, whatever the Result tag says) or with "*". Nothing for a
// game that ends in "1-0", "0-1" or "1/2-1/2".
std::optional<std::string> WhyUnfinished(const Game& game);

// What the training tools count of the games they read, whatever positions they take.
struct GameCounts {
    long long games = 0;       // games read
    long long malformed = 0;   // games that could not be read or replayed
    long long unfinished = 0;  // games without a result at the end of their moves
};

// A finished game to take positions from: its result and its moves on the board.
struct FinishedGame {
    std::string result;  // "1-0", "0-1" or "1/2-1/2"
    Replay replay;
};

// Counts game in counts and gives it replayed with its result, or nothing when it is malformed
// or unfinished (counted so, *why saying why): both training tools refuse the same games.
std::optional<FinishedGame> ReadFinishedGame(const Game& game, GameCounts* counts,
                                             std::string* why);

// A game to write: the tags Event ... Result come first in their usual order, FEN and SetUp
// follow when the game does not start from the standard position.
struct Record {
    std::vector<std::pair<std::string, std::string>> tags;  // the seven tag roster first
    std::string startFen;                                   // empty for the standard start position
    std::vector<backend::Move> moves;
    // comments[i] (when there is one and it is not empty) is written after moves[i].
    std::vector<std::string> comments;
    std::string result;   // "1-0", "0-1", "1/2-1/2" or "*"
    std::string comment;  // written after the last move, e.g. how the game ended
};

// The comment a match runner writes after a searched move, as fastchess does, from the last
// "info" line with a score that the engine wrote before its "bestmove": "+0.24/15 0.176s,
// n=778238, sd=34", the score in pawns from the mover's point of view ("+M5"/"-M4": mating or
// mated in so many plies), the depth, then the time, nodes and seldepth as far as the line has
// them; then line="..." with the engine's "info string pgncomment" line when there is one.
// Empty when info has no score.
std::string SearchCommentOf(std::string_view info, std::string_view pgnComment);

// The PGN text of record, ending with an empty line; the movetext is wrapped at 80 columns.
std::string Write(const Record& record);

// Turns games into "FEN;result" lines of quiet positions: the side to move not in check, the
// move that reached the position not a capture, the move played from it neither a capture nor
// a promotion, at least skipPlies plies into the game, each position once. The position at the
// end of a game has no move played from it and is not taken. A game whose moves do not end in
// a result token (cut off, or "*") gives nothing, whatever its Result tag says.
class QuietPositions {
  public:
    explicit QuietPositions(int firstPly) : skipPlies(firstPly) {}

    struct Counts : GameCounts {
        long long positions = 0;  // lines given out by Add
    };

    // Appends the new lines of one game to out. Returns the reason when the game is malformed
    // or has no result (nothing is taken from it then).
    std::optional<std::string> Add(const Game& game, std::vector<std::string>* out);

    const Counts& Totals() const { return counts; }

  private:
    int skipPlies;
    // Positions already written, by their first four FEN fields: the counters do not make a
    // different position for the evaluation.
    std::unordered_set<std::string> seen;
    Counts counts;
};

}  // namespace pgn
