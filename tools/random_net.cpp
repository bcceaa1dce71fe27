// random_net OUT [HIDDEN [SEED]]   a network of random weights in the engine's file format
//
// The stand-in network compiled into the program until a trained one replaces it, and a
// network of any width for trying the engine's code: deterministic (the same arguments give the
// same file), its weights spread wide enough that the hidden units meet both ends of their
// clamp.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "evaluation/network.h"
#include "tools/help.h"

namespace {

const char* const USAGE =
    "usage: random_net OUT [HIDDEN [SEED]]\n"
    "  OUT     the network file to write (written beside it, then renamed)\n"
    "  HIDDEN  hidden units per perspective, a multiple of 32 from 32 to 2048; default 32\n"
    "  SEED    of the weights; default 41\n";

// SplitMix64: a small generator whose sequence is the same on every system.
struct splitMix {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in -bound .. bound.
    int16_t within(int bound) {
        return static_cast<int16_t>(static_cast<int>(next() % (2 * bound + 1)) - bound);
    }
};

long number(const char* text, const char* what) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0') {
        std::fprintf(stderr, "random_net: bad %s '%s'\n", what, text);
        std::exit(1);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    tools::AnswerHelp(argc, argv, USAGE);
    if (argc < 2 || argc > 4) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const std::string out = argv[1];
    const long hidden = argc > 2 ? number(argv[2], "width") : 32;
    const long seed = argc > 3 ? number(argv[3], "seed") : 41;
    if (hidden % 32 != 0 || hidden < evaluation::MIN_HIDDEN || hidden > evaluation::MAX_HIDDEN) {
        std::fprintf(stderr, "random_net: width %ld is not a multiple of 32 from 32 to 2048\n",
                     hidden);
        return 1;
    }

    splitMix rng{static_cast<uint64_t>(seed)};
    evaluation::Network net;
    net.Hidden = static_cast<int>(hidden);
    // About the quantised range of trained weights (|w| <= 1.98 x 255 and 1.98 x 64), narrower
    // for the inputs so that sums of 32 pieces spread around the clamp's range.
    net.FeatureWeights.resize(evaluation::NETWORK_INPUTS * hidden);
    for (int16_t& w : net.FeatureWeights) w = rng.within(96);
    net.FeatureBias.resize(hidden);
    for (int16_t& w : net.FeatureBias) w = static_cast<int16_t>(rng.within(64) + 64);
    net.OutputWeights.resize(2 * hidden);
    for (int16_t& w : net.OutputWeights) w = rng.within(evaluation::MAX_OUTPUT_WEIGHT);
    net.OutputBias = rng.within(3000);

    const std::vector<uint8_t> bytes = evaluation::SerializeNetwork(net);
    const std::string partial = out + ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        if (!file.flush()) {
            std::fprintf(stderr, "random_net: cannot write %s\n", partial.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, out, ec);
    if (ec) {
        std::fprintf(stderr, "random_net: cannot rename %s to %s: %s\n", partial.c_str(),
                     out.c_str(), ec.message().c_str());
        return 1;
    }
    std::printf("%s: %zu bytes, hidden %ld, seed %ld\n", out.c_str(), bytes.size(), hidden, seed);
    return 0;
}
