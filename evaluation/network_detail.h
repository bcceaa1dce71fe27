#pragma once

// The network's inner loops, one set per instruction set, for the network code and its tests.

#include <cstdint>

#include "evaluation/network.h"

namespace evaluation::detail {

struct NetworkKernels {
    // dst = src plus the weight rows of the features in adds, less those in subs; hidden
    // values, 16-bit wrapping arithmetic as the accumulators are defined. dst may be src.
    void (*update)(int16_t* dst, const int16_t* src, const int16_t* weights, const int* adds,
                   int addCount, const int* subs, int subCount, int hidden);
    // sum over i of act(stm[i]) * weights[i] + act(other[i]) * weights[hidden + i], act(x) the
    // square of x clamped to 0 .. qa.
    int64_t (*outputSum)(const int16_t* stm, const int16_t* other, const int16_t* weights,
                         int hidden, int qa);
};

// The kernels of path, or none where this CPU (or this build) cannot run them.
const NetworkKernels* KernelsFor(SimdPath path);

// The network's value from the output sum, as the file format defines it.
int OutputValue(const Network& net, int64_t sum);

}  // namespace evaluation::detail
