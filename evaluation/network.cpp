/*
 * Turns a network file into a checked Network and computes a position's value from it in two ways.
 * Bytes pass from LoadNetworkFile or the built-in array through ParseNetwork, which refuses bad
 * input with a reason; SerializeNetwork writes the same layout back. NetworkOutput adds up all
 * pieces afresh, while AccumulatorStack keeps two rows of 16-bit sums per height and updates them
 * from the difference between two boards. Both end in detail::OutputValue, so scaling and clamping
 * are the same. Prepare must come before any other use of the stack.
 */
#include "evaluation/network.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "evaluation/network_detail.h"

namespace evaluation {

// The bytes of nets/default.nnue, compiled into the program (generated at build time).
std::span<const uint8_t> builtInNetworkFile();

using backend::Bitboard;
using backend::Colour;
using backend::PieceKind;
using backend::Position;

namespace {

// Eight separate characters without a terminating zero, so sizeof MAGIC is exactly the 8 bytes the
// header counts.
constexpr char MAGIC[8] = {'K', 'S', 'T', 'R', 'N', 'N', 'U', 'E'};
// magic, version, inputs, hidden, activation, qa, qb, scale
constexpr size_t HEADER_BYTES = 8 + 4 * 4 + 3 * 4;

// Feature weights, feature biases and two halves of output weights, 2 bytes each, then the 4-byte
// output bias and the 8-byte checksum. With 768 inputs and hidden = 32 that is 36 + 24672 * 2 + 12
// = 49392 bytes.
constexpr size_t fileBytes(size_t hidden) {
    return HEADER_BYTES + (NETWORK_INPUTS * hidden + hidden + 2 * hidden) * 2 + 4 + 8;
}

// Little-endian reads and writes, whatever the machine.
uint32_t readU32(const uint8_t* p) {
    // Each byte is widened to unsigned before its shift, so a top byte of 128 or more does not
    // shift into the sign bit of an int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t readU64(const uint8_t* p) { return uint64_t(readU32(p)) | uint64_t(readU32(p + 4)) << 32; }
// The bytes are joined as unsigned and only then read as signed: FF FF gives 65535, which becomes
// -1.
int16_t readI16(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[0] | p[1] << 8)); }

// Lowest byte first: 0x01020304 is appended as 04 03 02 01, the order readU32 expects.
void writeU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void writeU64(std::vector<uint8_t>& out, uint64_t v) {
    writeU32(out, static_cast<uint32_t>(v));
    writeU32(out, static_cast<uint32_t>(v >> 32));
}
void writeI16(std::vector<uint8_t>& out, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
}

// A null network marks the failure; the text tells the user which file and why.
NetworkLoad refuse(const std::string& name, const std::string& why) {
    return {nullptr, name + ": " + why};
}

}  // namespace

