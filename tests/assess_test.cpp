// The assessment's verdicts on scripted figures: no formulas, no binary.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "assess.h"

using namespace bvp;

TEST(Assess, ConditioningVerdicts) {
    struct Case {
        const char* name;
        bool singular;
        double sensitivity, n, growth;
        Singular verdict;
    } cases[] = {
        {"rows that cannot be factored", true, 0, 100, 0, Singular::sensitive},
        {"a well-posed problem", false, 1e6, 100, 1.0, Singular::no},
        // Rounding alone changes every digit, and the scheme's own loss on
        // 1e6 unknowns (1e3 n^2 = 1e15) does not account for it.
        {"past 1/epsilon and the scheme's loss", false, 2 / DBL_EPSILON, 1e6, 0, Singular::sensitive},
        // The same sensitivity on 4e6 unknowns is the scheme's own (1.6e16).
        {"past 1/epsilon but within the scheme's loss", false, 2 / DBL_EPSILON, 4e6, 0, Singular::no},
        {"beyond the scheme's loss but below 1/epsilon", false, 1e12, 100, 0, Singular::no},
        {"an inverse growing faster than the scheme's", false, 1e6, 100, 3.5, Singular::growing},
        {"growth at the limit is not yet a verdict", false, 1e6, 100, 3.0, Singular::no},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(conditioningVerdict(c.singular, c.sensitivity, c.n, c.growth), c.verdict);
    }
}

TEST(Assess, StatusLadder) {
    auto report = [](unsigned notFinite, unsigned exactNotFinite, bool estimated, bool roundingDecides) {
        Report r;
        r.notFinite = notFinite;
        r.exactNotFinite = exactNotFinite;
        r.estimated = estimated;
        r.roundingDecides = roundingDecides;
        return r;
    };
    struct Case {
        const char* name;
        Report rep;
        bool refining;
        Refined how;
        bool estimateAsked;
        Status status;
    } cases[] = {
        {"solved", report(0, 0, false, false), false, Refined::met, false, Status::solved},
        {"values not finite come first", report(3, 1, true, true), true, Refined::met, false, Status::notFinite},
        {"an exact solution not finite, unrefined", report(0, 1, false, false), false, Refined::met, false,
         Status::exactNotFinite},
        {"an exact solution not finite, met", report(0, 1, true, false), true, Refined::met, false,
         Status::exactNotFinite},
        // Not met is what a refinement that stopped short says first.
        {"an exact solution not finite, not met", report(0, 1, true, false), true, Refined::maxPoints, false,
         Status::toleranceNotMet},
        {"an estimate asked for and not made", report(0, 0, false, false), false, Refined::met, true,
         Status::notFinite},
        {"met, but rounding decides", report(0, 0, true, true), true, Refined::met, false, Status::toleranceNotMet},
        {"met", report(0, 0, true, false), true, Refined::met, false, Status::solved},
        {"a finer grid not finite", report(0, 0, false, false), true, Refined::fineNotFinite, false,
         Status::notFinite},
        {"stalled", report(0, 0, true, false), true, Refined::stalled, false, Status::toleranceNotMet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusOf(c.rep, c.refining, c.how, c.estimateAsked), c.status);
    }
}

TEST(Assess, TrueErrorsTallyWithoutHidingANaN) {
    Report r;
    r.trueError = {1e-9, NAN, 3e-9, 2e-9, INFINITY};
    tallyTrueErrors(r);
    EXPECT_EQ(r.exactNotFinite, 2u);
    EXPECT_EQ(r.worstTrueAt, 2u);
    EXPECT_TRUE(std::isnan(r.worstTrueError));
}
