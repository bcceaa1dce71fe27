#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend/position.h"
#include "fathom/fathom.h"
#include "tb_test_util.h"

using namespace fathom;

namespace {

#ifdef KESTRUNE_SANITIZED
constexpr int positionsPerTable = 8;
constexpr int rounds = 1;
#else
constexpr int positionsPerTable = 40;
constexpr int rounds = 4;
#endif
constexpr int probingThreads = 8;

class FathomThreads : public testkit::TablebaseTest {
  protected:
    void SetUp() override {
        TablebaseTest::SetUp();
        if (HasFatalFailure()) return;
        positions = testkit::RandomPositions(testkit::AllThreeFourMaterials(),
                                                 positionsPerTable, 2024);
        ASSERT_GT(positions.size(), 30u * positionsPerTable);
        SetPath(testkit::ThreeFourDir());
        for (const backend::Position& pos : positions) {
            expected.push_back(ProbeWDL(pos, 0));
            ASSERT_NE(expected.back(), TB_RESULT_FAILED);
        }
    }

    std::vector<backend::Position> positions;
    std::vector<uint32_t> expected;
};

// Freshly loaded tables are mapped by the first probe that needs them; with every thread
// starting on a different table, those first probes meet. One thread also probes roots, as the
// next search does while threads of a stopped one are still probing.
TEST_F(FathomThreads, ConcurrentProbesAgreeWithOneThread) {
    const int n = static_cast<int>(positions.size());
    for (int round = 0; round < rounds; round++) {
        SetPath(testkit::ThreeFourDir());  // nothing mapped yet
        std::atomic<int> wrong{0}, rootFailures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < probingThreads; t++)
            threads.emplace_back([&, t] {
                for (int i = 0; i < n; i++) {
                    const int k = (i + t * n / probingThreads) % n;
                    if (ProbeWDL(positions[k], 0) != expected[k]) wrong++;
                }
            });
        threads.emplace_back([&] {
            for (int k = n - 1; k >= 0; k -= 7) {
                const backend::MoveList moves = backend::GenerateAllLegalMoves(&positions[k]);
                if (moves.size == 0) continue;
                const DTZResult r = ProbeDTZ(positions[k], moves);
                if (!r.Ok || static_cast<uint32_t>(r.Wdl) != expected[k]) rootFailures++;
            }
        });
        for (std::thread& th : threads) th.join();
        EXPECT_EQ(wrong, 0) << "round " << round;
        EXPECT_EQ(rootFailures, 0) << "round " << round;
    }
}

// NewGame may reload (or drop) the tables while threads of a stopped search have not yet noticed
// the stop. Their probes must then fail or answer correctly, never touch released tables.
TEST_F(FathomThreads, ConcurrentReloadWhileThreadsStillProbe) {
    const int n = static_cast<int>(positions.size());
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = t; !stop; i++) {
                const int k = i % n;
                const uint32_t r = ProbeWDL(positions[k], 0);
                if (r != TB_RESULT_FAILED && r != expected[k]) wrong++;
            }
        });
    const std::string dir = testkit::ThreeFourDir();
    const std::vector<std::string> paths = {"", dir, "/nonexistent/kestrune-syzygy", dir,
                                            std::string(" ").append(dir)};
    for (int i = 0; i < 5 * rounds; i++) {
        SetPath(paths[i % paths.size()]);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
