#pragma once

// Training positions from the games of a match runner (fastchess, cutechess-cli, OpenBench's
// workers): every move an engine searched carries a comment with its score, such as
//
//   Nf3 {+0.24/15 0.176s, n=778238, sd=34, line="info string pgncomment static 17 quiet 1"}
//
// the score in pawns from the point of view of the side that moved ("+M5"/"-M3" for mates),
// the depth, then whatever else the runner adds: time, nodes, seldepth, the engine's last
// "info string pgncomment" line, the reason the game ended. Moves from an opening book carry
// no comment (or "{book}") and are no training positions: nobody searched them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "backend/position.h"
#include "tools/pgn.h"

namespace pgn {

// What a move's comment says about the search that chose it.
struct SearchComment {
    // False for a book move (no comment, or "book") and for depth 0 (the runner had no report
    // from the engine and wrote "0.00/0").
    bool searched = false;
    bool mate = false;  // a mate score: score is then the signed number of plies
    int score = 0;      // centipawns, the side that moved's point of view
    int depth = 0;
    // The engine's own word from "info string pgncomment ... quiet 0|1": whether the position
    // was quiet at the root (its quiescence search found nothing better than its static
    // evaluation); none when the comment does not say.
    std::optional<bool> quiet;
};

// The comment of one move, or nothing (with *why) when it is neither a book move's nor starts
// with "score/depth".
std::optional<SearchComment> ReadSearchComment(std::string_view comment, std::string* why);

// A position before a searched move, with its labels.
struct ScoredPosition {
    backend::Position pos;
    int fullMove = 1;
    int score = 0;   // centipawns, White's point of view
    int result = 1;  // White's result: 0 loss, 1 draw, 2 win
};

// Picks the training positions of finished games: the position before every searched move
// whose side to move is not in check and whose move is neither a capture nor a promotion,
// at least skipPlies plies into the game, each position once over all games (by board, side,
// castling and en passant). A mate score is no evaluation to learn: such positions are dropped
// (the game's result still carries the win). With engineQuiet only positions the engine itself
// called quiet ("quiet 1" in its pgncomment) are taken.
class SearchedPositions {
  public:
    SearchedPositions(int skip, bool onlyEngineQuiet)
        : skipPlies(skip), engineQuiet(onlyEngineQuiet) {}

    // malformed also counts the games with a damaged comment.
    struct Counts : GameCounts {
        long long positions = 0;  // positions given out by Add
        long long book = 0;       // moves of finished games without a search's score
        long long searched = 0;   // moves with one
        long long noisy = 0;      // ... from a position in check, a capture or a promotion
        long long mates = 0;      // ... with a mate score, dropped
        long long repeated = 0;   // ... from a position already given out
        long long notQuiet = 0;   // ... that the engine did not call quiet (with engineQuiet)
    };

    // Appends the positions of one game to out. Returns the reason the game was skipped (then
    // nothing is taken from it).
    std::optional<std::string> Add(const Game& game, std::vector<ScoredPosition>* out);

    const Counts& Totals() const { return counts; }

  private:
    int skipPlies;
    bool engineQuiet;
    // Hashes of the board, side, castling and en-passant fields of the FENs given out: 64 bits
    // a position, as a DATAGEN run's hundreds of millions must fit in memory (among 10^9
    // positions a collision has a chance of about 3 %; it costs one position).
    std::unordered_set<uint64_t> seen;
    Counts counts;
};

}  // namespace pgn
