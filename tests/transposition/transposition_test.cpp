#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "backend/move.h"
#include "transposition/transposition_table.h"
#include "utils/memory.h"

namespace {

using backend::Move;
using backend::NewMove;
using backend::NullMove;
using namespace transposition;

TEST(TransTableSize, PowerOfTwoEntriesOfSixteenBytes) {
    struct Case {
        int64_t megabytes;
        uint64_t entries;
    } cases[] = {{4, 262144}, {100, 4194304}, {256, 16777216}, {1, 65536}, {3, 131072}};
    for (const Case& c : cases) {
        TranspositionTable t = NewTransTable(c.megabytes);
        EXPECT_EQ(t.Size(), c.entries) << c.megabytes;
        EXPECT_EQ(t.Mask, c.entries - 1) << c.megabytes;
    }
}

// The table never takes more than three quarters of the machine's memory, nor of what the
// system can give now, and leaves room for the pawn-king table beside it. The sizing is checked
// with made-up readings rather than by allocating.
TEST(TransTableSize, CappedByTheMemoryThereIs) {
    constexpr uint64_t GiB = uint64_t(1) << 30;
    struct Case {
        int64_t megabytes;
        MemoryReading memory;
        int64_t allowed;
    } cases[] = {
        {262144, {24 * GiB, 0, 0}, 18432},             // 3/4 of 24 GiB, nothing known of the rest
        {262144, {24 * GiB, 15 * GiB, 0}, 11520},      // 3/4 of the 15 GiB free, not of 24
        {262144, {24 * GiB, 15 * GiB, 8}, 11512},      // less the pawn-king table's 8 MB
        {262144, {0, 15 * GiB, 0}, 11520},             // free memory known, the machine's not
        {262144, {16 * GiB, 23 * GiB, 0}, 12288},      // the smaller of the two
        {256, {24 * GiB, 15 * GiB, 2}, 256},           // fits: unchanged
        {1024, {1 * GiB, 0, 0}, 768},  {768, {1 * GiB, 0, 0}, 768},  // exactly 3/4 is allowed
        {1024, {1 * GiB, 1 * GiB, 8}, 760},
        {4, {4 << 20, 0, 0}, 3},                       // a 4 MB machine
        {4, {1 << 20, 0, 0}, 1},                       // never below 1 MB
        {16, {24 * GiB, 4 << 20, 8}, 1},               // even with less free than beside
        {262144, {0, 0, 8}, 262144},                   // memory unknown: the request stands
    };
    for (const Case& c : cases)
        EXPECT_EQ(TableMegabytes(c.megabytes, c.memory), c.allowed)
            << c.megabytes << " MB of " << c.memory.physicalBytes << " / "
            << c.memory.availableBytes << " beside " << c.memory.besideMegabytes;
    // The machine running this test has memory, and a small table fits in it untouched.
    EXPECT_GT(PhysicalMemory(), uint64_t(0));
    EXPECT_GT(utils::AvailableMemory(), uint64_t(0));
    EXPECT_LE(utils::AvailableMemory(), PhysicalMemory());
    TranspositionTable small = NewTransTable(4);
    EXPECT_FALSE(small.Reduced());
    EXPECT_EQ(small.Megabytes(), 4);
}

// The reading of /proc/meminfo: the "MemAvailable" line only, in kB.
TEST(TransTableSize, AvailableMemoryReading) {
    struct Case {
        const char* text;
        uint64_t bytes;
    } cases[] = {
        {"MemTotal:       24567000 kB\nMemFree:         1000000 kB\n"
         "MemAvailable:   15728640 kB\nBuffers:          12345 kB\n",
         uint64_t(15728640) * 1024},
        {"MemAvailable: 1 kB", 1024},
        {"MemTotal:       24567000 kB\nMemFree:         1000000 kB\n", 0},  // an old kernel
        {"MemAvailable:   abc kB\n", 0},
        {"MemAvailable:   12 MB\n", 0},
        {"XMemAvailable:   12 kB\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(utils::MemAvailableOf(c.text), c.bytes) << c.text;
}

TEST(TransTableSize, DegenerateSizesStillGiveAUsableTable) {
    for (int64_t mb : {int64_t(0), int64_t(-5)}) {
        TranspositionTable t = NewTransTable(mb);
        EXPECT_EQ(t.Size(), 1u);
        t.Set(0x1234567800000001ULL, 7, 8, 3, NullMove, TransExact);
        EXPECT_TRUE(t.Get(0x1234567800000001ULL).ok);
    }
    TranspositionTable defaulted;  // before any sizing
    defaulted.Set(42ULL << 32, 1, 2, 3, NullMove, TransBeta);
    EXPECT_EQ(defaulted.Get(42ULL << 32).value, 1);
}

TEST(TransTableEntry, FieldsRoundTripWithTheirEncoding) {
    const Move quiet =
        NewMove(backend::G1, backend::F3, backend::Knight, backend::None, backend::QuietMove);
    const Move promo = NewMove(backend::A7, backend::B8, backend::Pawn, backend::Rook,
                               backend::QueenCapturePromotion);
    struct Case {
        int16_t value, eval;
        int depth;
        Move move;
        uint8_t flag;
        uint8_t depthByte;
    } cases[] = {
        {UnknownValue, 57, NoneDepth, NullMove, TransNone, 0},   // evaluation only
        {-31990, UnknownValue, 127, NullMove, TransAlpha, 133},  // tablebase shape
        {0, 0, 0, quiet, TransExact, 6},                         // quiescence with checks
        {-12, 30, -1, promo, TransBeta, 5},                      // quiescence without checks
        {32000, -32000, 100, quiet, TransBeta, 106},
        {-1, -1, 1, promo, TransAlpha, 7},
    };
    TranspositionTable t = NewTransTable(4);
    const uint64_t key = 0xdeadbeef00012345ULL;
    for (const Case& c : cases) {
        t.Set(key, c.value, c.eval, c.depth, c.move, c.flag);
        TransProbe p = t.Get(key);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.value, c.value);
        EXPECT_EQ(p.eval, c.eval);
        EXPECT_EQ(p.depth, c.depth);
        EXPECT_EQ(p.move, c.move);
        EXPECT_EQ(p.flag, c.flag);
        // The two words as the slot holds them, decoded on their own.
        const uint64_t word1 = transEntry::Encode1(c.value, c.eval, c.depth, c.flag);
        const TransFields f = TransFields::Decode(transEntry::Encode0(key, c.move, word1), word1);
        EXPECT_EQ(f.key, 0xdeadbeefu);
        EXPECT_EQ(f.depth, c.depthByte);
        EXPECT_EQ(f.value, c.value);
        EXPECT_EQ(f.eval, c.eval);
        EXPECT_EQ(f.flag, c.flag);
        EXPECT_EQ(f.bestMove, c.move);
    }
}

TEST(TransTableEntry, MissReturnsZeroes) {
    TranspositionTable t = NewTransTable(4);
    const uint64_t key = 0x1111111100000010ULL;
    t.Set(key, 5, 6, 7,
          NewMove(backend::B1, backend::C1, backend::Rook, backend::None, backend::QuietMove),
          TransExact);
    TransProbe p = t.Get(key ^ (1ULL << 40));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.value, 0);
    EXPECT_EQ(p.eval, 0);
    EXPECT_EQ(p.depth, 0);
    EXPECT_EQ(p.move, NullMove);
    EXPECT_EQ(p.flag, 0);
}

TEST(TransTableSlots, SameLowBitsDifferentUpperBitsReplaceEachOther) {
    TranspositionTable t = NewTransTable(4);
    const uint64_t a = 0xaaaaaaaa00001234ULL, b = 0xbbbbbbbb00001234ULL;
    t.Set(a, 10, 0, 5, NullMove, TransExact);
    t.Set(b, 20, 0, 1, NullMove, TransAlpha);  // shallower, still replaces
    EXPECT_FALSE(t.Get(a).ok);
    ASSERT_TRUE(t.Get(b).ok);
    EXPECT_EQ(t.Get(b).value, 20);
}

TEST(TransTableSlots, BitsBetweenMaskAndUpperHalfAreNotChecked) {
    TranspositionTable t = NewTransTable(4);  // 18 index bits; bits 18..31 take no part
    const uint64_t a = 0x0123456700001234ULL, b = a | (1ULL << 25);
    t.Set(a, 33, 44, 2, NullMove, TransBeta);
    TransProbe p = t.Get(b);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.value, 33);
}

