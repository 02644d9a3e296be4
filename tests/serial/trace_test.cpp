// platform::Trace: silent unless TAV_TRACE is set, then one line on stderr. Each case runs
// in a fresh process (a death test re-runs the binary), since the variable is read once.
#include "trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace {

void TraceAndExit() {
    platform::Trace("where", "what happened");
    try {
        throw std::runtime_error("the cause");
    } catch (...) {
        platform::Trace("catch", platform::CurrentExceptionText());
    }
    try {
        throw 42;
    } catch (...) {
        platform::Trace("catch", platform::CurrentExceptionText());
    }
    std::fputs("end\n", stderr);
    std::exit(0);
}

TEST(TraceDeathTest, WritesOneLineEachWhenTavTraceIsSet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(::setenv("TAV_TRACE", "1", 1), 0);
    EXPECT_EXIT(TraceAndExit(), ::testing::ExitedWithCode(0),
                "^tav: where: what happened\ntav: catch: the cause\n"
                "tav: catch: unknown exception\nend\n$");
    ::unsetenv("TAV_TRACE");
}

TEST(TraceDeathTest, SilentWithoutTavTrace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::unsetenv("TAV_TRACE");
    EXPECT_EXIT(TraceAndExit(), ::testing::ExitedWithCode(0), "^end\n$");
}

} // namespace
