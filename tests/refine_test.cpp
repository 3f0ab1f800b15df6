// The uniform refinement's rules against scripted grid values: no
// formulas, no binary, no stderr; each script sets what grid j's values
// are and the refinement must stop where its rules say.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "accuracy.h"
#include "stop_rules.h"

using namespace bvp;
using namespace bvp::detail;

namespace {

// Grid j has 2^j * 5 - 1 interior points (4, 9, 19, ...), and its values
// are the constant level(j) at every node, so that the estimate of grid j
// is 4/3 |level(j) - level(j + 1)| at order 2.
struct Script : Rungs {
    std::function<double(size_t)> level;
    std::function<bool(size_t)> sees = [](size_t) { return true; };
    size_t newtonFailsAt = SIZE_MAX;
    // How far grid j's Newton iteration stopped short of its discrete
    // solution (NewtonOutcome::remaining).
    std::function<double(size_t)> remaining = [](size_t) { return 0.0; };
    size_t solved = 0;  // the finest grid asked for
    bool polished = false;  // values whose rounding does not grow with the points

    int levels() const override { return 1; }
    unsigned long long pointsOf(size_t j) const override { return (5ull << j) - 1; }
    Values values(size_t j) override {
        solved = std::max(solved, j);
        Values v;
        v.mesh = Mesh(0, 1, static_cast<unsigned>(pointsOf(j)));
        v.own.assign(v.nodes(), level(j));
        v.polished = polished;
        return v;
    }
    Refined failure(size_t j, std::shared_ptr<const Grid>& g) override {
        if (remaining(j) > 0) {
            auto short_ = std::make_shared<Grid>();
            short_->newton.remaining = remaining(j);
            g = short_;
        }
        if (j != newtonFailsAt) return Refined::met;
        auto failed = std::make_shared<Grid>();
        failed->mesh = Mesh(0, 1, static_cast<unsigned>(pointsOf(j)));
        failed->newton.how = NewtonEnd::noDescent;
        g = failed;
        return Refined::newtonFailed;
    }
    bool seesCoefficients(size_t j) override { return sees(j); }
};

double converging(size_t j) { return 1 + 0.1 * std::pow(4.0, -double(j)); }

struct Case {
    const char* name;
    std::function<void(Script&)> set;
    Tolerance tol;
    Refined how;
    unsigned printedPoints;  // the points of the values printed
};

const Case cases[] = {
    // The estimate (0.1 * 4^-j) falls fourfold a halving: met on the first
    // grid whose estimate and the one before both meet 1e-4 (j = 6).
    {"met", [](Script& s) { s.level = converging; }, {1e-4, 0, 100000000}, Refined::met, 319},
    // Coarse grids meet the tolerance by chance (all agree) but have too
    // few intervals to be trusted: met only once the grid before has 32.
    {"coarse grids are not trusted",
     [](Script& s) { s.level = [](size_t) { return 1.0; }; }, {1e-4, 0, 100000000}, Refined::met, 79},
    // Grids that miss a feature of the coefficients agree on the wrong
    // answer; only once the finest grid sees it (j = 5) may they meet,
    // and then only as any refinement does (j = 7).
    {"unseen features guard",
     [](Script& s) {
         s.level = [](size_t j) { return j < 6 ? 2.0 : converging(j); };
         s.sees = [](size_t j) { return j >= 6; };
     },
     {1e-4, 0, 100000000}, Refined::met, 639},
    // Halving down to rounding: below the rounding level the estimate does
    // not fall by 1.5 twice running; it stalls, printing the grid of the
    // smallest estimate.
    {"stalls at the rounding floor",
     [](Script& s) {
         s.level = [](size_t j) { return j < 7 ? converging(j) : converging(7) + (j % 2 ? 3e-12 : -3e-12); };
     },
     {1e-14, 0, 100000000}, Refined::stalled, 639},
    // Falling fourfold a halving, values of size 1e10 would meet 1e-10 only
    // on about 10^11 points, far below their rounding there: halved only
    // until the falling estimate meets the rising rounding (about 6e4
    // points) and one halving on, not on to --max-points.
    {"a tolerance below the values' rounding",
     [](Script& s) { s.level = [](size_t j) { return 1e10 * converging(j); }; }, {1e-10, 0, 100000000},
     Refined::unreachable, 81919},
    // Values of size 1 at 1e-14: needing about 10^7 points, where rounding
    // can be far larger.
    {"a tolerance below the rounding ahead", [](Script& s) { s.level = converging; }, {1e-14, 0, 100000000},
     Refined::unreachable, 81919},
    // Falling only twofold a halving (a singularity), 1e-9 would be reached
    // on about 3e9 points, past 16 times --max-points: stopped once two
    // halvings say so.
    {"an estimate falling far slower than the order",
     [](Script& s) { s.level = [](size_t j) { return 1 + std::ldexp(1.0, -int(j)); }; }, {1e-9, 0, 100000000},
     Refined::unreachable, 159},
    // Solutions that never settle: no solution or no resolution.
    // Polished values at 1e-11 (1.3 million points) are met where rounding
    // that grows as n^2 would have been above the tolerance.
    {"polished values below the unrefined rounding ahead",
     [](Script& s) {
         s.level = converging;
         s.polished = true;
     },
     {1e-11, 0, 100000000}, Refined::met, 1310719},
    // At the rounding level of polished values: the estimates 4e-13 (grid
    // 4), 1e-13 (grid 5, a fall at the order's rate), 0.8e-13 (grid 6, a
    // smaller one by chance) and 1.5e-13 stall, printing grid 5, the
    // smallest estimate whose order held.
    {"a smaller estimate by chance is not the best",
     [](Script& s) {
         s.level = [](size_t j) {
             const double at[] = {1 + 3e-13 + 1.2e-12 + 4.8e-12 + 19.2e-12 + 76.8e-12,
                                  1 + 3e-13 + 1.2e-12 + 4.8e-12 + 19.2e-12,
                                  1 + 3e-13 + 1.2e-12 + 4.8e-12,
                                  1 + 3e-13 + 1.2e-12,
                                  1 + 3e-13,
                                  1,
                                  1 + 0.75e-13,
                                  1 + 1.35e-13,
                                  1 + 0.225e-13};
             return at[std::min<size_t>(j, 8)];
         };
         s.polished = true;
     },
     {1e-14, 0, 100000000}, Refined::stalled, 159},
    {"unsettled", [](Script& s) { s.level = [](size_t j) { return j % 2 ? 1.0 : -1.0; }; }, {1e-6, 0, 100000000},
     Refined::unsettled, 0},
    {"max points", [](Script& s) { s.level = converging; }, {1e-12, 0, 2000}, Refined::maxPoints, 639},
    // The best trusted grid before the one whose finer grid is not finite.
    {"a finer grid not finite",
     [](Script& s) { s.level = [](size_t j) { return j < 5 ? converging(j) : NAN; }; }, {1e-12, 0, 100000000},
     Refined::fineNotFinite, 39},
    // Grids whose Newton iterations stopped 2e-4 short of their discrete
    // solutions, above the tolerance, agree to better than it from j = 5
    // on: not met until two grids running meet it with that counted
    // (j = 7, whose grids converged, and j = 8), where it would have been
    // at j = 6.
    {"Newton stopped short of the discrete solutions",
     [](Script& s) {
         s.level = converging;
         s.remaining = [](size_t j) { return j < 7 ? 2e-4 : 0.0; };
     },
     {1e-4, 0, 100000000}, Refined::met, 1279},
    {"Newton fails on a finer grid",
     [](Script& s) {
         s.level = converging;
         s.newtonFailsAt = 3;
     },
     {1e-12, 0, 100000000}, Refined::newtonFailed, 0},
};

TEST(Refine, StopsWhereItsRulesSay) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script s;
        c.set(s);
        Refinement r = refine(c.tol, s);
        EXPECT_EQ(r.how, c.how);
        if (c.printedPoints) {
            EXPECT_EQ(r.v.points(), c.printedPoints);
        }
        if (c.how == Refined::newtonFailed) {
            ASSERT_NE(r.failed, nullptr);
            EXPECT_EQ(r.failed->points(), 39u);
        }
        if (c.how == Refined::met) {
            EXPECT_LE(largest(r.estimate), c.tol.tol);
        }
        if (c.how == Refined::unreachable) {
            EXPECT_GT(r.neededPoints, 1e6);
            EXPECT_LE(s.pointsOf(s.solved), 400000u);
        }
        if (c.how == Refined::maxPoints) {
            EXPECT_LE(s.pointsOf(s.solved), c.tol.maxPoints);
        }
    }
}

} // namespace

