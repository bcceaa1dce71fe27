// The network's inner loops: a plain version for every machine and AVX2 and AVX-512 versions
// compiled for those instruction sets whatever the build targets, picked at run time by what
// the CPU has. All give the same integers: the accumulators wrap in 16 bits alike, and the
// output sums per lane stay far inside 32 bits (blocks of 128 units, s(x) * w within 16 bits
// as the loader guarantees), the lanes then added in 64 bits.

#include <cstdint>

#include "evaluation/network_detail.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Gates all the vector code below together with its cases in KernelsFor and SimdPathAvailable, so
// the two stay in step. Without it a request for Avx2 or Avx512 is answered with false and a null
// pointer, and only the scalar kernels exist.
#define KESTRUNE_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace evaluation::detail {

namespace {

// Copies src into dst when they differ, then works on dst alone, which is why an in-place update
// needs no special case. With both counts zero the result is a plain copy of src. The vector
// versions must match this one bit for bit.
void updateScalar(int16_t* dst, const int16_t* src, const int16_t* weights, const int* adds,
                  int addCount, const int* subs, int subCount, int hidden) {
    // Row by row, so that the compiler can vectorise the loops for whatever the build targets;
    // sums modulo 2^16 do not depend on the order.
    if (dst != src)
        for (int i = 0; i < hidden; i++) dst[i] = src[i];
    for (int a = 0; a < addCount; a++) {
        // The weights are feature-major: the row of feature f starts at f * hidden. With 256
        // hidden units, feature 3 has its row at 768 to 1023.
        const int16_t* row = weights + adds[a] * hidden;
        // The sum is formed in int and cut back to 16 bits, so it wraps instead of saturating:
        // 32767 + 1 gives -32768, and taking the 1 off again gives 32767. Saturation would lose
        // that, and an entry updated by differences would drift from one built from scratch.
        for (int i = 0; i < hidden; i++) dst[i] = static_cast<int16_t>(dst[i] + row[i]);
    }
    for (int s = 0; s < subCount; s++) {
        const int16_t* row = weights + subs[s] * hidden;
        for (int i = 0; i < hidden; i++) dst[i] = static_cast<int16_t>(dst[i] - row[i]);
    }
}

// Clamps each sum to 0 .. qa, squares it and weights it, the first half of the weights going with
// stm and the second with other. Swapping the two pointers therefore changes the result.
int64_t outputSumScalar(const int16_t* stm, const int16_t* other, const int16_t* weights,
                        int hidden, int qa) {
    int64_t sum = 0;
    for (int i = 0; i < hidden; i++) {
        // Held in 64 bits so that the products below are too. With qa at 255, a sum of -5 counts
        // as 0 and one of 300 as 255; the latter with a weight of 127 adds 255 * 255 * 127 =
        // 8258175.
        const int64_t s = stm[i] < 0 ? 0 : stm[i] > qa ? qa : stm[i];
        const int64_t o = other[i] < 0 ? 0 : other[i] > qa ? qa : other[i];
        sum += s * s * weights[i] + o * o * weights[hidden + i];
    }
    return sum;
}

const NetworkKernels scalarKernels{updateScalar, outputSumScalar};

// Units per block of the output sum: each 32-bit lane then adds at most 4 x 128 / 16 products
// of at most 255 x 255 x 127 (about 8.3 million), well inside its range.
constexpr int OUTPUT_BLOCK = 128;

#ifdef KESTRUNE_X86_KERNELS

// The target attribute lets this function use AVX2 whatever the build's baseline, so it may be
// called only after the CPU has been checked, as KernelsFor does. Hidden must be a multiple of 32,
// since whole registers are loaded and stored with no scalar tail.
[[gnu::target("avx2")]] void updateAvx2(int16_t* dst, const int16_t* src, const int16_t* weights,
                                        const int* adds, int addCount, const int* subs,
                                        int subCount, int hidden) {
    // The common moves first, one register at a time without inner loops: a quiet move (one
    // input off, one on) and a capture (two off, one on).
    if (addCount == 1 && (subCount == 1 || subCount == 2)) {
        const int16_t* a0 = weights + adds[0] * hidden;
        const int16_t* s0 = weights + subs[0] * hidden;
        // Null marks the quiet move, and the loop tests it before each second subtraction.
        const int16_t* s1 = subCount == 2 ? weights + subs[1] * hidden : nullptr;
        for (int i = 0; i < hidden; i += 16) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
            v = _mm256_add_epi16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a0 + i)));
            v = _mm256_sub_epi16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + i)));
            if (s1)
                v = _mm256_sub_epi16(v,
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + i)));
            // Stored only after everything at offset i has been read, so dst may be src here.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
        }
        return;
    }
    // Four registers at a time: each weight row is read in runs of 128 bytes.
    for (int i = 0; i < hidden; i += 64) {
        __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 16));
        __m256i v2, v3;
        // False only on a last run of 32 units. With hidden at 96, the first pass covers units 0
        // to 63; at i = 64 only v0 and v1 are used, for 64 to 95, as loading v2 and v3 would read
        // past the end of src.
        const bool four = i + 64 <= hidden;
        if (four) {
            v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
            v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 48));
        } else {
            v2 = v3 = _mm256_setzero_si256();
        }
        for (int a = 0; a < addCount; a++) {
            // The row is entered at offset i, so every added and removed feature is applied to
            // this run while its sums stay in registers. The sums are loaded and stored once per
            // run, however many features change.
            const int16_t* row = weights + adds[a] * hidden + i;
            v0 = _mm256_add_epi16(v0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)));
            v1 = _mm256_add_epi16(v1,
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 16)));
            if (four) {
                v2 = _mm256_add_epi16(
                    v2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 32)));
                v3 = _mm256_add_epi16(
                    v3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 48)));
            }
        }
        for (int s = 0; s < subCount; s++) {
            const int16_t* row = weights + subs[s] * hidden + i;
            v0 = _mm256_sub_epi16(v0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)));
            v1 = _mm256_sub_epi16(v1,
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 16)));
            if (four) {
                v2 = _mm256_sub_epi16(
                    v2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 32)));
                v3 = _mm256_sub_epi16(
                    v3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 48)));
            }
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 16), v1);
        if (four) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 32), v2);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 48), v3);
        }
    }
}

