#pragma once

// The pawn-king evaluation (pawn structure, passed pawns, king shelter and pawn storm) and its
// cache, keyed by the position's PawnKey.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "backend/position.h"
#include "evaluation/score.h"

namespace evaluation {

// One cache slot. Both fields are atomics read and written with relaxed order: search threads
// share the table without a lock, and a slot whose key and score come from two different
// stores is tolerated (the probe then uses a foreign score for that one evaluation).
struct PKTableEntry {
    std::atomic<uint64_t> key{0};
    std::atomic<Score> score{0};
};

static_assert(sizeof(PKTableEntry) == 16);

class PawnKingTable {
  public:
    // A table without slots: every probe misses and every store is dropped. This is what the
    // tuners evaluate with, so no result computed with earlier parameter values is ever
    // reused, and what a PawnHash of 0 gives.
    PawnKingTable() = default;
    // The largest power of two of slots that fits in megabytes (16 bytes a slot), all zeroed.
    explicit PawnKingTable(int megabytes);

    // Replacing a table frees the old slots at once.
    PawnKingTable(PawnKingTable&&) noexcept = default;
    PawnKingTable& operator=(PawnKingTable&&) noexcept = default;

    // (true, score) when the slot of key holds key, else (false, SCORE_ZERO).
    std::pair<bool, Score> Get(uint64_t key) const {
        if (!Entries) return {false, SCORE_ZERO};
        const PKTableEntry& e = Entries[key & Mask];
        if (e.key.load(std::memory_order_relaxed) != key) return {false, SCORE_ZERO};
        return {true, e.score.load(std::memory_order_relaxed)};
    }

    // Writes key, then score, into the slot of key; the newest result always wins.
    void Set(uint64_t key, Score score) {
        if (!Entries) return;
        PKTableEntry& e = Entries[key & Mask];
        e.key.store(key, std::memory_order_relaxed);
        e.score.store(score, std::memory_order_relaxed);
    }

    uint64_t Size() const { return Entries ? Mask + 1 : 0; }

  private:
    std::unique_ptr<PKTableEntry[]> Entries;
    uint64_t Mask = 0;
};

inline PawnKingTable NewPawnKingTable(int megabytes) { return PawnKingTable(megabytes); }

// The process's one table, replaced as a whole by every new game (only while no search runs).
// Until then it has no slots.
extern PawnKingTable GlobalPawnKingTable;

// Pawn and king terms of the position, White's point of view. The engine's variant probes and
// fills GlobalPawnKingTable; the tracing variant always computes, adds its coefficients to T
// (trace.h) and leaves the table alone.
template <bool Tracing>
Score evaluateKingPawns(const backend::Position* pos);

extern template Score evaluateKingPawns<false>(const backend::Position* pos);
extern template Score evaluateKingPawns<true>(const backend::Position* pos);

}  // namespace evaluation
