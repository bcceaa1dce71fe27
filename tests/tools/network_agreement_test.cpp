// The trainer's integer forward pass and the engine's evaluation of the same network file are
// written apart (one beside the trainer, one beside the search's accumulators): they must give
// the same centipawns on every position, or the network the engine plays with is not the one
// the trainer measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backend/position.h"
#include "common/data.h"
#include "evaluation/network.h"
#include "tools/network_file.h"
#include "utils/temp_directory.h"

namespace {

using namespace backend;

// The engine's limit on a network value (below every tablebase and mate score).
int64_t engineRange(int64_t value) {
    return std::clamp<int64_t>(value, -evaluation::MAX_NETWORK_VALUE,
                               evaluation::MAX_NETWORK_VALUE);
}

// Positions of random games from the perft file's starts: every kind of move, many material
// balances, both sides to move.
std::vector<Position> walkedPositions() {
    std::vector<Position> out;
    std::ifstream in(testkit::RepoData("perft.epd"));
    std::mt19937_64 rng(41);
    std::string line;
    while (std::getline(in, line)) {
        const std::optional<Position> start = ParseFen(line.substr(0, line.find(';')), false);
        if (!start) continue;
        Position pos = *start;
        for (int ply = 0; ply < 60; ply++) {
            if (!pos.IsInCheck()) out.push_back(pos);
            const MoveList moves = GenerateAllLegalMoves(&pos);
            if (moves.size == 0) break;
            Position next;
            pos.MakeLegalMove(moves[static_cast<int>(rng() % moves.size)].Move, &next);
            pos = next;
        }
    }
    return out;
}

TEST(NetworkAgreement, TrainerAndEngineGiveTheSameValues) {
    utils::TemporaryDirectory temp;
    ASSERT_FALSE(temp.Path().empty());
    // The network compiled into the engine and a random one of another width.
    std::vector<std::shared_ptr<const evaluation::Network>> nets{evaluation::BuiltInNetwork()};
    tools::QuantisedNetwork random;
    random.hidden = 64;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> weight(-400, 400), output(-127, 127);
    random.featureWeights.resize(size_t{768} * random.hidden);
    for (int16_t& w : random.featureWeights) w = static_cast<int16_t>(weight(rng));
    random.featureBias.resize(random.hidden);
    for (int16_t& w : random.featureBias) w = static_cast<int16_t>(weight(rng));
    random.outputWeights.resize(size_t{2} * random.hidden);
    for (int16_t& w : random.outputWeights) w = static_cast<int16_t>(output(rng));
    random.outputBias = 12345;
    const std::string randomPath = (temp.Path() / "random.nnue").string();
    std::string error;
    ASSERT_TRUE(tools::WriteNetwork(random, randomPath, &error)) << error;
    evaluation::NetworkLoad loaded = evaluation::LoadNetworkFile(randomPath);
    ASSERT_TRUE(loaded.Net) << loaded.Error;
    nets.push_back(loaded.Net);

    const std::vector<Position> positions = walkedPositions();
    ASSERT_GT(positions.size(), 5000u);
    for (const auto& net : nets) {
        ASSERT_TRUE(net);
        SCOPED_TRACE(net->Name);
        // The engine's network through its own file form, read by the trainer's reader.
        const std::string path = (temp.Path() / "engine.nnue").string();
        const std::vector<uint8_t> bytes = evaluation::SerializeNetwork(*net);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        const std::optional<tools::QuantisedNetwork> trainers = tools::ReadNetwork(path, &error);
        ASSERT_TRUE(trainers) << error;
        int differences = 0;
        for (const Position& pos : positions) {
            const int64_t reference = engineRange(tools::QuantisedEvaluate(*trainers, pos));
            const int engine = evaluation::NetworkOutput(*net, pos);
            if (engine != reference && ++differences <= 5)
                ADD_FAILURE() << pos.Fen(1) << ": engine " << engine << ", trainer " << reference;
        }
        EXPECT_EQ(differences, 0);
    }
}

}  // namespace
