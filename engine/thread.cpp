#include "engine/thread.h"

#include <algorithm>

#include "engine/engine.h"
#include "evaluation/score.h"

namespace engine {

using backend::Position;

int16_t PawnValueMiddle = 100;
const SearchTimeout errTimeout;

void Init() { PawnValueMiddle = static_cast<int16_t>(evaluation::Middle(evaluation::PawnValue)); }

[[gnu::noinline, gnu::cold]] void thread::pollStop() const {
    if (nodeLimit) nodeLimit->Count(255);
    if (done && done->load(std::memory_order_relaxed)) throw errTimeout;
}

void thread::StartSearch(const Position& pos, std::shared_ptr<NodeLimit> limit) {
    stack[0].position = pos;
    nodes = 0;
    nodeLimit = std::move(limit);
    if (engine == nullptr) return;
    done = engine->done;
    repeated.assign(engine->RepeatedPositions.begin(), engine->RepeatedPositions.end());
    std::sort(repeated.begin(), repeated.end());
}

bool thread::isDraw(int height) const {
    const Position& pos = stack[height].position;
    if (pos.FiftyMove > 100) return true;

    using backend::Bishop, backend::Knight, backend::Pawn, backend::Queen, backend::Rook;
    if (!(pos.Pieces[Pawn] | pos.Pieces[Rook] | pos.Pieces[Queen]) &&
        !backend::MoreThanOne(pos.Pieces[Knight] | pos.Pieces[Bishop]))
        return true;

    for (int i = height - 1; i >= 0; i--) {
        const Position& earlier = stack[i].position;
        if (earlier.Key == pos.Key) return true;
        if (earlier.FiftyMove == 0 || !earlier.LastMove) return false;
    }
    // The line reaches back into the game: there a position must have occurred twice already.
    return std::binary_search(repeated.begin(), repeated.end(), pos.Key);
}

int thread::contempt(const Position& /*pos*/, int depth) const {
    if (depth < 4) return 0;
    return (nodes.load() & 1) ? 1 : -1;
}

}  // namespace engine
