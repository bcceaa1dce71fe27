#pragma once

// The evaluation network: 768 inputs per perspective (colour, kind and square of each piece,
// seen from that side with the board flipped for Black), one hidden layer of H units shared by
// both perspectives, a squared clipped ReLU, and one output over both halves, the side to
// move's first. All in integers, so that every build and every instruction set computes the
// same value and so searches the same tree.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "backend/position.h"

namespace evaluation {

namespace detail {
struct NetworkKernels;
}

constexpr int NETWORK_INPUTS = 768;
constexpr uint32_t NETWORK_VERSION = 1;
constexpr uint32_t NETWORK_SCRELU = 1;
constexpr int MIN_HIDDEN = 32;
constexpr int MAX_HIDDEN = 2048;
// Output weights beyond this make s(x) * w overflow 16 bits, which the vector code relies on.
constexpr int MAX_OUTPUT_WEIGHT = 127;
// The largest value the network gives: below every tablebase and mate score.
constexpr int MAX_NETWORK_VALUE = 31849 - 128;

// Storage on 64-byte boundaries, so that the vector code loads whole cache lines.
template <typename T>
struct AlignedAllocator {
    using value_type = T;
    AlignedAllocator() = default;
    template <typename U>
    AlignedAllocator(const AlignedAllocator<U>&) {}  // NOLINT: rebinding, as allocators do
    T* allocate(size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(64)));
    }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(64)); }
    template <typename U>
    bool operator==(const AlignedAllocator<U>&) const {
        return true;
    }
};
template <typename T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

// A network as its file gives it, checked.
struct Network {
    int Hidden = 0;
    int32_t Qa = 255, Qb = 64, Scale = 400;
    AlignedVector<int16_t> FeatureWeights;  // NETWORK_INPUTS x Hidden, feature-major
    AlignedVector<int16_t> FeatureBias;     // Hidden
    AlignedVector<int16_t> OutputWeights;   // 2 x Hidden: the side to move's half first
    int32_t OutputBias = 0;
    // Where it came from, for messages: "<built-in>" or the file's path.
    std::string Name;
};

// A network, or why a file is not one (Error names the file and what is wrong with it).
struct NetworkLoad {
    std::shared_ptr<const Network> Net;
    std::string Error;
};

// The name EvalFile gives the network compiled into the program.
inline constexpr const char* BuiltInNetworkName = "<built-in>";

// Reads a network file's bytes: magic, version, architecture, size and checksum are all checked.
NetworkLoad ParseNetwork(std::span<const uint8_t> bytes, const std::string& name);
// Reads the file at path (refusing directories and anything larger than the largest network).
NetworkLoad LoadNetworkFile(const std::string& path);
// The file form of net (its checksum computed), what ParseNetwork reads back.
std::vector<uint8_t> SerializeNetwork(const Network& net);
// The network compiled into the program, parsed once.
const std::shared_ptr<const Network>& BuiltInNetwork();

// FNV-1a, 64 bits: the network file's checksum over every byte before it.
uint64_t Fnv1a64(std::span<const uint8_t> bytes);

// The input of a piece of colour side and kind piece on square, seen from perspective.
constexpr int FeatureIndex(backend::Colour perspective, backend::Colour side,
                           backend::PieceKind piece, int square) {
    const int own = side == perspective ? 0 : 6;
    const int seen = perspective == backend::White ? square : square ^ 56;
    return (own + piece) * 64 + seen;
}

// The network's value of pos for the side to move in centipawns, computed from nothing with
// plain integer arithmetic: the reference that the accumulators and the vector code must equal.
int NetworkOutput(const Network& net, const backend::Position& pos);

// The instruction sets the network code has a version for.
enum class SimdPath { Scalar, Avx2, Avx512 };
// Whether this CPU runs path.
bool SimdPathAvailable(SimdPath path);
// The path the search uses: the widest this CPU has.
SimdPath BestSimdPath();

// The accumulators of a search stack, one per height: the hidden layer's sums of both
// perspectives for the board of that height. An entry remembers the board it holds, so it is
// brought up to date lazily, when a position is evaluated: from the entry below (the parent,
// made up to date first) with the pieces the move took off and put on, from its own stale
// contents (a sibling's board) when that is closer, or from scratch when that is cheaper.
// Working from board differences covers every kind of move alike (castling of either kind,
// en passant, promotions, null moves) and stays right whatever was written into the stack.
class AccumulatorStack {
  public:
    // Sized for net (allocates only when the size changes) with every entry empty, its inner
    // loops those of path (the CPU must have it). Between searches only.
    void Prepare(const Network& net, int heights, SimdPath path = BestSimdPath());

    // The network's value of the position at height, the positions of the heights below it
    // given by positionAt(h) (the board at each height being a few moves from the one below,
    // as in a search; any board is right, only slower).
    template <typename PositionAt>
    int Evaluate(int height, const PositionAt& positionAt) {
        update(height, positionAt);
        return output(height, positionAt(height).SideToMove);
    }

    struct Board {
        backend::Bitboard Colours[2] = {0, 0};
        backend::Bitboard Pieces[6] = {0, 0, 0, 0, 0, 0};
        bool operator==(const Board&) const = default;
    };
    static Board BoardOf(const backend::Position& pos) {
        Board b;
        b.Colours[0] = pos.Colours[0];
        b.Colours[1] = pos.Colours[1];
        for (int k = 0; k < 6; k++) b.Pieces[k] = pos.Pieces[k];
        return b;
    }
    // The sums of height's entry for perspective (for tests).
    const int16_t* Values(int height, backend::Colour perspective) const;

  private:
    template <typename PositionAt>
    void update(int height, const PositionAt& positionAt) {
        const backend::Position& pos = positionAt(height);
        const int own = changes(boards[height], pos);
        if (own == 0) return;
        if (height > 0) {
            const int fromParent = changes(positionAt(height - 1), pos);
            if (fromParent < own) {
                update(height - 1, positionAt);
                apply(height, height - 1, BoardOf(pos), fromParent);
                return;
            }
        }
        apply(height, height, BoardOf(pos), own);
    }
    // About how many inputs differ between the boards (a square whose piece changed colour but
    // not kind counts once, though it is two): enough to choose where to start from, and 0
    // only for the same board.
    template <typename From, typename To>
    static int changes(const From& from, const To& to) {
        int n = backend::PopCount(from.Colours[0] ^ to.Colours[0]);
        for (int k = 0; k < 6; k++) n += backend::PopCount(from.Pieces[k] ^ to.Pieces[k]);
        return n;
    }
    // Entry to becomes board, from the entry from (possibly itself), about cost inputs away, or
    // from scratch where that is cheaper.
    void apply(int to, int from, const Board& board, int cost);
    int output(int height, backend::Colour sideToMove) const;
    int16_t* values(int height, int perspective) {
        return sums.data() + (static_cast<size_t>(height) * 2 + perspective) * hidden;
    }

    const Network* net = nullptr;
    const detail::NetworkKernels* kernels = nullptr;  // those of the CPU's widest instructions
    int hidden = 0;
    AlignedVector<int16_t> sums;  // heights x 2 perspectives (White, Black) x hidden
    std::vector<Board> boards;    // the board each entry holds; empty for none
};

}  // namespace evaluation
