/*
 * Initialises the backend, then evaluation, before GoogleTest takes its flags and runs tests.
 */
#include <gtest/gtest.h>

#include "backend/position.h"
#include "engine/thread.h"
#include "evaluation/evaluation.h"

int main(int argc, char** argv) {
    backend::Init();
    evaluation::Init();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
