#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "backend/position.h"
#include "engine/bench.h"
#include "evaluation/evaluation.h"
#include "tuning/tuning.h"
#include "uci/uci.h"

namespace {

const char* const usage =
    "usage: kestrune [bench | tune | trace-tune]\n"
    "  without an argument  the UCI protocol on standard input and output\n"
    "  bench                a depth-5 search of every bench position: time, nodes and speed\n"
    "  tune                 fits the evaluation parameters to ./games.fen (Texel tuner)\n"
    "  trace-tune           the same by gradient descent on a linear model of the evaluation\n";

}  // namespace

int main(int argc, char** argv) {
    backend::Init();
    evaluation::Init();

    if (argc < 2) {
        uci::UciProtocol protocol = uci::NewUciProtocol();
        protocol.Run();
        // The consumer, and maybe a search, are still running: end without unwinding them.
        // All output went out unbuffered (utils/console.h), so nothing is left in a buffer.
        std::_Exit(0);
    }

    const std::string_view mode = argv[1];
    if (mode == "bench") {
        engine::Benchmark();
    } else if (mode == "tune") {
        tuning::Tune();
    } else if (mode == "trace-tune") {
        tuning::TraceTune();
    } else {
        std::fputs(usage, stderr);
        return 2;
    }
    return 0;
}
