// The end of the protocol's process: at once, with its threads still busy, and nothing written
// lost (main.cpp runs the child side, "--child end-at-once").
#include "utils/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "child_helper.h"
#include "utils/child_process.h"

namespace {

TEST(Console, EndProcessWithThreadsStillBusyLosesNoOutput) {
    for (const char* status : {"0", "5"}) {
        const auto started = std::chrono::steady_clock::now();
        utils::ChildResult r = utils::RunChild({testkit::self, "--child", "end-at-once", status},
                                               "", std::chrono::seconds(30));
        EXPECT_EQ(r.status, std::optional<int>(std::stoi(status))) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        std::string want;
        for (int i = 0; i < 1000; i++) want += "line " + std::to_string(i) + "\n";
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