// 64-bit FNV-1a: the byte is mixed in before the multiplication, and the product wraps modulo
// 2^64. Changing either step or its order would make existing network files fail their checksum.
uint64_t Fnv1a64(std::span<const uint8_t> bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The checks run in an order where each one makes the next possible: the header must be complete
// before its fields are read, and the width must be in range before the file size is worked out
// from it. On success the error text is empty.
NetworkLoad ParseNetwork(std::span<const uint8_t> bytes, const std::string& name) {
    if (bytes.empty()) return refuse(name, "empty file");
    if (bytes.size() < HEADER_BYTES) return refuse(name, "truncated header");
    if (std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0)
        return refuse(name, "not a network file (no KSTRNNUE magic)");
    const uint8_t* p = bytes.data() + 8;
    const uint32_t version = readU32(p), inputs = readU32(p + 4), hidden = readU32(p + 8),
                   activation = readU32(p + 12);
    // Read as signed, so a field with its top bit set turns negative and fails the range test
    // below.
    const auto qa = static_cast<int32_t>(readU32(p + 16)),
               qb = static_cast<int32_t>(readU32(p + 20)),
               scale = static_cast<int32_t>(readU32(p + 24));
    if (version != NETWORK_VERSION)
        return refuse(name, "version " + std::to_string(version) + ", this program reads version " +
                                std::to_string(NETWORK_VERSION));
    if (inputs != NETWORK_INPUTS || hidden % 32 != 0 || hidden < MIN_HIDDEN ||
        hidden > MAX_HIDDEN || activation != NETWORK_SCRELU)
        return refuse(name, "architecture " + std::to_string(inputs) + " -> " +
                                std::to_string(hidden) + " x 2, activation " +
                                std::to_string(activation) +
                                ", this program reads 768 -> H x 2 (H a multiple of 32 from 32 to "
                                "2048), activation 1");
    // The vector code clamps in 16 bits and multiplies s(x) by a weight in 16 bits.
    if (qa < 1 || qa > 255 || qb < 1 || scale < 1)
        return refuse(name, "scales qa " + std::to_string(qa) + ", qb " + std::to_string(qb) +
                                ", scale " + std::to_string(scale) + " out of range");
    // The size must match exactly, not just suffice: the array reads further down have no bounds
    // checks of their own.
    const size_t expected = fileBytes(hidden);
    if (bytes.size() < expected)
        return refuse(name, "truncated: " + std::to_string(bytes.size()) + " bytes, " +
                                std::to_string(expected) + " expected");
    if (bytes.size() > expected)
        return refuse(name, std::to_string(bytes.size()) + " bytes, " + std::to_string(expected) +
                                " expected");
    // The checksum is the last 8 bytes and covers everything before it, the header included.
    const uint64_t stored = readU64(bytes.data() + expected - 8);
    if (stored != Fnv1a64(bytes.first(expected - 8))) return refuse(name, "bad checksum");

    auto net = std::make_shared<Network>();
    net->Hidden = static_cast<int>(hidden);
    net->Qa = qa;
    net->Qb = qb;
    net->Scale = scale;
    net->Name = name;
    p = bytes.data() + HEADER_BYTES;
    // p is captured by reference and moves on with each value, so the order of the three calls is
    // the order of the arrays in the file. After them p stands on the output bias.
    auto readArray = [&p](AlignedVector<int16_t>& into, size_t count) {
        into.resize(count);
        for (size_t i = 0; i < count; i++, p += 2) into[i] = readI16(p);
    };
    readArray(net->FeatureWeights, size_t(NETWORK_INPUTS) * hidden);
    readArray(net->FeatureBias, hidden);
    readArray(net->OutputWeights, 2 * size_t(hidden));
    net->OutputBias = static_cast<int32_t>(readU32(p));
    for (const int16_t w : net->OutputWeights)
        if (w > MAX_OUTPUT_WEIGHT || w < -MAX_OUTPUT_WEIGHT)
            return refuse(name, "output weight " + std::to_string(w) + " beyond +-" +
                                    std::to_string(MAX_OUTPUT_WEIGHT));
    return {std::move(net), {}};
}

// The kind and size of the file are settled before it is opened. An error from the status query is
// also reported as a missing file.
NetworkLoad LoadNetworkFile(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path file(path);
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) return refuse(path, "no such file");
    if (std::filesystem::is_directory(status)) return refuse(path, "a directory, not a file");
    // A device or a pipe could hand out bytes for ever, or never.
    if (!std::filesystem::is_regular_file(status)) return refuse(path, "not a regular file");
    const uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) return refuse(path, "cannot be read");
    // Nothing larger than the widest network is read at all.
    if (size > fileBytes(MAX_HIDDEN))
        return refuse(path, std::to_string(size) + " bytes, larger than any network (" +
                                std::to_string(fileBytes(MAX_HIDDEN)) + ")");
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // A file that shrank after its size was taken yields fewer bytes, and the read fails. An empty
    // file passes here and is refused by ParseNetwork.
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return refuse(path, "cannot be read");
    return ParseNetwork(bytes, path);
}

// Mirrors ParseNetwork field by field; a change to the layout has to be made in both, and in
// fileBytes.
std::vector<uint8_t> SerializeNetwork(const Network& net) {
    std::vector<uint8_t> out(MAGIC, MAGIC + sizeof MAGIC);
    writeU32(out, NETWORK_VERSION);
    writeU32(out, NETWORK_INPUTS);
    writeU32(out, static_cast<uint32_t>(net.Hidden));
    writeU32(out, NETWORK_SCRELU);
    writeU32(out, static_cast<uint32_t>(net.Qa));
    writeU32(out, static_cast<uint32_t>(net.Qb));
    writeU32(out, static_cast<uint32_t>(net.Scale));
    for (const int16_t w : net.FeatureWeights) writeI16(out, w);
    for (const int16_t w : net.FeatureBias) writeI16(out, w);
    for (const int16_t w : net.OutputWeights) writeI16(out, w);
    writeU32(out, static_cast<uint32_t>(net.OutputBias));
    // The hash is computed as an argument, before writeU64 appends anything, so it covers exactly
    // the bytes written so far.
    writeU64(out, Fnv1a64(out));
    return out;
}

