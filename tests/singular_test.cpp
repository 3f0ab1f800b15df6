#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "run.h"
#include "solve.h"

using namespace bvp;

namespace {

// The largest |y - exact| over the nodes.
double trueError(const Result& r, double (*exact)(double)) {
    // An empty solution gives 0 and fmax passes over a NaN, so a small result means something only
    // together with a check of the status.
    double worst = 0;
    for (size_t i = 0; i < r.solution.x.size(); ++i)
        worst = std::fmax(worst, std::fabs(r.solution.y[i] - exact(r.solution.x[i])));
    return worst;
}

// One problem with its closed form and the treatment expected at each end. The closed form is a
// plain function pointer, so its lambda cannot capture anything.
struct Posed {
    const char* name;
    Problem problem;
    double (*exact)(double);
    EndTreatment::Kind left, right;
};

// Linear rows give a, b, c, d of a*y'' + b*y' + c*y = d, nonlinear ones the f of y'' = f(x, y,
// dy). The slope given at the singular end must be the one the equation implies, or the problem
// would be refused. For y'' + 2/(x-1)*y' = 6 with y'(1) = 0, y'/(x-1) tends to y'', so the limit
// is 3*y'' = 6 and y'' = 2, as (x-1)^2 has.
std::vector<Posed> singularProblems() {
    const EndCondition flat = EndCondition::slope(0);
    return {
        // Emden: y'' + (2/x) y' + y^5 = 0, y = (1 + x^2/3)^(-1/2).
        {"emden", nonlinearProblem("-2/x*dy - y^5", 0, 1, flat, EndCondition::value(std::sqrt(0.75))),
         [](double x) { return 1 / std::sqrt(1 + x * x / 3); }, EndTreatment::limit, EndTreatment::regular},
        // y'' + (2/x) y' = -cos x - 2 sin(x)/x: y = cos x (d is 0/0 at the end).
        {"sphere", linearProblem("1", "2/x", "0", "-cos(x) - 2*sin(x)/x", 0, 1, flat, EndCondition::value(std::cos(1))),
         [](double x) { return std::cos(x); }, EndTreatment::limit, EndTreatment::regular},
        // (x y')' = 4x (a vanishes): y = x^2 + 1, y'(0) = 0.
        {"cylinder", linearProblem("x", "1", "0", "4*x", 0, 2, flat, EndCondition::value(5)),
         [](double x) { return x * x + 1; }, EndTreatment::limit, EndTreatment::regular},
        // x y'' + y' = 1 implies y'(0) = 1: y = x.
        {"implied slope", linearProblem("x", "1", "0", "1", 0, 1, EndCondition::slope(1), EndCondition::value(1)),
         [](double x) { return x; }, EndTreatment::limit, EndTreatment::regular},
        // The singular end on the right, the interval running either way:
        // y'' + 2/(x - 1) y' = 6, y = (x - 1)^2.
        {"right end", linearProblem("1", "2/(x-1)", "0", "6", 0, 1, EndCondition::value(1), flat),
         [](double x) { return (x - 1) * (x - 1); }, EndTreatment::regular, EndTreatment::limit},
        {"reversed", linearProblem("1", "2/(x-1)", "0", "6", 1, 0, flat, EndCondition::value(1)),
         [](double x) { return (x - 1) * (x - 1); }, EndTreatment::limit, EndTreatment::regular},
        // Emden on the left half, singular at its right end x = 0.
        {"emden mirrored", nonlinearProblem("-2/x*dy - y^5", -1, 0, EndCondition::value(std::sqrt(0.75)), flat),
         [](double x) { return 1 / std::sqrt(1 + x * x / 3); }, EndTreatment::regular, EndTreatment::limit},
    };
}

} // namespace

// The limit form keeps the scheme's order, and --tol holds in truth.
TEST(SingularEnds, SecondOrderAndToleranceMet) {
    for (const Posed& c : singularProblems()) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.points = 31;
        Result coarse = solve(c.problem, s);
        ASSERT_EQ(coarse.report.status, Status::solved);
        EXPECT_EQ(coarse.report.left.kind, c.left);
        EXPECT_EQ(coarse.report.right.kind, c.right);
        s.points = 63;
        Result fine = solve(c.problem, s);
        double e1 = trueError(coarse, c.exact), e2 = trueError(fine, c.exact);
        if (e1 > 1e-12) {
            EXPECT_GT(e1 / e2, 3.5) << e1 << " then " << e2;
        }
        Settings t;
        t.tol = 1e-8;
        Result met = solve(c.problem, t);
        EXPECT_EQ(met.report.status, Status::solved);
        EXPECT_LE(trueError(met, c.exact), 1e-8);
    }
}

