// The prober's header comes first: it defines the result names as macros, which are captured
// here and then removed so that the typed constants of fathom/constants.h can be declared.
#include <tbprobe.h>

namespace {
constexpr unsigned proberLoss = TB_LOSS;
constexpr unsigned proberBlessedLoss = TB_BLESSED_LOSS;
constexpr unsigned proberDraw = TB_DRAW;
constexpr unsigned proberCursedWin = TB_CURSED_WIN;
constexpr unsigned proberWin = TB_WIN;
constexpr unsigned proberFailed = TB_RESULT_FAILED;
constexpr unsigned proberCheckmate = TB_RESULT_CHECKMATE;
constexpr unsigned proberStalemate = TB_RESULT_STALEMATE;
constexpr unsigned proberPromotes[5] = {TB_PROMOTES_NONE, TB_PROMOTES_QUEEN, TB_PROMOTES_ROOK,
                                        TB_PROMOTES_BISHOP, TB_PROMOTES_KNIGHT};
constexpr unsigned samplePacked[3] = {0xFFFFFFFFu, 0x12345678u, 0x9ABCDEF0u};
}  // namespace

#undef TB_LOSS
#undef TB_BLESSED_LOSS
#undef TB_DRAW
#undef TB_CURSED_WIN
#undef TB_WIN
#undef TB_RESULT_FAILED
#undef TB_RESULT_CHECKMATE
#undef TB_RESULT_STALEMATE
#undef TB_PROMOTES_NONE
#undef TB_PROMOTES_QUEEN
#undef TB_PROMOTES_ROOK
#undef TB_PROMOTES_BISHOP
#undef TB_PROMOTES_KNIGHT

#include "fathom/fathom.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>