TEST(TransTableSlots, FreshTableHitsKeysWithZeroUpperHalf) {
    TranspositionTable t = NewTransTable(4);
    TransProbe p = t.Get(0x00000000000abcdeULL);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.value, 0);
    EXPECT_EQ(p.eval, 0);
    EXPECT_EQ(p.depth, -6);
    EXPECT_EQ(p.move, NullMove);
    EXPECT_EQ(p.flag, TransNone);
    EXPECT_FALSE(t.Get(0x00000001000abcdeULL).ok);
}

// Two threads writing one slot at once can leave one write's first word beside the other's
// second word. Such a pair must not pass the key test for either position.
TEST(TransTableSlots, TornSlotsMiss) {
    struct Write {
        uint64_t key;
        int16_t value, eval;
        int depth, flag;
        Move move;
    };
    const Write writes[] = {
        {0x1111111100000005ULL, 120, -30, 7, TransExact,
         NewMove(backend::E2, backend::E4, backend::Pawn, backend::None, backend::QuietMove)},
        {0x2222222200000005ULL, -45, 60, 3, TransBeta,
         NewMove(backend::G1, backend::F3, backend::Knight, backend::None, backend::QuietMove)},
        {0x1111111100000005ULL, 120, -30, 9, TransAlpha,
         NewMove(backend::E2, backend::E4, backend::Pawn, backend::None,
                 backend::QuietMove)},  // same key, deeper
        {0x0000000000000005ULL, 0, 0, 1, TransBeta, NullMove},
    };
    for (const Write& a : writes) {
        const uint64_t a1 = transEntry::Encode1(a.value, a.eval, a.depth, a.flag);
        const uint64_t a0 = transEntry::Encode0(a.key, a.move, a1);
        const TransFields whole = TransFields::Decode(a0, a1);
        EXPECT_EQ(whole.key, static_cast<uint32_t>(a.key >> 32));
        EXPECT_EQ(whole.bestMove, a.move);
        EXPECT_EQ(whole.value, a.value);
        EXPECT_EQ(whole.depth, a.depth + 6);
        for (const Write& b : writes) {
            if (&a == &b) continue;
            const uint64_t b1 = transEntry::Encode1(b.value, b.eval, b.depth, b.flag);
            const uint64_t b0 = transEntry::Encode0(b.key, b.move, b1);
            for (auto [w0, w1] : {std::pair{a0, b1}, std::pair{b0, a1}}) {
                const uint32_t key = TransFields::Decode(w0, w1).key;
                EXPECT_NE(key, static_cast<uint32_t>(a.key >> 32))
                    << std::hex << a.key << " " << b.key;
                EXPECT_NE(key, static_cast<uint32_t>(b.key >> 32))
                    << std::hex << a.key << " " << b.key;
            }
        }
    }
}