// c's limit enters the implied condition and the y' term of the limit
// form: x y'' + y' + y = 2 + x implies y(0) + y'(0) = 2, and the limit form
// is 2 y'' + y' = 1 there. The scheme holds y = 1 + x exactly, so a coarse
// grid gives it back to rounding.
TEST(SingularEnds, CAtTheEndEntersTheLimitForm) {
    Settings s;
    s.points = 3;
    Result r =
        solve(linearProblem("x", "1", "1", "2+x", 0, 1, EndCondition::robin(1, 1, 2), EndCondition::value(2)), s);
    ASSERT_EQ(r.report.status, Status::solved);
    EXPECT_EQ(r.report.left.kind, EndTreatment::limit);
    EXPECT_LE(trueError(r, [](double x) { return 1 + x; }), 1e-13);
}

TEST(SingularEnds, UntreatableEndsAreRefused) {
    const EndCondition flat = EndCondition::slope(0), one = EndCondition::value(1);
    struct Case {
        const char* name;
        Problem problem;
        EndTreatment::Why why;
    } cases[] = {
        {"S below 0", linearProblem("1", "-1/x", "0", "0", 0, 1, flat, one), EndTreatment::notPositive},
        {"pole of order 2", linearProblem("1", "1/x^2", "0", "0", 0, 1, flat, one), EndTreatment::notFinite},
        {"c/a unbounded", linearProblem("1", "2/x", "1/x^2", "0", 0, 1, flat, one), EndTreatment::notFinite},
        {"double zero of a", linearProblem("x^2", "2*x", "0", "0", 0, 1, flat, one), EndTreatment::order},
        {"S depends on y", nonlinearProblem("-2/x*dy*(1+y^2)", 0, 1, flat, one), EndTreatment::dependsOnY},
        {"another condition", linearProblem("x", "1", "0", "1", 0, 1, flat, one), EndTreatment::otherCondition},
        {"a Robin condition", linearProblem("1", "2/x", "0", "0", 0, 1, EndCondition::robin(1, 1, 0), one),
         EndTreatment::otherCondition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        Result r = solve(c.problem, s);
        EXPECT_EQ(r.report.status, Status::notTreated);
        EXPECT_EQ(r.report.failure, Report::Failure::singularEnd);
        EXPECT_EQ(r.report.left.kind, EndTreatment::untreatable);
        EXPECT_EQ(r.report.left.why, c.why);
        EXPECT_TRUE(r.solution.y.empty());
    }
}

// An end that gives a value does not use the equation at its node, and
// stays as it was; so does an equation singular everywhere, not at the end.
TEST(SingularEnds, ValueEndsAndDegenerateEquationsAreNotTreated) {
    Settings s;
    Result r = solve(linearProblem("x", "1", "0", "0", 0, 1, EndCondition::value(1), EndCondition::value(1)), s);
    EXPECT_EQ(r.report.left.kind, EndTreatment::regular);
    EXPECT_EQ(r.report.status, Status::solved);
    for (double y : r.solution.y) EXPECT_EQ(y, 1);
    Result zero = solve(linearProblem("0", "0", "0", "1", 2, 6, EndCondition::slope(1), EndCondition::value(8)), s);
    EXPECT_EQ(zero.report.left.kind, EndTreatment::regular);
    EXPECT_NE(zero.report.failure, Report::Failure::singularEnd);
}

// Periodic ends with y'' = f: y = sin x on [0, 2 pi], with a y' term so
// that the cyclic rows are not symmetric.
TEST(PeriodicNewton, MatchesClosedFormAtSecondOrder) {
    const double twoPi = 6.283185307179586;
    Problem p = nonlinearProblem("y + y^3 + dy - 2*sin(x) - sin(x)^3 - cos(x)", 0, twoPi, EndCondition::joined(),
                                 EndCondition::joined());
    auto sine = [](double x) { return std::sin(x); };
    Settings s;
    s.points = 31;
    Result coarse = solve(p, s);
    s.points = 63;
    Result fine = solve(p, s);
    ASSERT_EQ(coarse.report.status, Status::solved);
    ASSERT_EQ(fine.report.status, Status::solved);
    double e1 = trueError(coarse, sine), e2 = trueError(fine, sine);
    EXPECT_NEAR(e1 / e2, 4, 0.3);
    EXPECT_EQ(fine.solution.y.front(), fine.solution.y.back());
    Settings t;
    t.tol = 1e-9;
    t.order = 4;
    Result met = solve(p, t);
    EXPECT_EQ(met.report.status, Status::solved);
    EXPECT_LE(trueError(met, sine), 1e-9);
}

TEST(SingularEnds, GoldenRuns) {
    // The 3 is the 1 of y'' plus the 2 of 2/x. At x = 0 it gives 3*y'' = -y^5 = -1, so y'' = -1/3,
    // which the closed form has too.
    const std::string emden = "bvp: df/dy' is not finite at the end x = 0 (-df/dy' like 2/x): there the equation "
                              "is taken in its limit form 3*y'' = f(x, y, 0) as x -> 0, with y'(0) = 0 implied\n";
    // The outputs are compared character by character, so the error of a coarse grid belongs to
    // them: with 4 points Emden's y(0) prints as 1.003 where the closed form gives 1. Refused runs
    // print no solution and exit with 2. The same x*y'' + y' = 1 appears with slope 1, which is
    // solved, and with slope 0, which is refused with the option to give instead.
    const Expected cases[] = {
        // NaN at every node before: y'' + (2/x) y' = 0 with y'(0) = 0.
        {{"-b", "2/x", "--lb", "0", "--rb", "1", "--lslope", "0", "--rvalue", "1"},
         "1.000, 1.000, 1.000, 1.000, 1.000, 1.000\n",
         "bvp: b/a is not finite at the end x = 0 (b/a like 2/x): there the equation is taken in its limit form "
         "3*y'' + 0*y' + 0*y = 0, with y'(0) = 0 implied\n",
         0},
        // "No unique solution" before: x y'' + y' = 1, y = x.
        {{"-a", "x", "-b", "1", "-d", "1", "--lb", "0", "--rb", "1", "--lslope", "1", "--rvalue", "1"},
         "-0.000, 0.200, 0.400, 0.600, 0.800, 1.000\n",
         "bvp: a vanishes at the end x = 0 (b/a like 1/x): there the equation is taken in its limit form "
         "2*y'' + 0*y' + 0*y = 0, with y'(0) = 1 implied\n",
         0},
        {{"-a", "x", "-b", "1", "-d", "1", "--lb", "0", "--rb", "1", "--lslope", "0", "--rvalue", "1"}, "",
         "bvp: a vanishes at the end x = 0 (b/a like 1/x): the solution that stays smooth there has y'(0) = 1, "
         "which the equation implies, and the condition given there is another; give --lslope 1\n",
         2},
        {{"-b", "-1/x", "--lb", "0", "--rb", "1", "--lslope", "0", "--rvalue", "1"}, "",
         "bvp: b/a is not finite at the end x = 0, and the equation's limit form there does not apply: b/a is "
         "like -1/x there, and with a factor that is not positive, y' = 0 does not single out one solution; "
         "nothing was solved\n",
         2},
        {{"-b", "2/(x-1)", "--lb", "0", "--rb", "1", "--lvalue", "1", "--rrobin", "1,1,0"}, "",
         "bvp: b/a is not finite at the end x = 1 (b/a like 2/(x - 1)): the solution that stays smooth there has "
         "y'(1) = 0, which the equation implies, and the condition given there is another; give --rslope 0\n",
         2},
        {{"-f", "-2/x*dy - y^5", "--lb", "0", "--rb", "1", "--lslope", "0", "--rvalue", "0.8660254037844386",
          "--points", "4"},
         "1.003, 0.996, 0.977, 0.947, 0.909, 0.866\n", emden, 0},
        {{"-f", "-2/x*dy - y^5", "--lb", "0", "--rb", "1", "--lslope", "0", "--rvalue", "0.8660254037844386",
          "--order", "4", "--tol", "1e-8", "--exact", "(1+x^2/3)^(-1/2)", "--at", "0,0.5"},
         "1.000000000, 0.960768923\n",
         "*--tol 1e-08 met", 0},
        // A usage error before.
        {{"-f", "y + y^3 + dy - 2*sin(x) - sin(x)^3 - cos(x)", "--lb", "0", "--rb", "6.283185307179586",
          "--periodic", "--points", "7"},
         "0.034, 0.742, 1.017, 0.702, -0.034, -0.742, -1.017, -0.702, 0.034\n", "", 0},
    };
    for (const Expected& e : cases) expectRun(e);
}