namespace fathom {

static_assert(TB_LOSS == proberLoss && TB_BLESSED_LOSS == proberBlessedLoss && TB_DRAW == proberDraw &&
              TB_CURSED_WIN == proberCursedWin && TB_WIN == proberWin);
static_assert(TB_RESULT_FAILED == proberFailed && TB_RESULT_CHECKMATE == proberCheckmate &&
              TB_RESULT_STALEMATE == proberStalemate);
static_assert(TB_PROMOTES_NONE == proberPromotes[0] && TB_PROMOTES_QUEEN == proberPromotes[1] &&
              TB_PROMOTES_ROOK == proberPromotes[2] && TB_PROMOTES_BISHOP == proberPromotes[3] &&
              TB_PROMOTES_KNIGHT == proberPromotes[4]);
static_assert([] {
    for (unsigned r : samplePacked)
        if (tb_get_wdl_go(r) != TB_GET_WDL(r) || tb_get_to_go(r) != TB_GET_TO(r) ||
            tb_get_from_go(r) != TB_GET_FROM(r) || tb_get_promotes_go(r) != TB_GET_PROMOTES(r) ||
            tb_get_dtz_go(r) != TB_GET_DTZ(r))
            return false;
    return true;
}());

std::atomic<int> MAX_PIECE_COUNT{0};
std::atomic<int> MIN_PROBE_DEPTH{0};

namespace {

using backend::Position;

// Debian's libfathom is built without its own locking (TB_NO_THREADS): the first probe that
// touches a table maps its file and fills the table's record with nothing to guard it, so two
// threads probing at once can crash. Every call into the prober therefore holds this lock,
// tb_init included: threads of a stopped search may still be probing while the next NewGame
// reloads the tables. MAX_PIECE_COUNT is written with the lock held as well, and each probe
// checks it again under the lock, so a probe never reaches tables that are being replaced.
std::mutex proberMutex;

constexpr uint8_t noCastlingLeft = 15;

// Points standard error at /dev/null for the lifetime of the object. Re-initialising the prober
// after tables were mapped makes it print a spurious "munmap: ..." line, and in protocol mode
// nothing may reach standard error. When any step fails, standard error is left as it was.
class QuietStderr {
  public:
    QuietStderr() {
        std::fflush(stderr);
        saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (saved < 0) return;
        int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull < 0 || dup2(devNull, STDERR_FILENO) < 0) {
            close(saved);
            saved = -1;
        }
        if (devNull >= 0) close(devNull);
    }
    ~QuietStderr() {
        if (saved < 0) return;
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved = -1;
};

// The prober's separator between directories on Unix-like systems.
constexpr char pathSeparator = ':';

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int pieceCount(const Position& pos) { return backend::PopCount(pos.Occupancy()); }

// The prober aborts the process on a position whose side not to move is in check. Such a
// position never arises from a legal game, but a probe must not end the engine.
bool isPossible(const Position& pos) {
    return !pos.IsSquareAttacked(pos.KingSquare(~pos.SideToMove), pos.SideToMove);
}

// Only with proberMutex held: whether the loaded tables cover pos.
bool coveredByLoadedTables(const Position& pos) {
    int largest = MAX_PIECE_COUNT.load(std::memory_order_relaxed);
    return largest != 0 && pieceCount(pos) <= largest;
}

}  // namespace

std::string CleanPath(std::string_view path) {
    while (!path.empty() && isBlank(path.front())) path.remove_prefix(1);
    while (!path.empty() && isBlank(path.back())) path.remove_suffix(1);
    // The prober reads out of bounds on an empty component ("tables:", ":", "a::b"), so only
    // the named directories are passed on.
    std::string out;
    while (!path.empty()) {
        const size_t end = std::min(path.find(pathSeparator), path.size());
        if (end > 0) {
            if (!out.empty()) out += pathSeparator;
            out += path.substr(0, end);
        }
        path.remove_prefix(end < path.size() ? end + 1 : end);
    }
    return out;
}

void SetPath(std::string_view path) {
    // The prober keeps its own copy of the path, so this one may go when SetPath returns.
    const std::string copy = CleanPath(path);

    std::lock_guard lock(proberMutex);
    {
        QuietStderr quiet;
        // The result is true even for a missing directory; TB_LARGEST tells what was found.
        // tb_init releases the previous tables itself; tb_free must never be called before it
        // (the prober would then write into memory it has freed).
        tb_init(copy.c_str());
    }
    // tb_init("") releases the tables but leaves TB_LARGEST at its old value, and probing after
    // it crashes: an empty path means no tables, whatever the prober says. The prober takes
    // "<empty>" (the value "uci" shows for no path, which a GUI may send back) the same way.
    const bool none = copy.empty() || copy == "<empty>";
    MAX_PIECE_COUNT.store(none ? 0 : static_cast<int>(TB_LARGEST), std::memory_order_relaxed);
}

bool depthCardinalityCheck(const Position& pos, int depth) {
    int count = pieceCount(pos);
    int largest = MAX_PIECE_COUNT.load(std::memory_order_relaxed);
    return count < largest || (count == largest && depth >= MIN_PROBE_DEPTH.load(std::memory_order_relaxed));
}

bool IsWDLProbeable(const Position& pos, int depth) {
    return MAX_PIECE_COUNT.load(std::memory_order_relaxed) != 0 && pos.FiftyMove == 0 && pos.EpSquare == 0 &&
           pos.Flags == noCastlingLeft && depthCardinalityCheck(pos, depth);
}

bool IsDTZProbeable(const Position& pos) {
    return pos.Flags == noCastlingLeft && pieceCount(pos) <= MAX_PIECE_COUNT.load(std::memory_order_relaxed);
}

uint32_t ProbeWDL(const Position& pos, int /*depth*/) {
    // The prober is handed zeros for the fifty-move counter, the castling rights and the
    // en-passant square; refuse the positions for which those zeros would be wrong.
    if (pos.FiftyMove != 0 || pos.EpSquare != 0 || pos.Flags != noCastlingLeft || !isPossible(pos))
        return TB_RESULT_FAILED;
    using namespace backend;
    std::lock_guard lock(proberMutex);
    if (!coveredByLoadedTables(pos)) return TB_RESULT_FAILED;
    return tb_probe_wdl(pos.Colours[White], pos.Colours[Black], pos.Pieces[King], pos.Pieces[Queen],
                        pos.Pieces[Rook], pos.Pieces[Bishop], pos.Pieces[Knight], pos.Pieces[Pawn], 0, 0, 0,
                        pos.SideToMove == White);
}

DTZResult ProbeDTZ(const Position& pos, std::span<const backend::EvaledMove> moves) {
    using namespace backend;
    // Castling rights are handed over as none, so a position that still has some is refused.
    if (pos.Flags != noCastlingLeft || !isPossible(pos)) return {};
    // The engine names the pawn that has just advanced two squares; the prober wants the square
    // an en-passant capture moves to, the one behind that pawn.
    unsigned ep = 0;
    if (pos.EpSquare != 0) ep = static_cast<unsigned>(pos.SideToMove == White ? pos.EpSquare + 8 : pos.EpSquare - 8);

    uint32_t res;
    {
        std::lock_guard lock(proberMutex);
        if (!coveredByLoadedTables(pos)) return {};
        res = tb_probe_root(pos.Colours[White], pos.Colours[Black], pos.Pieces[King], pos.Pieces[Queen],
                            pos.Pieces[Rook], pos.Pieces[Bishop], pos.Pieces[Knight], pos.Pieces[Pawn],
                            static_cast<unsigned>(pos.FiftyMove), 0, ep, pos.SideToMove == White, nullptr);
    }
    // Raw answers first: checkmate and stalemate share their values with packed results.
    if (res == TB_RESULT_FAILED || res == TB_RESULT_CHECKMATE || res == TB_RESULT_STALEMATE) return {};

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
        if (promoted == None || (m.IsPromotion() && m.PromotedPiece() == promoted)) return {true, m, wdl, dtz};
    }
    return {};
}

}  // namespace fathom
