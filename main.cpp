#include <cstdlib>
#include <string_view>

#include "backend/position.h"
#include "engine/bench.h"
#include "evaluation/evaluation.h"
#include "tuning/tuning.h"
#include "uci/uci.h"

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
    }
    return 0;
}
