#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/move.h"
#include "backend/position.h"
#include "fathom/constants.h"

// The engine's side of the Syzygy tablebases: loading them, deciding which positions may be
// probed, and translating positions, results and moves between the engine and the prober
// (Debian's libfathom on Linux, the same prober built from Debian's source package on Windows;
// a build without either has a prober that loads nothing).
namespace fathom {

// One engine's tablebase settings. The prober's tables themselves are process-wide (one loaded
// set for the whole program); each engine keeps what its own SyzygyPath loaded and its own probe
// depth, so that an engine that never asked for tables never probes.
struct ProbeSettings {
    // Pieces (kings included) of the largest table the engine's path loaded; 0 turns every probe
    // off.
    int MaxPieceCount = 0;
    // Smallest remaining depth at which a position with exactly MaxPieceCount pieces is probed
    // inside the search ("SyzygyProbeDepth").
    int MinProbeDepth = 0;
};

struct LoadResult {
    int MaxPieceCount = 0;    // pieces of the largest table loaded, 0 for none
    bool Unloadable = false;  // a path was named, but this build cannot load tablebases
    // A path was named and this build tried to load it: what it found there (the path as it
    // went to the prober, and the number of win/draw/loss tables, each name once).
    bool Tried = false;
    std::string Path;
    int Tables = 0;
    // Files the prober would have used but could not probe safely (damaged or cut short), set
    // aside: the probes that could reach their tables fail as for a missing table.
    std::vector<std::string> Damaged;
};

// The separator between the directories of a SyzygyPath, the prober's own: ';' on Windows, where
// a directory may hold one ':' after its drive letter ("C:\tb\345;D:\tb\6"), ':' elsewhere.
#ifdef _WIN32
inline constexpr char PathSeparator = ';';
#else
inline constexpr char PathSeparator = ':';
#endif

// Loads the tables under path (white space around it is ignored), replacing the ones loaded
// before for the whole process. Several directories are separated by PathSeparator. An empty
// path, a missing directory or one without tables loads none. Every table file the prober would use is checked first (see
// fathom/table_check.h). Prints nothing. Must not run while a search is probing (it is safe against
// it, but the tables change under the search's feet).
LoadResult SetPath(std::string_view path);
// The path SetPath hands to the prober: white space around it removed, and the empty
// directory names dropped that separators in a row or at either end leave. Nothing left means
// no tables.
std::string CleanPath(std::string_view path);

// Whether this build can load tablebases at all. Where it cannot, SetPath loads nothing
// whatever the path, and the front end says so.
bool Available();

// Whether the search may probe pos at the given remaining depth: tables loaded, fifty-move
// counter 0, no en-passant square, no castling right left, and depthCardinalityCheck.
bool IsWDLProbeable(const backend::Position& pos, int depth, const ProbeSettings& tables);
// Fewer pieces than the largest table, or as many and depth >= MinProbeDepth.
bool depthCardinalityCheck(const backend::Position& pos, int depth, const ProbeSettings& tables);
// Whether the root may be probed: no castling right left and at most MaxPieceCount pieces.
bool IsDTZProbeable(const backend::Position& pos, const ProbeSettings& tables);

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
