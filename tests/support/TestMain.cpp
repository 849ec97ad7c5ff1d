// Entry point of every test program: pins the time zone and the locale, and
// tells tests where the build folder is, before any test (or any process a
// test starts) runs. Set here rather than by CTest so that a test program
// run by hand behaves the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("KBO_TEST_BINARY_DIR", KBO_TEST_BINARY_DIR, 0);
    tzset();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
