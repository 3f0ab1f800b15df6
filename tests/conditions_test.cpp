// Conditions anywhere: the classical problems that need them met in truth
// with a tolerance alone, the order kept across a break, the one-sided
// values at a break, and the checks before solving with their bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "system.h"

using namespace bvp;

namespace {

struct Posed {
    const char* name;
    std::vector<std::string> eqs, left, right;
    SystemPlaces places;
    std::vector<SystemConstant> constants;
    double lb, rb;
    std::vector<std::string> guesses, exacts;
    std::vector<double> found;  // the constants' true values
};

// Heat through two layers, k = 1 and 2: u piecewise quadratic, k u' continuous.
const char* const twoLayers = "u = step(0.5-x)*(5/12*x - x^2/2) + step(x-0.5)*(5/24*x + 1/24 - x^2/4)";

const std::vector<Posed> classical = {
    {"two layers", {"u'' = -1/(1+step(x-0.5))"}, {"u = 0"}, {"u = 0"}, {{"u'(0.5-) = 2*u'(0.5+)"}, {0.5}, "", ""},
     {}, 0, 1, {}, {twoLayers}, {}},
    {"third order, a value inside", {"u''' = -cos(x)"}, {"u = 0"}, {"u = sin(1)"}, {{"u(0.5) = sin(0.5)"}, {}, "", ""},
     {}, 0, 1, {}, {"u = sin(x)"}, {}},
    {"normalised eigenfunction", {"u'' = -l*u"}, {"u = 0"}, {"u = 0"}, {{"int(u^2) = 1"}, {}, "", ""}, {{"l", 9}}, 0,
     1, {"u = 1.4*sin(pi*x)"}, {"u = sqrt(2)*sin(pi*x)"}, {M_PI * M_PI}},
    {"linked ends", {"y'' = -y + 1"}, {"y' = 0"}, {}, {{"y(lb) = y(rb) + 1"}, {}, "", ""}, {}, 0, M_PI / 2, {},
     {"y = 1 + cos(x)"}, {}},
    // Van der Pol at mu = 1: the period as the right end, the ends linked,
    // and u'(0) = 0 for the phase.
    {"periodic orbit", {"u'' = (1-u^2)*u' - u"}, {"u' = 0"}, {}, {{"u(lb) = u(rb)", "u'(lb) = u'(rb)"}, {}, "", "period"},
     {{"period", 6.6}}, 0, 6.6, {"u = 2*cos(2*pi*x/6.6)"}, {}, {6.6632868593231}},
    // A free boundary: u'' = -1 from u(0) = 0 to where u = 0 with u' = -1,
    // u = x - x^2/2 and the end at 2.
    {"free boundary", {"u'' = -1"}, {"u = 0"}, {"u = 0", "u' = -1"}, {{}, {}, "", "len"}, {{"len", 1.5}}, 0, 1.5, {},
     {"u = x - x^2/2"}, {2}},
    // Three pieces: a value at a point inside and a jump of the slope at a
    // break, u = x^2 below 0.6 and 2 - (x - 1)^2 ... manufactured below.
    {"a value inside and a break", {"u'' = 2 - 4*step(x-0.6)"}, {"u = 0"}, {},
     {{"u(0.3) = 0.09", "u'(0.6+) = u'(0.6-) + 1"}, {0.6}, "", ""}, {}, 0, 1, {},
     {"u = step(0.6-x)*x^2 + step(x-0.6)*(0.36 + 2.2*(x-0.6) - (x-0.6)^2)"}, {}},
};

} // namespace

TEST(Conditions, ClassicalProblemsMetInTruthWithATolerance) {
    for (const Posed& c : classical) {
        SCOPED_TRACE(c.name);
        SystemProblem p = systemProblem(c.eqs, c.left, c.right, c.constants, c.lb, c.rb, c.guesses, c.exacts, {},
                                        c.places);
        ASSERT_TRUE(checkSystem(p));
        Settings s;
        s.tol = 1e-8;
        s.automatic = true;
        SystemResult r = solve(p, s);
        ASSERT_EQ(r.report.status, Status::solved);
        if (!c.exacts.empty()) {
            EXPECT_LE(r.report.worstTrueError, 1e-8);
            EXPECT_LE(r.report.worstTrueError, r.report.worstEstimate * 10 + 1e-15);
        }
        ASSERT_EQ(r.solution.constants.size(), c.found.size());
        for (size_t k = 0; k < c.found.size(); ++k) EXPECT_NEAR(r.solution.constants[k], c.found[k], 1e-8);
        EXPECT_EQ(r.solution.x.front(), c.lb);
        if (!c.places.rbName.empty()) {
            EXPECT_NEAR(r.solution.x.back(), c.found[0], 1e-8);
        }
    }
}

