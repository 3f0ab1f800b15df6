// Nonlinear problems through the real binary: manufactured solutions, the
// Bratu problem against its closed form, and failures that say what failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "newton.h"
#include "run.h"

using namespace bvp;
using namespace bvp::detail;
using namespace bvp::cli;

namespace {

// y = ln(1+x) on [0, 1] satisfies y'' = -exp(-2y) = -(y')^2 = -y' exp(-y).
const std::string ln2 = shortest(std::log(2.0));
// Bratu, y'' + exp(y) = 0, y(0) = y(1) = 0: the lower branch is
// -2 ln(cosh((x - 1/2) t/2) / cosh(t/4)) with t = sqrt(2) cosh(t/4).
std::string bratuExact() {
    double t = 1;
    for (int i = 0; i < 200; ++i) t = std::sqrt(2.0) * std::cosh(t / 4);
    std::string T = shortest(t), u = "((x-0.5)*" + T + "/2)";
    return "-2*ln((exp " + u + "+exp(-" + u + "))/(exp(" + T + "/4)+exp(-(" + T + "/4))))";
}
const std::vector<std::string> bratu = {"-f", "-1*exp y", "--lb", "0", "--rb", "1", "--lvalue", "0",
                                        "--rvalue", "0", "--exact", bratuExact()};

struct Posed {
    const char* name;
    std::vector<std::string> args;
};

const Posed posed[] = {
    {"f of y alone", {"-f", "-1*exp(-2*y)", "--exact", "ln(1+x)", "--lb", "0", "--rb", "1", "--lvalue", "0",
                      "--rvalue", ln2}},
    {"f of y' alone", {"-f", "-1*dy^2", "--exact", "ln(1+x)", "--lb", "0", "--rb", "1", "--lvalue", "0",
                       "--rvalue", ln2}},
    {"f of x, y and y'", {"-f", "-1*dy*exp(-y)+x-x", "--exact", "ln(1+x)", "--lb", "0", "--rb", "1",
                          "--lvalue", "0", "--rvalue", ln2}},
    {"a slope end", {"-f", "-1*exp(-2*y)", "--exact", "ln(1+x)", "--lb", "0", "--rb", "1", "--lslope", "1",
                     "--rvalue", ln2}},
    {"a Robin end", {"-f", "-1*dy^2", "--exact", "ln(1+x)", "--lb", "0", "--rb", "1", "--lvalue", "0",
                     "--rrobin", "2,2," + shortest(2 * std::log(2.0) + 1)}},
    {"Bratu, lambda = 1", bratu},
};

TEST(Newton, OrderTwoAndFourAndAnEstimateThatMatchesTheTruth) {
    for (const Posed& p : posed) {
        for (int order : {2, 4}) {
            SCOPED_TRACE(std::string(p.name) + " at order " + std::to_string(order));
            const Report rep =
                solveLike(with(p.args, {"--estimate", "--points", "19", "--order", std::to_string(order)})).report;
            ASSERT_EQ(rep.status, Status::solved);
            EXPECT_NEAR(rep.order, order, order == 2 ? 0.15 : 0.5);
            EXPECT_LE(rep.worstEstimate, 1.5 * rep.worstTrueError);
            EXPECT_GE(rep.worstEstimate, rep.worstTrueError / 1.5);
        }
    }
}

TEST(Newton, ToleranceIsMetInTruth) {
    for (const Posed& p : posed) {
        for (const char* order : {"2", "6"}) {
            SCOPED_TRACE(std::string(p.name) + " at order " + order);
            const Report rep = solveLike(with(p.args, {"--tol", "1e-8", "--order", order})).report;
            ASSERT_EQ(rep.status, Status::solved);
            EXPECT_EQ(rep.stop, Refined::met);
            EXPECT_LE(rep.worstEstimate, 1e-8);
            EXPECT_LE(rep.worstTrueError, 1e-8);
        }
    }
}

// On a million points the residual is down to rounding long before the
// correction is a few ulps: Newton's method must still say it converged.
TEST(Newton, ConvergesOnFineGrids) {
    const Report rep = solveLike(with(bratu, {"--points", "1000000"})).report;
    ASSERT_EQ(rep.status, Status::solved);
    ASSERT_EQ(rep.grids.size(), 1u);
    EXPECT_EQ(rep.grids[0].second.how, NewtonEnd::converged);
    EXPECT_LE(rep.worstTrueError, 1e-9);
}

// Bratu with lambda = 1 has two solutions; the guess picks the branch.
TEST(Newton, TheGuessPicksTheBranch) {
    Outcome lower = runBvp(with(bratu, {"--points", "9"}));
    Outcome upper = runBvp(with(bratu, {"--points", "9", "--guess", "16*x*(1-x)"}));
    EXPECT_EQ(lower.out, "0.000, 0.050, 0.089, 0.118, 0.135, 0.141, 0.135, 0.118, 0.089, 0.050, 0.000\n");
    EXPECT_EQ(upper.out, "0.000, 1.063, 2.097, 3.049, 3.791, 4.089, 3.791, 3.049, 2.097, 1.063, 0.000\n");
    EXPECT_EQ(upper.status, 0);
}

// A pulse of f between all the nodes of the first grids: f is sampled
// along the solution between the nodes, as the linear problem's
// coefficients are, so --tol refines until the grid shows the pulse and
// the -f form gives the values of the linear form of the same equation.
TEST(Newton, ToleranceSeesWhatLiesBetweenTheNodes) {
    const std::string pulse = "exp(-1*((x-0.3)/0.0003)^2)/0.0003";
    const std::vector<std::string> ends = {"--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0",
                                           "--points", "31", "--tol", "1e-6", "--table"};
    auto lowest = [](const Outcome& r) {
        double least = INFINITY;
        for (size_t at = r.out.find('\n') + 1; at < r.out.size(); at = r.out.find('\n', at) + 1) {
            char* end = nullptr;
            std::strtod(r.out.c_str() + at, &end);
            least = std::fmin(least, std::strtod(end, nullptr));
        }
        return least;
    };
    for (const char* mesh : {"uniform", "adaptive"}) {
        SCOPED_TRACE(mesh);
        Outcome linear = runBvp(with(with({"-b", "0", "-c", "0", "-d", pulse}, ends), {"--mesh", mesh}));
        Outcome nonlinear = runBvp(with(with({"-f", pulse + "+0*y"}, ends), {"--mesh", mesh}));
        ASSERT_EQ(linear.status, 0) << linear.err;
        ASSERT_EQ(nonlinear.status, 0) << nonlinear.err;
        EXPECT_LT(lowest(linear), -0.3);
        EXPECT_NEAR(lowest(nonlinear), lowest(linear), 1e-5) << nonlinear.err;
    }
}

TEST(Newton, GoldenRuns) {
    const std::string yHint = "bvp: hint: y and dy are names in -f only, which poses y'' = f(x, y, dy)\n";
    const Expected cases[] = {
        // Past the fold at lambda = 3.51 Bratu has no solution.
        {{"-f", "-4*exp y", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0"}, "",
         "bvp: Newton's method failed on 4 points after 7 iterations (last residual 1.807e+00, last "
         "correction 5.186e+04): no fraction of the correction reduces the residual; the problem may "
         "have no solution, or none near the guess; try another --guess\n",
         6},
        {{"-f", "sqrt y", "--guess", "-1", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0"}, "",
         "bvp: Newton's method failed on 4 points after 0 iterations (last residual nan, last "
         "correction 0.000e+00): a value is not finite (f or its derivatives are undefined at the "
         "iterate, or it overflowed); try another --guess\n",
         6},
        // A guess undefined at the first interior node only: the NaN there
        // must not be lost to the finite equations after it in the block.
        {{"-f", "sqrt y", "--guess", "x-3.5", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "",
         "bvp: Newton's method failed on 4 points after 0 iterations (last residual nan, last "
         "correction 0.000e+00): a value is not finite (f or its derivatives are undefined at the "
         "iterate, or it overflowed); try another --guess\n",
         6},
        // y'' = -pi^2 y - y^3 from a multiple of sin(pi x): y = 0 is a
        // solution where the linearisation is singular (nearly so on the
        // grid), and Newton's method creeps towards it linearly; that is no
        // problem without a solution.
        {{"-f", "-9.869604401089358*y - y^3", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0",
          "--points", "1000", "--guess", "0.1*sin(3.141592653589793*x)"},
         "",
         "bvp: Newton's method failed on 1000 points after 60 iterations (last residual 1.533e-259, last "
         "correction 4.076e-250): the residual fell from 1.001e-03, but the corrections no longer shrink as "
         "Newton's method's do: the linearised problem is singular or nearly so at this solution (a fold or a "
         "bifurcation of the solutions, or a solution that is not isolated), where the method converges slowly "
         "or not at all\n",
         6},
        // y'' = 0*y with slopes at both ends: any constant solves it.
        {{"-f", "0*y", "--lslope", "0", "--rslope", "0", "--points", "3", "--lb", "2", "--rb", "6"}, "",
         "bvp: Newton's method failed on 3 points after 1 iterations (last residual 0.000e+00, last "
         "correction 0.000e+00): the Jacobian is singular, so the correction is not determined; the "
         "problem may have no unique solution near this iterate; try another --guess\n",
         6},
        {{"-f", "y*dy", "--table", "--points", "1", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"},
         "# y'' = f(x, y, y') with f = y*dy; y(2) = 4, y(6) = 8; 1 interior points; columns: x y\n"
         "2 4.000\n4 2.000\n6 8.000\n",
         "bvp: warning: at x = 4 the grid is too coarse for the y' term (h*|df/dy'| > 2 at the solution) "
         "and the solution may oscillate; use more --points\n",
         0},
        {{"-b", "y", "-c", "-12/(1+2*x)^2", "-d", "(1+3*x)/(1+2*x)**2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "", "Undefined function/variable y at 0\nbvp: -b: the formula has an error at byte 0:\n  y\n  ^\n" + yHint, 1},
        {{"-d", "dy+1", "-b", "-2/(1+2*x)", "-c", "-12/(1+2*x)^2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "",
         "Undefined function/variable dy at 0\nbvp: -d: the formula has an error at byte 0:\n  dy+1\n  ^\n" + yHint, 1},
        {{"-f", "y", "--guess", "y", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "",
         "Undefined function/variable y at 0\nbvp: --guess: the formula has an error at byte 0:\n  y\n  ^\n" + yHint, 1},
        {{"-f", "yy", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "",
         "Undefined function/variable yy at 0\nbvp: -f: the formula has an error at byte 0:\n  yy\n  ^\n"
         "bvp: hint: a product is written with *: y*y\n", 1},
        {{"-f", "y", "-a", "1", "-b", "-2/(1+2*x)", "-c", "-12/(1+2*x)^2", "-d", "(1+3*x)/(1+2*x)**2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "",
         "bvp: -f poses y'' = f(x, y, dy) and cannot be given with -a, -b, -c or -d\n" + hint, 2},
        {{"-d", "1", "-f", "y", "-b", "-2/(1+2*x)", "-c", "-12/(1+2*x)^2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "",
         "bvp: -f poses y'' = f(x, y, dy) and cannot be given with -a, -b, -c or -d\n" + hint, 2},
        {{"--guess", "x"}, "", "bvp: --guess is the start of Newton's method and needs -f\n" + hint, 2},
    };
    for (const Expected& c : cases) expectRun(c);
}

} // namespace

namespace {

// Bratu's y'' + lambda e^y = 0 has solutions up to lambda = 3.51: at 3.5 a
// grid of 4 points has none, a refining run starts where Newton finds one,
// and the words "may have no solution" are kept for lambda = 4.
TEST(Newton, StartsWhereItCanSeeTheSolution) {
    const std::vector<std::string> ends = {"--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0"};
    auto bratu = [&](const char* lambda, std::vector<std::string> more) {
        std::vector<std::string> args = {"-f", std::string("-") + lambda + "*exp(y)"};
        args.insert(args.end(), ends.begin(), ends.end());
        args.insert(args.end(), more.begin(), more.end());
        return runBvp(args);
    };
    Outcome coarse = bratu("3.5", {});
    EXPECT_EQ(coarse.status, 6);
    EXPECT_NE(coarse.err.find("on 4 points"), std::string::npos) << coarse.err;
    EXPECT_NE(coarse.err.find("a grid of 32 intervals or more has a solution, these few points none near it"),
              std::string::npos)
        << coarse.err;
    Outcome refined = bratu("3.5", {"--tol", "1e-6"});
    EXPECT_EQ(refined.status, 0) << refined.err;
    Outcome none = bratu("4", {"--tol", "1e-6"});
    EXPECT_EQ(none.status, 6);
    EXPECT_NE(none.err.find("the problem may have no solution"), std::string::npos) << none.err;
    // A few points start from a finer grid's solution: 2 iterations, not 6.
    Outcome nine = bratu("1", {"--points", "9", "--verbose"});
    EXPECT_NE(nine.err.find("bvp: solved on 39 points"), std::string::npos) << nine.err;
    EXPECT_NE(nine.err.find("bvp: solved on 9 points: 2 Newton iterations"), std::string::npos) << nine.err;
}

} // namespace

namespace {

// A mesh that is not a halving of the other starts from the other's
// solution: a cubic comes back to rounding, on meshes running either way.
TEST(Newton, AnotherMeshsSolutionCarriesOverExactlyForACubic) {
    auto cubic = [](double x) { return 2 - x + 3 * x * x - 0.5 * x * x * x; };
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "rb < lb" : "lb < rb");
        std::vector<double> x, to;
        for (int i = 0; i <= 7; ++i) x.push_back(std::pow(i / 7.0, 1.5) * 4);
        for (int i = 0; i <= 19; ++i) to.push_back(4 * std::sin(i / 19.0 * 1.5707963267948966));
        to.back() = 4;
        if (reversed) {
            std::reverse(x.begin(), x.end());
            std::reverse(to.begin(), to.end());
        }
        std::vector<double> y, out(to.size());
        for (double v : x) y.push_back(cubic(v));
        interpolateOnto(x.data(), y.data(), x.size(), to.data(), to.size(), out.data());
        for (size_t i = 0; i < to.size(); ++i) EXPECT_NEAR(out[i], cubic(to[i]), 1e-12) << "at x = " << to[i];
    }
    // Two nodes: the line through them.
    double x2[] = {0, 1}, y2[] = {1, 3}, t[] = {0, 0.25, 1}, o[3];
    interpolateOnto(x2, y2, 2, t, 3, o);
    EXPECT_DOUBLE_EQ(o[1], 1.5);
    EXPECT_DOUBLE_EQ(o[2], 3);
}

// Troesch's y'' = 10 sinh(10 y) on an adaptive mesh: each mesh after the
// first starts from the one before and needs a few Newton iterations, not
// the dozen that the line between the end values takes; --verbose lists
// every grid solved, with its iterations.
TEST(Newton, AdaptiveMeshesStartFromTheMeshBefore) {
    Outcome r = runBvp({"-f", "10*sinh(10*y)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1", "--tol",
                        "1e-8", "--mesh", "adaptive", "--order", "2", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("bvp: --tol 1e-08 met with"), std::string::npos) << r.err;
    std::vector<std::pair<unsigned, unsigned>> grids;  // points, iterations
    size_t at = 0;
    while ((at = r.err.find("bvp: solved on ", at)) != std::string::npos) {
        unsigned points = 0, iterations = 0;
        ASSERT_EQ(std::sscanf(r.err.c_str() + at, "bvp: solved on %u points: %u Newton iterations", &points,
                              &iterations), 2);
        grids.push_back({points, iterations});
        ++at;
    }
    size_t meshes = 0;
    for (at = 0; (at = r.err.find("bvp: adaptive mesh of ", at)) != std::string::npos; ++at) ++meshes;
    ASSERT_GE(meshes, 4u) << r.err;
    // A mesh's grid and its halving, for every mesh. From the fifth mesh
    // on, the mesh before is within its discretisation error.
    ASSERT_GE(grids.size(), 2 * meshes) << r.err;
    EXPECT_GE(grids[0].second, 8u) << r.err;
    for (size_t k = 8; k < grids.size(); ++k) EXPECT_LE(grids[k].second, 3u) << "grid " << k << "\n" << r.err;
}

} // namespace

namespace {

// Troesch's y'' = 10 sinh(10 y) has a layer of width about 1/1000 at x = 1:
// grids of a few hundred points see an estimate that falls slowly because
// they do not resolve it, which is no reason to stop. y(0.99) from order 8
// at a tolerance of 1e-12.
TEST(Newton, GridsThatDoNotResolveALayerGiveNoVerdict) {
    Outcome r = runBvp({"-f", "10*sinh(10*y)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1", "--tol",
                        "1e-6", "--order", "2", "--at", "0.99", "--digits", "12"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(std::stod(r.out), 0.574076499805, 1e-6) << r.out;
}

} // namespace

namespace {

// The points and Newton iterations of every grid --verbose lists.
std::vector<std::pair<unsigned, unsigned>> newtonLog(const std::string& err) {
    std::vector<std::pair<unsigned, unsigned>> grids;
    for (size_t at = 0; (at = err.find("bvp: solved on ", at)) != std::string::npos; ++at) {
        unsigned points = 0, iterations = 0;
        if (std::sscanf(err.c_str() + at, "bvp: solved on %u points: %u Newton iteration", &points, &iterations) == 2)
            grids.push_back({points, iterations});
    }
    return grids;
}

// Within a refinement a grid started from the coarser grid's solution stops
// once Newton's correction is far below what that start was off by: two
// steps, not the three or four that reach the last bits. The values meet
// the tolerance all the same.
TEST(Newton, RefinedGridsTakeTwoSteps) {
    const Posed cases[] = {
        {"Bratu, order 2", with(bratu, {"--tol", "1e-8", "--order", "2"})},
        {"Bratu, the tolerance alone", with(bratu, {"--tol", "1e-10"})},
        {"Troesch, mu = 5", {"-f", "5*sinh(5*y)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1",
                             "--tol", "1e-8"}},
        {"a slope end", {"-f", "5*sinh(5*y)", "--lb", "0", "--rb", "1", "--lslope", "0.05", "--rvalue", "1",
                         "--tol", "1e-8"}},
    };
    for (const Posed& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = runBvp(with(c.args, {"--verbose"}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(" met with "), std::string::npos) << r.err;
        std::vector<std::pair<unsigned, unsigned>> grids = newtonLog(r.err);
        ASSERT_GE(grids.size(), 5u) << r.err;
        // The first grid starts from the guess, the next from a start
        // still far from its own solution.
        for (size_t k = 2; k < grids.size(); ++k)
            EXPECT_LE(grids[k].second, 2u) << "on " << grids[k].first << " points\n" << r.err;
        size_t truth = r.err.find("bvp: true error at most ");
        if (truth != std::string::npos) {
            double tol = std::stod(*(std::find(c.args.begin(), c.args.end(), "--tol") + 1));
            EXPECT_LE(std::stod(r.err.substr(truth + 24)), tol) << r.err;
        }
    }
}

} // namespace
