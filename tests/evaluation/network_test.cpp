#include "evaluation/network.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backend/position.h"
#include "eval_test_util.h"
#include "evaluation/network_detail.h"
#include "utils/temp_directory.h"

namespace {

using namespace backend;
using evaluation::AccumulatorStack;
using evaluation::Network;
using evaluation::NetworkOutput;
using evaluation::SimdPath;

// A network of random weights within bound (the feature weights and biases) and the output
// weights' limit; narrow enough bounds keep the hidden sums inside the clamp's range at both
// ends, wide ones (beyond what a trainer writes) make the 16-bit sums wrap.
Network randomNetwork(int hidden, int bound, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> weight(-bound, bound), output(-127, 127);
    Network net;
    net.Hidden = hidden;
    net.FeatureWeights.resize(evaluation::NETWORK_INPUTS * hidden);
    for (int16_t& w : net.FeatureWeights) w = static_cast<int16_t>(weight(rng));
    net.FeatureBias.resize(hidden);
    for (int16_t& w : net.FeatureBias) w = static_cast<int16_t>(weight(rng) + bound / 2);
    net.OutputWeights.resize(2 * hidden);
    for (int16_t& w : net.OutputWeights) w = static_cast<int16_t>(output(rng));
    net.OutputBias = weight(rng) * 40;
    return net;
}

Position fen(const std::string& text, bool chess960 = false) {
    const std::optional<Position> pos = ParseFen(text, chess960);
    EXPECT_TRUE(pos) << text;
    return pos.value_or(InitialPosition);
}

// The hidden sums of pos from perspective, from nothing.
std::vector<int16_t> sumsFromScratch(const Network& net, const Position& pos, Colour perspective) {
    std::vector<int> sums(net.FeatureBias.begin(), net.FeatureBias.end());
    for (const Colour side : {White, Black})
        for (PieceKind kind = Pawn; kind <= King; ++kind) {
            Bitboard b = pos.Colours[side] & pos.Pieces[kind];
            while (b) {
                const int f = evaluation::FeatureIndex(perspective, side, kind, PopLsb(b));
                for (int i = 0; i < net.Hidden; i++)
                    sums[i] += net.FeatureWeights[f * net.Hidden + i];
            }
        }
    return {sums.begin(), sums.end()};  // the 16-bit sums wrap
}

// A few positions of every kind: openings, middlegames, endgames, Chess960, many promoted
// pieces, both sides to move.
const std::vector<std::string> FIXED_POSITIONS = {
    std::string(StartFen),
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 b - - 0 10",
    "4k3/8/8/8/8/8/8/4K2R w K - 0 1",
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
    "NNNNNNNN/NN6/8/8/3k4/8/8/4K3 b - - 0 60",
    "6rk/6pp/8/8/8/8/QQQQQQQQ/QK6 w - - 0 80",
};

TEST(NetworkFile, WrittenAndReadBackUnchanged) {
    for (const int hidden : {32, 96, 256}) {
        const Network net = randomNetwork(hidden, 300, 7);
        const std::vector<uint8_t> bytes = evaluation::SerializeNetwork(net);
        // The format's size: header, weights, biases, output bias, checksum.
        EXPECT_EQ(bytes.size(), 36u + (768u * hidden + 3u * hidden) * 2 + 4 + 8);
        const evaluation::NetworkLoad back = evaluation::ParseNetwork(bytes, "net");
        ASSERT_TRUE(back.Net) << back.Error;
        EXPECT_EQ(back.Net->Hidden, hidden);
        EXPECT_EQ(back.Net->FeatureWeights, net.FeatureWeights);
        EXPECT_EQ(back.Net->FeatureBias, net.FeatureBias);
        EXPECT_EQ(back.Net->OutputWeights, net.OutputWeights);
        EXPECT_EQ(back.Net->OutputBias, net.OutputBias);
        EXPECT_EQ(evaluation::SerializeNetwork(*back.Net), bytes);
    }
}

TEST(NetworkFile, BuiltInNetworkIsTheRepositorysFile) {
    const std::shared_ptr<const Network>& net = evaluation::BuiltInNetwork();
    ASSERT_TRUE(net);
    EXPECT_EQ(net->Name, "<built-in>");
    const evaluation::NetworkLoad file =
        evaluation::LoadNetworkFile(KESTRUNE_SOURCE_DIR "/evaluation/nets/default.nnue");
    ASSERT_TRUE(file.Net) << file.Error;
    EXPECT_EQ(evaluation::SerializeNetwork(*file.Net), evaluation::SerializeNetwork(*net));
}

TEST(NetworkFile, ChecksumIsFnv1a64) {
    EXPECT_EQ(evaluation::Fnv1a64({}), 0xcbf29ce484222325ULL);
    const uint8_t a[] = {'a'};
    EXPECT_EQ(evaluation::Fnv1a64(a), 0xaf63dc4c8601ec8cULL);
}

// Every file that is not a network this program reads is refused, by name and reason.
TEST(NetworkFile, RefusedFilesNameThemselvesAndTheirFault) {
    const utils::TemporaryDirectory temp;
    const std::filesystem::path& dir = temp.Path();
    ASSERT_FALSE(dir.empty());
    const std::vector<uint8_t> good = evaluation::SerializeNetwork(randomNetwork(32, 300, 3));
    // A good file with one change, the checksum made right again where asked.
    auto changed = [&good](size_t offset, std::vector<uint8_t> with, bool fixChecksum) {
        std::vector<uint8_t> bytes = good;
        if (bytes.size() < offset + with.size()) bytes.resize(offset + with.size());
        std::copy(with.begin(), with.end(), bytes.begin() + static_cast<long>(offset));
        if (fixChecksum) {
            bytes.resize(bytes.size() - 8);
            uint64_t sum = evaluation::Fnv1a64(bytes);
            for (int i = 0; i < 8; i++) bytes.push_back(static_cast<uint8_t>(sum >> (8 * i)));
        }
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const size_t outputWeights = 36 + (768 * 32 + 32) * 2;
    const std::vector<Case> cases = {
        {"empty", {}, "empty file"},
        {"header_cut", std::vector<uint8_t>(good.begin(), good.begin() + 20), "truncated header"},
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 100), "truncated"},
        {"longer", changed(good.size(), {0, 0}, false), "expected"},
        {"magic", changed(0, {'K', 'S', 'T', 'R', 'N', 'N', 'U', 'F'}, true), "magic"},
        {"version2", changed(8, {2, 0, 0, 0}, true), "version 2"},
        {"inputs", changed(12, {1, 3, 0, 0}, true), "architecture 769"},
        {"hidden48", changed(16, {48, 0, 0, 0}, true), "architecture 768 -> 48"},
        {"hidden4096", changed(16, {0, 16, 0, 0}, true), "architecture 768 -> 4096"},
        {"activation", changed(20, {2, 0, 0, 0}, true), "activation 2"},
        {"qa", changed(24, {0, 1, 0, 0}, true), "qa 256"},
        {"checksum", changed(100, {0x55}, false), "bad checksum"},
        {"outputweight", changed(outputWeights + 6, {128, 0}, true), "output weight 128"},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / (std::string(c.name) + ".nnue")).string();
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.bytes.data()),
                      static_cast<std::streamsize>(c.bytes.size()));
        }
        const evaluation::NetworkLoad load = evaluation::LoadNetworkFile(path);
        EXPECT_FALSE(load.Net) << c.name;
        EXPECT_EQ(load.Error.rfind(path + ": ", 0), 0u) << c.name << ": " << load.Error;
        EXPECT_NE(load.Error.find(c.reason), std::string::npos) << c.name << ": " << load.Error;
    }

    // Not files of networks at all: nothing there, a directory, and a file larger than the
    // widest network (sparse: never read).
    const std::string huge = (dir / "huge.nnue").string();
    { std::ofstream(huge, std::ios::binary).put('K'); }
    std::filesystem::resize_file(huge, uintmax_t(1) << 26);
    const std::pair<std::string, const char*> elsewhere[] = {
        {(dir / "missing.nnue").string(), "no such file"},
        {dir.string(), "a directory"},
        {huge, "larger than any network"},
#ifndef _WIN32
        {"/dev/zero", "not a regular file"},
#endif
    };
    for (const auto& [path, reason] : elsewhere) {
        const evaluation::NetworkLoad load = evaluation::LoadNetworkFile(path);
        EXPECT_FALSE(load.Net) << path;
        EXPECT_EQ(load.Error.rfind(path + ": ", 0), 0u) << load.Error;
        EXPECT_NE(load.Error.find(reason), std::string::npos) << load.Error;
    }
}

