#include <algorithm>
#include <cstdlib>

#include "transposition/transposition_table.h"
#include "utils/math.h"
#include "utils/memory.h"

namespace transposition {

namespace {

uint64_t entriesFor(int64_t megabytes) {
    return utils::NearestPowerOfTwo(megabytes * 1048576 / int64_t(sizeof(transEntry)));
}

}  // namespace

int64_t TableMegabytes(int64_t megabytes, uint64_t physicalBytes) {
    if (physicalBytes == 0) return megabytes;
    const int64_t allowed = static_cast<int64_t>(physicalBytes / 4 * 3 / 1048576);
    return std::min(megabytes, std::max<int64_t>(1, allowed));
}

uint64_t PhysicalMemory() { return utils::PhysicalMemory(); }

void TranspositionTable::Reset(int64_t megabytes) {
    const uint64_t asked = std::max<uint64_t>(1, entriesFor(megabytes));
    // A table beyond the machine's memory would not fail to allocate (the pages come when they
    // are touched); it would page the machine to a halt as the search fills it.
    uint64_t entries =
        std::max<uint64_t>(1, entriesFor(TableMegabytes(megabytes, PhysicalMemory())));
    if (Entries && entries == Size()) {
        Clear();
        return;
    }
    // The old memory goes first, so that two tables are never held at once. When the memory is
    // not there, settle for the largest half that is, rather than failing.
    Entries.reset();
    Mask = 0;
    while (!(Entries = allocate(entries)) && entries > 1) entries >>= 1;
    if (!Entries) Entries = allocate(1);
    Mask = entries - 1;
    generation = 0;  // fresh mappings are zero-filled
    reduced = Size() < asked;
}

TranspositionTable NewTransTable(int64_t megabytes) {
    TranspositionTable table;
    table.Reset(megabytes);
    return table;
}

}  // namespace transposition
