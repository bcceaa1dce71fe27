#include "engine/engine.h"

#include <thread>

namespace engine {

int64_t Engine::maxThreads() {
    static const int64_t count = [] {
        unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? int64_t{1} : int64_t{n};
    }();
    return count;
}

Engine NewEngine() { return Engine{}; }

UciScore newUciScore(int score) {
    if (score >= ValueWin) return {.Mate = (Mate + 1 - score) / 2, .Centipawn = 0};
    if (score <= ValueLoss) return {.Mate = (-Mate - score) / 2, .Centipawn = 0};
    return {.Mate = 0, .Centipawn = score};
}

}  // namespace engine
