#include <gtest/gtest.h>

#include "backend/position.h"
#include "evaluation/evaluation.h"
#include "utils/console.h"

int main(int argc, char** argv) {
    backend::Init();
    evaluation::Init();  // the tests compare the program's evaluation with their own
    // A child that has ended must show up as a failed write, not kill the test program.
    utils::IgnoreBrokenPipes();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
