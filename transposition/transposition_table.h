#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "backend/move.h"
#include "utils/memory.h"
#include "utils/prefetch.h"
#include "utils/types.h"

namespace transposition {

// Bound types. TransExact is the union of the two bound bits; readers test single bits too.
constexpr uint8_t TransNone = 0;
constexpr uint8_t TransBeta = 1;   // lower bound: the search failed high
constexpr uint8_t TransAlpha = 2;  // upper bound: the search failed low
constexpr uint8_t TransExact = 3;

// Value and evaluation field meaning "nothing stored".
using utils::UnknownValue;
// Depth of an entry without a search result; depths are stored as depth - NoneDepth.
constexpr int NoneDepth = -6;
// Values at least this far from zero count distance to mate and are stored relative to the node.
constexpr int TransMateRange = 31500;

// One 16-byte slot, kept as two 64-bit words so that every access can be a single relaxed
// atomic load or store: threads share the table without locks. A reader can therefore see one
// store's first word with another store's second word; the key bits are stored xor-ed with both
// halves of the data word, so such a torn slot fails the key test and reads as a miss (unless
// the two stores carried the same data, when nothing is lost).
//   word 0: bits 0-31 key check (upper 32 bits of the position key ^ both halves of word 1),
//           bits 32-63 bestMove
//   word 1: bits 0-15 value, 16-31 eval, 32-39 flag, 40-47 depth byte (depth + 6),
//           48-63 generation of the table that wrote it (see TranspositionTable::Clear)
struct transEntry {
    uint64_t keyMove;
    uint64_t data;

    static constexpr uint32_t fold(uint64_t data) {
        return static_cast<uint32_t>(data) ^ static_cast<uint32_t>(data >> 32);
    }
    static constexpr uint64_t Encode0(uint64_t key, backend::Move bestMove, uint64_t data) {
        return (static_cast<uint32_t>(key >> 32) ^ fold(data)) |
               static_cast<uint64_t>(static_cast<uint32_t>(bestMove.m)) << 32;
    }
    static constexpr uint64_t Encode1(int16_t value, int16_t eval, int depth, int flag);
    // The upper 32 bits of the key of the position that wrote the two words.
    static constexpr uint32_t KeyOf(uint64_t word0, uint64_t word1) {
        return static_cast<uint32_t>(word0) ^ fold(word1);
    }
};
static_assert(sizeof(transEntry) == 16);

// The fields of one slot, decoded.
struct TransFields {
    uint32_t key = 0;
    backend::Move bestMove;
    int16_t value = 0;
    int16_t eval = 0;
    uint8_t flag = 0;
    uint8_t depth = 0;  // raw byte: depth + 6

    static constexpr TransFields Decode(uint64_t word0, uint64_t word1) {
        TransFields f;
        f.key = transEntry::KeyOf(word0, word1);
        f.bestMove = backend::Move(static_cast<int32_t>(word0 >> 32));
        f.value = static_cast<int16_t>(word1 & 0xffff);
        f.eval = static_cast<int16_t>((word1 >> 16) & 0xffff);
        f.flag = static_cast<uint8_t>(word1 >> 32);
        f.depth = static_cast<uint8_t>(word1 >> 40);
        return f;
    }
};

struct TransProbe {
    bool ok = false;
    int16_t value = 0;
    int16_t eval = 0;
    int16_t depth = 0;
    backend::Move move;
    uint8_t flag = 0;
};

// An engine's table, shared by its search threads. The engine replaces it as a whole (the
// assignment frees the old memory), never while a search runs.
class TranspositionTable {
  public:
    // A one-slot table, so that a search before the first sizing still works.
    TranspositionTable();
    TranspositionTable(TranspositionTable&&) noexcept = default;
    TranspositionTable& operator=(TranspositionTable&&) noexcept = default;
    TranspositionTable(const TranspositionTable&) = delete;
    TranspositionTable& operator=(const TranspositionTable&) = delete;

    TransProbe Get(uint64_t key) const {
        const transEntry& e = Entries[key & Mask];
        uint64_t w0 = std::atomic_ref<const uint64_t>(e.keyMove).load(std::memory_order_relaxed);
        uint64_t w1 = std::atomic_ref<const uint64_t>(e.data).load(std::memory_order_relaxed);
        // A slot written before the last Clear reads as the zero slot of a fresh table.
        if (static_cast<uint16_t>(w1 >> 48) != generation) w0 = w1 = 0;
        const TransFields f = TransFields::Decode(w0, w1);
        TransProbe r;
        if (f.key != static_cast<uint32_t>(key >> 32)) return r;
        r.ok = true;
        r.move = f.bestMove;
        r.value = f.value;
        r.eval = f.eval;
        r.flag = f.flag;
        r.depth = static_cast<int16_t>(f.depth + NoneDepth);
        return r;
    }

