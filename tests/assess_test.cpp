// The assessment's verdicts on scripted figures: no formulas, no binary.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <tuple>
#include <vector>

#include "assess.h"
#include "methods.h"
#include "solve.h"

using namespace bvp;
using namespace bvp::detail;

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

// The automatic choice between methods on scripted reports: which run is
// printed, and whether another method is worth a try.
namespace {

Report notMet(Refined stop, double estimate) {
    Report r;
    r.status = Status::toleranceNotMet;
    r.refined = true;
    r.stop = stop;
    r.estimated = true;
    r.worstEstimate = estimate;
    return r;
}

} // namespace

TEST(Choice, AnotherMethodOnlyWhereRefiningRanOut) {
    Report met;
    EXPECT_FALSE(worthAnotherMethod(met));
    EXPECT_TRUE(worthAnotherMethod(notMet(Refined::maxPoints, 1e-3)));
    EXPECT_TRUE(worthAnotherMethod(notMet(Refined::stalled, 1e-3)));
    EXPECT_TRUE(worthAnotherMethod(notMet(Refined::unsettled, 1e-3)));
    EXPECT_TRUE(worthAnotherMethod(notMet(Refined::unreachable, 1e-3)));
    // Below the values' own rounding no method meets it.
    Report belowValues = notMet(Refined::unreachable, 1e-3);
    belowValues.valuesRounding = 1e-15;
    EXPECT_FALSE(worthAnotherMethod(belowValues));
    // A verdict on the problem, not on the method.
    Report rounding = notMet(Refined::met, 1e-9);
    rounding.roundingDecides = true;
    EXPECT_FALSE(worthAnotherMethod(rounding));
    EXPECT_FALSE(worthAnotherMethod(notMet(Refined::fineNotFinite, 1e-3)));
    Report newton = notMet(Refined::maxPoints, 1e-3);
    newton.failure = Report::Failure::newton;
    EXPECT_FALSE(worthAnotherMethod(newton));
}

TEST(Choice, PreferableRuns) {
    Report met;
    Report singular;
    singular.status = Status::notFinite;
    singular.failure = Report::Failure::singular;
    Report newton;
    newton.status = Status::newtonFailed;
    newton.failure = Report::Failure::newton;
    const Report close = notMet(Refined::maxPoints, 1e-6), far = notMet(Refined::stalled, 1e-3);
    struct Case {
        const char* name;
        Report a, b;
        bool preferred;
    } cases[] = {
        {"a met run", met, far, true},
        {"a verdict on the problem", singular, met, true},
        {"against a verdict", far, singular, false},
        {"a failure against a solution", newton, far, false},
        {"a solution against a failure", far, newton, true},
        {"the smaller estimate", close, far, true},
        {"the larger estimate", far, close, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preferableRun(c.a, c.b), c.preferred);
    }
}

// The tries themselves: the first method that meets the tolerance ends
// them; one that ran out of refining makes way for the next, and the
// preferable run of all is the one printed.
TEST(Choice, TriesUntilOneIsMetAndPrintsThePreferable) {
    auto tries = [](std::vector<Report> scripted) {
        Choice choice;
        Result best;
        size_t solved = 0;
        bool ran = tryMethods(
            int(scripted.size()), choice, best,
            [](int round) {
                Settings t;
                t.order = round == 0 ? 8 : 6;
                t.adaptive = round == 1;
                return t;
            },
            [&](const Settings&) {
                Result r;
                r.report = scripted[solved++];
                return r;
            });
        return std::make_tuple(ran, choice, solved);
    };
    Report met;
    auto [ran, choice, solved] = tries({notMet(Refined::maxPoints, 1e-3), met, notMet(Refined::maxPoints, 1e-9)});
    EXPECT_TRUE(ran);
    EXPECT_EQ(solved, 2u);  // not past the one met
    EXPECT_EQ(choice.printed, 1u);
    EXPECT_EQ(choice.order, 6);
    EXPECT_TRUE(choice.adaptive);
    // Neither met: the smaller estimate is printed.
    std::tie(ran, choice, solved) = tries({notMet(Refined::stalled, 1e-7), notMet(Refined::maxPoints, 1e-3)});
    EXPECT_EQ(solved, 2u);
    EXPECT_EQ(choice.printed, 0u);
    EXPECT_EQ(choice.order, 8);
    // A verdict on the problem ends the tries.
    Report rounding = notMet(Refined::met, 1e-9);
    rounding.roundingDecides = true;
    std::tie(ran, choice, solved) = tries({rounding, met});
    EXPECT_EQ(solved, 1u);
}
