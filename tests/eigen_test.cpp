#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "eigen.h"
#include "run.h"
#include "solve.h"

using namespace bvp;

namespace {

const double pi = 3.141592653589793;

struct Known {
    const char* name;
    const char *p, *q, *w;
    double lb, rb;
    EndCondition left, right;
    bool periodic;
    unsigned first;
    std::vector<double> values;  // from index `first` on
    double tol;
};

std::vector<double> squares(int from, int to) {
    std::vector<double> v;
    for (int k = from; k <= to; ++k) v.push_back(double(k) * k);
    return v;
}

// Every eigenvalue by index against its true value: a skipped or doubled
// index shifts all that follow, and the tolerances are what the
// extrapolation must reach in truth.
const Known known[] = {
    {"-y'' on [0, pi], values", "1", "0", "1", 0, pi, EndCondition::value(0), EndCondition::value(0), false, 0,
     squares(1, 20), 1e-10},
    {"-y'' on [0, pi], slopes", "1", "0", "1", 0, pi, EndCondition::slope(0), EndCondition::slope(0), false, 0,
     squares(0, 9), 1e-10},
    {"-y'' on [0, pi], index 5 to 9", "1", "0", "1", 0, pi, EndCondition::value(0), EndCondition::value(0), false, 5,
     squares(6, 10), 1e-10},
    // y - y' = 0 at 0 and y = 0 at 1: tan k = -k, lambda = k^2.
    {"-y'' with a Robin end", "1", "0", "1", 0, 1, EndCondition::robin(1, -1, 0), EndCondition::value(0), false, 0,
     {4.115858365694522, 24.139342030445558, 63.659106550438686}, 1e-9},
    {"Mathieu, values", "1", "2*cos(2*x)", "1", 0, pi, EndCondition::value(0), EndCondition::value(0), false, 0,
     {-0.110248816992, 3.917024772998, 9.047739259809, 16.032970081406, 25.020840823290}, 1e-10},
    // Double eigenvalues 2 + n^2 (cos and sin).
    {"q = 2, periodic", "1", "2", "1", 0, 2 * pi, EndCondition::joined(), EndCondition::joined(), true, 0,
     {2, 3, 3, 6, 6, 11, 11, 18, 18}, 1e-10},
    // Mathieu's periodic pair near 16, 8.6e-4 apart.
    {"Mathieu, periodic", "1", "2*cos(2*x)", "1", 0, pi, EndCondition::joined(), EndCondition::joined(), true, 0,
     {-0.455138604107, 3.917024772998, 4.371300982735, 16.032970081406, 16.033832340360}, 1e-10},
    // p = 1 on (0, 1), 4 on (1, 2), the jump on a node of every grid:
    // cos k sin(k/2) + 2 sin k cos(k/2) = 0, lambda = k^2.
    {"p with a jump on a node", "1+3*(1+abs(x-1)/(x-1))/2", "0", "1", 0, 2, EndCondition::value(0),
     EndCondition::value(0), false, 0,
     {5.292410596458778, 15.86159122294175, 39.47841760435743, 73.6800651786907, 105.38760705813962,
      157.91367041742973, 221.02455496963748, 273.87045810205234, 355.3057584392169, 447.32587996929897,
      521.3101443546799, 631.6546816697189},
     1e-10},
    // -(x y')' = lambda x y, bounded at 0: the squares of the zeros of J0.
    {"Bessel, singular at 0", "x", "0", "x", 0, 1, EndCondition::value(0), EndCondition::value(0), false, 0,
     {5.783185962946784, 30.47126234366209, 74.88700679069973, 139.0402844264153, 222.9323036176399}, 1e-8},
    // The same problem seen from the other end.
    {"Bessel, singular at 1", "1-x", "0", "1-x", 0, 1, EndCondition::value(0), EndCondition::value(0), false, 0,
     {5.783185962946784, 30.47126234366209, 74.88700679069973}, 1e-8},
    // -(x^2 y')' = lambda x^2 y, bounded at 0 (a sphere): sin(k x)/x, k = n pi.
    {"sphere, singular at 0", "x^2", "0", "x^2", 0, 1, EndCondition::value(0), EndCondition::value(0), false, 0,
     {pi * pi, 4 * pi * pi, 9 * pi * pi}, 1e-8},
};

TEST(Eigen, EveryIndexToItsTolerance) {
    for (const Known& c : known) {
        SCOPED_TRACE(c.name);
        EigenProblem p = eigenProblem(c.p, c.q, c.w, c.lb, c.rb, c.left, c.right, c.periodic);
        EigenSettings s;
        s.first = c.first;
        s.last = c.first + static_cast<unsigned>(c.values.size()) - 1;
        s.tol = c.tol;
        EigenResult r = eigenvalues(p, s);
        ASSERT_EQ(r.report.status, Status::solved);
        ASSERT_EQ(r.values.size(), c.values.size());
        for (size_t k = 0; k < c.values.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(r.values[k].index, c.first + k);
            EXPECT_TRUE(r.values[k].met);
            EXPECT_LE(r.values[k].estimate, c.tol);
            EXPECT_NEAR(r.values[k].value, c.values[k], c.tol);
        }
    }
}

// Coffey-Evans, q = b^2 sin^2 2x - 2b cos 2x on [-pi/2, pi/2]: near-triple
// eigenvalues whose spacing the coarse grids do not resolve. Each value
// must lie within its estimate of the truth, at the default tolerance as
// at a fine one, and with its neighbours not asked for.
TEST(Eigen, AClusterIsResolvedBeforeItsValuesAreExtrapolated) {
    const double published[] = {0, 77.91619567714, 151.4627783465, 151.4632236577, 151.4636689884, 220.1542298353};
    auto coffeyEvans = [](double b) {
        const std::string q = std::to_string(b * b) + "*sin(2*x)^2-" + std::to_string(2 * b) + "*cos(2*x)";
        return eigenProblem("1", q, "1", -pi / 2, pi / 2, EndCondition::value(0), EndCondition::value(0), false);
    };
    for (double tol : {0.0, 1e-10}) {
        SCOPED_TRACE(tol);
        EigenSettings s;
        s.last = 5;
        s.tol = tol;
        EigenResult r = eigenvalues(coffeyEvans(20), s);
        ASSERT_EQ(r.values.size(), 6u);
        for (unsigned k = 0; k < 6; ++k) {
            SCOPED_TRACE(k);
            // The published values hold 5e-11.
            EXPECT_LE(std::fabs(r.values[k].value - published[k]), r.values[k].estimate + 5e-11);
            if (tol > 0) {
                EXPECT_TRUE(r.values[k].met);
            }
        }
    }
    // At b = 30 the lower triple is 7.6e-8 apart: 231.66492923713,
    // 231.66492931296 and 231.66492938880 (at --tol 1e-10).
    EigenSettings s;
    s.first = s.last = 4;
    s.tol = 1e-7;
    EigenResult r = eigenvalues(coffeyEvans(30), s);
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_TRUE(r.values[0].met);
    EXPECT_LE(std::fabs(r.values[0].value - 231.66492938880), r.values[0].estimate);
}

TEST(Eigen, SingularEndsAreSaid) {
    EigenProblem p = eigenProblem("x^2", "0", "x^2", 0, 1, EndCondition::value(0), EndCondition::value(0), false);
    EigenSettings s;
    EigenResult r = eigenvalues(p, s);
    EXPECT_EQ(r.report.left.kind, EigenEnd::singular);
    EXPECT_EQ(r.report.left.order, 2);
    EXPECT_EQ(r.report.left.limitW, 1);
    EXPECT_EQ(r.report.right.kind, EigenEnd::value);
}

// Eigenfunctions: sqrt(2/pi) sin((k+1) x) with its sign positive right of
// 0, to the second order of the finest grid; W-orthonormal in the periodic
// double eigenvalues too.
TEST(Eigen, Eigenfunctions) {
    EigenProblem p = eigenProblem("1", "0", "1", 0, pi, EndCondition::value(0), EndCondition::value(0), false);
    EigenSettings s;
    s.last = 3;
    s.functions = true;
    EigenResult r = eigenvalues(p, s);
    ASSERT_EQ(r.functions.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
        for (size_t i = 0; i < r.x.size(); ++i)
            EXPECT_NEAR(r.functions[k][i], std::sqrt(2 / pi) * std::sin((k + 1) * r.x[i]), 1e-5) << k << " " << i;

    EigenProblem q = eigenProblem("1", "2", "1", 0, 2 * pi, EndCondition::joined(), EndCondition::joined(), true);
    s.last = 4;
    EigenResult c = eigenvalues(q, s);
    ASSERT_EQ(c.functions.size(), 5u);
    double h = c.x[1] - c.x[0];
    for (size_t a = 0; a < 5; ++a)
        for (size_t b = 0; b <= a; ++b) {
            double dot = 0;
            for (size_t i = 0; i + 1 < c.x.size(); ++i) dot += h * c.functions[a][i] * c.functions[b][i];
            EXPECT_NEAR(dot, a == b ? 1 : 0, 1e-4) << a << " " << b;
        }
}

TEST(Eigen, WhatCannotBeTreated) {
    struct Case {
        const char *p, *q, *w;
        EigenReport::Fault fault;
        Status status;
        EigenEnd::Class left;
    } cases[] = {
        {"x-1", "0", "1", EigenReport::Fault::pNotPositive, Status::notTreated, EigenEnd::regular},
        {"1", "0", "x-1", EigenReport::Fault::wNotPositive, Status::notTreated, EigenEnd::regular},
        {"1", "0", "1/(x-1)^2", EigenReport::Fault::notFinite, Status::notFinite, EigenEnd::regular},
        // -(x^2 y')' = lambda y: lambda enters the exponents at 0.
        {"x^2", "0", "1", EigenReport::Fault::singularEnd, Status::notTreated, EigenEnd::irregular},
        // -(x y')' - y/x: x^(+-i), oscillating towards 0.
        {"x", "-1/x", "x", EigenReport::Fault::singularEnd, Status::notTreated, EigenEnd::limitCircleOscillatory},
        {"1", "1/x^3", "1", EigenReport::Fault::singularEnd, Status::notTreated, EigenEnd::irregular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p + std::string(" ") + c.q + " " + c.w);
        EigenProblem p = eigenProblem(c.p, c.q, c.w, 0, 2, EndCondition::value(0), EndCondition::value(0), false);
        EigenResult r = eigenvalues(p, EigenSettings{});
        EXPECT_EQ(r.report.fault, c.fault);
        EXPECT_EQ(r.report.status, c.status);
        EXPECT_EQ(r.report.left.cls, c.left);
        EXPECT_TRUE(r.values.empty());
    }
}

// The classical singular problems in their natural forms, against their
// known eigenvalues: each end classified, and every value within its
// tolerance of the truth.
TEST(Eigen, TheClassicalSingularProblems) {
    const double inf = INFINITY;
    auto besselSquares = [](int nu) {
        static const std::vector<double> z[3] = {
            {5.78318596294678, 30.4712623436621, 74.8870067906952, 139.04028442646, 222.932303617634,
             326.563352932328, 449.933528518036, 593.042869655955, 755.891394783933, 938.479113475694},
            {14.6819706421239, 49.2184563216946, 103.499453895137, 177.520766813805, 271.281654272873,
             384.781905102709, 518.021441011703, 671.00022762286, 843.71824793686, 1036.17549277099},
            {26.3746164271634, 70.8499989190959, 135.02070886597, 218.920189145663, 322.555116292545,
             445.927564537333, 589.038351713453, 751.887853810113, 934.4762634887, 1136.8036878158}};
        return [nu](unsigned k) { return z[nu][k]; };
    };
    using E = EigenEnd;
    struct Case {
        const char *name, *p, *q, *w;
        double lb, rb;
        std::function<double(unsigned)> exact;
        unsigned count;
        double tol, rtol;
        E::Kind leftKind, rightKind;
        E::Class left, right;
    } cases[] = {
        {"Legendre", "1-x^2", "0", "1", -1, 1, [](unsigned k) { return k * (k + 1.0); }, 10, 1e-10, 0,
         E::principal, E::principal, E::limitCircle, E::limitCircle},
        {"associated Legendre, m = 1", "1-x^2", "1/(1-x^2)", "1", -1, 1,
         [](unsigned k) { return (k + 1.0) * (k + 2.0); }, 10, 1e-10, 0, E::principal, E::principal, E::limitPoint,
         E::limitPoint},
        {"Bessel, nu = 0", "x", "0", "x", 0, 1, besselSquares(0), 10, 1e-10, 0, E::singular, E::value,
         E::limitCircle, E::regular},
        {"Bessel, nu = 1", "x", "1/x", "x", 0, 1, besselSquares(1), 10, 1e-10, 0, E::principal, E::value,
         E::limitPoint, E::regular},
        {"Bessel, nu = 2", "x", "4/x", "x", 0, 1, besselSquares(2), 10, 1e-10, 0, E::principal, E::value,
         E::limitPoint, E::regular},
        {"Laguerre", "x*exp(-x)", "0", "exp(-x)", 0, inf, [](unsigned k) { return double(k); }, 10, 1e-10, 0,
         E::principal, E::infinite, E::limitCircle, E::limitPoint},
        {"hydrogen, l = 0", "1", "-1/x", "1", 0, inf, [](unsigned k) { return -0.25 / ((k + 1.0) * (k + 1.0)); },
         10, 0, 1e-10, E::principal, E::infinite, E::limitCircle, E::limitPoint},
        {"hydrogen, l = 1", "1", "2/x^2-1/x", "1", 0, inf,
         [](unsigned k) { return -0.25 / ((k + 2.0) * (k + 2.0)); }, 10, 0, 1e-10, E::principal, E::infinite,
         E::limitPoint, E::limitPoint},
        {"harmonic oscillator", "1", "x^2", "1", -inf, inf, [](unsigned k) { return 2 * k + 1.0; }, 20, 1e-10, 0,
         E::infinite, E::infinite, E::limitPoint, E::limitPoint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EigenProblem p = eigenProblem(c.p, c.q, c.w, c.lb, c.rb, EndCondition::value(0), EndCondition::value(0), false);
        EigenSettings s;
        s.last = c.count - 1;
        s.tol = c.tol;
        s.rtol = c.rtol;
        EigenResult r = eigenvalues(p, s);
        EXPECT_EQ(r.report.status, Status::solved);
        EXPECT_EQ(r.report.left.kind, c.leftKind);
        EXPECT_EQ(r.report.right.kind, c.rightKind);
        EXPECT_EQ(r.report.left.cls, c.left);
        EXPECT_EQ(r.report.right.cls, c.right);
        ASSERT_EQ(r.values.size(), c.count);
        for (unsigned k = 0; k < c.count; ++k) {
            SCOPED_TRACE(k);
            const double truth = c.exact(k), target = c.tol > 0 ? c.tol : c.rtol * std::fabs(truth);
            EXPECT_TRUE(r.values[k].met);
            // The Bessel zeros above hold 15 digits.
            EXPECT_LE(std::fabs(r.values[k].value - truth), std::fmax(r.values[k].estimate, 1e-14 * truth));
            EXPECT_LE(std::fabs(r.values[k].value - truth), target);
        }
    }
}

// A jump between the nodes breaks the expansion: reported as not met,
// never as met.
TEST(Eigen, AJumpBetweenNodesIsNotMet) {
    EigenProblem p = eigenProblem("1+3*(1+abs(x-1.05)/(x-1.05))/2", "0", "1", 0, 2, EndCondition::value(0),
                                  EndCondition::value(0), false);
    EigenSettings s;
    s.last = 2;
    s.tol = 1e-10;
    EigenResult r = eigenvalues(p, s);
    EXPECT_EQ(r.report.status, Status::toleranceNotMet);
    for (const Eigenvalue& v : r.values) EXPECT_FALSE(v.met);
}

// A loose tolerance is met only once two halvings agree with the
// extrapolation: the first estimate compares only two grids.
TEST(Eigen, MetOnlyAfterTwoHalvings) {
    EigenProblem p = eigenProblem("1", "0", "1", 0, 3.141592653589793, EndCondition::value(0), EndCondition::value(0),
                                  false);
    EigenSettings s;
    s.last = 0;
    s.tol = 1e-2;
    EigenResult r = eigenvalues(p, s);
    ASSERT_EQ(r.report.status, Status::solved);
    EXPECT_EQ(r.report.grids.size(), 3u);
    EXPECT_NEAR(r.values[0].value, 1, 1e-2);
}

// Many eigenvalues at once, to the default tolerance (1e-8, relative to
// |lambda| past 1, which rounding alone leaves a few ulps of): the first
// 500 of -y'' = lambda y on [0, 1], (k + 1)^2 pi^2, every one met and
// right, where 1 733 of 2 000 were not met; and a tighter tolerance never
// gives a worse estimate than a looser one, where 1e-14 once stopped with
// a worse one than 1e-13.
TEST(Eigen, ManyAtTheDefaultAndTighterNeverWorse) {
    EigenProblem p = eigenProblem("1", "0", "1", 0, 1, EndCondition::value(0), EndCondition::value(0), false);
    EigenSettings s;
    s.last = 499;
    EigenResult r = eigenvalues(p, s);
    ASSERT_EQ(r.report.status, Status::solved);
    const double pi = 3.141592653589793;
    for (const Eigenvalue& v : r.values) {
        const double exact = pi * pi * (v.index + 1.0) * (v.index + 1.0);
        EXPECT_TRUE(v.met) << v.index;
        EXPECT_LE(std::fabs(v.value - exact), 1e-8 * exact) << v.index;
    }
    EigenProblem sine = eigenProblem("1", "0", "1", 0, pi, EndCondition::value(0), EndCondition::value(0), false);
    s.last = 4;
    double before[5];
    for (double tol : {1e-12, 1e-13, 1e-14, 1e-15}) {
        SCOPED_TRACE(tol);
        s.tol = tol;
        EigenResult t = eigenvalues(sine, s);
        for (const Eigenvalue& v : t.values) {
            if (tol < 1e-12) {
                EXPECT_LE(v.estimate, before[v.index]) << v.index;
            }
            before[v.index] = v.estimate;
            EXPECT_LE(std::fabs(v.value - (v.index + 1.0) * (v.index + 1.0)), 1e-12) << v.index;
        }
    }
}

// What a run cannot do is refused at once: more work than a run takes
// (100 000 eigenvalues ran past 300 s; five on 10^8 points past 30 s),
// and coefficients whose count overflows the doubles (-Q 1e300 and
// -W 1e300 ran 30 to 60 s).
TEST(Eigen, BeyondItsLimitsRefusedAtOnce) {
    const std::vector<std::string> sine = {"--lb", "0", "--rb", "1"};
    const struct {
        std::vector<std::string> args;
        const char* err;
        int status;
    } cases[] = {
        {{"--eig", "100000"},
         "bvp: --eig: 100000 eigenvalues on a first grid of 400004 intervals is 40000400000 of work, more than one run "
         "takes",
         2},
        {{"--eig", "5", "--points", "100000000"}, "bvp: --eig: 5 eigenvalues on a first grid of 100000001 intervals", 2},
        {{"--eig", "5", "-Q", "1e300"}, "bvp: --eig: counting the eigenvalues overflows the doubles", 3},
        {{"--eig", "5", "-W", "1e300"}, "bvp: --eig: counting the eigenvalues overflows the doubles", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Outcome r = runBvp(with(sine, c.args), "ulimit -t 5");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // One index far out is little work, and met.
    Outcome far = runBvp(with(sine, {"--eig", "100000:100000"}), "ulimit -t 20");
    EXPECT_EQ(far.status, 0) << far.err;
}

// Periodic boundary-value problems: y'' - y = -2 cos x on [0, 2 pi] is
// solved by cos x alone; the error falls fourfold a halving, and --tol
// holds in truth.
TEST(Periodic, BoundaryValueProblemAgainstItsSolution) {
    Problem p = linearProblem("1", "0", "-1", "-2*cos(x)", 0, 2 * pi, EndCondition::joined(), EndCondition::joined(),
                              "cos(x)");
    double previous = 0;
    for (unsigned points : {15u, 31u, 63u}) {
        Settings s;
        s.points = points;
        Result r = solve(p, s);
        ASSERT_EQ(r.report.status, Status::solved);
        if (previous > 0) {
            EXPECT_NEAR(previous / r.report.worstTrueError, 4, 0.2);
        }
        previous = r.report.worstTrueError;
    }
    Settings s;
    s.tol = 1e-9;
    s.order = 4;
    Result r = solve(p, s);
    EXPECT_EQ(r.report.status, Status::solved);
    EXPECT_LE(r.report.worstTrueError, 1e-9);
    // Not symmetric about the seam: sin x + cos(2x) with a first-order term.
    Problem q = linearProblem("1", "1", "-1", "-2*sin(x)+cos(x)-5*cos(2*x)-2*sin(2*x)", 0, 2 * pi,
                              EndCondition::joined(), EndCondition::joined(), "sin(x)+cos(2*x)");
    Result t = solve(q, s);
    EXPECT_EQ(t.report.status, Status::solved);
    EXPECT_LE(t.report.worstTrueError, 1e-9);
    // y'' = cos x has a solution plus any constant: no unique one.
    Problem c = linearProblem("1", "0", "0", "cos(x)", 0, 2 * pi, EndCondition::joined(), EndCondition::joined());
    Settings one;
    one.points = 9;
    EXPECT_EQ(solve(c, one).report.status, Status::notFinite);
}


const Expected runs[] = {
    {{"--eig", "3", "--lb", "0", "--rb", "3.141592653589793"},
     "0  1.000000000  4.4e-11\n1  4.000000000  1.1e-08\n2  9.000000000  1.7e-11\n", "", 0},
    {{"--eig", "2:3", "-Q", "2*cos(2*x)", "--lb", "0", "--rb", "3.141592653589793", "--tol", "1e-11"},
     "*", "bvp: --tol 1e-11 met for 2 eigenvalues with grids up to 639 points\n", 0},
    {{"--eig", "2", "-P", "x", "-W", "x", "--lb", "0", "--rb", "1"}, "*",
     "bvp: p vanishes at the end x = 0 (like |x - 0|^1): there the equation is taken in its limit form "
     "-2*y'' + 0*y = lambda*1*y (the limits of q/p and w/p), with y' = 0 implied; the end condition there is not "
     "used\n",
     0},
    // -(x y')' = lambda y: 1 and log x at 0, the first taken.
    {{"--eig", "2", "-P", "x", "--lb", "0", "--rb", "1"}, "0  1.445796491  8.0e-10\n1  7.617815586  1.3e-10\n",
     "bvp: the end x = 0 is limit circle, not oscillatory: its solutions behave like x^0 and x^0 times the "
     "logarithm of the distance; both are square-integrable with w there, and the eigenfunctions are the principal "
     "solutions, like x^0 (the Friedrichs condition), found on a grid graded towards it like the power 3 of the "
     "distance; the end condition there is not used\n",
     0},
    {{"--eig", "2", "-P", "x^2", "--lb", "0", "--rb", "1"}, "",
     "bvp: --eig: the end x = 0 is singular in a way bvp cannot treat: it is irregular: w/p grows like the inverse "
     "square of the distance to it or faster, so that lambda enters how the solutions behave there\n",
     2},
    {{"--eig", "2", "-P", "x-0.5", "--lb", "0", "--rb", "1"}, "",
     "bvp: --eig: p(x) is not positive at x = 0: the problem is not of Sturm-Liouville form\n", 2},
    {{"--eig", "0"}, "", "bvp: --eig: '0' is not from 1 to 1000000\n" + hint, 2},
    {{"--eig", "3:2"}, "", "bvp: --eig: '3:2' needs I <= J < 1000000\n" + hint, 2},
    {{"--eig", "x"}, "", "bvp: --eig: 'x' is not K (the first K eigenvalues) or I:J (index I to J)\n" + hint, 2},
    {{"-P", "x"}, "", "bvp: -P, -Q and -W pose the eigenvalue problem and need --eig\n" + hint, 2},
    {{"--eig", "2", "-c", "1"}, "",
     "bvp: --eig poses -(p*y')' + q*y = lambda*w*y (-P, -Q, -W) and cannot be given with -a, -b, -c, -d or -f\n" +
         hint,
     2},
    // What --eig has no use for is refused, not dropped; a system is not a
    // Sturm-Liouville problem, and its ends are its own conditions.
    {{"--eig", "3", "--eq", "u'' = -u", "--left", "u = 0", "--right", "u = 0", "--lb", "0", "--rb", "1"}, "",
     "bvp: --eig poses -(p*y')' + q*y = lambda*w*y (-P, -Q, -W) and cannot be given with --eq\n" + hint, 2},
    {{"--eq", "u'' = -u", "--left", "u = 0", "--right", "u = 0", "--lb", "0", "--rb", "1", "--periodic"}, "",
     "bvp: --periodic joins the ends of a scalar problem; --eq takes its conditions as --left and --right "
     "formulas\n" + hint,
     2},
    {{"--eig", "3", "--guess", "x"}, "", "bvp: --eig solves a linear problem for its eigenvalues: --guess does not apply\n" + hint, 2},
    {{"--eig", "3", "--continue", "k=1:2"}, "",
     "bvp: --eig solves a linear problem for its eigenvalues: --continue does not apply\n" + hint, 2},
    {{"--eig", "3", "--derivative"}, "",
     "bvp: --eig solves a linear problem for its eigenvalues: --derivative does not apply\n" + hint, 2},
    // A continuation in a parameter no formula uses solves one problem over and over.
    {{"-f", "-exp(y)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0", "--continue", "k=1:2"}, "",
     "bvp: --continue k: no formula of the problem uses k\n" + hint, 2},
    {{"--eq", "u'' = u", "--left", "u = 0", "--right", "u = 1", "--lb", "0", "--rb", "1", "--continue", "k=1:2"}, "",
     "bvp: --continue k: no equation or condition uses k\n" + hint, 2},
    {{"--periodic", "--lvalue", "1"}, "",
     "bvp: --periodic is the condition at both ends and cannot be given with --lvalue, --lslope, --lrobin, "
     "--rvalue, --rslope or --rrobin\n" + hint,
     2},
    {{"--periodic", "--points", "1"}, "", "bvp: --periodic needs at least 2 --points\n" + hint, 2},
    {{"--eig", "2", "--lb", "1", "--rb", "0"}, "", "bvp: --eig needs --lb below --rb\n" + hint, 2},
    {{"--eig", "2", "-P", "1+3*(1+abs(x-1.05)/(x-1.05))/2", "--lb", "0", "--rb", "2", "--tol", "1e-10"}, "*",
     "*not met for 2 of 2 eigenvalues (index 0, 1)", 4},
    // y'' - y = -2 cos x, periodic on [0, 2 pi]: cos x.
    {{"-b", "0", "-c", "-1", "-d", "-2*cos(x)", "--lb", "0", "--rb", "6.283185307179586", "--periodic", "--points",
      "3"},
     "1.105, -0.000, -1.105, -0.000, 1.105\n", "", 0},
};

TEST(Eigen, Runs) {
    for (const Expected& e : runs) expectRun(e);
}

// Eigenvalues past a double's digits in exponent form: 1e300 is not
// printed as 300 digits; the usual ones stay fixed.
TEST(Eigen, LargeValuesInExponentForm) {
    const std::vector<std::string> sine = {"--eig", "2", "--lb", "0", "--rb", "3.141592653589793"};
    EXPECT_EQ(runBvp(with(sine, {"-W", "1e-300"})).out.substr(0, 20), "0  1.000000000e+300 ");
    EXPECT_EQ(runBvp(with(sine, {"-W", "1e-14"})).out.substr(0, 20), "0  100000000000000.0");
    EXPECT_EQ(runBvp(sine).out.substr(0, 15), "0  1.000000000 ");
}

// --at gives the eigenfunctions at those points (between the nodes by the
// cubic through the nearest four), in the table even where the line was
// the format.
TEST(Eigen, EigenfunctionsAtThePointsAsked) {
    Outcome o = runBvp({"--eig", "2", "--lb", "0", "--rb", "3.141592653589793", "--at", "0.5,1.5707963267948966"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("# eigenfunctions normalised to int w*y^2 = 1, interpolated at the --at points; columns: "
                         "x y0 y1\n0.5 0.382513256 0.671034276\n1.5707963267948966 0.797884561 0.000000000\n"),
              std::string::npos)
        << o.out;
    // Near sqrt(2/pi) sin((k+1) x), to what the grids resolve.
    const double c = std::sqrt(2 / 3.141592653589793);
    Outcome csv = runBvp({"--eig", "2", "--lb", "0", "--rb", "3.141592653589793", "--at", "1", "--format", "csv",
                          "--tol", "1e-10"});
    double x, y0, y1;
    const size_t row = csv.out.find("\n1,");
    ASSERT_NE(row, std::string::npos) << csv.out;
    ASSERT_EQ(std::sscanf(csv.out.c_str() + row + 1, "%lf,%lf,%lf", &x, &y0, &y1), 3);
    EXPECT_NEAR(y0, c * std::sin(1.0), 1e-3);
    EXPECT_NEAR(y1, c * std::sin(2.0), 1e-3);
}

// The index by itself: a table line per eigenvalue, and the table's
// eigenfunctions at the nodes.
TEST(Eigen, TableHasTheFunctions) {
    Outcome o = runBvp({"--eig", "2", "--lb", "0", "--rb", "3.141592653589793", "--table", "--points", "3"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("# 0  1.000000000"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("columns: x y0 y1\n0 0.000000000 0.000000000\n"), std::string::npos) << o.out;
}

} // namespace