// The pieces' grids halve together: on a uniform grid of each piece the
// error of the scheme and its extrapolations falls at their orders across
// a break where the coefficient jumps, as on a smooth problem.
TEST(Conditions, ABreakKeepsTheOrderOfEveryExtrapolation) {
    SystemProblem p = systemProblem({"u'' = -u/(1+step(x-0.4))"}, {"u = 0"}, {"u = 1"}, {}, 0, 1, {}, {}, {},
                                    {{"u'(0.4-) = 2*u'(0.4+)"}, {0.4}, "", ""});
    // Each order on grids coarse enough that rounding leaves its rate.
    for (auto [order, points] : {std::pair<int, unsigned>{2, 15}, {4, 3}, {6, 1}}) {
        SCOPED_TRACE(order);
        Settings s;
        s.order = order;
        s.points = points;
        s.estimate = true;
        SystemResult r = solve(p, s);
        ASSERT_EQ(r.report.status, Status::solved) << statusName(r.report.status) << " " << int(r.report.failure);
        EXPECT_NEAR(r.report.order, order, 0.3);
    }
}

// A break's node is printed twice, from below and from above: there u'
// jumps by the factor the condition gives, and u does not.
TEST(Conditions, ABreaksNodeTwiceWithItsJump) {
    Outcome o = runBvp({"-a", "1+step(x-0.5)", "-d", "-1", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0",
                        "--break", "0.5", "--cond", "y'(0.5-) = 2*y'(0.5+)", "--points", "3", "--format", "csv",
                        "--derivative"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::vector<double>> at;
    std::istringstream lines(o.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "x,y,yp\r");
    while (std::getline(lines, line)) {
        double x, y, dy;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &x, &y, &dy), 3) << line;
        if (x == 0.5) at.push_back({y, dy});
    }
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0][0], at[1][0]);
    EXPECT_NEAR(at[0][1], 2 * at[1][1], 1e-14);
    EXPECT_NEAR(at[0][1], -1.0 / 12, 1e-14);  // (5/12 - x) at 0.5
    // The estimate of a node is its worst component's, y' among them.
    Outcome estimated = runBvp({"-a", "1+step(x-0.5)", "-d", "-1", "--lb", "0", "--rb", "1", "--lvalue", "0",
                                "--rvalue", "0", "--break", "0.5", "--cond", "y'(0.5-) = 2*y'(0.5+)", "--points", "3",
                                "--derivative", "--estimate"});
    ASSERT_EQ(estimated.status, 0) << estimated.err;
    EXPECT_NE(estimated.out.find("columns: x y y' estimated_error estimated_error_y'\n"), std::string::npos)
        << estimated.out;
}

