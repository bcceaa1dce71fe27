#pragma once
// The network file the trainer writes and the engine loads (version 1): 768 inputs per
// perspective, a hidden layer of H shared between the perspectives, SCReLU, and one output
// from both accumulators, side to move's first. Everything little-endian:
//
//   "KSTRNNUE", uint32 version 1, inputs 768, hidden H, activation 1 (SCReLU),
//   int32 qa 255, qb 64, scale 400,
//   int16 featureWeights[768][H], featureBias[H], outputWeights[2 H], int32 outputBias,
//   uint64 FNV-1a 64 of every byte before it.
//
// QuantisedEvaluate is the reference integer forward pass: whatever faster code evaluates a
// network must give exactly its numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/position.h"

namespace tools {

constexpr int NETWORK_INPUTS = 768;
constexpr int32_t NETWORK_QA = 255, NETWORK_QB = 64, NETWORK_SCALE = 400;
constexpr uint32_t NETWORK_VERSION = 1;

struct QuantisedNetwork {
    int hidden = 0;
    std::vector<int16_t> featureWeights;  // [768][hidden], feature-major
    std::vector<int16_t> featureBias;     // [hidden]
    std::vector<int16_t> outputWeights;   // [2 hidden]: side to move's accumulator, then the other
    int32_t outputBias = 0;               // in units of qa * qb
};

// Bytes of a network file of that hidden size.
uint64_t NetworkFileSize(int hidden);
uint64_t Fnv1a64(const void* data, size_t size);

// The input of a piece seen from perspective (0 White, 1 Black): piece colour 0 White, 1 Black,
// kind pawn 0 ... king 5, square a1 = 0 ... h8 = 63. Each side sees itself first and its board
// from its own back rank.
inline int FeatureIndex(int perspective, int pieceColour, int kind, int square) {
    return perspective == 0 ? ((pieceColour == 0 ? 0 : 6) + kind) * 64 + square
                            : ((pieceColour == 1 ? 0 : 6) + kind) * 64 + (square ^ 56);
}

// The file's bytes, checksum included.
std::vector<uint8_t> SerialiseNetwork(const QuantisedNetwork& net);
// Writes the network beside path and renames it there once complete; false with *error set.
bool WriteNetwork(const QuantisedNetwork& net, const std::string& path, std::string* error);
// Reads and checks a network file (magic, version, shape, scales, size, checksum).
std::optional<QuantisedNetwork> ReadNetwork(const std::string& path, std::string* error);

// The network's value of pos in centipawns for the side to move, in integers throughout.
int64_t QuantisedEvaluate(const QuantisedNetwork& net, const backend::Position& pos);

}  // namespace tools
