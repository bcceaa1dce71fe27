#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "backend/position.h"
#include "engine/bench.h"
#include "evaluation/evaluation.h"
#include "tuning/tuning.h"
#include "uci/uci.h"
#include "utils/console.h"

namespace {

const char* const usage =
    "usage: kestrune [bench | tune | trace-tune [N]]\n"
    "  without an argument  the UCI protocol on standard input and output\n"
    "  bench                a depth-5 search of every bench position: time, nodes and speed\n"
    "  tune                 fits the evaluation parameters to ./games.fen (Texel tuner)\n"
    "  trace-tune [N]       the same by gradient descent on a linear model of the evaluation,\n"
    "                       at most N iterations when N is given\n";

// The optional bound of "trace-tune": a whole number of iterations, at least one.
bool parseIterationBound(std::string_view text, int* bound) {
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, *bound);
    return error == std::errc() && at == end && *bound >= 1;
}

}  // namespace

int main(int argc, char** argv) {
    backend::Init();
    evaluation::Init();

    if (argc < 2) {
        utils::SetUpForController();
        uci::UciProtocol protocol = uci::NewUciProtocol();
        protocol.Run();
        // The consumer, and maybe a search, are still running: end without unwinding them.
        // All output went out unbuffered (utils/console.h), so nothing is left in a buffer.
        utils::EndProcess(0);
    }

    const std::string_view mode = argv[1];
    if (mode == "bench") {
        engine::Benchmark();
    } else if (mode == "tune") {
        tuning::Tune();
    } else if (mode == "trace-tune") {
        int bound = 0;
        if (argc > 2 && !parseIterationBound(argv[2], &bound)) {
            std::fprintf(stderr,
                         "trace-tune: the largest number of iterations must be a whole number "
                         "from 1 to 2147483647, not \"%s\"\n",
                         argv[2]);
            return 2;
        }
        tuning::TraceTune(bound);
    } else {
        std::fputs(usage, stderr);
        return 2;
    }
    return 0;
}
