// The one main() of every unit test program.
#include <gtest/gtest.h>

#include "test_environment.h"

int main(int argc, char** argv)
{
    test_support::enter_private_home();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