// Gives the same integer as outputSumScalar, provided s * w fits in 16 bits: 255 * 127 = 32385
// does, while a larger qa or weight might not. Hidden must be a multiple of 16 here.
[[gnu::target("avx2")]] int64_t outputSumAvx2(const int16_t* stm, const int16_t* other,
                                              const int16_t* weights, int hidden, int qa) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi16(static_cast<int16_t>(qa));
    int64_t sum = 0;
    for (int block = 0; block < hidden; block += OUTPUT_BLOCK) {
        // The last block may be short: with hidden at 160 the blocks are 0 to 127 and 128 to 159.
        const int end = block + OUTPUT_BLOCK < hidden ? block + OUTPUT_BLOCK : hidden;
        // Restarted for each block. Kept over 2048 units, a lane could gather 512 products of up
        // to 8258175, about 4.2 billion, and overflow 32 bits; within a block it gathers at most
        // 32, about 264 million.
        __m256i acc = zero;
        for (int i = block; i < end; i += 16) {
            const __m256i s = _mm256_min_epi16(
                _mm256_max_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(stm + i)),
                                 zero),
                top);
            const __m256i o = _mm256_min_epi16(
                _mm256_max_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(other + i)),
                                 zero),
                top);
            const __m256i ws = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + i));
            const __m256i wo =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + hidden + i));
            // Multiplying by the weight first keeps the intermediate in 16 bits, where s * s alone
            // could reach 65025 and not fit. The madd then multiplies by s again, widening to 32
            // bits and adding neighbouring pairs: s = 200 and w = -100 give -20000, then -4000000.
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_mullo_epi16(s, ws), s));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_mullo_epi16(o, wo), o));
        }
        // The lanes in 64 bits: their total may pass 32.
        const __m256i lo = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(acc));
        const __m256i hi = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(acc, 1));
        const __m256i wide = _mm256_add_epi64(lo, hi);
        const __m128i half =
            _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
        sum += _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
    }
    return sum;
}

const NetworkKernels avx2Kernels{updateAvx2, outputSumAvx2};

