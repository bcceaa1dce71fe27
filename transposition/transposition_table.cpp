#include "transposition/transposition_table.h"

#include <cstring>

namespace transposition {

TranspositionTable GlobalTransTable;

TranspositionTable::TranspositionTable()
    : Entries(static_cast<transEntry*>(std::calloc(1, sizeof(transEntry)))) {
    Mask = 0;
}

void TranspositionTable::Clear() { std::memset(static_cast<void*>(Entries.get()), 0, Size() * sizeof(transEntry)); }

TransFields TranspositionTable::Slot(uint64_t key) const {
    const transEntry& e = Entries[key & Mask];
    uint64_t w0 = std::atomic_ref<const uint64_t>(e.keyMove).load(std::memory_order_relaxed);
    uint64_t w1 = std::atomic_ref<const uint64_t>(e.data).load(std::memory_order_relaxed);
    return TransFields::Decode(w0, w1);
}

}  // namespace transposition
