#include <cstdlib>

#include "transposition/transposition_table.h"
#include "utils/math.h"

namespace transposition {

TranspositionTable NewTransTable(int64_t megabytes) {
    uint64_t entries = utils::NearestPowerOfTwo(megabytes * 1048576 / int64_t(sizeof(transEntry)));
    if (entries == 0) entries = 1;
    // calloc hands large blocks out as fresh zero pages, so even a big table costs no fill loop.
    // When the memory is not there, settle for the largest half that is, rather than failing.
    transEntry* memory = nullptr;
    while ((memory = static_cast<transEntry*>(std::calloc(entries, sizeof(transEntry)))) == nullptr &&
           entries > 1)
        entries >>= 1;
    TranspositionTable table;
    if (memory != nullptr) {
        table.Entries.reset(memory);
        table.Mask = entries - 1;
    }
    return table;
}

}  // namespace transposition
