#include "transposition/transposition_table.h"

#include <cstring>

namespace transposition {

TranspositionTable::TranspositionTable() : Entries(allocate(1)) { Mask = 0; }

std::unique_ptr<transEntry[], TranspositionTable::largeDeleter> TranspositionTable::allocate(
    uint64_t entries) {
    const std::size_t bytes = entries * sizeof(transEntry);
    return {static_cast<transEntry*>(utils::AllocateLarge(bytes)), largeDeleter{bytes}};
}

void TranspositionTable::Clear() {
    // A generation number that comes round again would bring back the slots it wrote.
    if (++generation == 0 && Entries)
        std::memset(static_cast<void*>(Entries.get()), 0, Size() * sizeof(transEntry));
}

}  // namespace transposition
