#pragma once

// Ending games early by the engines' own scores, as match runners do to save time (fastchess
// and OpenBench's "resign" and "draw" rules): a game both engines agree is decided is scored
// for the side they agree on, and one both keep at equality late in the game as a draw. Only
// what the engines said counts, so a rule fires only when both sides' searches concur.

#include <optional>
#include <vector>

namespace adjudication {

// A reported score as a number from White's point of view: "score cp N" is N for the mover,
// "score mate N" a mate for the mover (N > 0) or against it, counted as Mate.
inline constexpr int Mate = 100000;

struct Rules {
    int resignScore = 1000;   // both sides beyond this, for the winner ...
    int resignMoves = 3;      // ... over this many moves of each side
    int drawScore = 10;       // both sides within this ...
    int drawMoves = 8;        // ... over this many moves of each side ...
    int drawMoveNumber = 40;  // ... from this move on
};

enum class Verdict { None, WhiteWins, BlackWins, Draw };

// scores[i]: White's view of the score reported for ply i of the game, nothing when the
// engine reported none. Only the last plies count: every one of them must have a score.
inline Verdict Judge(const std::vector<std::optional<int>>& scores, const Rules& r) {
    const int plies = static_cast<int>(scores.size());
    auto lastAll = [&](int count, auto&& holds) {
        if (count <= 0 || plies < count) return false;
        for (int i = plies - count; i < plies; i++)
            if (!scores[static_cast<size_t>(i)] || !holds(*scores[static_cast<size_t>(i)]))
                return false;
        return true;
    };
    if (lastAll(2 * r.resignMoves, [&](int s) { return s >= r.resignScore; }))
        return Verdict::WhiteWins;
    if (lastAll(2 * r.resignMoves, [&](int s) { return s <= -r.resignScore; }))
        return Verdict::BlackWins;
    // Move numbers count from 1; ply p (from 0) belongs to move p / 2 + 1.
    if ((plies - 1) / 2 + 1 >= r.drawMoveNumber &&
        lastAll(2 * r.drawMoves, [&](int s) { return s >= -r.drawScore && s <= r.drawScore; }))
        return Verdict::Draw;
    return Verdict::None;
}

}  // namespace adjudication
