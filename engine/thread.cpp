#include "engine/thread.h"

#include <algorithm>
#include <unordered_map>

#include "engine/context.h"
#include "evaluation/score.h"

namespace engine {

using backend::Position;

const SearchTimeout errTimeout;

[[gnu::noinline, gnu::cold]] void thread::pollStop() const {
    if (!shared) return;
    // Where the system refused the timer its thread, the searchers keep the deadlines.
    Context::PollDeadlines();
    if (shared->nodeLimit) shared->nodeLimit->Count(255);
    if (shared->done && shared->done->load(std::memory_order_relaxed)) throw errTimeout;
}

void fillMoveHistory(SearchShared& shared, const std::vector<Position>& positions) {
    std::unordered_map<uint64_t, int> counts;
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        counts[it->Key]++;
        // The position with a zero counter is itself counted before the walk ends.
        if (it->FiftyMove == 0) break;
    }
    shared.RepeatedPositions.clear();
    for (const auto& [key, count] : counts)
        if (count >= 2) shared.RepeatedPositions.push_back(key);
    // isDraw looks keys up by binary search, which needs this order.
    std::sort(shared.RepeatedPositions.begin(), shared.RepeatedPositions.end());
}

void thread::StartSearch(const Position& pos, const SearchTables& with,
                         std::shared_ptr<const SearchShared> search) {
    stack[0].position = pos;
    nodes = 0;
    selDepth = 0;
    tbHits = 0;
    reporter = nullptr;
    tables = with;
    // Sized once for the network (and again only when another of a new width comes).
    if (tables.Network) accumulators.Prepare(*tables.Network, STACK_SIZE);
    pawnValueMiddle = static_cast<int16_t>(evaluation::Middle(evaluation::PawnValue));
    shared = std::move(search);
}

void thread::Reset() {
    MoveHistory.Clear();
    nodes = 0;
    selDepth = 0;
    tbHits = 0;
    reporter = nullptr;
    shared.reset();
    for (StackEntry& entry : stack) entry = StackEntry{};
}

bool thread::isDraw(int height) const {
    const Position& pos = stack[height].position;
    // The hundredth half-move without a capture or pawn move ends the game, unless the move
    // that got there mated (the search then scores the mate).
    if (pos.FiftyMove >= 100) {
        if (!pos.IsInCheck()) return true;
        const backend::MoveList replies = backend::GenerateAllLegalMoves(&pos);
        // In check, any legal reply means no mate, hence a draw.
        return replies.begin() != replies.end();
    }

    using backend::Bishop, backend::Knight, backend::Pawn, backend::Queen, backend::Rook;
    if (!(pos.Pieces[Pawn] | pos.Pieces[Rook] | pos.Pieces[Queen]) &&
        !backend::MoreThanOne(pos.Pieces[Knight] | pos.Pieces[Bishop]))
        return true;

    // One earlier occurrence within the searched line is enough.
    for (int i = height - 1; i >= 0; i--) {
        const Position& earlier = stack[i].position;
        if (earlier.Key == pos.Key) return true;
        if (earlier.FiftyMove == 0 || !earlier.LastMove) return false;
    }
    // The line reaches back into the game: there a position must have occurred twice already.
    return shared && std::binary_search(shared->RepeatedPositions.begin(),
                                        shared->RepeatedPositions.end(), pos.Key);
}

int thread::contempt(int depth) const {
    if (depth < 4) return 0;
    // At depth 4, 1001 nodes give 1 and 1002 give -1.
    return (nodes.load() & 1) ? 1 : -1;
}

}  // namespace engine
