/*
 * Turns a quantised network into bytes and back, and computes its integer evaluation of a
 * position. SerialiseNetwork lays the fields out in a fixed order with a checksum last, and
 * WriteNetwork puts those bytes on disk. ReadNetwork takes the fields out in that same order, so a
 * change of layout has to be made in both and in NetworkFileSize. It checks size, header and
 * checksum before it fills the weight arrays. QuantisedEvaluate works on the filled structure
 * alone and touches no file.
 */
#include "tools/network_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

// put and get copy values as they lie in memory, so the host's byte order becomes the file's; a
// big-endian build stops here instead of producing another layout.
static_assert(std::endian::native == std::endian::little,
              "network files are written and read in place, little-endian");

namespace tools {

namespace {

constexpr char MAGIC[8] = {'K', 'S', 'T', 'R', 'N', 'N', 'U', 'E'};
constexpr uint32_t SCRELU = 1;
// Eight bytes of magic, four uint32 fields and three int32 fields: 8 + 16 + 12 = 36.
constexpr uint64_t HEADER_BYTES = 8 + 4 * 4 + 3 * 4;

// The type of value decides how many bytes go out, so callers cast to the width the file has.
template <typename T>
void put(std::vector<uint8_t>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

template <typename T>
void putAll(std::vector<uint8_t>& out, const std::vector<T>& values) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
    out.insert(out.end(), bytes, bytes + values.size() * sizeof(T));
}

// Copies with memcpy because at need not be aligned for T, then moves at past the value. It checks
// no bounds: the caller must know that the bytes are there.
template <typename T>
T get(const uint8_t*& at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

template <typename T>
void getAll(const uint8_t*& at, std::vector<T>& values, size_t count) {
    values.resize(count);
    std::memcpy(values.data(), at, count * sizeof(T));
    at += count * sizeof(T);
}

}  // namespace

uint64_t NetworkFileSize(int hidden) {
    const uint64_t h = static_cast<uint64_t>(hidden);
    // The factor 2 is the size of an int16 weight, the 4 is the output bias and the 8 the
    // checksum. With hidden 32 this gives 36 + 2 * (24576 + 32 + 64) + 12 = 49392.
    return HEADER_BYTES + 2 * (NETWORK_INPUTS * h + h + 2 * h) + 4 + 8;
}

uint64_t Fnv1a64(const void* data, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; i++) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

std::vector<uint8_t> SerialiseNetwork(const QuantisedNetwork& net) {
    std::vector<uint8_t> out;
    out.reserve(NetworkFileSize(net.hidden));
    out.insert(out.end(), MAGIC, MAGIC + 8);
    put(out, NETWORK_VERSION);
    put(out, static_cast<uint32_t>(NETWORK_INPUTS));
    put(out, static_cast<uint32_t>(net.hidden));
    put(out, SCRELU);
    put(out, NETWORK_QA);
    put(out, NETWORK_QB);
    put(out, NETWORK_SCALE);
    putAll(out, net.featureWeights);
    putAll(out, net.featureBias);
    putAll(out, net.outputWeights);
    put(out, net.outputBias);
    // The hash is computed before put appends to out, so it covers everything written so far and
    // not itself.
    put(out, Fnv1a64(out.data(), out.size()));
    return out;
}

bool WriteNetwork(const QuantisedNetwork& net, const std::string& path, std::string* error) {
    const std::vector<uint8_t> bytes = SerialiseNetwork(net);
    // The partial file lies in the same directory as path, so a failed write leaves an earlier
    // file at path as it was.
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file) {
        *error = partial + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose flushes what is still buffered, so a full disk may show only here. It runs after a
    // short write too, to release the handle.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        *error = partial + ": write error: " + std::strerror(errno);
        std::remove(partial.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        *error = path + ": " + ec.message();
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

std::optional<QuantisedNetwork> ReadNetwork(const std::string& path, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *error = path + ": not a regular file";
        return std::nullopt;
    }
    // The lower bound of 48 bytes lets the magic, the header and the checksum be read below
    // without running past the buffer.
    const uint64_t size = std::filesystem::file_size(path, ec);
    // The largest hidden layer is 2048: anything bigger is no network, and is not read.
    if (ec || size < HEADER_BYTES + 12 || size > NetworkFileSize(2048)) {
        *error = path + ": a size no network file has";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(size);
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        *error = path + ": read error";
        return std::nullopt;
    }
    const uint8_t* at = bytes.data();
    if (std::memcmp(at, MAGIC, 8) != 0) {
        *error = path + ": not a network file";
        return std::nullopt;
    }
    at += 8;
    // Each declarator is complete before the next one starts, so the fields are read from left to
    // right, in file order.
    const uint32_t version = get<uint32_t>(at), inputs = get<uint32_t>(at),
                   hidden = get<uint32_t>(at), activation = get<uint32_t>(at);
    const int32_t qa = get<int32_t>(at), qb = get<int32_t>(at), scale = get<int32_t>(at);
    if (version != NETWORK_VERSION || inputs != NETWORK_INPUTS || activation != SCRELU ||
        hidden < 32 || hidden > 2048 || hidden % 32 || qa != NETWORK_QA || qb != NETWORK_QB ||
        scale != NETWORK_SCALE) {
        *error = path + ": another version or architecture";
        return std::nullopt;
    }
    // hidden is known to lie between 32 and 2048 by now. The exact match of sizes is what allows
    // the getAll calls below to go without bounds checks.
    if (size != NetworkFileSize(static_cast<int>(hidden))) {
        *error = path + ": truncated or too long for its hidden size";
        return std::nullopt;
    }
    uint64_t checksum;
    std::memcpy(&checksum, bytes.data() + size - 8, 8);
    if (checksum != Fnv1a64(bytes.data(), size - 8)) {
        *error = path + ": bad checksum";
        return std::nullopt;
    }
    QuantisedNetwork net;
    net.hidden = static_cast<int>(hidden);
    getAll(at, net.featureWeights, static_cast<size_t>(NETWORK_INPUTS) * hidden);
    getAll(at, net.featureBias, hidden);
    getAll(at, net.outputWeights, 2 * static_cast<size_t>(hidden));
    net.outputBias = get<int32_t>(at);
    return net;
}

int64_t QuantisedEvaluate(const QuantisedNetwork& net, const backend::Position& pos) {
    using namespace backend;
    const int h = net.hidden;
    // accumulators[0] White's view, [1] Black's.
    std::vector<int16_t> accumulators[2] = {net.featureBias, net.featureBias};
    for (Colour colour : {White, Black})
        for (PieceKind kind = Pawn; kind <= King; ++kind) {
            Bitboard pieces = pos.Colours[colour] & pos.Pieces[kind];
            while (pieces) {
                const Square square = PopLsb(pieces);
                const int pieceColour = colour == White ? 0 : 1;
                for (int perspective = 0; perspective < 2; perspective++) {
                    // Each piece adds one row of h weights to both views. A white pawn on a2
                    // (square 8) is input 8 for White and (6 + 0) * 64 + (8 ^ 56) = 432 for Black.
                    const int16_t* w =
                        &net.featureWeights[static_cast<size_t>(FeatureIndex(
                                                perspective, pieceColour, kind, square)) *
                                            h];
                    for (int i = 0; i < h; i++)
                        accumulators[perspective][i] =
                            static_cast<int16_t>(accumulators[perspective][i] + w[i]);
                }
            }
        }
    const int us = pos.SideToMove == White ? 0 : 1;
    int64_t sum = 0;
    for (int side = 0; side < 2; side++) {
        // The side to move always meets the first h output weights, whichever colour it is.
        const std::vector<int16_t>& a = accumulators[side == 0 ? us : 1 - us];
        for (int i = 0; i < h; i++) {
            // Clamped, then squared: 300 counts as 255 and gives 65025, while -7 gives 0. The sum
            // is 64 bits wide because these products can outgrow 32.
            const int64_t s = std::clamp<int64_t>(a[i], 0, NETWORK_QA);
            sum += s * s * net.outputWeights[static_cast<size_t>(side * h + i)];
        }
    }
    // sum carries a factor qa * qa * qb; one division by qa brings it to the unit of outputBias,
    // so the bias may be added only after it. A total of 255 * 64 = 16320 then comes out as 400.
    // Both divisions round toward zero.
    return (sum / NETWORK_QA + net.outputBias) * NETWORK_SCALE / (NETWORK_QA * NETWORK_QB);
}

}  // namespace tools
