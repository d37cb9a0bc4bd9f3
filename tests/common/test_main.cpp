#include <gtest/gtest.h>
#include "policy/library_startup.h"

int main(int argc, char** argv) {
    policy::StartLibrary();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
