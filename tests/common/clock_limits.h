#pragma once

// Search limits with both clocks, as a controller's "go wtime … btime …" gives them.
#include <cstdint>

#include "engine/records.h"

namespace testkit {

inline engine::LimitsType ClockLimits(int64_t wtime, int64_t btime, int64_t winc, int64_t binc,
                                      int64_t mtg = 0) {
    engine::LimitsType l;
    l.WhiteTime = wtime;
    l.BlackTime = btime;
    l.WhiteIncrement = winc;
    l.BlackIncrement = binc;
    l.MovesToGo = mtg;
    return l;
}

}  // namespace testkit