TEST(TransTableValues, MateRangeIsStoredRelativeToTheNode) {
    struct Case {
        int value, height;
        int16_t toTrans;
    } cases[] = {
        {31499, 10, 31499}, {31500, 10, 31510},  {-31500, 10, -31510}, {-31499, 10, -31499},
        {31990, 5, 31995},  {-31995, 5, -32000}, {0, 50, 0},           {31849 - 7, 7, 31849},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValueToTrans(c.value, c.height), c.toTrans) << c.value << " " << c.height;
        EXPECT_EQ(ValueFromTrans(c.toTrans, c.height), c.value) << c.value << " " << c.height;
    }
    EXPECT_EQ(ValueFromTrans(31510, 10), 31500);
    EXPECT_EQ(ValueFromTrans(-31510, 10), -31500);
}

TEST(TransTableSlots, PrefetchChangesNothing) {
    TranspositionTable t = NewTransTable(4);
    t.Set(0x7777777700000001ULL, 1, 2, 3, NullMove, TransExact);
    t.Prefetch(0x7777777700000001ULL);
    t.Prefetch(0x1ULL);
    EXPECT_EQ(t.Get(0x7777777700000001ULL).value, 1);
}

TEST(TransTableReplacement, AssigningANewTableDropsTheOldEntries) {
    TranspositionTable table = NewTransTable(4);
    const uint64_t key = 0x5555555500000077ULL;
    table.Set(key, 9, 9, 9, NullMove, TransExact);
    ASSERT_TRUE(table.Get(key).ok);
    table = NewTransTable(8);
    EXPECT_EQ(table.Size(), 524288u);
    EXPECT_FALSE(table.Get(key).ok);
}

