// Extrapolation to order 4, 6, 8, and a --tol that stops when refining no
// longer helps and never calls a doubtful estimate met.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "run.h"

using namespace bvp;
using namespace bvp::cli;

namespace {

const std::string e = shortest(std::exp(1.0));
// y = sin x with variable a, b, c on [0, 2].
const std::vector<std::string> sine = {"-a", "1+x", "-b", "x^2", "-c", "cos x", "-d",
                                       "-(1+x)*sin x+x^2*cos x+cos x*sin x", "--exact", "sin x",
                                       "--lb", "0", "--rb", "2", "--lvalue", "0", "--rvalue", "8"};
const std::vector<std::string> sineValue = with(sine, {"--rvalue", shortest(std::sin(2.0))});
const std::vector<std::string> sineSlope = with(sine, {"--rslope", shortest(std::cos(2.0))});
// y = e^x with Robin ends 2y + 3y' = 5 at 0 and y - 2y' = -e at 1.
const std::vector<std::string> expRobin = {"-a", "1", "-b", "x", "-c", "-x", "-d", "exp x", "--exact",
                                           "exp x", "--lb", "0", "--rb", "1", "--lrobin", "2,3,5",
                                           "--rrobin", "1,-2,-" + e};
const std::string builtInExact = "(583*(1+2*x)^3+3345875/(1+2*x))/167616-3*(1+2*x)/32+1/24";

// The order is observed where the grids are fine enough for the leading
// term and coarse enough that rounding does not hide it: the higher the
// order, the fewer the points.
TEST(Order, ObservedOrderAndEstimate) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int order;
        const char* points;
    } cases[] = {
        {"sin, values", sineValue, 4, "9"},
        {"sin, values", sineValue, 6, "5"},
        {"sin, values", sineValue, 8, "3"},
        {"sin, slope", sineSlope, 4, "9"},
        {"sin, slope", sineSlope, 6, "5"},
        {"exp, Robin", expRobin, 4, "9"},
        {"exp, Robin", expRobin, 6, "9"},
        {"exp, Robin", expRobin, 8, "1"},
        {"built-in", {"--exact", builtInExact}, 4, "39"},
        {"built-in", {"--exact", builtInExact}, 6, "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at order " + std::to_string(c.order));
        const Report rep = solveLike(with(c.args, {"--order", std::to_string(c.order), "--points", c.points, "--estimate"})).report;
        ASSERT_EQ(rep.status, Status::solved);
        EXPECT_NEAR(rep.order, c.order, 0.5);
        EXPECT_LE(rep.worstEstimate, 1.5 * rep.worstTrueError);
        EXPECT_GE(rep.worstEstimate, rep.worstTrueError / 1.5);
    }
}

TEST(Order, ToleranceMetInTruthAtEveryOrder) {
    struct Case {
        std::vector<std::string> args;
        int order;
        double tol;
    } cases[] = {
        {sineValue, 6, 1e-11}, {sineSlope, 6, 1e-11}, {expRobin, 4, 1e-10},
        {expRobin, 8, 1e-11},  {{"--exact", builtInExact}, 6, 1e-10}, {sineValue, 2, 1e-7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order) + " tol " + shortest(c.tol));
        const Result r = solveLike(with(c.args, {"--order", std::to_string(c.order), "--tol", shortest(c.tol)}));
        ASSERT_EQ(r.report.status, Status::solved);
        ASSERT_EQ(r.report.stop, Refined::met);
        EXPECT_LE(r.report.worstEstimate, c.tol);
        EXPECT_LE(r.report.worstTrueError, c.tol);
        // Each order needs fewer points than the one below it would.
        if (c.order > 2) {
            const Result lower = solveLike(with(c.args, {"--order", std::to_string(c.order - 2), "--tol", shortest(c.tol)}));
            if (lower.report.status == Status::solved) {
                EXPECT_LE(r.solution.values.points(), lower.solution.values.points());
            }
        }
    }
}

