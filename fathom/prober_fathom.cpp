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

#include "fathom/constants.h"
#include "fathom/prober.h"
#include "utils/quiet_output.h"

namespace fathom {

static_assert(TB_LOSS == proberLoss && TB_BLESSED_LOSS == proberBlessedLoss &&
              TB_DRAW == proberDraw && TB_CURSED_WIN == proberCursedWin && TB_WIN == proberWin);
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

namespace prober {

bool Available() { return true; }

int Load(const std::string& path) {
    {
        // Re-initialising the prober after tables were mapped makes it print a spurious
        // "munmap: ..." line, and in protocol mode nothing may reach standard error; a table file
        // of the wrong size makes it print a line to standard output as well, through the C
        // runtime's buffer, from where it would come out in the middle of a later protocol line.
        // What it finds is reported by the front end instead.
        utils::QuietOutput quiet;
        // The result is true even for a missing directory; TB_LARGEST tells what was found.
        // tb_init releases the previous tables itself; tb_free must never be called before it
        // (the prober would then write into memory it has freed).
        tb_init(path.c_str());
    }
    // tb_init("") releases the tables but leaves TB_LARGEST at its old value, and probing after
    // it crashes: an empty path means no tables, whatever the prober says.
    return path.empty() ? 0 : static_cast<int>(TB_LARGEST);
}

uint32_t ProbeWDL(const backend::Position& pos) {
    using namespace backend;
    return tb_probe_wdl(pos.Colours[White], pos.Colours[Black], pos.Pieces[King], pos.Pieces[Queen],
                        pos.Pieces[Rook], pos.Pieces[Bishop], pos.Pieces[Knight], pos.Pieces[Pawn],
                        0, 0, 0, pos.SideToMove == White);
}

uint32_t ProbeRoot(const backend::Position& pos, unsigned ep, unsigned* results) {
    using namespace backend;
    return tb_probe_root(pos.Colours[White], pos.Colours[Black], pos.Pieces[King],
                         pos.Pieces[Queen], pos.Pieces[Rook], pos.Pieces[Bishop],
                         pos.Pieces[Knight], pos.Pieces[Pawn], static_cast<unsigned>(pos.FiftyMove),
                         0, ep, pos.SideToMove == White, results);
}

}  // namespace prober

}  // namespace fathom