// The adaptive refinement's stop rule, round by round: each script is the
// estimates of successive meshes (the best so far kept as the refinement
// keeps it), and the round at which the rule must stop, or none.
TEST(MeshStops, StopsWhereItsRulesSay) {
    struct Case {
        const char* name;
        std::vector<double> estimates;
        double roundingLevel;
        int stopsAt;  // the round, or -1
        bool fell, jumped;
    } cases[] = {
        {"falling at the order never stops", {1e-2, 2e-3, 4e-4, 8e-5, 1.6e-5}, 1e-14, -1, true, false},
        // Not better than the best by a sixth, four rounds running.
        {"four rounds without a better one", {1e-2, 9e-3, 9.5e-3, 8.9e-3, 9.1e-3}, 1e-14, 4, false, false},
        {"a better one starts the count again", {1e-2, 9e-3, 9.5e-3, 7e-3, 7.1e-3, 7.2e-3, 6.9e-3}, 1e-14, -1, false, false},
        {"a fall at the order, then no better", {1e-2, 1e-3, 1.1e-3, 9e-4, 1e-3, 9.5e-4}, 1e-14, 5, true, false},
        // Far worse than a best at the level of rounding: at once.
        {"a jump from a best near rounding", {1e-12, 1e-15, 1e-13}, 1e-14, 2, true, true},
        // Twenty times worse is no jump yet: one strike.
        {"a rise short of a jump", {1e-12, 1e-15, 2e-14}, 1e-14, -1, true, false},
        {"the same rise far above rounding is one strike", {1e-2, 1e-5, 1e-3}, 1e-14, -1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshStops stops;
        double best = c.estimates[0];
        int stopped = -1;
        for (size_t round = 1; round < c.estimates.size() && stopped < 0; ++round) {
            double e = c.estimates[round];
            if (stops.stopsAt(e, c.estimates[round - 1], best, c.roundingLevel, 2)) stopped = int(round);
            best = std::fmin(best, e);
        }
        EXPECT_EQ(stopped, c.stopsAt);
        EXPECT_EQ(stops.fell(), c.fell);
        EXPECT_EQ(stops.jumped(), c.jumped);
    }
}

// One eigenvalue's stop rule over its halvings: each script is the
// estimates of successive halvings, and whether the value still makes
// progress after the last.
TEST(ValueStops, ProgressWhereItsRulesSay) {
    struct Case {
        const char* name;
        std::vector<double> estimates;
        bool progressing, fellLast;
    } cases[] = {
        {"falling at any order beyond threefold", {1e-2, 1e-3, 1e-4, 2e-5}, true, true},
        // Falling, but less than threefold twice running: not following
        // the expansion.
        {"falling slowly twice", {1e-2, 5e-3, 2.5e-3}, false, true},
        {"falling slowly once", {1e-2, 5e-3, 1e-4}, true, true},
        {"two halvings without a better one", {1e-6, 2e-6, 3e-6}, false, false},
        {"one halving without a better one", {1e-6, 2e-6, 1e-8}, true, true},
        // Falling fast again after a jump, but still not below the best.
        {"two halvings without a better one, falling", {1e-8, 1e-2, 1e-3}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueStops stops;
        for (double e : c.estimates) stops.better(e);
        EXPECT_EQ(stops.progressing(), c.progressing);
        EXPECT_EQ(stops.fellLast(), c.fellLast);
    }
}
