// Posing a problem as it is written: what is not given, the command line's
// formula language (constants, functions, exponents), parameters and
// continuation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "derive.h"
#include "cli.h"
#include "formulas.h"
#include "run.h"
#include "tape.h"

using namespace bvp;
using namespace bvp::detail;
using namespace bvp::cli;

namespace {


// Once a coefficient is given nothing comes from the built-in problem: its
// other coefficients are 0 (a is 1) and the interval and both ends are the
// user's to give.
TEST(Posing, WhatIsNotGiven) {
    // The missing-piece messages name all three options that would fill the gap at an end, so the
    // wording is kept here once for each end.
    const std::string lbAt = "a condition at lb (--lvalue, --lslope or --lrobin)";
    const std::string rbAt = "a condition at rb (--rvalue, --rslope or --rrobin)";
    // Each row is the arguments, stdout, stderr and exit status. In the first, y'' = -1 with zero
    // ends has the solution x(1-x)/2, so 0.25 gives 0.09375, printed 0.094, and 0.5 gives 0.125.
    // Three interior points print five values because both ends are included.
    const Expected cases[] = {
        // y'' = -1, not the built-in equation with d = -1.
        {{"-d", "-1", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0", "--points", "3"},
         "0.000, 0.094, 0.125, 0.094, 0.000\n", "", 0},
        {{"-d", "-1", "--rb", "1", "--lvalue", "0", "--rvalue", "0"}, "",
         "bvp: -d poses a problem of its own, which takes nothing from the built-in one: give --lb\n" + hint, 2},
        {{"-d", "-1", "--lb", "0", "--lvalue", "0", "--rvalue", "0"}, "",
         "bvp: -d poses a problem of its own, which takes nothing from the built-in one: give --rb\n" + hint, 2},
        {{"-b", "1", "--lb", "0", "--rb", "1", "--rslope", "0"}, "",
         "bvp: -b poses a problem of its own, which takes nothing from the built-in one: give " + lbAt + "\n" + hint,
         2},
        {{"-a", "2", "--lb", "0", "--rb", "1", "--lrobin", "1,1,0"}, "",
         "bvp: -a poses a problem of its own, which takes nothing from the built-in one: give " + rbAt + "\n" + hint,
         2},
        {{"-f", "-exp(y)"}, "",
         "bvp: -f poses a problem of its own, which takes nothing from the built-in one: give --lb, --rb, " + lbAt +
             " and " + rbAt + "\n" + hint,
         2},
        // A formula's error is shown first.
        {{"-d", "1+"}, "",
         "Unexpexted end of expression at 0\nbvp: -d: the formula has an error at byte 0:\n  1+\n  ^\n", 1},
        // Without a coefficient the built-in problem takes the pieces given.
        {{"--lvalue", "5", "--points", "1"}, "5.000, 4.510, 8.000\n", "", 0},
    };
    for (const Expected& c : cases) expectRun(c);
}

// Every name the command line adds, at a few points, against the math
// library, through both evaluations and the derivative graphs.
TEST(Posing, ConstantsAndFunctionsAreTheLibrarys) {
    struct Case {
        const char* formula;
        double (*value)(double);
        double (*slope)(double);
    } cases[] = {
        {"pi*x", [](double x) { return M_PI * x; }, [](double) { return M_PI; }},
        {"e^x", [](double x) { return std::pow(M_E, x); }, [](double x) { return std::pow(M_E, x); }},
        {"sinh x", [](double x) { return std::sinh(x); }, [](double x) { return std::cosh(x); }},
        {"cosh(x)", [](double x) { return std::cosh(x); }, [](double x) { return std::sinh(x); }},
        {"tanh x", [](double x) { return std::tanh(x); }, [](double x) { return 1 / std::pow(std::cosh(x), 2); }},
        {"asin x", [](double x) { return std::asin(x); }, [](double x) { return 1 / std::sqrt(1 - x * x); }},
        {"acos x", [](double x) { return std::acos(x); }, [](double x) { return -1 / std::sqrt(1 - x * x); }},
        {"atan x", [](double x) { return std::atan(x); }, [](double x) { return 1 / (1 + x * x); }},
        {"erf x", [](double x) { return std::erf(x); },
         [](double x) { return 2 / std::sqrt(M_PI) * std::exp(-x * x); }},
        {"erfc x", [](double x) { return std::erfc(x); },
         [](double x) { return -2 / std::sqrt(M_PI) * std::exp(-x * x); }},
        {"tan x", [](double x) { return std::sin(x) / std::cos(x); }, [](double x) { return 1 / std::pow(std::cos(x), 2); }},
        {"log x", [](double x) { return std::log(x); }, [](double x) { return 1 / x; }},
        {"2.5E-1*x", [](double x) { return 0.25 * x; }, [](double) { return 0.25; }},
        {"step(x-0.5)", [](double x) { return x < 0.5 ? 0.0 : x > 0.5 ? 1.0 : 0.5; }, [](double) { return 0.0; }},
    };
    const double xs[] = {0.125, 0.5, 0.875};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        Func* f = parseOption("-d", c.formula, formulaNames({}));
        ASSERT_NE(f, nullptr);
        Func* slope = derivative(f, nullptr);
        Tape tape;
        int value = tape.add(f), d = tape.add(slope);
        tape.evaluate(xs, 3);
        for (int k = 0; k < 3; ++k) {
            EXPECT_DOUBLE_EQ(f->calc(xs[k]), c.value(xs[k]));
            EXPECT_EQ(tape.values(value)[k], f->calc(xs[k]));
            EXPECT_NEAR(tape.values(d)[k], c.slope(xs[k]), 1e-14 * std::fmax(1, std::fabs(c.slope(xs[k]))));
        }
    }
}

// y'' = step(x - 1/2), y(0) = y(1) = 0: -x/8 left of 1/2, (x - 1/2)^2/2 - x/8
// right of it. The jump falls on a node of every grid of the ladder (odd
// points), where the step is 1/2, the mean of its sides, and the scheme keeps
// its order: met in truth.
TEST(Posing, AStepByPieces) {
    Outcome r = runBvp({"-d", "step(x-0.5)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0", "--points",
                        "31", "--order", "4", "--estimate", "--exact", "x*(-1/8)+step(x-0.5)*(x-0.5)^2/2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LE(readReport(r.err).trueError, 1e-12) << r.err;
}

// The layer of eps*y'' + x*y' = 0, erf(x/sqrt(2 eps)), written as it is.
TEST(Posing, AnExactSolutionWithErfAndAParameter) {
    // With eps = 0.001 the argument at x = 1 is 1/sqrt(0.002), about 22.4, where erf is 1 to
    // double precision. The end values -1 and 1 therefore agree with the exact solution.
    Outcome r = runBvp({"-p", "eps=1e-3", "-a", "eps", "-b", "x", "--lb", "-1", "--rb", "1", "--lvalue", "-1",
                        "--rvalue", "1", "--mesh", "adaptive", "--tol", "1e-6", "--exact", "erf(x/sqrt(2*eps))"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Holds the error against the exact solution to the tolerance asked for, so an estimate that
    // is too small cannot pass.
    EXPECT_LE(readReport(r.err).trueError, 1e-6) << r.err;
    // Cuts the output before its second semicolon: the inner find gives the first one, and the
    // outer search starts just after it. What is left is the equation and the parameter's value.
    EXPECT_EQ(r.out.substr(0, r.out.find(';', r.out.find(';') + 1)),
              "# a(x)y'' + b(x)y' + c(x)y = d(x) with a = eps, b = x, c = 0, d = 0; eps = 0.001");
}

TEST(Posing, ExponentsAndParametersAndTheirErrors) {
    const std::vector<std::string> problem = {"--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0"};
    // Takes the arguments by value, so the interval and the end conditions are added to a copy and
    // the shared list stays as it is.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), problem.begin(), problem.end());
        return args;
    };
    // With "2e0" the solution is x^2 - x, which is -0.25 at 0.5. In the second row the later k
    // wins: k = 6 would give x^3 - x, or -0.375 in the middle, while k = 0 gives zeros. The caret
    // stands under the reported byte after an indent of two, so "1e", whose error is at byte 2,
    // has it just past the end of the text.
    const Expected cases[] = {
        {with({"-d", "2e0", "--points", "1"}), "0.000, -0.250, 0.000\n", "", 0},
        {with({"-d", "k*x", "-p", "k=6", "--param", "k=0", "--points", "1"}), "0.000, 0.000, 0.000\n", "", 0},
        {with({"-d", "1e"}), "",
         "There must be at least one digit in the exponent at 2\nbvp: -d: the formula has an error at byte 2:\n"
         "  1e\n    ^\n",
         1},
        {with({"-d", "x+2.5e-"}), "",
         "There must be at least one digit in the exponent at 7\nbvp: -d: the formula has an error at byte 7:\n"
         "  x+2.5e-\n         ^\n",
         1},
        {with({"-d", "1e999*x"}), "",
         "Number is beyond the range of doubles at 0\nbvp: -d: the formula has an error at byte 0:\n  1e999*x\n  ^\n",
         1},
        {with({"-d", "eps"}), "",
         "Undefined function/variable eps at 0\nbvp: -d: the formula has an error at byte 0:\n  eps\n  ^\n"
         "bvp: hint: a constant of your own is given with --param eps=VALUE\n",
         1},
        {with({"-d", "1", "-p", "dy=1"}), "",
         "bvp: -p: 'dy=1': dy is already a name in formulas (a variable); choose another\n" + hint, 2},
        {with({"-d", "1", "--param", "pi=3"}), "",
         "bvp: --param: 'pi=3': pi is already a name in formulas (a constant); choose another\n" + hint, 2},
        {with({"-d", "1", "-p", "erf=3"}), "",
         "bvp: -p: 'erf=3': erf is already a name in formulas (a function); choose another\n" + hint, 2},
        {with({"-d", "1", "-p", "k2=3"}), "",
         "bvp: -p: 'k2=3': a parameter's name is lower-case letters (eps, lambda)\n" + hint, 2},
        {with({"-d", "1", "-p", "k"}), "", "bvp: -p: 'k' is not NAME=VALUE\n" + hint, 2},
        {with({"-d", "1", "-p", "k=inf"}), "", "bvp: -p k: 'inf' is not a finite decimal number\n" + hint, 2},
        {with({"-d", "1", "--continue", "k=1"}), "", "bvp: --continue: 'k=1' is not NAME=FROM:TO\n" + hint, 2},
        {with({"-d", "1", "--continue", "k=1:1"}), "",
         "bvp: --continue: 'k=1:1': FROM and TO are the same; give --param k=1 instead\n" + hint, 2},
    };
    for (const Expected& c : cases) expectRun(c);
}

// Cash's problem 20, eps*y'' + y'^2 = 1, whose corner at 0.745 sharpens as
// eps falls: at eps = 0.002 Newton finds nothing from the straight line,
// and continued from eps = 0.5 it meets the tolerance in truth.
TEST(Posing, ContinuationToAHardValue) {
    const double eps = 0.002;
    // Here y' = tanh((x - 0.745)/eps) and eps*y'' = 1 - y'^2, so the equation holds exactly. At x
    // = 0 cosh gets 372.5 and stays finite. With eps = 0.001 it would get 745, beyond the 710 or
    // so at which doubles overflow, and the end value would be infinite.
    auto y = [&](double x) { return 1 + eps * std::log(std::cosh((x - 0.745) / eps)); };
    // The end values are taken from the exact solution, so the true error measures the solver and
    // not a mismatch at the ends. eps is left unset here: each run below supplies it, with -p or
    // with --continue.
    const std::vector<std::string> problem = {"-f", "(1-dy^2)/eps", "--lb", "0", "--rb", "1", "--lvalue",
                                              shortest(y(0)), "--rvalue", shortest(y(1)), "--tol", "1e-6",
                                              "--exact", "1+eps*ln(cosh((x-0.745)/eps))"};
    std::vector<std::string> plain = problem, continued = problem;
    plain.insert(plain.end(), {"-p", "eps=0.002"});
    // Shows that the problem really needs continuation. If this run began to succeed, the runs
    // below would no longer prove anything about it.
    EXPECT_EQ(runBvp(plain).status, 6);
    continued.insert(continued.end(), {"--continue", "eps=0.5:0.002", "--verbose"});
    for (const char* mesh : {"uniform", "adaptive"}) {
        SCOPED_TRACE(mesh);
        std::vector<std::string> args = continued;
        args.insert(args.end(), {"--mesh", mesh});
        Outcome r = runBvp(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_LE(readReport(r.err).trueError, 1e-6) << r.err;
        // Just the first and the last value of the path are required in the log, so the steps
        // between them are free to change.
        EXPECT_NE(r.err.find("bvp: continuation: eps = 0.5 solved"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("bvp: continuation: eps = 0.002 solved"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        // The heading must name the value reached at the end, not the 0.5 it started from.
        EXPECT_NE(r.out.find("; eps = 0.002;"), std::string::npos);
    }
    // A linear problem is solved at TO: the same as posing it there.
    std::vector<std::string> linear = {"-b", "k", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1"};
    std::vector<std::string> stepped = linear, direct = linear;
    stepped.insert(stepped.end(), {"--continue", "k=0:2"});
    direct.insert(direct.end(), {"-p", "k=2"});
    // The whole output is compared, so the heading has to agree as well as the numbers.
    EXPECT_EQ(runBvp(stepped).out, runBvp(direct).out);
}

// Bratu's y'' + lambda e^y = 0 has no solution past lambda = 3.51: the
// continuation says where it stopped, prints that solution, and fails.
TEST(Posing, ContinuationStopsAtAFold) {
    // The path from 1 to 4 crosses the fold, so its end cannot be reached. With 31 interior points
    // the 16th lies at x = 0.5, where this symmetric solution has its peak.
    Outcome r = runBvp({"-f", "-lambda*exp(y)", "--continue", "lambda=1:4", "--lb", "0", "--rb", "1", "--lvalue",
                        "0", "--rvalue", "0", "--points", "31"});
    // The status is that of a failed Newton solve even though a solution is printed, so a script
    // cannot take it for the one at lambda = 4.
    EXPECT_EQ(r.status, 6);
    const std::string said = "bvp: --continue lambda: Newton's method failed at every value past lambda = 3.51";
    // Compares just the start of stderr, which leaves the further digits of lambda and the rest of
    // the message open.
    ASSERT_EQ(r.err.compare(0, said.size(), said), 0) << r.err;
    EXPECT_NE(r.out.find("1.18"), std::string::npos) << r.out;  // the peak of the solution at the fold
}

} // namespace