// --order 2 is the scheme as it is, to the byte (a tolerance chooses the
// order unless --order is given, so none is among these).
TEST(Order, OrderTwoChangesNothing) {
    const std::vector<std::string> runs[] = {
        {}, {"--estimate", "--exact", builtInExact, "--table"}, {"--points", "100", "--digits", "17", "--estimate"},
    };
    for (const auto& args : runs) {
        Outcome plain = runBvp(args), two = runBvp(with(args, {"--order", "2"}));
        EXPECT_EQ(two.out, plain.out);
        EXPECT_EQ(two.err, plain.err);
        EXPECT_EQ(two.status, plain.status);
    }
}

// y'' + y = 0 on [0, pi/2]: refined grids reach about 5e-16 (at 1e7
// points), and rounding forbids a tolerance below a few units in the last
// place of max|y| = 1: that is refused at once, with the best grid so far.
TEST(Tolerance, StopsWhenRoundingTakesOver) {
    auto start = std::chrono::steady_clock::now();
    Outcome r = runBvp({"-b", "0", "-c", "1", "-d", "0", "--lb", "0", "--rb", "1.5707963267948966",
                        "--lvalue", "0", "--rvalue", "1", "--tol", "1e-15", "--order", "2", "--exact", "sin x"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 4);
    EXPECT_LT(seconds, 1.0);
    Figures rep = readReport(r.err);
    EXPECT_LE(rep.trueError, 1.5e-10) << r.err;
    EXPECT_NE(r.err.find("on 20479 points, with estimated error 1.375e-10"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bvp: --tol 1e-15 is below what this problem reaches: rounding alone leaves about "
                         "1.8e-15 in values of this size"),
              std::string::npos)
        << r.err;
}

// Tolerances between the unrefined rows' rounding (which grows as the
// square of the points, whatever the ends) and the rounding of the values
// themselves are met, and met in truth: the insulated fin with a slope or a
// Robin end at order 2 and 4, sin x and the built-in problem at high
// orders, and a grid refined from 40 points whose estimate once met 1e-9
// with a true error of 1.1e-8.
TEST(Tolerance, MetInTruthBelowTheUnrefinedRounding) {
    const std::vector<std::string> fin = {"-a", "1", "-b", "0", "-c", "-4", "-d", "-80", "--lb", "0", "--rb", "1",
                                          "--lvalue", "100", "--exact", "20+80*cosh(2*(1-x))/cosh(2)"};
    const std::vector<std::string> sine = {"-b", "0", "-c", "1", "-d", "0", "--lb", "0", "--rb", "1.5707963267948966",
                                           "--lvalue", "0", "--rvalue", "1", "--exact", "sin x"};
    struct Case {
        std::vector<std::string> args;
        double tol;
    } cases[] = {
        {with(fin, {"--rslope", "0", "--tol", "1e-7"}), 1e-7},
        {with(fin, {"--rrobin", "1,1,41.26417830672638", "--tol", "1e-7"}), 1e-7},
        {with(fin, {"--rslope", "0", "--order", "4", "--tol", "1e-11"}), 1e-11},
        {with(sine, {"--order", "8", "--tol", "1e-12"}), 1e-12},
        {{"--order", "8", "--tol", "1e-12", "--exact", builtInExact}, 1e-12},
        {{"--order", "4", "--tol", "1e-12", "--exact", builtInExact}, 1e-12},
        {{"-a", "1+x/10", "-b", "0", "-c", "-1", "-d", "(1+x/10)*4*x^2*(x-3)-(x-x^4+x^5/5)", "--lb", "0", "--rb", "1",
          "--lvalue", "0", "--rvalue", "0.2", "--points", "40", "--tol", "1e-9", "--exact", "x-x^4+x^5/5"},
         1e-9},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Result r = solveLike(c.args);
        EXPECT_EQ(r.report.status, Status::solved);
        EXPECT_EQ(r.report.stop, Refined::met);
        EXPECT_LE(r.report.worstEstimate, c.tol);
        EXPECT_LE(r.report.worstTrueError, c.tol);
        EXPECT_FALSE(r.solution.x.empty());
    }
}

// 0.01 y'' + y' + 10 y = 11.01 e^x, y = e^x: both free solutions decay from
// the left end, so the right end barely fixes their sum, and the rounding
// of the equations is amplified some 10^4-fold. Refined rows do not lose
// the scheme's own n^2, but that amplification stays: below it a
// tolerance is not met on any mesh, whatever the estimates say.
TEST(Tolerance, NotMetBelowWhatTheProblemsConditionLeaves) {
    const std::vector<std::string> problem = {"-a", "0.01", "-b", "1", "-c", "10", "-d", "11.01*exp(x)", "--lb", "0",
                                              "--rb", "1", "--lvalue", "1", "--rvalue", "2.718281828459045",
                                              "--exact", "exp(x)", "--tol", "1e-12"};
    for (const std::vector<std::string>& method :
         {std::vector<std::string>{}, {"--order", "8", "--mesh", "uniform"}, {"--order", "6", "--mesh", "adaptive"},
          {"--order", "4", "--mesh", "adaptive"}}) {
        Outcome r = runBvp(with(problem, method));
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("the problem is so ill-conditioned that the rounding of its equations alone can change "
                             "the solution by about"),
                  std::string::npos)
            << r.err;
    }
    // Where the tolerance lies above that, it is met in truth.
    const Report loose = solveLike(with(problem, {"--tol", "1e-8"})).report;
    ASSERT_EQ(loose.status, Status::solved);
    EXPECT_LE(loose.worstTrueError, 1e-8);
}