// An rtol is against the values the problem has, not those its pieces'
// system adds or a scalar problem's y': y = sin(15x + 1.292), with y' up to
// 15, is met against max|y| = 1 in truth.
TEST(Conditions, AnRtolIsAgainstTheProblemsOwnValues) {
    Outcome o = runBvp({"-a", "2", "-c", "-(1+x^2)", "-d", "2*(-225*sin(15*x+1.292))-(1+x^2)*sin(15*x+1.292)", "--lb",
                        "0", "--rb", "2.5", "--rvalue", "0.8879589450317393", "--cond",
                        "int(y) = -0.012314938127792552", "--rtol", "1e-4", "--exact", "sin(15*x+1.292)",
                        "--output", "/dev/null"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_LE(readReport(o.err).trueError, 1e-4) << o.err;
}

TEST(Conditions, CheckedBeforeSolving) {
    const std::vector<std::string> eq = {"--eq", "u'' = -1", "--lb", "0", "--rb", "1", "--left", "u = 0"};
    auto cond = [&](const std::string& c) { return with(eq, {"--cond", c}); };
    const std::vector<Expected> cases = {
        {cond("u(1.5) = 0"), "",
         "bvp: --cond: the point lies outside the interval [lb, rb], at byte 2:\n  u(1.5) = 0\n    ^\n", 2},
        {cond("u(0.5-) = 0"), "",
         "bvp: --cond: a value from below or above (X- or X+) is read only at a break inside the interval "
         "(--break X), at byte 2:\n  u(0.5-) = 0\n    ^\n", 2},
        {cond("u = 0"), "",
         "bvp: --cond: u needs the point where the condition reads it: write u(X), X in [lb, rb] (u(lb), u(0.5), "
         "u(0.5-) below a break), at byte 0:\n  u = 0\n  ^\n", 2},
        {cond("int(u(0.3)) = 1"), "",
         "bvp: --cond: an integral is of a formula in x and the unknowns, which it reads along the interval, not of "
         "u at a point, at byte 4:\n  int(u(0.3)) = 1\n      ^\n", 2},
        {cond("u(x) = 1"), "",
         "bvp: --cond: the point must be a number (numbers, lb, rb and parameters): Undefined function/variable x, "
         "at byte 2:\n  u(x) = 1\n    ^\n", 2},
        {with(cond("u(0.5) = 1"), {"--right", "u = 0"}), "",
         "bvp: the system needs 2 conditions (2 for u'') but 3 are given (1 with --left, 1 with --right, 1 with "
         "--cond): remove 1 condition, or add an --unknown constant for each extra one\n" + hint, 2},
        // The same value twice fixes one component where it counts for two.
        {{"--eq", "u'' = -1", "--lb", "0", "--rb", "1", "--cond", "u(0.5) = 1", "--cond", "u(0.5) = 1"}, "",
         "bvp: --cond: the conditions cannot all be independent: at some point they fix fewer components than they "
         "number (two of them the same value, say); give conditions on other components (or drop one)\n" + hint, 2},
        {with(eq, {"--right", "u = 0", "--break", "2"}), "",
         "bvp: --break: a break must lie inside the interval, between lb and rb\n" + hint, 2},
        {{"--eq", "u'' = -1", "--lb", "0", "--rb", "period", "--left", "u = 0", "--right", "u = 0"}, "",
         "bvp: --rb period: period is not a number, nor an unknown constant: an unknown end needs its guess "
         "(--unknown period=GUESS)\n" + hint, 2},
        {{"--eq", "u'' = -1", "--lb", "0", "--rb", "period", "--unknown", "period=-1", "--left", "u = 0", "--cond",
          "u(rb) = 0"}, "", "bvp: --rb: the guess of the unknown end period must lie beyond the other end\n" + hint, 2},
        {{"-d", "0", "--lb", "1", "--rb", "0", "--cond", "y(0.3) = 1", "--cond", "y(0.8) = 0"}, "",
         "bvp: --cond: points inside the interval and breaks need lb below rb; give the interval the other way "
         "round, at byte 2:\n  y(0.3) = 1\n    ^\n", 2},
        {{"-d", "1", "--lb", "0", "--rb", "1", "--cond", "y(0.5) = 1", "--lvalue", "0", "--derivative", "--rtol",
          "1e-6"}, "",
         "bvp: --derivative with --rtol holds y' against max|y'|, which a problem with --cond or --break cannot (it "
         "holds y and y' to one tolerance): give --tol\n" + hint, 2},
        {{"--eig", "3", "--lb", "0", "--rb", "1", "--break", "0.5"}, "",
         "bvp: --eig takes the end conditions of -(p*y')' + q*y = lambda*w*y only: --break does not apply\n" + hint,
         2},
        {{"-d", "1", "--lb", "0", "--rb", "1", "--periodic", "--cond", "y(0.5) = 1"}, "",
         "bvp: --cond cannot be given with --periodic; link the ends by conditions instead (--cond \"y(lb) = "
         "y(rb)\" --cond \"y'(lb) = y'(rb)\")\n" + hint, 2},
    };
    for (const Expected& e : cases) expectRun(e);
}

// A continuation starts each solve from the last solution: carried back
// onto every piece of the stacked system, a solution is its own start,
// and Newton's method stops at once where from the guesses it iterates.
TEST(Conditions, ASolutionStartsEveryPieceWhereItLeftOff) {
    SystemProblem p = systemProblem({"u'' = -3*exp(u)"}, {"u = 0"}, {}, {}, 0, 1, {}, {}, {},
                                    {{"u(0.6) = 0.5", "u'(0.3-) = u'(0.3+)"}, {0.3}, "", ""});
    Settings s;
    s.points = 40;
    SystemResult first = solve(p, s);
    ASSERT_EQ(first.report.status, Status::solved);
    ASSERT_FALSE(first.report.grids.empty());
    EXPECT_GE(first.report.grids[0].second.iterations, 3u);
    auto g = std::make_shared<SystemGrid>();
    const Values& v = first.solution.values;
    g->mesh = v.mesh;
    const unsigned n = p.components();
    for (unsigned i = 0; i < v.nodes(); ++i)
        for (unsigned c = 0; c < n; ++c) g->z.push_back(v.y(c)[i]);
    p.start = g;
    SystemResult again = solve(p, s);
    ASSERT_EQ(again.report.status, Status::solved);
    EXPECT_LE(again.report.grids[0].second.iterations, 1u);
    ASSERT_EQ(again.solution.y[0].size(), first.solution.y[0].size());
    for (size_t i = 0; i < first.solution.y[0].size(); ++i)
        EXPECT_NEAR(again.solution.y[0][i], first.solution.y[0][i], 1e-13);
}