// Needs both instruction sets named in its target: the 16-bit additions and subtractions on
// 512-bit registers belong to AVX-512BW. Hidden must be a multiple of 32, one register's worth.
[[gnu::target("avx512f,avx512bw")]] void updateAvx512(int16_t* dst, const int16_t* src,
                                                      const int16_t* weights, const int* adds,
                                                      int addCount, const int* subs, int subCount,
                                                      int hidden) {
    // The common moves first, as in the AVX2 version.
    if (addCount == 1 && (subCount == 1 || subCount == 2)) {
        const int16_t* a0 = weights + adds[0] * hidden;
        const int16_t* s0 = weights + subs[0] * hidden;
        // The capture test sits outside the loops here, so each loop body runs without a branch.
        if (subCount == 1) {
            for (int i = 0; i < hidden; i += 32)
                _mm512_storeu_si512(dst + i,
                                    _mm512_sub_epi16(_mm512_add_epi16(_mm512_loadu_si512(src + i),
                                                                      _mm512_loadu_si512(a0 + i)),
                                                     _mm512_loadu_si512(s0 + i)));
        } else {
            const int16_t* s1 = weights + subs[1] * hidden;
            for (int i = 0; i < hidden; i += 32)
                _mm512_storeu_si512(
                    dst + i,
                    _mm512_sub_epi16(_mm512_sub_epi16(_mm512_add_epi16(_mm512_loadu_si512(src + i),
                                                                       _mm512_loadu_si512(a0 + i)),
                                                      _mm512_loadu_si512(s0 + i)),
                                     _mm512_loadu_si512(s1 + i)));
        }
        return;
    }
    // Two registers at a time (a hidden layer is a multiple of 32 units, not always of 64).
    for (int i = 0; i < hidden; i += 64) {
        // With hidden at 96, the pass at i = 64 has only 32 units left, so v1 is neither loaded
        // from src nor stored.
        const bool two = i + 64 <= hidden;
        __m512i v0 = _mm512_loadu_si512(src + i);
        __m512i v1 = two ? _mm512_loadu_si512(src + i + 32) : _mm512_setzero_si512();
        for (int a = 0; a < addCount; a++) {
            const int16_t* row = weights + adds[a] * hidden + i;
            v0 = _mm512_add_epi16(v0, _mm512_loadu_si512(row));
            if (two) v1 = _mm512_add_epi16(v1, _mm512_loadu_si512(row + 32));
        }
        for (int s = 0; s < subCount; s++) {
            const int16_t* row = weights + subs[s] * hidden + i;
            v0 = _mm512_sub_epi16(v0, _mm512_loadu_si512(row));
            if (two) v1 = _mm512_sub_epi16(v1, _mm512_loadu_si512(row + 32));
        }
        _mm512_storeu_si512(dst + i, v0);
        if (two) _mm512_storeu_si512(dst + i + 32, v1);
    }
}

// The same arithmetic as outputSumAvx2 with twice the lanes, so a full block takes four steps and
// each lane gathers at most 16 products.
[[gnu::target("avx512f,avx512bw")]] int64_t outputSumAvx512(const int16_t* stm,
                                                            const int16_t* other,
                                                            const int16_t* weights, int hidden,
                                                            int qa) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i top = _mm512_set1_epi16(static_cast<int16_t>(qa));
    int64_t sum = 0;
    for (int block = 0; block < hidden; block += OUTPUT_BLOCK) {
        const int end = block + OUTPUT_BLOCK < hidden ? block + OUTPUT_BLOCK : hidden;
        __m512i acc = zero;
        for (int i = block; i < end; i += 32) {
            const __m512i s =
                _mm512_min_epi16(_mm512_max_epi16(_mm512_loadu_si512(stm + i), zero), top);
            const __m512i o =
                _mm512_min_epi16(_mm512_max_epi16(_mm512_loadu_si512(other + i), zero), top);
            const __m512i ws = _mm512_loadu_si512(weights + i);
            const __m512i wo = _mm512_loadu_si512(weights + hidden + i);
            acc = _mm512_add_epi32(acc, _mm512_madd_epi16(_mm512_mullo_epi16(s, ws), s));
            acc = _mm512_add_epi32(acc, _mm512_madd_epi16(_mm512_mullo_epi16(o, wo), o));
        }
        // The lanes in 64 bits: their total may pass 32. (Through memory: GCC's widening and
        // reducing intrinsics for 512 bits warn of their own undefined inputs.)
        alignas(64) int32_t lanes[16];
        // This store requires a 64-byte aligned address, hence the alignas on lanes.
        _mm512_store_si512(lanes, acc);
        for (const int32_t lane : lanes) sum += lane;
    }
    return sum;
}

const NetworkKernels avx512Kernels{updateAvx512, outputSumAvx512};

#endif

}  // namespace

// The CPU check comes first, so a non-null result can be run on this machine. The pointer refers
// to a constant table that lives as long as the program; callers do not free it.
const NetworkKernels* KernelsFor(SimdPath path) {
    if (!SimdPathAvailable(path)) return nullptr;
    switch (path) {
        case SimdPath::Scalar: return &scalarKernels;
#ifdef KESTRUNE_X86_KERNELS
        case SimdPath::Avx2: return &avx2Kernels;
        case SimdPath::Avx512: return &avx512Kernels;
#else
        default: break;
#endif
    }
    return nullptr;
}

}  // namespace evaluation::detail

namespace evaluation {

bool SimdPathAvailable(SimdPath path) {
    switch (path) {
        case SimdPath::Scalar: return true;
#ifdef KESTRUNE_X86_KERNELS
        case SimdPath::Avx2: return __builtin_cpu_supports("avx2");
        case SimdPath::Avx512:
            // Both are required because the AVX-512 kernels are compiled for both; a CPU may have
            // the first without the second.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
        default: break;
#endif
    }
    return false;
}

SimdPath BestSimdPath() {
    // Found on the first call and kept, widest first. Scalar is always available, so KernelsFor
    // never returns null for this path.
    static const SimdPath best = SimdPathAvailable(SimdPath::Avx512) ? SimdPath::Avx512
                                 : SimdPathAvailable(SimdPath::Avx2) ? SimdPath::Avx2
                                                                     : SimdPath::Scalar;
    return best;
}

}  // namespace evaluation