// Emptying in place (Reset to the same size, Clear) must leave slots that read exactly as a new
// table's, the zero-key hit included, across the wrap of the generation number too; entries
// written after it are found.
TEST(TransTableReplacement, EmptiedInPlaceReadsAsAFreshTable) {
    const uint64_t keys[] = {0x5555555500000077ULL, 0x00000000000abcdeULL, 0x0000000000000078ULL,
                             0x8000000100000000ULL, 0xffffffffffffffffULL};
    const auto fill = [&](TranspositionTable& t) {
        for (uint64_t key : keys)
            t.Set(
                key, 9, -9, 4,
                NewMove(backend::E2, backend::E4, backend::Pawn, backend::None, backend::QuietMove),
                TransExact);
    };
    const TranspositionTable fresh = NewTransTable(4);
    const auto expectFresh = [&](const TranspositionTable& t, const char* when) {
        for (uint64_t key : keys) {
            const TransProbe got = t.Get(key), want = fresh.Get(key);
            EXPECT_EQ(got.ok, want.ok) << when << std::hex << " " << key;
            EXPECT_EQ(got.value, want.value) << when;
            EXPECT_EQ(got.eval, want.eval) << when;
            EXPECT_EQ(got.depth, want.depth) << when;
            EXPECT_EQ(got.move, want.move) << when;
            EXPECT_EQ(got.flag, want.flag) << when;
        }
    };

    TranspositionTable t = NewTransTable(4);
    fill(t);
    t.Reset(4);
    EXPECT_EQ(t.Size(), 262144u);
    expectFresh(t, "after Reset ");
    fill(t);
    t.Clear();
    expectFresh(t, "after Clear ");
    // Written in every generation up to the wrap, then emptied by it.
    for (int i = 0; i < 65535; i++) {
        fill(t);
        t.Clear();
    }
    expectFresh(t, "after the wrap ");
    fill(t);
    for (uint64_t key : keys) EXPECT_EQ(t.Get(key).value, 9);
    t.Reset(8);
    EXPECT_EQ(t.Size(), 524288u);
    expectFresh(t, "after a resize ");
}

// Many threads hammer a handful of slots. Each half of an entry is written as one unit, so a hit
// (key in the first half) always carries the move written with that key, and the second half is
// always one whole write; a torn entry can only pair halves of different writes. Under the
// thread sanitizer this also shows that the accesses are race-free.
TEST(TransTableConcurrent, LockFreeAccessIsWellDefined) {
    TranspositionTable t = NewTransTable(4);
    constexpr int threads = 4;
#ifdef KESTRUNE_SANITIZED
    constexpr int rounds = 20000;
#else
    constexpr int rounds = 200000;
#endif
    std::atomic<int> badMoves{0}, badData{0};
    std::vector<std::thread> pool;
    for (int id = 0; id < threads; id++) {
        pool.emplace_back([&, id] {
            for (int i = 0; i < rounds; i++) {
                const uint32_t upper = static_cast<uint32_t>((i * 7 + id) % 64 + 1);
                const uint64_t key =
                    static_cast<uint64_t>(upper) << 32 | static_cast<uint64_t>(i % 8);
                const int16_t v = static_cast<int16_t>(upper);
                t.Set(key, v, static_cast<int16_t>(-v), upper % 100,
                      Move(static_cast<int32_t>(upper * 3)), TransExact);
                TransProbe p = t.Get(key);
                if (p.ok && p.move.m % 3 != 0) badMoves++;
                if (p.ok && p.eval != -p.value) badData++;
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(badMoves.load(), 0);
    EXPECT_EQ(badData.load(), 0);
}

}  // namespace
