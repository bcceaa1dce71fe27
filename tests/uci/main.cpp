#include <gtest/gtest.h>

#include <csignal>

#include "backend/position.h"

int main(int argc, char** argv) {
    backend::Init();
    // A child that has ended must show up as a failed write, not kill the test program.
    std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
