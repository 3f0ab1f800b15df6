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
    const char *a, *b, *c, *d, *exact;
    double lb, rb;
    double (*y)(double);
};

const Manufactured smooth[] = {
    {"exp: y'' + x y' - x y = e^x", "1", "x", "-x", "exp x", "exp x", 0, 1,
     [](double x) { return std::exp(x); }},
    {"sin: variable a, b, c", "1+x", "x^2", "cos x", "-(1+x)*sin x+x^2*cos x+cos x*sin x", "sin x",
     0, 2, [](double x) { return std::sin(x); }},
    {"built-in", "1", "-2/(1+2*x)", "-12/(1+2*x)^2", "(1+3*x)/(1+2*x)**2",
     "(583*(1+2*x)^3+3345875/(1+2*x))/167616-3*(1+2*x)/32+1/24", 2, 6,
     [](double x) { return x == 2 ? 4.0 : 8.0; }},
};

std::vector<std::string> problemArgs(const Manufactured& m) {
    return {"-a", m.a, "-b", m.b, "-c", m.c, "-d", m.d, "--exact", m.exact,
            "--lb", shortest(m.lb), "--rb", shortest(m.rb),
            "--lvalue", shortest(m.y(m.lb)), "--rvalue", shortest(m.y(m.rb))};
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Accuracy, OrderTwoAndAnEstimateThatMatchesTheTruth) {
    for (const Manufactured& m : smooth) {
        SCOPED_TRACE(m.name);
        Outcome r = runBvp(with(problemArgs(m), {"--estimate", "--points", "39"}));
        ASSERT_EQ(r.status, 0) << r.err;
        Figures rep = readReport(r.err);
        EXPECT_NEAR(rep.order, 2, 0.1);
        EXPECT_GT(rep.trueError, 0);
        EXPECT_LE(rep.estimate, 1.5 * rep.trueError);
        EXPECT_GE(rep.estimate, rep.trueError / 1.5);
    }
}

TEST(Accuracy, ToleranceIsMetInTruth) {
    for (const Manufactured& m : smooth) {
        for (double tol : {1e-4, 1e-7}) {
            SCOPED_TRACE(std::string(m.name) + " tol " + shortest(tol));
            Outcome r = runBvp(with(problemArgs(m), {"--tol", shortest(tol)}));
            ASSERT_EQ(r.status, 0) << r.err;
            Figures rep = readReport(r.err);
            EXPECT_LE(rep.tolEstimate, tol);
            EXPECT_LE(rep.trueError, tol);
            EXPECT_GT(rep.tolPoints, 4u);
            // Refinement keeps the grid nested: points = 2^k * 5 - 1.
            EXPECT_EQ((rep.tolPoints + 1) % 5, 0u);
        }
    }
}

TEST(Accuracy, ExactForASquareWithVariableCoefficients) {
    Manufactured square{"x^2", "1+x^2", "x", "-1", "2+3*x^2", "x^2", -1, 2,
                        [](double x) { return x * x; }};
    Outcome r = runBvp(with(problemArgs(square), {"--estimate", "--points", "20"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("bvp: estimated error at most"), std::string::npos);
    double estimate, trueError;
    ASSERT_EQ(std::sscanf(r.err.c_str(), "bvp: estimated error at most %lf", &estimate), 1);
    ASSERT_EQ(std::sscanf(r.err.substr(r.err.find("bvp: true")).c_str(), "bvp: true error at most %lf",
                          &trueError), 1);
    EXPECT_LT(estimate, 1e-12);
    EXPECT_LT(trueError, 1e-12);
}

TEST(Accuracy, GoldenReports) {
    const std::string hint = "Try 'bvp --help' for more information.\n";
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
        {{"--tol", "1e-6", "--exact", exact, "--digits", "0"}, "*",
         "bvp: --tol 1e-06 met with 2559 points: estimated error 1.041e-07\n"
         "bvp: true error at most 1.041e-07 (at x = 3.1421875000000004)\n",
         0},
        {{"--tol", "1e-12", "--max-points", "100", "--digits", "1", "--points", "1"},
         "", "", 4},
        // y'' = 0 is solved exactly: the grids agree and no order shows.
        {{"-b", "0", "-c", "0", "-d", "0", "--estimate", "--points", "1"}, "4.000, 6.000, 8.000\n",
         "bvp: estimated error at most 1.184e-15 (observed order unknown: the grids agree to "
         "rounding)\n",
         0},
        // A small a(x) beside a large b(x): the sweep loses diagonal dominance.
        {{"-a", "0.01", "-b", "1", "-c", "0", "-d", "0", "--lb", "0", "--rb", "1", "--points", "4"},
         "4.000, 9.322, 4.968, 8.530, 5.615, 8.000\n",
         "bvp: warning: at x = 0.2 the grid is too coarse for the y' term (h*|b(x)| > 2*|a(x)|) "
         "and the solution may oscillate; use more --points\n",
         0},
        // Finite on 4 points, not on 9 (a node at x = 1 meets ln 0): the
        // tolerance is not met, whatever the coarse grid's values.
        {{"-b", "0", "-c", "0", "-d", "ln abs(x-1)", "--lb", "0", "--rb", "2", "--points", "4",
          "--tol", "1e-3", "--digits", "1"},
         "4.0, 5.1, 6.2, 7.0, 7.5, 8.0\n",
         "bvp: --tol 0.001 not met: the solution with half the step, on 9 points, is not finite\n",
         3},
        // a(x) = |x| vanishes at a node of the half-step grid only.
        {{"-a", "abs x", "-b", "0", "-c", "0", "-d", "1", "--lb", "-1", "--rb", "1", "--points", "2",
          "--estimate"},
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