TEST(NetworkInputs, FeatureIndexFollowsThePerspective) {
    struct Case {
        Colour perspective, side;
        PieceKind kind;
        Square square;
        int index;
    };
    const Case cases[] = {
        {White, White, Pawn, A2, 8},                  // own pawn
        {Black, White, Pawn, A2, (6 + 0) * 64 + 48},  // the other side's, board flipped: a7
        {Black, Black, Pawn, A7, 8},                  // Black's own pawn on its second rank
        {White, Black, King, E8, (6 + 5) * 64 + 60},
        {Black, Black, King, E8, 5 * 64 + 4},  // seen as e1
        {White, White, Queen, H8, 4 * 64 + 63},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluation::FeatureIndex(c.perspective, c.side, c.kind, c.square), c.index)
            << c.perspective << c.side << c.kind << c.square;
}

// A network whose only weights are those of one input, the same value in every hidden unit,
// output weights 1 for the side to move's half and 2 for the other: the output by hand.
TEST(NetworkOutput, HandComputedValues) {
    struct Case {
        const char* fen;
        int feature;
        int16_t weight;
        int32_t outputBias;
        int expected;
    };
    constexpr int OWN_KING_E1 = 5 * 64 + 4;  // each side's own king at home, from its side
    constexpr int OWN_QUEEN_D1 = 4 * 64 + 3;
    const Case cases[] = {
        // Both halves: 32 x 100^2 x 1 + 32 x 100^2 x 2 = 960000; / 255 = 3764;
        // x 400 / (255 x 64) = 92.25
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", OWN_KING_E1, 100, 0, 92},
        {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", OWN_KING_E1, 100, 0, 92},
        // Clamped to 255: 32 x 255^2 x 3 / 255 = 24480, x 400 / 16320 = 600
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", OWN_KING_E1, 300, 0, 600},
        // Below zero, nothing: the output bias alone, 16320 x 3 x 400 / 16320
        {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", OWN_KING_E1, -5, 16320 * 3, 1200},
        // Truncation toward zero: -16319 x 400 / 16320 = -399.97
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", OWN_KING_E1, 0, -16319, -399},
        // Only White sees its queen as its own: in the side to move's half when White is to
        // move, 32 x 100^2 / 255 = 1254, x 400 / 16320 = 30.7; in the other when Black is,
        // twice that, 2509 x 400 / 16320 = 61.5.
        {"4k3/8/8/8/8/8/8/3QK3 w - - 0 1", OWN_QUEEN_D1, 100, 0, 30},
        {"4k3/8/8/8/8/8/8/3QK3 b - - 0 1", OWN_QUEEN_D1, 100, 0, 61},
        // Black's queen on d8 is the same input from Black's side.
        {"3qk3/8/8/8/8/8/8/4K3 b - - 0 1", OWN_QUEEN_D1, 100, 0, 30},
        {"3qk3/8/8/8/8/8/8/4K3 w - - 0 1", OWN_QUEEN_D1, 100, 0, 61},
    };
    for (const Case& c : cases) {
        Network net;
        net.Hidden = 32;
        net.FeatureWeights.assign(768 * 32, 0);
        net.FeatureBias.assign(32, 0);
        net.OutputWeights.assign(64, 1);
        for (int i = 32; i < 64; i++) net.OutputWeights[i] = 2;
        net.OutputBias = c.outputBias;
        for (int i = 0; i < 32; i++) net.FeatureWeights[c.feature * 32 + i] = c.weight;
        EXPECT_EQ(NetworkOutput(net, fen(c.fen)), c.expected) << c.fen << ", " << c.weight;
        // The accumulators and the kernels agree on these too.
        AccumulatorStack acc;
        acc.Prepare(net, 1);
        const Position pos = fen(c.fen);
        EXPECT_EQ(acc.Evaluate(0, [&pos](int) -> const Position& { return pos; }), c.expected)
            << c.fen;
    }
}

// The two perspectives share their weights: the colour mirror of a position is worth the same
// to its side to move.
TEST(NetworkOutput, ColourMirrorHasTheSameValue) {
    const Network net = randomNetwork(64, 200, 11);
    for (const std::string& f : FIXED_POSITIONS) {
        const Position pos = fen(f, true);
        EXPECT_EQ(NetworkOutput(net, pos), NetworkOutput(net, testkit::Mirror(pos))) << f;
    }
}

// Each instruction set's kernels give the plain code's integers: hidden sums built and taken
// apart, and the output, for networks of several widths (a remainder of 32 past a multiple of
// 64 among them) and weights within the trainer's range and beyond it, where sums wrap.
TEST(NetworkKernels, EveryPathGivesThePlainIntegers) {
    struct Width {
        int hidden, bound;
    };
    const Width widths[] = {{32, 300}, {96, 500}, {256, 500}, {2048, 500}, {160, 3000}};
    for (const SimdPath path : {SimdPath::Scalar, SimdPath::Avx2, SimdPath::Avx512}) {
        const evaluation::detail::NetworkKernels* k = evaluation::detail::KernelsFor(path);
        if (!k) {
            std::printf("note: instruction set %d is not on this CPU: its kernels go untested\n",
                        static_cast<int>(path));
            continue;
        }
        for (const Width& w : widths) {
            const Network net = randomNetwork(w.hidden, w.bound, 5 + w.hidden);
            const int h = w.hidden;
            for (const std::string& f : FIXED_POSITIONS) {
                const Position pos = fen(f, true);
                std::vector<int16_t> acc[2];
                for (const Colour persp : {White, Black}) {
                    std::vector<int> features;
                    for (const Colour side : {White, Black})
                        for (PieceKind kind = Pawn; kind <= King; ++kind) {
                            Bitboard b = pos.Colours[side] & pos.Pieces[kind];
                            while (b)
                                features.push_back(
                                    evaluation::FeatureIndex(persp, side, kind, PopLsb(b)));
                        }
                    std::vector<int16_t>& a = acc[persp == White ? 0 : 1];
                    a.assign(h, 0);
                    k->update(a.data(), net.FeatureBias.data(), net.FeatureWeights.data(),
                              features.data(), static_cast<int>(features.size()), nullptr, 0, h);
                    EXPECT_EQ(a, sumsFromScratch(net, pos, persp)) << f;
                    // Taking half the pieces off and putting them back, in place.
                    const int half = static_cast<int>(features.size()) / 2;
                    std::vector<int16_t> b = a;
                    k->update(b.data(), b.data(), net.FeatureWeights.data(), nullptr, 0,
                              features.data(), half, h);
                    k->update(b.data(), b.data(), net.FeatureWeights.data(), features.data(), half,
                              nullptr, 0, h);
                    EXPECT_EQ(b, a) << f;
                }
                // The shapes of moves (a quiet move, a capture, castling, en passant, a
                // promotion with capture) and of longer differences, against the plain code.
                const evaluation::detail::NetworkKernels* plain =
                    evaluation::detail::KernelsFor(SimdPath::Scalar);
                const std::pair<int, int> shapes[] = {{1, 1}, {1, 2}, {2, 2}, {2, 1},
                                                      {3, 3}, {0, 5}, {7, 0}};
                for (const auto& [addCount, subCount] : shapes) {
                    std::vector<int> adds, subs;
                    for (int i = 0; i < addCount; i++) adds.push_back((i * 97 + h) % 768);
                    for (int i = 0; i < subCount; i++) subs.push_back((i * 131 + 5) % 768);
                    std::vector<int16_t> got(h), want(h);
                    k->update(got.data(), acc[0].data(), net.FeatureWeights.data(), adds.data(),
                              addCount, subs.data(), subCount, h);
                    plain->update(want.data(), acc[0].data(), net.FeatureWeights.data(),
                                  adds.data(), addCount, subs.data(), subCount, h);
                    EXPECT_EQ(got, want) << addCount << " on, " << subCount << " off";
                }
                const int stm = pos.SideToMove == White ? 0 : 1;
                const int64_t sum = k->outputSum(acc[stm].data(), acc[1 - stm].data(),
                                                 net.OutputWeights.data(), h, net.Qa);
                EXPECT_EQ(evaluation::detail::OutputValue(net, sum), NetworkOutput(net, pos))
                    << "path " << static_cast<int>(path) << ", hidden " << h << ", " << f;
            }
        }
    }
}

// Random walks through a search stack: down by a random move (castling, en passant and
// promotions taken whenever they come, a null move now and then), up by a few plies, as a
// search goes from child to sibling. After every step the stack's value of the position at the
// current height must be the one computed from nothing.
struct walkCounts {
    int castlings = 0, enPassants = 0, promotions = 0, nullMoves = 0, steps = 0;
    int mostOfAKind = 0;
};

walkCounts randomWalk(const Network& net, const Position& start, uint32_t seed, int steps,
                      bool knights, SimdPath path) {
    std::mt19937 rng(seed);
    std::vector<Position> stack(128);
    stack[0] = start;
    int height = 0;
    AccumulatorStack acc;
    acc.Prepare(net, 128, path);
    walkCounts counts;
    const auto at = [&stack](int h) -> const Position& { return stack[h]; };
    for (int step = 0; step < steps; step++) {
        const Position& pos = stack[height];
        const MoveList moves = GenerateAllLegalMoves(&pos);
        const bool down = height < 120 && moves.size > 0 && rng() % 10 < 7;
        if (down) {
            if (!pos.IsInCheck() && pos.LastMove && rng() % 12 == 0) {
                pos.MakeNullMove(&stack[height + 1]);
                counts.nullMoves++;
            } else {
                std::vector<Move> wanted;
                for (const EvaledMove& m : moves)
                    if (m.Move.IsCastling() || m.Move.Type() == EPCapture ||
                        (m.Move.IsPromotion() && (!knights || m.Move.PromotedPiece() == Knight)))
                        wanted.push_back(m.Move);
                const Move move = !wanted.empty() && rng() % 4 != 0
                                      ? wanted[rng() % wanted.size()]
                                      : moves[static_cast<int>(rng() % moves.size)].Move;
                counts.castlings += move.IsCastling();
                counts.enPassants += move.Type() == EPCapture;
                counts.promotions += move.IsPromotion();
                pos.MakeLegalMove(move, &stack[height + 1]);
            }
            height++;
        } else if (height > 0) {
            height -= 1 + static_cast<int>(rng() % std::min(3, height));
        }
        const Position& now = stack[height];
        for (const Colour c : {White, Black})
            for (PieceKind kind = Knight; kind <= Queen; ++kind)
                counts.mostOfAKind =
                    std::max(counts.mostOfAKind, PopCount(now.Colours[c] & now.Pieces[kind]));
        EXPECT_EQ(acc.Evaluate(height, at), NetworkOutput(net, now)) << now.Fen(1);
        for (const Colour persp : {White, Black}) {
            const std::vector<int16_t> want = sumsFromScratch(net, now, persp);
            if (!std::equal(want.begin(), want.end(), acc.Values(height, persp))) {
                ADD_FAILURE() << "sums of " << now.Fen(1) << " at step " << step;
                return counts;
            }
        }
        counts.steps++;
    }
    return counts;
}

TEST(NetworkAccumulators, IncrementalSumsEqualSumsFromScratch) {
    const Network net = randomNetwork(64, 300, 21);
    struct Case {
        const char* name;
        std::string fen;
        bool chess960;
        bool knights;  // promote to knights only
    };
    const Case cases[] = {
        {"standard", std::string(StartFen), false, false},
        {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false,
         false},
        {"chess960 0", Chess960StartFen(0), true, false},
        {"chess960 959", Chess960StartFen(959), true, false},
        {"chess960 king b1", "1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w HBhb - 0 1", true, false},
        {"chess960 433", Chess960StartFen(433), true, false},
        // Eight promotions each to the two knights there are: ten of a kind.
        {"ten knights", "8/PPPPPPPP/nn6/1k6/5K2/6NN/pppppppp/8 w - - 0 1", false, true},
    };
    walkCounts total;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int mostOfAKind = 0;
        for (uint32_t seed = 1; seed <= 6; seed++) {
            // Each instruction set the CPU has, in turn (the plain code for those it has not).
            SimdPath path = static_cast<SimdPath>(seed % 3);
            if (!evaluation::SimdPathAvailable(path)) path = SimdPath::Scalar;
            const walkCounts n =
                randomWalk(net, fen(c.fen, c.chess960), seed, 3000, c.knights, path);
            mostOfAKind = std::max(mostOfAKind, n.mostOfAKind);
            total.castlings += n.castlings;
            total.enPassants += n.enPassants;
            total.promotions += n.promotions;
            total.nullMoves += n.nullMoves;
        }
        if (c.knights) {
            EXPECT_GE(mostOfAKind, 10);
        }
    }
    // The walks did meet every kind of move.
    EXPECT_GT(total.castlings, 20);
    EXPECT_GT(total.enPassants, 5);
    EXPECT_GT(total.promotions, 50);
    EXPECT_GT(total.nullMoves, 50);
}

}  // namespace