// A pulse of width 0.001 that no node of the 4-point grid comes near.
// A pulse y'' = g, g = exp(-((x-c)/w)^2)/w, that the coarse grids do not
// see: the pulse on 4 points, and a narrower one that lies between
// the nodes of the first three grids from 31 points (where they all agree
// on y = 0), uniform and adaptive. Met only in truth.
TEST(Tolerance, ANarrowPulseIsNotMetOnACoarseGrid) {
    struct Case {
        const char *center, *width;
        const char* points;
        const char* mesh;
        std::vector<const char*> orders;
        double c, w;
    } cases[] = {
        {"0.55", "0.001", "4", "uniform", {"2", "4", "6", "8"}, 0.55, 0.001},
        {"0.3", "0.0003", "31", "uniform", {"2", "4"}, 0.3, 0.0003},
        {"0.3", "0.0003", "31", "adaptive", {"2"}, 0.3, 0.0003},
    };
    for (const Case& c : cases) {
        for (const char* order : c.orders) {
            std::string g = std::string("exp(-1*((x-") + c.center + ")/" + c.width + ")^2)/" + c.width;
            SCOPED_TRACE(g + " from " + c.points + " points, " + c.mesh + ", order " + order);
            Outcome r = runBvp({"-b", "0", "-c", "0", "-d", g, "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue",
                                "0", "--tol", "1e-6", "--table", "--order", order, "--points", c.points, "--mesh",
                                c.mesh});
            ASSERT_EQ(r.status, 0) << r.err;
            Figures rep = readReport(r.err);
            EXPECT_GE(rep.tolPoints, 255u);
            // y = Y(x) - Y(0) - x (Y(1) - Y(0)) with Y'' = g:
            // Y = sqrt(pi)/2 (u erf(u/w) + w/sqrt(pi) exp(-(u/w)^2)), u = x - c.
            auto Y = [&](double x) {
                double u = x - c.c, w = c.w, rootPi = std::sqrt(std::acos(-1.0));
                return rootPi / 2 * (u * std::erf(u / w) + w / rootPi * std::exp(-(u / w) * (u / w)));
            };
            double worst = 0, least = 0;
            unsigned rows = 0;
            const char* at = r.out.c_str() + r.out.find('\n') + 1;
            for (char* end;; at = end, ++rows) {
                double x = std::strtod(at, &end);
                if (end == at) break;
                double y = std::strtod(at = end, &end);
                worst = std::fmax(worst, std::fabs(y - (Y(x) - Y(0) - x * (Y(1) - Y(0)))));
                least = std::fmin(least, y);
            }
            EXPECT_EQ(rows, rep.tolPoints + 2);
            EXPECT_LE(worst, 1e-6);
            // The pulse's dent, whose depth is sqrt(pi) c (1 - c).
            EXPECT_LT(least, -0.99 * std::sqrt(std::acos(-1.0)) * c.c * (1 - c.c));
        }
    }
}

