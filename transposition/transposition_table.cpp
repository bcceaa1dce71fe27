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
    TransFields f;
    f.key = static_cast<uint32_t>(w0);
    f.bestMove = backend::Move(static_cast<int32_t>(w0 >> 32));
    f.value = static_cast<int16_t>(w1 & 0xffff);
    f.eval = static_cast<int16_t>((w1 >> 16) & 0xffff);
    f.flag = static_cast<uint8_t>(w1 >> 32);
    f.depth = static_cast<uint8_t>(w1 >> 40);
    return f;
}

}  // namespace transposition
