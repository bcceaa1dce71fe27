/*
 * Sets up a table's initial storage and zeroes its slots in place, keeping the allocation.
 */
#include "transposition/transposition_table.h"

#include <cstring>

namespace transposition {

TranspositionTable::TranspositionTable()
    : Entries(static_cast<transEntry*>(std::calloc(1, sizeof(transEntry)))) {
    // Size() is Mask + 1, so every key selects slot 0.
    Mask = 0;
}

void TranspositionTable::Clear() {
    std::memset(static_cast<void*>(Entries.get()), 0, Size() * sizeof(transEntry));
}

}  // namespace transposition