TEST(Tolerance, GoldenReports) {
    const Expected cases[] = {
        // Its values overflow any difference: not a met tolerance.
        {{"-b", "0", "-c", "30", "-d", "0", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue",
          "5e307", "--points", "2", "--tol", "1e-6", "--order", "2", "--digits", "0"},
         "*",
         "bvp: --tol 1e-06 not met: the estimated error on 2 points is not finite (the values are "
         "too large for their differences to be doubles)\n",
         4},
        // y'' + pi^2 y = 1 with y(0) = y(1) = 0 has no solution: the grid
        // solutions grow as the step falls.
        {{"-b", "0", "-c", "9.869604401089358", "-d", "1", "--lb", "0", "--rb", "1", "--lvalue", "0",
          "--rvalue", "0", "--tol", "1e-6", "--order", "2", "--mesh", "uniform", "--digits", "1"},
         "*",
         "bvp: --tol 1e-06 not met: the grid solutions do not settle as the step is halved "
         "(estimated error 4.015e+03 on 79 points, then 1.606e+04 on 159), so the problem may have "
         "no solution, a singularity, or features far finer than the grid; printed the solution "
         "with the smallest estimated error, on 39 points, with estimated error 1.004e+03\n",
         4},
        // Digits follow the tolerance unless --digits is given. The scheme
        // is exact for y = x^2, and the refined grids hold it to the bit.
        {{"-b", "0", "-c", "0", "-d", "2", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1",
          "--points", "0", "--tol", "1e-6", "--order", "2", "--max-points", "200"},
         "*", "bvp: --tol 1e-06 met with 63 points: estimated error 0.000e+00\n", 0},
        {{"--order", "3"}, "", "bvp: --order: '3' is not one of 2, 4, 6, 8\n" + hint, 2},
        {{"--order", "10"}, "", "bvp: --order: '10' is not one of 2, 4, 6, 8\n" + hint, 2},
        {{"--rtol", "0"}, "", "bvp: --rtol: '0' is not greater than 0\n" + hint, 2},
        {{"--order", "8", "--estimate", "--points", "5000000"}, "",
         "bvp: --estimate at --order 8 with --points 5000000 needs 160000031 points on its finest "
         "grid, more than --max-points 100000000\n" + hint,
         2},
        {{"--order", "8", "--points", "20000000"}, "",
         "bvp: --order 8 with --points 20000000 needs 160000007 points on its finest grid, more "
         "than --max-points 100000000\n" + hint,
         2},
    };
    for (const Expected& c : cases) expectRun(c);
}

TEST(Tolerance, DigitsFollowTheTolerance) {
    std::vector<std::string> args = {"-b", "0", "-c", "0", "-d", "2", "--lb", "0", "--rb", "1",
                                     "--lvalue", "0", "--rvalue", "1", "--tol"};
    struct Case {
        const char* tol;
        const char* digits;
        const char* first;  // the printed y(0)
    } cases[] = {{"1e-6", nullptr, "0.0000000,"}, {"2e-9", nullptr, "0.0000000000,"},
                 {"0.5", nullptr, "0.000,"},      {"1e-6", "2", "0.00,"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tol);
        std::vector<std::string> a = with(args, {c.tol});
        if (c.digits) a = with(a, {"--digits", c.digits});
        Outcome r = runBvp(a);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find(' ')), c.first);
    }
}

