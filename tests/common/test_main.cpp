/*
 * Starts the library before gtest parses the arguments and runs the tests.
 */
#include "policy/library_startup.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    policy::StartLibrary();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
