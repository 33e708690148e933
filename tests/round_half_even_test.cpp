// The warp's own rounding: nearest integer, halves to even, as the default rounding mode rounds.

#include "round_half_even.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Each value is rounded on its own and compared as a 32-bit integer, so -0.0 and 0.0 both expect
// plain 0.
TEST(RoundHalfEven, MatchesRoundToNearestEven) {
    struct Case {
        double value;
        std::int32_t expected;
    };
    // Ties such as 1.5 and 2.5 both give 2. 0.49999999999999994 is the largest double below 0.5:
    // adding 0.5 already rounds to 1.0, so a floor(x + 0.5) method would fail here.
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {29.5, 30},
        {30.5, 30},
        {-30.5, -30},
        {0.49999999999999994, 0},
        {-0.49999999999999994, 0},
        {1e-300, 0},
        {29.500001, 30},
        {-29.499999, -29},
        {2147483647.0, 2147483647},
        {-2147483648.0, std::numeric_limits<std::int32_t>::min()},
        {1073741824.5, 1073741824},
        {-1073741825.5, -1073741826},
    };
    // EXPECT_EQ does not stop the loop, so one run reports every failing value.
    for (const Case& c : cases) {
        EXPECT_EQ(ripple::RoundHalfEven(c.value), c.expected) << "value " << c.value;
    }
}

}  // namespace
