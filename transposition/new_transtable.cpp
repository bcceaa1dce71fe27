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

int64_t TableMegabytes(int64_t megabytes, const MemoryReading& memory) {
    // Three quarters of what the system has, the rest left to it and the other programs: of the
    // whole machine, and of what it can give now (the table's pages are all touched when it is
    // made, so memory promised but not there would bring the out-of-memory killer).
    uint64_t limit = UINT64_MAX;
    if (memory.physicalBytes != 0) limit = memory.physicalBytes / 4 * 3;
    if (memory.availableBytes != 0) limit = std::min(limit, memory.availableBytes / 4 * 3);
    if (limit == UINT64_MAX) return megabytes;
    const int64_t allowed =
        static_cast<int64_t>(limit / 1048576) - std::max<int64_t>(0, memory.besideMegabytes);
    return std::min(megabytes, std::max<int64_t>(1, allowed));
}

uint64_t PhysicalMemory() { return utils::PhysicalMemory(); }

void TranspositionTable::Reset(int64_t megabytes, int64_t besideMegabytes) {
    const uint64_t asked = std::max<uint64_t>(1, entriesFor(megabytes));
    // A table beyond the memory there is would not fail to allocate (the pages come when they
    // are touched): touching them would page the machine to a halt or end the engine. The
    // memory of the table in place counts as available, since it goes first.
    const uint64_t held = Entries ? Size() * sizeof(transEntry) : 0;
    const uint64_t available = utils::AvailableMemory();
    const MemoryReading memory{PhysicalMemory(), available == 0 ? 0 : available + held,
                               besideMegabytes};
    uint64_t entries = std::max<uint64_t>(1, entriesFor(TableMegabytes(megabytes, memory)));
    if (Entries && entries == Size()) {
        Clear();
        return;
    }
    // The old memory goes first, so that two tables are never held at once. When the memory is
    // not there, settle for the largest half that is, rather than failing.
    Entries.reset();
    Mask = 0;
    bool refused = false;
    while (!(Entries = allocate(entries)) && entries > 1) {
        entries >>= 1;
        refused = true;
    }
    // Memory (or address space) that refused a larger table is nearly used up by the largest
    // that fits: the rest of the engine (the threads' stacks, the pawn-king table, a search's
    // first allocations) would then fail, so the table takes half of it.
    if (refused && Entries && entries > 1) {
        Entries.reset();
        entries >>= 1;
        Entries = allocate(entries);
    }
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