    // Overwrites the slot of key whatever it held.
    void Set(uint64_t key, int16_t value, int16_t eval, int depth, backend::Move bestMove,
             int flag) {
        transEntry& e = Entries[key & Mask];
        const uint64_t w1 = transEntry::Encode1(value, eval, depth, flag) | uint64_t{generation}
                                                                                << 48;
        const uint64_t w0 = transEntry::Encode0(key, bestMove, w1);
        std::atomic_ref<uint64_t>(e.keyMove).store(w0, std::memory_order_relaxed);
        std::atomic_ref<uint64_t>(e.data).store(w1, std::memory_order_relaxed);
    }

    void Prefetch(uint64_t key) const { utils::PrefetchOnce(&Entries[key & Mask]); }

    // Permille of the first thousand slots (all of them in a smaller table) written since the
    // last Clear: the "hashfull" a GUI shows. Safe while a search writes the table.
    int Hashfull() const {
        const uint64_t sample = Size() < 1000 ? Size() : 1000;
        uint64_t used = 0;
        for (uint64_t i = 0; i < sample; i++) {
            const uint64_t w1 =
                std::atomic_ref<const uint64_t>(Entries[i].data).load(std::memory_order_relaxed);
            // A fresh or wrapped-round table is all zero slots of generation 0; every store
            // leaves a non-zero field (a value, an evaluation, a depth or a bound).
            used += static_cast<uint16_t>(w1 >> 48) == generation && (w1 << 16) != 0;
        }
        return static_cast<int>(used * 1000 / sample);
    }

    uint64_t Size() const { return Mask + 1; }
    // The memory the table takes, in whole megabytes.
    int64_t Megabytes() const { return static_cast<int64_t>(Size() * sizeof(transEntry) >> 20); }
    // Whether the table got fewer entries than the megabytes asked for would give: the machine
    // could not hold that much.
    bool Reduced() const { return reduced; }
    // Empties the table (only while no search runs) in constant time: every slot now reads
    // exactly as the zero slot of a freshly allocated table, so a search after Clear finds,
    // stores and replaces what it would in a new table: Get sees an all-zero slot (a hit, with
    // zero fields, only for a key whose upper half is zero, as in a zeroed table) and Set
    // overwrites whatever the slot held either way. Only once the 16-bit generation number
    // comes round again are the slots really zeroed.
    void Clear();
    // Sizes the table as NewTransTable would for megabytes and empties it; besideMegabytes is
    // the memory the engine takes beside it (the pawn-king table), which must fit as well. The
    // memory is kept when the number of entries stays the same (the usual "ucinewgame"), so
    // that a new game costs neither an allocation nor the page faults of fresh memory.
    void Reset(int64_t megabytes, int64_t besideMegabytes = 0);
    uint64_t Mask = 0;

  private:
    friend TranspositionTable NewTransTable(int64_t megabytes);
    struct largeDeleter {
        std::size_t bytes = 0;
        void operator()(transEntry* p) const { utils::FreeLarge(p, bytes); }
    };
    static std::unique_ptr<transEntry[], largeDeleter> allocate(uint64_t entries);
    std::unique_ptr<transEntry[], largeDeleter> Entries;
    uint16_t generation = 0;
    bool reduced = false;
};

// An empty table of the largest power of two entries fitting in the given megabytes, or in the
// share of memory that TableMegabytes allows when that is less (and halved again while the
// system refuses the memory). Its memory is mapped in huge pages where the system has them.
TranspositionTable NewTransTable(int64_t megabytes);

// What the system says of its memory when a table is sized (0 where it does not say).
struct MemoryReading {
    uint64_t physicalBytes = 0;   // the whole machine's
    uint64_t availableBytes = 0;  // what it can give now, with the memory of the table replaced
    int64_t besideMegabytes = 0;  // what the engine takes beside the table
};

// The megabytes a table may take: what was asked for, but at most three quarters of the
// machine's memory and three quarters of what it can give now (the rest is the system's and the
// other programs'), less the memory beside the table; never below 1. Unknown memory (0 for
// both) leaves the request as it is.
int64_t TableMegabytes(int64_t megabytes, const MemoryReading& memory);

// The machine's physical memory in bytes; 0 when it cannot be found out.
uint64_t PhysicalMemory();

constexpr uint64_t transEntry::Encode1(int16_t value, int16_t eval, int depth, int flag) {
    return static_cast<uint64_t>(static_cast<uint16_t>(value)) |
           static_cast<uint64_t>(static_cast<uint16_t>(eval)) << 16 |
           static_cast<uint64_t>(static_cast<uint8_t>(flag)) << 32 |
           static_cast<uint64_t>(static_cast<uint8_t>(depth - NoneDepth)) << 40;
}

// Mate-range normalisation: the search counts mate distance from the root, the table from the
// node.
constexpr int16_t ValueToTrans(int value, int height) {
    if (value >= TransMateRange) return static_cast<int16_t>(value + height);
    if (value <= -TransMateRange) return static_cast<int16_t>(value - height);
    return static_cast<int16_t>(value);
}

constexpr int16_t ValueFromTrans(int16_t value, int height) {
    if (value >= TransMateRange) return static_cast<int16_t>(value - height);
    if (value <= -TransMateRange) return static_cast<int16_t>(value + height);
    return value;
}

}  // namespace transposition
