#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/move.h"
#include "backend/position.h"
#include "fathom/constants.h"

// The engine's side of the Syzygy tablebases: loading them, deciding which positions may be
// probed, and translating positions, results and moves between the engine and the prober
// (Debian's libfathom; builds without it, such as Windows, have a prober that loads nothing).
namespace fathom {

// Pieces (kings included) of the largest loaded table; 0 while none is loaded, which turns every
// probe off. Written only by SetPath.
//
// Both globals are atomics only so that a search thread that has not yet noticed its stop may
// read them while NewGame writes them; the search reads them with plain loads (on x86-64 an
// atomic load is an ordinary move).
extern std::atomic<int> MAX_PIECE_COUNT;
// Smallest remaining depth at which a position with exactly MAX_PIECE_COUNT pieces is probed
// inside the search. Written by NewGame from "SyzygyProbeDepth".
extern std::atomic<int> MIN_PROBE_DEPTH;

// Loads the tables under path (white space around it is ignored). Several directories are
// separated by ':' (the prober's rule on Unix-like systems; it uses ';' on Windows). An empty
// path, a missing directory or one without tables leaves MAX_PIECE_COUNT at 0. Prints nothing.
// Must not run while a search is probing (it is safe against it, but the tables change under
// the search's feet).
void SetPath(std::string_view path);
// The path SetPath hands to the prober: white space around it removed, and the empty
// directory names dropped that separators in a row or at either end leave. Nothing left means
// no tables.
std::string CleanPath(std::string_view path);

// Whether this build can load tablebases at all. Where it cannot, SetPath leaves
// MAX_PIECE_COUNT at 0 whatever the path, and the front end says so.
bool Available();
// True once after SetPath was given a non-empty path in a build that cannot load tablebases
// (and not after a later empty one); the front end reports it at the next "isready".
bool TakeUnloadablePathNotice();

// What the latest SetPath found: the path, the number of win/draw/loss tables and the pieces
// of the largest. Given once (then none until the next SetPath), and only where this build can
// load tables and the path names something.
struct LoadReport {
    std::string Path;
    int Tables = 0;
    int Largest = 0;
};
std::optional<LoadReport> TakeLoadReport();

// Whether the search may probe pos at the given remaining depth: tables loaded, fifty-move
// counter 0, no en-passant square, no castling right left, and depthCardinalityCheck.
bool IsWDLProbeable(const backend::Position& pos, int depth);
// Fewer pieces than the largest table, or as many and depth >= MIN_PROBE_DEPTH.
bool depthCardinalityCheck(const backend::Position& pos, int depth);
// Whether the root may be probed: no castling right left and at most MAX_PIECE_COUNT pieces.
bool IsDTZProbeable(const backend::Position& pos);

// Win/draw/loss for the side to move: TB_LOSS ... TB_WIN, or TB_RESULT_FAILED. depth has no
// effect. Meant for positions that pass IsWDLProbeable; safe to call from many threads at once.
uint32_t ProbeWDL(const backend::Position& pos, int depth);

struct DTZResult {
    bool Ok = false;
    backend::Move Move = backend::NullMove;
    int Wdl = 0;  // TB_LOSS ... TB_WIN of the position, for the side to move
    int Dtz = 0;  // plies to the next zeroing move under best play
};

// The tablebase move of the root: the element of moves (the root's legal moves) that the prober
// recommends, with its result and distance to zeroing. Ok is false when the probe fails, the
// root is already checkmate or stalemate, or the move is not in moves. Meant for positions that
// pass IsDTZProbeable.
DTZResult ProbeDTZ(const backend::Position& pos, std::span<const backend::EvaledMove> moves);

// Every root move with its result (for the side to move at the root) and distance to zeroing,
// best first: wins by the shortest distance, then draws, then losses by the longest; the move
// ProbeDTZ recommends heads its result group. Empty when the probe fails. For several lines of
// analysis at a root the tables cover.
std::vector<DTZResult> RankRootMoves(const backend::Position& pos,
                                     std::span<const backend::EvaledMove> moves);

}  // namespace fathom