const std::shared_ptr<const Network>& BuiltInNetwork() {
    // Parsed on the first call and kept; the language makes this initialisation happen once even
    // when threads race. If the bytes were refused the pointer stays null, and the reason is
    // dropped.
    static const std::shared_ptr<const Network> net = [] {
        return ParseNetwork(builtInNetworkFile(), BuiltInNetworkName).Net;
    }();
    return net;
}

namespace detail {

namespace {

template <int64_t Qa, int64_t Qb>
int64_t scaled(int64_t sum, int64_t bias, int64_t scale) {
    return (sum / Qa + bias) * scale / (Qa * Qb);
}

}  // namespace

// sum carries the factor Qa * Qa * Qb. Dividing by Qa first brings it to the bias's factor, Qa *
// Qb, which the last division removes. With Qa 255, Qb 64 and bias 0, one input at 255 with weight
// 64 gives 255 * 255 * 64 = 4161600, then 16320, then exactly Scale. Both branches must keep the
// same order of operations, because each division truncates.
int OutputValue(const Network& net, int64_t sum) {
    // The trainer's scales divide by constants, which the compiler turns into multiplications;
    // a 64-bit division costs as much as a good part of the output layer.
    const int64_t value =
        net.Qa == 255 && net.Qb == 64
            ? scaled<255, 64>(sum, net.OutputBias, net.Scale)
            : (sum / net.Qa + net.OutputBias) * net.Scale / (int64_t(net.Qa) * net.Qb);
    return static_cast<int>(std::clamp<int64_t>(value, -MAX_NETWORK_VALUE, MAX_NETWORK_VALUE));
}

}  // namespace detail

// Needs no accumulators and keeps nothing between calls, at the price of visiting every piece for
// both perspectives.
int NetworkOutput(const Network& net, const Position& pos) {
    const int h = net.Hidden;
    std::vector<int64_t> sums[2];  // White's perspective, Black's
    for (int persp = 0; persp < 2; persp++) {
        sums[persp].assign(net.FeatureBias.begin(), net.FeatureBias.end());
        const Colour perspective = persp == 0 ? backend::White : backend::Black;
        for (const Colour side : {backend::White, backend::Black})
            for (PieceKind kind = backend::Pawn; kind <= backend::King; ++kind) {
                Bitboard pieces = pos.Colours[side] & pos.Pieces[kind];
                while (pieces) {
                    const int f = FeatureIndex(perspective, side, kind, backend::PopLsb(pieces));
                    // Feature f owns the row of h weights that starts at f * h: with h = 32,
                    // feature 3 uses weights 96 to 127.
                    for (int i = 0; i < h; i++) sums[persp][i] += net.FeatureWeights[f * h + i];
                }
            }
        // The accumulators are 16-bit sums: a network whose sums leave that range wraps.
        for (int64_t& v : sums[persp]) v = static_cast<int16_t>(v);
    }
    // The halves are ordered by who is to move, not by colour: the first h output weights belong
    // to the side to move, the next h to its opponent.
    const std::vector<int64_t>& stm = sums[pos.SideToMove == backend::White ? 0 : 1];
    const std::vector<int64_t>& other = sums[pos.SideToMove == backend::White ? 1 : 0];
    int64_t sum = 0;
    for (int i = 0; i < h; i++) {
        // Clamp, then square: with Qa 255 a sum of 300 counts as 255 and one of -5 as 0. The
        // 64-bit type holds the products and their total.
        const int64_t s = std::clamp<int64_t>(stm[i], 0, net.Qa);
        const int64_t o = std::clamp<int64_t>(other[i], 0, net.Qa);
        sum += s * s * net.OutputWeights[i] + o * o * net.OutputWeights[h + i];
    }
    return detail::OutputValue(net, sum);
}

// The accumulator stack.

