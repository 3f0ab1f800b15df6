#include <gtest/gtest.h>

#include "run.h"

namespace {

TEST(Binary, BuiltInProblem) {
    Outcome r = runBvp({});
    EXPECT_EQ(r.out, "4.000, 3.470, 3.648, 4.450, 5.886, 8.000\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
