#pragma once

// Engines, positions and watched searches for the driver tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/move.h"
#include "backend/position.h"
#include "common/fen.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "helpers.h"

namespace testkit {

inline bool isLegal(const backend::Position& pos, backend::Move move) {
    for (const backend::EvaledMove& em : backend::GenerateAllLegalMoves(&pos))
        if (em.Move == move) return true;
    return false;
}

// An engine that keeps its reports.
struct TestEngine {
    explicit TestEngine(int threads = 1, int hash = 8) : e(std::make_unique<engine::Engine>()) {
        e->Options.Threads.Val = threads;
        e->Options.Hash.Val = hash;
        e->Update = [this](const engine::SearchInfo& info) {
            std::lock_guard lock(mutex);
            reports.push_back(info);
        };
    }

    std::vector<engine::SearchInfo> takeReports() {
        std::lock_guard lock(mutex);
        return std::exchange(reports, {});
    }

    std::unique_ptr<engine::Engine> e;
    std::mutex mutex;
    std::vector<engine::SearchInfo> reports;
};

// Generous: searches of several threads under ThreadSanitizer on a loaded machine are slow.
constexpr std::chrono::seconds HANG_LIMIT{180};

// Runs Search on a task of its own. A search that does not return within HANG_LIMIT can no
// longer be stopped (it does not poll its context), so the test program is ended with a message.
inline backend::Move watchedSearch(engine::Engine& e, const engine::Context& ctx,
                                   const engine::SearchParams& params) {
    std::packaged_task<backend::Move()> task([&] { return e.Search(ctx, params); });
    std::future<backend::Move> result = task.get_future();
    std::thread runner(std::move(task));
    if (result.wait_for(HANG_LIMIT) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: the search did not return within %lld s\n",
                     static_cast<long long>(HANG_LIMIT.count()));
        std::abort();
    }
    runner.join();
    return result.get();
}

inline engine::SearchParams params(const backend::Position& pos, engine::LimitsType limits = {}) {
    return engine::SearchParams{{pos}, limits};
}

inline engine::LimitsType depth(int d) {
    engine::LimitsType l;
    l.Depth = d;
    return l;
}

inline engine::LimitsType moveTime(int ms) {
    engine::LimitsType l;
    l.MoveTime = ms;
    return l;
}

}  // namespace testkit