void AccumulatorStack::Prepare(const Network& network, int heights, SimdPath path) {
    // Only the address is kept, so the network must outlive its use here.
    net = &network;
    kernels = detail::KernelsFor(path);
    hidden = network.Hidden;
    sums.resize(static_cast<size_t>(heights) * 2 * hidden);
    // An empty board is further from any position (two kings at least) than adding every piece
    // to the biases, so an empty entry is always refreshed: its sums are never read.
    boards.assign(static_cast<size_t>(heights), Board{});
}

// Each height holds White's row, then Black's. With hidden = 32, Black's row at height 3 starts at
// (3 * 2 + 1) * 32 = 224.
const int16_t* AccumulatorStack::Values(int height, Colour perspective) const {
    return sums.data() +
           (static_cast<size_t>(height) * 2 + (perspective == backend::White ? 0 : 1)) * hidden;
}

// Builds the sums of entry to for board, starting from entry from, whose board and sums must
// already agree. cost is weighed against the number of pieces on board: 4 changes on a full board
// are applied as a difference, 7 changes with 5 pieces left lead to a refresh.
void AccumulatorStack::apply(int to, int from, const Board& board, int cost) {
    // At most 32 pieces leave and 32 arrive, even between unrelated boards.
    int adds[2][32], subs[2][32];
    int addCount = 0, subCount = 0;
    const Board* source = &boards[from];
    static constexpr Board empty{};
    // Adding every piece to the biases costs less than that many changes.
    const bool refresh = cost > backend::PopCount(board.Colours[0] | board.Colours[1]);
    // Against an empty board nothing leaves and every piece arrives, so the loop below serves a
    // refresh too.
    if (refresh) source = &empty;
    // Finds squares that hold the same kind on both boards but for the other colour, which the
    // kind's own bitboard cannot show. White's bitboard is enough, since such a square changes
    // there either way.
    const Bitboard colourChanged = source->Colours[backend::White] ^ board.Colours[backend::White];
    for (PieceKind kind = backend::Pawn; kind <= backend::King; ++kind) {
        const Bitboard was = source->Pieces[kind], is = board.Pieces[kind];
        // Most moves leave most kinds alone.
        if (!((was ^ is) | (colourChanged & (was | is)))) continue;
        for (const Colour side : {backend::White, backend::Black}) {
            const Bitboard before = source->Colours[side] & was;
            const Bitboard after = board.Colours[side] & is;
            // A moved piece appears once in each set: gone from its old square, come to its new
            // one. A capture adds the taken piece to its own colour's gone set.
            Bitboard gone = before & ~after, come = after & ~before;
            while (gone) {
                const int sq = backend::PopLsb(gone);
                subs[0][subCount] = FeatureIndex(backend::White, side, kind, sq);
                // One change has a different feature index in each perspective, but both lists
                // grow together, so a single counter serves them and advances on the second write.
                subs[1][subCount++] = FeatureIndex(backend::Black, side, kind, sq);
            }
            while (come) {
                const int sq = backend::PopLsb(come);
                adds[0][addCount] = FeatureIndex(backend::White, side, kind, sq);
                adds[1][addCount++] = FeatureIndex(backend::Black, side, kind, sq);
            }
        }
    }
    const int16_t* weights = net->FeatureWeights.data();
    for (int persp = 0; persp < 2; persp++) {
        // A refresh starts from the biases, which are the sums of a board without pieces.
        const int16_t* src = refresh ? net->FeatureBias.data() : values(from, persp);
        kernels->update(values(to, persp), src, weights, adds[persp], addCount, subs[persp],
                        subCount, hidden);
    }
    // Recorded together with the sums, so that a later call can take this entry as its starting
    // point.
    boards[to] = board;
}

int AccumulatorStack::output(int height, Colour sideToMove) const {
    const int stm = sideToMove == backend::White ? 0 : 1;
    const int16_t* base = sums.data() + static_cast<size_t>(height) * 2 * hidden;
    // Passes the side to move's row first, to match the order of the output weights. With Black to
    // move that is the second row, base + hidden, followed by base.
    const int64_t sum = kernels->outputSum(base + stm * hidden, base + (1 - stm) * hidden,
                                           net->OutputWeights.data(), hidden, net->Qa);
    return detail::OutputValue(*net, sum);
}

}  // namespace evaluation
