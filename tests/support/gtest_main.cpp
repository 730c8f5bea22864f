// gtest_main.cpp - the main of every GoogleTest binary here. As GoogleTest's
// own, except that a run in which the filter selected no test fails: a
// group renamed or gone must not pass with nothing run.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (GTEST_FLAG_GET(list_tests)) {
        return result;
    }
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "%s: no test matches the filter \"%s\"\n", argv[0],
                     GTEST_FLAG_GET(filter).c_str());
        return 1;
    }
    return result;
}
