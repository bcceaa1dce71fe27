#include "fathom/fathom.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <tuple>

#include "fathom/prober.h"
#include "fathom/table_check.h"

namespace fathom {

namespace {

using backend::Position;

// Debian's libfathom is built without its own locking (TB_NO_THREADS): the first probe that
// touches a table maps its file and fills the table's record with nothing to guard it, so two
// threads probing at once can crash. Every call into the prober therefore holds this lock, the
// loading included: threads of a stopped search may still be probing while the next NewGame
// reloads the tables. loadedPieceCount is written with the lock held as well, and each probe
// checks it again under the lock, so a probe never reaches tables that are being replaced (nor
// tables of another engine's path larger than the probing engine's settings promise).
std::mutex proberMutex;
// Pieces of the largest table the prober holds now, whichever engine loaded it. Only with
// proberMutex held.
int loadedPieceCount = 0;
// The materials of the tables set aside at load, by kind. Only with proberMutex held.
std::vector<tables::Material> damagedWinDrawLoss, damagedDistance;

constexpr uint8_t noCastlingLeft = 15;

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int pieceCount(const Position& pos) { return backend::PopCount(pos.Occupancy()); }

// The prober aborts the process on a position whose side not to move is in check. Such a
// position never arises from a legal game, but a probe must not end the engine.
bool isPossible(const Position& pos) {
    return !pos.IsSquareAttacked(pos.KingSquare(~pos.SideToMove), pos.SideToMove);
}

// Only with proberMutex held: whether the loaded tables cover pos.
bool coveredByLoadedTables(const Position& pos) {
    return loadedPieceCount != 0 && pieceCount(pos) <= loadedPieceCount;
}

tables::Material materialOf(const Position& pos) {
    using namespace backend;
    tables::Material m;
    constexpr int types[5] = {Queen, Rook, Bishop, Knight, Pawn};
    for (int side = 0; side < 2; side++)
        for (int t = 0; t < 5; t++)
            m.Count[side][t] = PopCount(pos.Colours[side == 0 ? White : Black] & pos.Pieces[types[t]]);
    return m;
}

// Only with proberMutex held: whether a probe of pos could read a table set aside (of one of
// the materials given), which the prober must never map.
bool reachesDamaged(const Position& pos, const std::vector<tables::Material>& damaged) {
    if (damaged.empty()) return false;
    const tables::Material m = materialOf(pos);
    return std::any_of(damaged.begin(), damaged.end(),
                       [&](const tables::Material& d) { return tables::CanReach(m, d); });
}

}  // namespace

std::string CleanPath(std::string_view path) {
    while (!path.empty() && isBlank(path.front())) path.remove_prefix(1);
    while (!path.empty() && isBlank(path.back())) path.remove_suffix(1);
    // The prober reads out of bounds on an empty component ("tables:", ":", "a::b"), so only
    // the named directories are passed on.
    std::string out;
    while (!path.empty()) {
        const size_t end = std::min(path.find(PathSeparator), path.size());
        if (end > 0) {
            if (!out.empty()) out += PathSeparator;
            out += path.substr(0, end);
        }
        path.remove_prefix(end < path.size() ? end + 1 : end);
    }
    return out;
}

LoadResult SetPath(std::string_view path) {
    // The prober keeps its own copy of the path, so this one may go when SetPath returns.
    const std::string copy = CleanPath(path);
    // "<empty>" is the value "uci" shows for no path, which a GUI may send back: no path either.
    // The prober releases its tables for it as for "" but may report the old size, so both
    // mean no tables, whatever the prober says.
    const bool none = copy.empty() || copy == "<empty>";

    std::lock_guard lock(proberMutex);
    const int largest = prober::Load(copy);
    // The prober has only found the files (it maps a table at its first probe): each one it
    // would use is read now, and the probes that could reach a damaged one are refused.
    tables::Scan scan;
    if (!none && largest > 0) scan = tables::ScanPath(copy, PathSeparator);
    loadedPieceCount = none ? 0 : std::min(largest, scan.Largest);
    damagedWinDrawLoss = scan.DamagedWinDrawLoss;
    damagedDistance = scan.DamagedDistance;
    LoadResult result;
    result.MaxPieceCount = loadedPieceCount;
    result.Unloadable = !none && !prober::Available();
    result.Tried = !none && prober::Available();
    if (result.Tried) {
        result.Path = copy;
        result.Tables = loadedPieceCount > 0 ? scan.Tables : 0;
        result.Damaged = scan.Damaged;
    }
    return result;
}

bool Available() { return prober::Available(); }

bool depthCardinalityCheck(const Position& pos, int depth, const ProbeSettings& tables) {
    const int count = pieceCount(pos);
    return count < tables.MaxPieceCount ||
           (count == tables.MaxPieceCount && depth >= tables.MinProbeDepth);
}

bool IsWDLProbeable(const Position& pos, int depth, const ProbeSettings& tables) {
    return tables.MaxPieceCount != 0 && pos.FiftyMove == 0 && pos.EpSquare == 0 &&
           pos.Flags == noCastlingLeft && depthCardinalityCheck(pos, depth, tables);
}

bool IsDTZProbeable(const Position& pos, const ProbeSettings& tables) {
    return pos.Flags == noCastlingLeft && pieceCount(pos) <= tables.MaxPieceCount;
}

uint32_t ProbeWDL(const Position& pos, int /*depth*/) {
    // The prober is handed zeros for the fifty-move counter, the castling rights and the
    // en-passant square; refuse the positions for which those zeros would be wrong.
    if (pos.FiftyMove != 0 || pos.EpSquare != 0 || pos.Flags != noCastlingLeft || !isPossible(pos))
        return TB_RESULT_FAILED;
    std::lock_guard lock(proberMutex);
    // A win/draw/loss probe reads only win/draw/loss tables.
    if (!coveredByLoadedTables(pos) || reachesDamaged(pos, damagedWinDrawLoss))
        return TB_RESULT_FAILED;
    return prober::ProbeWDL(pos);
}

namespace {

// Only with proberMutex held: whether the root probe of pos, which reads both kinds of table,
// may go to the prober.
bool rootProbeable(const Position& pos) {
    return coveredByLoadedTables(pos) && !reachesDamaged(pos, damagedWinDrawLoss) &&
           !reachesDamaged(pos, damagedDistance);
}

// The element of moves that a packed root answer names, with its result and distance.
DTZResult unpackRootMove(uint32_t res, std::span<const backend::EvaledMove> moves) {
    using namespace backend;
    const int wdl = static_cast<int>(tb_get_wdl_go(res));
    const int dtz = static_cast<int>(tb_get_dtz_go(res));
    const int from = static_cast<int>(tb_get_from_go(res));
    const int to = static_cast<int>(tb_get_to_go(res));
    const uint32_t code = tb_get_promotes_go(res);
    if (code >= promoteTranslation.size()) return {};
    const int promoted = promoteTranslation[code];

    for (const EvaledMove& em : moves) {
        const Move m = em.Move;
        if (m.From() != from || m.To() != to) continue;
        if (promoted == None || (m.IsPromotion() && m.PromotedPiece() == promoted))
            return {true, m, wdl, dtz};
    }
    return {};
}

// The en-passant target for the prober: the square behind the pawn that has just advanced two
// squares (the engine names the pawn itself).
unsigned proberEpSquare(const Position& pos) {
    if (pos.EpSquare == 0) return 0;
    return static_cast<unsigned>(pos.SideToMove == backend::White ? pos.EpSquare + 8
                                                                  : pos.EpSquare - 8);
}

}  // namespace

DTZResult ProbeDTZ(const Position& pos, std::span<const backend::EvaledMove> moves) {
    // Castling rights are handed over as none, so a position that still has some is refused.
    if (pos.Flags != noCastlingLeft || !isPossible(pos)) return {};
    uint32_t res;
    {
        std::lock_guard lock(proberMutex);
        if (!rootProbeable(pos)) return {};
        res = prober::ProbeRoot(pos, proberEpSquare(pos));
    }
    // Raw answers first: checkmate and stalemate share their values with packed results.
    if (res == TB_RESULT_FAILED || res == TB_RESULT_CHECKMATE || res == TB_RESULT_STALEMATE)
        return {};
    return unpackRootMove(res, moves);
}

std::vector<DTZResult> RankRootMoves(const Position& pos,
                                     std::span<const backend::EvaledMove> moves) {
    if (pos.Flags != noCastlingLeft || !isPossible(pos)) return {};
    constexpr size_t maxMoves = 192 + 1;  // the prober's TB_MAX_MOVES
    std::vector<unsigned> results(maxMoves, TB_RESULT_FAILED);
    uint32_t res;
    {
        std::lock_guard lock(proberMutex);
        if (!rootProbeable(pos)) return {};
        res = prober::ProbeRoot(pos, proberEpSquare(pos), results.data());
    }
    if (res == TB_RESULT_FAILED || res == TB_RESULT_CHECKMATE || res == TB_RESULT_STALEMATE)
        return {};
    const DTZResult recommended = unpackRootMove(res, moves);
    std::vector<DTZResult> ranked;
    for (size_t i = 0; i < maxMoves && results[i] != TB_RESULT_FAILED; i++) {
        DTZResult r = unpackRootMove(results[i], moves);
        if (!r.Ok) return {};
        ranked.push_back(r);
    }
    // Better for the side to move first; the recommended move before its equals.
    auto rank = [&](const DTZResult& r) {
        const int wdl = r.Wdl;
        const int distance = wdl == static_cast<int>(TB_WIN)    ? -r.Dtz
                             : wdl == static_cast<int>(TB_LOSS) ? r.Dtz
                                                                : 0;
        return std::tuple(wdl, r.Move == recommended.Move, distance);
    };
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](const DTZResult& a, const DTZResult& b) { return rank(a) > rank(b); });
    return ranked;
}

}  // namespace fathom
