// The prober of builds without Fathom (KESTRUNE_SYZYGY off): no table is ever loaded, so the
// largest table size stays 0 and the wrapper never probes.
#include "fathom/constants.h"
#include "fathom/prober.h"

namespace fathom::prober {

bool Available() { return false; }

int Load(const std::string&) { return 0; }

uint32_t ProbeWDL(const backend::Position&) { return TB_RESULT_FAILED; }

uint32_t ProbeRoot(const backend::Position&, unsigned, unsigned* results) {
    if (results) results[0] = TB_RESULT_FAILED;
    return TB_RESULT_FAILED;
}

}  // namespace fathom::prober