// y = 100 sin x: --rtol 1e-6 asks for 1e-4, --tol 1e-6 for a hundred times less.
TEST(Tolerance, RelativeTolerance) {
    std::vector<std::string> args = {"-b", "0", "-c", "1", "-d", "0", "--lb", "0",
                                     "--rb", "1.5707963267948966", "--lvalue", "0", "--rvalue", "100",
                                     "--exact", "100*sin x", "--order", "2"};
    Outcome rel = runBvp(with(args, {"--rtol", "1e-6"}));
    ASSERT_EQ(rel.status, 0) << rel.err;
    Figures r = readReport(rel.err);
    EXPECT_LE(r.trueError, 1e-4);
    EXPECT_GT(r.trueError, 1e-6);
    EXPECT_NE(rel.err.find("bvp: --rtol 1e-06 met with"), std::string::npos) << rel.err;
    Outcome both = runBvp(with(args, {"--rtol", "1e-6", "--tol", "1e-6"}));
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_NE(both.err.find("bvp: --tol 1e-06 and --rtol 1e-06 met with"), std::string::npos) << both.err;
    EXPECT_LE(readReport(both.err).trueError, 1e-6);
}

} // namespace

namespace {

// What --tol or --estimate vouches for is determined by the equations: a
// y'' + y = 0 to 1e-13: the estimate (8e-15) and the truth (8e-15) are
// below it, but refined values of this size keep rounding of about 1e-13
// on any problem; a well-conditioned one is not called ill-conditioned.
TEST(Tolerance, AWellConditionedProblemAtTheRoundingFloorIsSaidSo) {
    Outcome r = runBvp({"-b", "0", "-c", "1", "-d", "0", "--lb", "0", "--rb", "1.5707963267948966", "--lvalue", "0",
                        "--rvalue", "1", "--order", "2", "--tol", "1e-13"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("but values of this size keep rounding of up to about 1e-13, which no estimate sees below; "
                         "the problem itself is well conditioned"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("ill-conditioned"), std::string::npos) << r.err;
}

// problem so ill-conditioned that rounding decides every digit, or one
// with no unique solution, is refused however well its grids agree.
TEST(Tolerance, NoVerdictOnAProblemTheEquationsDoNotDetermine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        // The even solution of eps y'' - x y' + y = 0 grows as exp(x^2/2eps):
        // every grid agrees on the same wrong answer.
        {"turning point", {"-a", "0.01", "-b", "-x", "-c", "1", "--lb", "-1", "--rb", "1", "--lvalue", "1",
                           "--rvalue", "2", "--tol", "1e-6"},
         3, "none of its digits is determined"},
        // Every multiple of sin 5 pi x solves it, and of cos 5 pi x with slopes.
        {"eigenvalue, values", {"-c", "25*pi^2", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0",
                                "--tol", "1e-6"},
         3, "grows 4"},
        {"eigenvalue, slopes", {"-c", "25*pi^2", "-d", "1", "--lb", "0", "--rb", "1", "--lslope", "0",
                                "--rslope", "0", "--estimate", "--points", "99"},
         3, "grows 4"},
        {"eigenvalue, adaptive", {"-c", "25*pi^2", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0",
                                  "--mesh", "adaptive"},
         3, "no unique solution"},
        // Near such problems, but well posed: solved.
        {"off the eigenvalue", {"-c", "25*pi^2+10", "-d", "1", "--lb", "0", "--rb", "1", "--lvalue", "0",
                                "--rvalue", "0", "--tol", "1e-6"},
         0, "met"},
        {"turning point, milder", {"-a", "0.05", "-b", "-x", "-c", "1", "--lb", "-1", "--rb", "1", "--lvalue", "1",
                                   "--rvalue", "2", "--tol", "1e-6"},
         0, "met"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = runBvp(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.status == 3) {
            EXPECT_EQ(r.out, "");
        }
    }
}

} // namespace

namespace {

// eps^2 y'' + (pi^2/4) y = 0, about 227 oscillations: grids whose step
// cannot follow them (nor the phase error they build up) are no verdict,
// neither "met" nor "do not settle"; finer ones meet the tolerance in truth.
TEST(Tolerance, NoVerdictFromGridsThatCannotSeeTheProblem) {
    for (const char* order : {"4", "6", "8"}) {
        SCOPED_TRACE(order);
        const Report r = solveLike({"-p", "eps=0.0011", "-a", "eps^2", "-c", "pi^2/4", "--lb", "0", "--rb", "1",
                                    "--lvalue", "0", "--rvalue", "0.9898214418809564", "--tol", "1e-6", "--order",
                                    order, "--exact", "sin(pi*x/(2*eps))"})
                             .report;
        EXPECT_EQ(r.status, Status::solved);
        EXPECT_LE(r.worstTrueError, 1e-6);
    }
}

} // namespace

namespace {

// A tolerance alone chooses the order and the mesh: each problem meets it
// in truth, with what the verbose line says was chosen, on few points.
TEST(Tolerance, AloneChoosesTheOrderAndTheMeshAndMeetsItInTruth) {
    const double eps = 0.0011, pi = 3.141592653589793;
    const std::string layer = "x-(1-exp(-x/1e-4))/(1-exp(-1/1e-4))";
    // Bratu's y'' + e^y = 0: y = -2 ln(cosh((x - 1/2) t/2) / cosh(t/4)), t = sqrt(2) cosh(t/4).
    double t = 1;
    for (int k = 0; k < 100; ++k) t = std::sqrt(2.0) * std::cosh(t / 4);
    const std::string bratu = "-2*ln(cosh((x-0.5)*" + shortest(t) + "/2)/cosh(" + shortest(t) + "/4))";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* chose;
        unsigned mostPoints;
    } cases[] = {
        {"built-in", {"--tol", "1e-10", "--exact", builtInExact}, "chose order 8 on a uniform grid", 100},
        {"sin x", {"-d", "-sin(x)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", shortest(std::sin(1.0)),
                   "--exact", "sin(x)", "--tol", "1e-12"},
         "chose order 8 on a uniform grid", 100},
        {"slope end", {"-c", "-4", "-d", "-80", "--lb", "0", "--rb", "1", "--lvalue", "100", "--rslope", "0",
                       "--exact", "20+80*cosh(2*(1-x))/cosh(2)", "--tol", "1e-10"},
         "chose order 8 on a uniform grid", 100},
        {"Bratu", {"-f", "-exp(y)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0", "--exact", bratu,
                   "--tol", "1e-10"},
         "chose order 8 on a uniform grid", 100},
        // Emden's y'' = -2/x y' - y^5: a singular end's pole is no layer.
        {"singular end", {"-f", "-2/x*dy - y^5", "--lb", "0", "--rb", "1", "--lslope", "0", "--rvalue",
                          shortest(std::sqrt(0.75)), "--exact", "(1+x^2/3)^(-1/2)", "--tol", "1e-8"},
         "chose order 6 on a uniform grid", 100},
        {"layer", {"-a", "1e-4", "-b", "1", "-d", "1", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0",
                   "--exact", layer, "--tol", "1e-8"},
         "chose order 6 on an adaptive mesh", 1000},
        {"oscillation", {"-a", shortest(eps * eps), "-c", shortest(pi * pi / 4), "--lb", "0", "--rb", "1",
                         "--lvalue", "0", "--rvalue", shortest(std::sin(pi / (2 * eps))), "--exact",
                         "sin(pi*x/(2*" + shortest(eps) + "))", "--tol", "1e-6"},
         "chose order 8 on a uniform grid: the coefficients set a wavelength", 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = runBvp(with(c.args, {"--verbose"}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.chose), std::string::npos) << r.err;
        const Result solved = solveLike(c.args);
        const double tol = std::atof(c.args[std::find(c.args.begin(), c.args.end(), "--tol") - c.args.begin() + 1].c_str());
        EXPECT_LE(solved.report.worstTrueError, tol);
        EXPECT_LE(solved.solution.values.points(), c.mostPoints);
    }
}

// What is given is done as given; what the first choice cannot meet is
// tried on the other mesh, and where the limit stopped them it says so.
TEST(Tolerance, AloneFallsBackAndSaysWhatWouldHelp) {
    // --order and --mesh given: the scheme as asked, with no choice made;
    // one of them given: it is kept, and the other chosen.
    struct Given {
        std::vector<std::string> args;
        const char* chose;  // "" for no choice
        const char* met;
    } given[] = {
        {{"--order", "2", "--mesh", "uniform"}, "", "bvp: --tol 1e-06 met with 2559 points: estimated error 1.041e-07\n"},
        {{"--order", "2"}, "bvp: --tol 1e-06 with --order 2 chose a uniform grid: ",
         "bvp: --tol 1e-06 met with 2559 points: estimated error 1.041e-07\n"},
        {{"--mesh", "uniform"}, "bvp: --tol 1e-06 with --mesh uniform chose order 8: ",
         "bvp: --tol 1e-06 met with 9 points: estimated error 1.948e-10 (order 8)\n"},
    };
    for (const Given& g : given) {
        Outcome r = runBvp(with(g.args, {"--tol", "1e-6", "--verbose"}));
        EXPECT_EQ(r.status, 0);
        if (*g.chose) EXPECT_NE(r.err.find(g.chose), std::string::npos) << r.err;
        else EXPECT_EQ(r.err.find("chose"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(g.met), std::string::npos) << r.err;
    }
    const std::vector<std::string> layer = {"-a", "1e-4", "-b", "1", "-d", "1", "--lb", "0", "--rb", "1",
                                            "--lvalue", "0", "--rvalue", "0", "--tol", "1e-8"};
    // Too few points for the layer on either mesh: both are tried, and a
    // larger --max-points is what helps; given it, the tolerance is met.
    Outcome few = runBvp(with(layer, {"--max-points", "200", "--verbose"}));
    EXPECT_EQ(few.status, 4);
    // Order 8's finest grids do not fit in 200 points on the adaptive
    // mesh's first: it starts at order 4.
    EXPECT_NE(few.err.find("chose order 4 on an adaptive mesh"), std::string::npos) << few.err;
    EXPECT_NE(few.err.find("bvp: order 4 on an adaptive mesh did not meet --tol 1e-08 (the next grid would pass "
                           "--max-points; estimated error"),
              std::string::npos)
        << few.err;
    const std::string last = "bvp: --tol 1e-08 is met by none of the methods tried, order 4 on an adaptive mesh (the "
                             "next grid would pass --max-points) and order 8 on a uniform grid (the next grid would "
                             "pass --max-points); printed order 8 on a uniform grid; a larger --max-points may "
                             "meet it\n";
    ASSERT_GE(few.err.size(), last.size());
    EXPECT_EQ(few.err.substr(few.err.size() - last.size()), last);
    EXPECT_EQ(runBvp(with(layer, {"--max-points", "20000"})).status, 0);
    // Below what rounding lets the values hold: no other method is tried,
    // and no limit is named.
    Outcome floor = runBvp({"--tol", "1e-14"});
    EXPECT_EQ(floor.status, 4);
    EXPECT_NE(floor.err.find("is below what this problem reaches at order 8: rounding alone leaves"), std::string::npos)
        << floor.err;
    EXPECT_EQ(floor.err.find("methods tried"), std::string::npos) << floor.err;
    EXPECT_EQ(floor.err.find("may meet it"), std::string::npos) << floor.err;
    // --mesh without --order chooses the order, which meets on a few
    // points what order 2 cannot within the limit.
    const std::vector<std::string> sine = {"-b", "0", "-c", "1", "-d", "0", "--lb", "0", "--rb", "1.5707963267948966",
                                           "--lvalue", "0", "--rvalue", "1", "--tol", "1e-12", "--max-points", "1000"};
    for (const char* mesh : {"uniform", "adaptive"}) {
        Outcome chosen = runBvp(with(sine, {"--mesh", mesh}));
        EXPECT_EQ(chosen.status, 0) << chosen.err;
        EXPECT_EQ(runBvp(with(sine, {"--mesh", mesh, "--order", "6"})).status, 0) << mesh;
        Outcome asked = runBvp(with(sine, {"--mesh", mesh, "--order", "2"}));
        EXPECT_EQ(asked.status, 4);
        EXPECT_EQ(asked.err.find("higher --order"), std::string::npos) << asked.err;
    }
}

} // namespace
