#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "run.h"

using namespace bvp;
using namespace bvp::cli;

namespace {

// Manufactured problems: the right-hand side is made from a chosen exact
// solution, so the true error is known.
struct Manufactured {
    const char* name;
    // The coefficients of a y'' + b y' + c y = d and the solution, as formula texts. They must
    // agree: changing one means deriving d again, or the true error measures the wrong problem.
    const char *a, *b, *c, *d, *exact;
    double lb, rb;
    // The solution again as a function, called only at lb and rb to give the end values.
    double (*y)(double);
};

// In the first row y, y' and y'' are all e^x, so the x terms cancel and leave d = e^x. The last
// row's function is right at the two ends alone, which is all that posed() asks of it.
const Manufactured smooth[] = {
    {"exp: y'' + x y' - x y = e^x", "1", "x", "-x", "exp x", "exp x", 0, 1,
     [](double x) { return std::exp(x); }},
    {"sin: variable a, b, c", "1+x", "x^2", "cos x", "-(1+x)*sin x+x^2*cos x+cos x*sin x", "sin x",
     0, 2, [](double x) { return std::sin(x); }},
    {"built-in", "1", "-2/(1+2*x)", "-12/(1+2*x)^2", "(1+3*x)/(1+2*x)**2",
     "(583*(1+2*x)^3+3345875/(1+2*x))/167616-3*(1+2*x)/32+1/24", 2, 6,
     [](double x) { return x == 2 ? 4.0 : 8.0; }},
};

// Passing the exact formula along is what lets the report carry a true error.
Problem posed(const Manufactured& m) {
    return linearProblem(m.a, m.b, m.c, m.d, m.lb, m.rb, EndCondition::value(m.y(m.lb)),
                         EndCondition::value(m.y(m.rb)), m.exact);
}

Result solved(const Manufactured& m, Settings s) { return solve(posed(m), s); }

TEST(Accuracy, OrderTwoAndAnEstimateThatMatchesTheTruth) {
    for (const Manufactured& m : smooth) {
        SCOPED_TRACE(m.name);
        Settings s;
        s.points = 39;
        s.estimate = true;
        Report r = solved(m, s).report;
        ASSERT_EQ(r.status, Status::solved);
        EXPECT_NEAR(r.order, 2, 0.1);
        EXPECT_GT(r.worstTrueError, 0);
        EXPECT_LE(r.worstEstimate, 1.5 * r.worstTrueError);
        EXPECT_GE(r.worstEstimate, r.worstTrueError / 1.5);
    }
}

TEST(Accuracy, ToleranceIsMetInTruth) {
    for (const Manufactured& m : smooth) {
        for (double tol : {1e-4, 1e-7}) {
            SCOPED_TRACE(std::string(m.name) + " tol " + shortest(tol));
            Settings s;
            s.tol = tol;
            Result r = solved(m, s);
            ASSERT_EQ(r.report.status, Status::solved);
            EXPECT_EQ(r.report.stop, Refined::met);
            EXPECT_LE(r.report.worstEstimate, tol);
            EXPECT_LE(r.report.worstTrueError, tol);
            unsigned points = r.solution.values.points();
            EXPECT_GT(points, 4u);
            // Refinement keeps the grid nested: points = 2^k * 5 - 1.
            EXPECT_EQ((points + 1) % 5, 0u);
        }
    }
}

TEST(Accuracy, ExactForASquareWithVariableCoefficients) {
    Manufactured square{"x^2", "1+x^2", "x", "-1", "2+3*x^2", "x^2", -1, 2,
                        [](double x) { return x * x; }};
    Settings s;
    s.points = 20;
    s.estimate = true;
    Report r = solved(square, s).report;
    ASSERT_EQ(r.status, Status::solved);
    EXPECT_LT(r.worstEstimate, 1e-12);
    EXPECT_LT(r.worstTrueError, 1e-12);
}

// y' to the order of y, and the interpolant between the nodes about as
// good as the values at them, at every order.
TEST(Accuracy, DerivativeAndInterpolantKeepTheOrder) {
    const Manufactured& m = smooth[1];  // y = sin x with variable a, b, c
    for (int order : {2, 4, 6}) {
        SCOPED_TRACE(order);
        double errors[2];
        for (unsigned k = 0; k < 2; ++k) {
            Settings s;
            // 20 and then 40 intervals on [0, 2], steps of 0.1 and 0.05, so the second run has
            // exactly half the step of the first.
            s.points = k == 0 ? 19 : 39;
            s.order = order;
            Solution y = solved(m, s).solution;
            double yp = 0, between = 0, atNodes = 0;
            for (size_t i = 0; i < y.x.size(); ++i) {
                yp = std::fmax(yp, std::fabs(y.yp[i] - std::cos(y.x[i])));
                atNodes = std::fmax(atNodes, std::fabs(y.y[i] - std::sin(y.x[i])));
                // The last node has no interval to its right, so there is no midpoint to try.
                if (i + 1 < y.x.size()) {
                    // The midpoint is not a node, so y(t) has to interpolate there and cannot just
                    // return a stored value.
                    double t = (y.x[i] + y.x[i + 1]) / 2;
                    between = std::fmax(between, std::fabs(y(t) - std::sin(t)));
                }
            }
            // The quintic's own error is O(h^6): at order 6 it is of the
            // size of the values' error.
            EXPECT_LE(between, (order < 6 ? 2 : 4) * atNodes + 1e-13);
            // Kept for the ratio after the loop. At order 2 a fourfold drop gives log2 4 = 2
            // against a limit of 1.6; order 6 asks for a drop of about 48 times.
            errors[k] = yp;
        }
        // Halving the step divides the error of y' by 2^order at least.
        EXPECT_GE(std::log2(errors[0] / errors[1]), order - 0.4);
    }
}

TEST(Accuracy, GoldenReports) {
    const std::string exact = "(583*(1+2*x)^3+3345875/(1+2*x))/167616-3*(1+2*x)/32+1/24";
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {{"--estimate", "--exact", exact, "--table"},
         "# a(x)y'' + b(x)y' + c(x)y = d(x) with a = 1, b = -2/(1+2*x), c = -12/(1+2*x)^2, "
         "d = (1+3*x)/(1+2*x)**2; y(2) = 4, y(6) = 8; 4 interior points; columns: x y "
         "estimated_error true_error\n"
         "2 4.000 0.000e+00 4.441e-16\n2.8 3.470 2.233e-02 2.303e-02\n"
         "3.6 3.648 2.243e-02 2.307e-02\n4.4 4.450 1.647e-02 1.692e-02\n"
         "5.2 5.886 8.592e-03 8.834e-03\n6 8.000 0.000e+00 0.000e+00\n",
         "bvp: estimated error at most 2.243e-02 (observed order 1.85)\n"
         "bvp: true error at most 2.307e-02 (at x = 3.6)\n",
         0},
        {{"--estimate"}, "4.000, 3.470, 3.648, 4.450, 5.886, 8.000\n",
         "bvp: estimated error at most 2.243e-02 (observed order 1.85)\n", 0},
        {{"--order", "2", "--tol", "1e-6", "--exact", exact, "--digits", "0"}, "*",
         "bvp: --tol 1e-06 met with 2559 points: estimated error 1.041e-07\n"
         "bvp: true error at most 1.041e-07 (at x = 3.1421875000000004)\n",
         0},
        {{"--order", "2", "--mesh", "uniform", "--tol", "1e-12", "--max-points", "100", "--digits", "1", "--points", "1"},
         "", "", 4},
        // A tolerance met does not hide an exact solution that could not
        // be compared everywhere (0/0 at rb).
        {{"-d", "2", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1", "--tol", "1e-6", "--order", "2",
          "--exact", "x^2*(x-1)/(x-1)"},
         "*",
         "bvp: --tol 1e-06 met with 79 points: estimated error 0.000e+00\n"
         "bvp: the exact solution, or its difference from the solution, is not finite at 1 of 81 grid nodes, "
         "elsewhere the true error is at most 3.331e-16 (at x = 0.7875000000000001)\n",
         7},
        // y'' = 0 is solved exactly: the grids agree and no order shows.
        {{"-b", "0", "-c", "0", "-d", "0", "--estimate", "--points", "1", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "4.000, 6.000, 8.000\n",
         "bvp: estimated error at most 1.184e-15 (observed order unknown: the grids agree to "
         "rounding)\n",
         0},
        // A small a(x) beside a large b(x): the sweep loses diagonal dominance.
        {{"-a", "0.01", "-b", "1", "-c", "0", "-d", "0", "--lb", "0", "--rb", "1", "--points", "4", "--lvalue", "4", "--rvalue", "8"},
         "4.000, 9.322, 4.968, 8.530, 5.615, 8.000\n",
         "bvp: warning: at x = 0.2 the grid is too coarse for the y' term (h*|b(x)| > 2*|a(x)|) "
         "and the solution may oscillate; use more --points\n",
         0},
        // Finite on 4 points, not on 9 (a node at x = 1 meets ln 0): the
        // tolerance is not met, whatever the coarse grid's values.
        {{"-b", "0", "-c", "0", "-d", "ln abs(x-1)", "--lb", "0", "--rb", "2", "--points", "4",
          "--tol", "1e-3", "--order", "2", "--digits", "1", "--lvalue", "4", "--rvalue", "8"},
         "4.0, 5.1, 6.2, 7.0, 7.5, 8.0\n",
         "bvp: --tol 0.001 not met: the solution with half the step, on 9 points, is not finite\n",
         3},
        // a(x) = |x| vanishes at a node of the half-step grid only.
        {{"-a", "abs x", "-b", "0", "-c", "0", "-d", "1", "--lb", "-1", "--rb", "1", "--points", "2",
          "--estimate", "--lvalue", "4", "--rvalue", "8"},
         "4.000, 4.000, 5.333, 8.000\n",
         "bvp: the error cannot be estimated: the solution with half the step, on 5 points, is not "
         "finite\n",
         3},
        {{"--exact", "x+"}, "",
         "Unexpexted end of expression at 0\nbvp: --exact: the formula has an error at byte 0:\n"
         "  x+\n  ^\n",
         1},
        {{"--tol", "0"}, "", "bvp: --tol: '0' is not greater than 0\n" + hint, 2},
        {{"--tol", "-1e-3"}, "", "bvp: --tol: '-1e-3' is not greater than 0\n" + hint, 2},
        {{"--tol", "x"}, "", "bvp: --tol: 'x' is not a finite decimal number\n" + hint, 2},
        {{"--points", "101", "--max-points", "100"}, "",
         "bvp: --points 101 is more than --max-points 100\n" + hint, 2},
        {{"--estimate", "--points", "25000000"}, "",
         "bvp: --estimate with --points 25000000 needs 100000003 points on its finest grid, "
         "more than --max-points 100000000\n" + hint,
         2},
        {{"--tol", "1", "--points", "50", "--max-points", "100"}, "",
         "bvp: --tol with --points 50 needs 101 points on its finest grid, more than "
         "--max-points 100\n" + hint,
         2},
    };
    for (const Case& c : cases) {
        std::string args;
        for (auto& a : c.args) args += " " + a;
        SCOPED_TRACE("bvp" + args);
        Outcome r = runBvp(c.args);
        if (c.status == 4) {
            // Refined 1 -> 3 -> ... -> 31, checked against 63 (127 is past
            // 100); the 31-point solution has the smallest estimate of the
            // grids with at least 32 intervals, and is printed.
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ','), 32);
            EXPECT_EQ(r.err, "bvp: --tol 1e-12 not met within 100 points: printed the solution "
                             "with the smallest estimated error, on 31 points, with estimated "
                             "error 6.636e-04\n");
        } else {
            if (c.out != "*") {
                EXPECT_EQ(r.out, c.out);
            }
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(r.status, c.status);
    }
}

} // namespace
