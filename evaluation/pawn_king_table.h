#pragma once

// The pawn-king evaluation (pawn structure, passed pawns, king shelter and pawn storm) and its
// cache, keyed by the position's PawnKey.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "backend/position.h"
#include "evaluation/score.h"
#include "evaluation/trace.h"
#include "utils/prefetch.h"

namespace evaluation {

// One cache slot: two 64-bit words, each read and written with one relaxed atomic access, since
// search threads share the table without a lock. A reader may therefore see one store's key
// word with another store's data word; the key word is stored xor-ed with the data word, so
// such a torn slot decodes to a key that matches neither store and reads as a miss.
//   data: bits 0-31 the score, bit 32 set once the slot has been written
//   check: the position's pawn key xor data
// A never-written slot (both words 0) has the filled bit clear and misses for every key, key 0
// included.
struct PKTableEntry {
    std::atomic<uint64_t> check{0};
    std::atomic<uint64_t> data{0};

    static constexpr uint64_t Filled = uint64_t{1} << 32;

    static constexpr uint64_t DataWord(Score score) {
        return Filled | static_cast<uint32_t>(score);
    }
    static constexpr uint64_t CheckWord(uint64_t key, uint64_t data) { return key ^ data; }
    // The score the two words hold for key, if they hold one.
    static constexpr std::pair<bool, Score> Decode(uint64_t key, uint64_t check, uint64_t data) {
        if (!(data & Filled) || (check ^ data) != key) return {false, SCORE_ZERO};
        return {true, static_cast<Score>(static_cast<uint32_t>(data))};
    }
};

static_assert(sizeof(PKTableEntry) == 16);
static_assert(std::atomic<uint64_t>::is_always_lock_free);  // Clear writes the words as bytes

class PawnKingTable {
  public:
    // A table without slots: every probe misses and every store is dropped. This is what the
    // uncached Evaluate (the tuners') works with, so no result computed with earlier parameter
    // values is ever reused, and what a PawnHash of 0 gives.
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
        const uint64_t check = e.check.load(std::memory_order_relaxed);
        const uint64_t data = e.data.load(std::memory_order_relaxed);
        return PKTableEntry::Decode(key, check, data);
    }

    // Overwrites the slot of key; the newest result always wins.
    void Set(uint64_t key, Score score) {
        if (!Entries) return;
        PKTableEntry& e = Entries[key & Mask];
        const uint64_t data = PKTableEntry::DataWord(score);
        e.check.store(PKTableEntry::CheckWord(key, data), std::memory_order_relaxed);
        e.data.store(data, std::memory_order_relaxed);
    }

    // Starts loading the slot of key, for a probe a little later.
    void Prefetch(uint64_t key) const {
        if (Entries) utils::PrefetchForRead(&Entries[key & Mask]);
    }

    uint64_t Size() const { return Entries ? Mask + 1 : 0; }
    // The number of slots a table of megabytes has.
    static uint64_t SlotsFor(int megabytes);
    // Every slot back to never written, where it is: the table then answers as a new one of its
    // size would, without the allocation and the page faults of new memory.
    void Clear();

  private:
    std::unique_ptr<PKTableEntry[]> Entries;
    uint64_t Mask = 0;
};

inline PawnKingTable NewPawnKingTable(int megabytes) { return PawnKingTable(megabytes); }

// Pawn and king terms of the position, White's point of view. The engine's variant probes and
// fills table and leaves t alone; the tracing variant always computes, adds its coefficients to
// t (trace.h) and leaves the table alone; given colourShares, it also writes there each
// colour's part of the result ([colour], White's point of view).
template <bool Tracing>
Score evaluateKingPawns(const backend::Position* pos, PawnKingTable& table, Trace& t,
                        Score* colourShares = nullptr);

extern template Score evaluateKingPawns<false>(const backend::Position* pos, PawnKingTable& table,
                                               Trace& t, Score* colourShares);
extern template Score evaluateKingPawns<true>(const backend::Position* pos, PawnKingTable& table,
                                              Trace& t, Score* colourShares);

}  // namespace evaluation
