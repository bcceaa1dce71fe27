/*
 * Runs the registered tests after backend setup; their outcome becomes the exit status.
 */
#include <gtest/gtest.h>

#include "backend/position.h"

int main(int argc, char** argv) {
    // Precedes RUN_ALL_TESTS because tests generate moves in this process too.
    backend::Init();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
