// Non-uniform meshes: the scheme for unequal steps keeps order 2 on a
// smoothly graded mesh with every end condition, and the adaptive mesh
// meets the tolerance in truth on layers with a bounded number of nodes,
// putting them where the layer is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "adapt.h"
#include "cli.h"
#include "fdm.h"
#include "parser.h"
#include "run.h"

using namespace bvp;
using namespace bvp::detail;
using namespace bvp::cli;

namespace {

// x = lb + (rb - lb) * t^2 on uniform t, a mesh that varies smoothly.
std::vector<double> graded(double lb, double rb, unsigned intervals) {
    std::vector<double> x(intervals + 1);
    for (unsigned i = 0; i <= intervals; ++i) {
        double t = static_cast<double>(i) / intervals;
        x[i] = lb + (rb - lb) * (0.3 * t + 0.7 * t * t);
    }
    x.back() = rb;
    return x;
}

double maxError(const LinearSolution& s, const std::vector<double>& x, double (*y)(double)) {
    double worst = 0;
    for (size_t i = 0; i < x.size(); ++i) worst = std::fmax(worst, std::fabs(s.y[i] - y(x[i])));
    return worst;
}

// y = e^x: y'' + x y' - x y = e^x, with each kind of end.
// The even grid's end nodes are the interval's own ends, not lb + M h,
// which rounding puts an ulp off (0.1 + 3 * (0.2 / 3) is 0.30000000000000004);
// its step is the one step h, and a given mesh's nodes and steps are its own.
TEST(Mesh, NodesAndStepsOfEvenAndGivenMeshes) {
    const Mesh even(0.1, 0.3, 2);
    EXPECT_EQ(even.size(), 4u);
    EXPECT_EQ(even.x(0), 0.1);
    EXPECT_EQ(even.x(3), 0.3);
    EXPECT_EQ(even.x(1), 0.1 + (0.3 - 0.1) / 3);
    EXPECT_EQ(even.step(2), (0.3 - 0.1) / 3);
    EXPECT_EQ(even.halved().points(), 5u);
    EXPECT_EQ(even.halved().x(6), 0.3);
    const Mesh given(std::make_shared<const std::vector<double>>(std::vector<double>{0, 0.25, 1}));
    EXPECT_TRUE(given.given());
    EXPECT_EQ(given.points(), 1u);
    EXPECT_EQ(given.step(1), 0.75);
    const Mesh fine = given.halved();
    ASSERT_EQ(fine.size(), 5u);
    EXPECT_EQ(fine.x(1), 0.125);
    EXPECT_EQ(fine.x(3), 0.625);
    EXPECT_EQ(fine.x(4), 1.0);
    // A solve's nodes are the mesh's: the last one is rb itself.
    Problem p = linearProblem("1", "0", "0", "1", 0.1, 0.3, EndCondition::value(0), EndCondition::value(1));
    Settings s;
    s.points = 2;
    EXPECT_EQ(solve(p, s).solution.x.back(), 0.3);
}

TEST(Mesh, OrderTwoOnAGradedMeshWithEveryEndCondition) {
    Func *a = parse("1"), *b = parse("x"), *c = parse("-x"), *d = parse("exp x");
    const double e = std::exp(1.0);
    struct Case {
        const char* name;
        EndCondition left, right;
        double lb, rb;
    } cases[] = {
        {"values", EndCondition::value(1), EndCondition::value(e), 0, 1},
        {"slope at the left", {0, 1, 1}, EndCondition::value(e), 0, 1},
        {"slope at the right", EndCondition::value(1), {0, 1, e}, 0, 1},
        {"Robin at both ends", {2, 3, 5}, {1, -2, -e}, 0, 1},
        {"reversed, slope", {0, 1, e}, EndCondition::value(1), 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double errors[3];
        for (int level = 0; level < 3; ++level) {
            std::vector<double> x = graded(k.lb, k.rb, 40u << level);
            LinearSolution s = solveLinearOn(a, b, c, d, x, k.left, k.right);
            EXPECT_FALSE(s.sweep.singular);
            errors[level] = maxError(s, x, [](double t) { return std::exp(t); });
            delete[] s.y;
        }
        EXPECT_NEAR(std::log2(errors[0] / errors[1]), 2, 0.15);
        EXPECT_NEAR(std::log2(errors[1] / errors[2]), 2, 0.15);
    }
}

// On a uniform mesh the scheme for unequal steps is the uniform scheme.
TEST(Mesh, AUniformMeshSolvesAsTheUniformGrid) {
    Func *a = parse("1"), *b = parse("-2/(1+2*x)"), *c = parse("-12/(1+2*x)^2"), *d = parse("(1+3*x)/(1+2*x)**2");
    std::vector<double> x(10);
    for (unsigned i = 0; i < 10; ++i) x[i] = 2 + i * (4.0 / 9);
    x.back() = 6;
    LinearSolution mesh = solveLinearOn(a, b, c, d, x, EndCondition::value(4), EndCondition::value(8));
    double* uniform = fdm(a, b, c, d, 2, 6, 4, 8, 8);
    for (unsigned i = 0; i < 10; ++i) EXPECT_NEAR(mesh.y[i], uniform[i], 1e-13);
    delete[] mesh.y;
    delete[] uniform;
}

// Problems with layers whose exact solutions are known.
struct Layer {
    const char* name;
    std::vector<std::string> args;
    bool (*inLayer)(double x, double eps);
};

std::vector<Layer> layers(const std::string& eps) {
    std::string u = "((x-0.5)/sqrt(" + eps + "))";
    return {
        // eps y'' + y' = 0: a layer of width eps at the left end.
        {"left end, width eps",
         {"-a", eps, "-b", "1", "-c", "0", "-d", "0", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1",
          "--exact", "(1-exp(-x/" + eps + "))/(1-exp(-1/" + eps + "))"},
         [](double x, double eps) { return x <= 20 * eps; }},
        // eps y'' + y' = 1: the same layer beside a steady slope, which the
        // y' term outweighs on any step longer than 2 eps.
        {"left end beside a slope",
         {"-a", eps, "-b", "1", "-c", "0", "-d", "1", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "2",
          "--exact", "x+(1-exp(-x/" + eps + "))/(1-exp(-1/" + eps + "))"},
         [](double x, double eps) { return x <= 20 * eps; }},
        // eps y'' - y' = 0: the same at the right end.
        {"right end, width eps",
         {"-a", eps, "-b", "-1", "-c", "0", "-d", "0", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1",
          "--exact", "(exp((x-1)/" + eps + ")-exp(-1/" + eps + "))/(1-exp(-1/" + eps + "))"},
         [](double x, double eps) { return x >= 1 - 20 * eps; }},
        // eps y'' - y = -1: layers of width sqrt(eps) at both ends.
        {"both ends, width sqrt(eps)",
         {"-a", eps, "-b", "0", "-c", "-1", "-d", "-1", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0",
          "--exact", "1-(exp " + u + "+exp(-" + u + "))/(exp(0.5/sqrt(" + eps + "))+exp(-0.5/sqrt(" + eps + ")))"},
         [](double x, double eps) { return std::fmin(x, 1 - x) <= 10 * std::sqrt(eps); }},
        // y = tanh(x/sqrt(eps)) in eps y'' + x y' = d, with d made from it:
        // an interior layer at 0, where b changes sign.
        {"inside, width sqrt(eps)",
         {"-a", eps, "-b", "x", "-c", "0", "-d", "(1-T^2)*(x/sqrt(" + eps + ")-2*T)", "--lb", "-1", "--rb", "1",
          "--lvalue", "-TANH1", "--rvalue", "TANH1", "--exact", "T"},
         [](double x, double eps) { return std::fabs(x) <= 10 * std::sqrt(eps); }},
    };
}

// Writes tanh(x/sqrt(eps)) out, since the formulas have no tanh.
std::string expand(std::string s, const std::string& eps) {
    std::string t = "(1-2/(exp(2*x/sqrt(" + eps + "))+1))";
    for (size_t p; (p = s.find("T")) != std::string::npos && s.compare(p, 6, "TANH1") != 0;) s.replace(p, 1, t);
    double v = std::tanh(1 / std::sqrt(std::stod(eps)));
    for (size_t p; (p = s.find("TANH1")) != std::string::npos;) s.replace(p, 5, shortest(v));
    return s;
}

// A fine stretch inside long steps: the new mesh has the fine steps where
// they were asked for, however far its march overshoots the end, and
// neighbouring steps differ by at most a quarter.
TEST(Mesh, RedistributedStepsStayWhereTheyAreWanted) {
    for (double fineAt : {0.3, 0.5, 0.61, 0.77}) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE("fine from " + shortest(fineAt) + (reversed ? ", reversed" : ""));
            const unsigned M = 200;
            std::vector<double> x(M + 1), want(M);
            for (unsigned i = 0; i <= M; ++i) x[i] = reversed ? 1 - double(i) / M : double(i) / M;
            auto fine = [&](double u) { return u >= fineAt && u <= fineAt + 0.02; };
            for (unsigned k = 0; k < M; ++k) want[k] = fine(std::fmin(x[k], x[k + 1]) + 0.5 / M) ? 1e-5 : 0.05;
            std::vector<double> y = redistribute(x, want);
            ASSERT_GT(y.size(), 2000u);
            EXPECT_EQ(y.front(), x.front());
            EXPECT_EQ(y.back(), x.back());
            for (size_t i = 0; i + 1 < y.size(); ++i) {
                double step = std::fabs(y[i + 1] - y[i]);
                // The least step wanted on the old intervals this one meets.
                double least = INFINITY;
                for (unsigned k = 0; k < M; ++k)
                    if (std::fmax(x[k], x[k + 1]) > std::fmin(y[i], y[i + 1]) &&
                        std::fmin(x[k], x[k + 1]) < std::fmax(y[i], y[i + 1]))
                        least = std::fmin(least, want[k]);
                ASSERT_LE(step, 1.26 * least) << "at " << y[i];
                if (i > 0) {
                    double before = std::fabs(y[i] - y[i - 1]);
                    ASSERT_LE(step, 1.26 * before) << "at " << y[i];
                    ASSERT_GE(step, before / 1.26) << "at " << y[i];
                }
            }
        }
    }
}

// The intervals inside which a coefficient does what its nodes do not
// show: a pulse narrower than the steps is found where it lies, on a
// uniform grid and on a mesh; a steep but smooth coefficient, and the
// built-in ones, are seen by the nodes.
TEST(Mesh, FeaturesBetweenTheNodesAreFound) {
    Func *one = parse("1"), *zero = parse("0");
    Problem pulse{one, zero, zero, parse("exp(-1*((x-0.3)/0.0003)^2)/0.0003"), 0, 1,
                  EndCondition::value(0), EndCondition::value(0)};
    Compiled pulsed(pulse);
    EXPECT_EQ(unseenIntervals(pulsed, Mesh(0, 1, 31)), std::vector<uint64_t>{9});
    auto nodes = [](std::vector<double> x) { return Mesh(std::make_shared<const std::vector<double>>(x)); };
    EXPECT_EQ(unseenIntervals(pulsed, nodes({0, 0.1, 0.25, 0.29, 0.35, 0.6, 1})), std::vector<uint64_t>{3});
    // A node on the pulse is not enough: beside it the lines through the
    // nodes stand far from the pulse.
    EXPECT_EQ(unseenIntervals(pulsed, nodes({0, 0.1, 0.25, 0.3, 0.35, 0.6, 1})), (std::vector<uint64_t>{2, 3}));
    Problem steep{one, zero, zero, parse("exp(-1*(x/0.05)^2)"), -1, 1, EndCondition::value(0),
                  EndCondition::value(0)};
    Compiled steeper(steep);
    EXPECT_TRUE(unseenIntervals(steeper, Mesh(-1, 1, 31)).empty());
    Problem builtIn{one, parse("-2/(1+2*x)"), parse("-12/(1+2*x)^2"), parse("(1+3*x)/(1+2*x)**2"), 2, 6,
                    EndCondition::value(4), EndCondition::value(8)};
    Compiled builtInFormulas(builtIn);
    EXPECT_TRUE(unseenIntervals(builtInFormulas, Mesh(2, 6, 4)).empty());
}

TEST(Mesh, AdaptiveMeetsTheToleranceInTruthOnLayers) {
    for (const char* eps : {"0.01", "0.0001", "0.000001"}) {
        for (const Layer& l : layers(eps)) {
            SCOPED_TRACE(std::string(l.name) + ", eps = " + eps);
            std::vector<std::string> args;
            for (const std::string& a : l.args) args.push_back(expand(a, eps));
            args.insert(args.end(), {"--mesh", "adaptive", "--order", "2"});
            Outcome r = runBvp(args);
            ASSERT_EQ(r.status, 0) << r.err;
            Figures rep = readReport(r.err);
            EXPECT_LE(rep.tolEstimate, 1e-6);
            EXPECT_LE(rep.trueError, 1e-6) << r.err;
            // Millions of points on the uniform grid; a few thousand here,
            // at every eps.
            EXPECT_LT(rep.tolPoints, 5000u) << r.err;
            // The table, with at least a quarter of the nodes in the layer
            // (which is 2e-5 of the interval at the smallest eps).
            ASSERT_EQ(r.out.compare(0, 2, "# "), 0);
            unsigned inside = 0, all = 0;
            double x, y;
            for (size_t at = r.out.find('\n') + 1; at < r.out.size(); at = r.out.find('\n', at) + 1) {
                if (std::sscanf(r.out.c_str() + at, "%lf %lf", &x, &y) != 2) break;
                ++all;
                if (l.inLayer(x, std::stod(eps))) ++inside;
            }
            EXPECT_EQ(all, rep.tolPoints + 2);
            EXPECT_GT(inside, all / 4) << inside << " of " << all;
        }
    }
}

// --mesh adaptive without --order leaves the order to the choice: an
// oscillation and a peak that order 2 took 18 M and 3.7 M points on (27 s
// and 6 s, the first ending with status 4) are met on a few thousand, in
// truth.
TEST(Mesh, AnAdaptiveMeshAloneHasItsOrderChosen) {
    const std::vector<std::string> cases[] = {
        {"-p", "ep=0.0011", "-a", "ep^2", "-b", "0", "-c", "pi^2/4", "-d", "0", "--lb", "0", "--rb", "1", "--lvalue",
         "0", "--rvalue", "0.9898214418809564", "--exact", "sin(pi*x/(2*ep))"},
        {"-p", "ep=1e-3", "-a", "ep+x^2", "-b", "4*x", "-c", "2", "-d", "0", "--lb", "-1", "--rb", "1", "--lvalue",
         "0.999000999000999", "--rvalue", "0.999000999000999", "--exact", "1/(ep+x^2)"},
    };
    for (const std::vector<std::string>& c : cases) {
        SCOPED_TRACE(c[1]);
        Outcome r = runBvp(with(c, {"--mesh", "adaptive"}));
        ASSERT_EQ(r.status, 0) << r.err;
        Figures f = readReport(r.err);
        EXPECT_LE(f.trueError, 1e-6) << r.err;
        EXPECT_LT(f.tolPoints, 30000u) << r.err;
    }
}

// y' unbounded at an end: y = sqrt(x) and y = x^(1/4) on [0, 1]. The
// halvings fall slower there than the order says, so the order's estimate
// understated the error (3.1e-6 met as 1e-6; 5.4e-4 as 1e-4): the rate
// they show decides the estimate there, on a uniform grid as on a mesh,
// and the mesh grades towards the end to steps of 1e-16, so that the
// tolerance is met in truth. Near x = 1 no step can be that short: there
// (1 - x)^(1/4) ends, soon, at the steps the doubles allow, with an
// estimate of the slowest rate (the order's said a sixth of the error).
TEST(Mesh, AnEndWhereTheSlopeIsUnboundedIsMetInTruthOrNotAtAll) {
    const struct {
        const char *d, *exact, *tol, *lvalue, *rvalue;
        bool met;
    } cases[] = {
        {"-0.25*x^(-1.5)", "sqrt(x)", "1e-6", "0", "1", true},
        {"-0.25*x^(-1.5)", "sqrt(x)", "1e-4", "0", "1", true},
        {"-0.1875*x^(-1.75)", "x^0.25", "1e-4", "0", "1", true},
        {"-0.1875*(1-x)^(-1.75)", "(1-x)^0.25", "1e-4", "1", "0", false},
    };
    for (const auto& c : cases)
        for (const std::vector<std::string>& method : {std::vector<std::string>{}, {"--mesh", "adaptive", "--order", "2"}}) {
            SCOPED_TRACE(std::string(c.exact) + " at " + c.tol + (method.empty() ? "" : " at order 2"));
            Outcome r = runBvp(with({"-b", "0", "-c", "0", "-d", c.d, "--lb", "0", "--rb", "1", "--lvalue", c.lvalue,
                                     "--rvalue", c.rvalue, "--exact", c.exact, "--tol", c.tol},
                                    method));
            Figures f = readReport(r.err);
            if (r.status == 0) {
                EXPECT_LE(f.trueError, std::atof(c.tol)) << r.err;
            }
            EXPECT_EQ(r.status, c.met ? 0 : 4) << r.err;
            if (!c.met) {
                // The estimate printed does not understate either.
                const std::string said = "with estimated error ";
                const size_t k = r.err.rfind(said);
                ASSERT_NE(r.err.find("as short as its nodes' doubles can tell apart"), std::string::npos) << r.err;
                ASSERT_NE(k, std::string::npos) << r.err;
                EXPECT_GE(std::atof(r.err.c_str() + k + said.size()), f.trueError) << r.err;
            }
        }
}

// The meshes an adaptive refinement makes, pinned: where each round puts
// its nodes (the threshold, the straight stretches that may grow, the
// steps a coarse node allows) decides how many points a tolerance takes,
// which nothing else here fixes to the point.
TEST(Mesh, GoldenAdaptiveMeshes) {
    const struct {
        std::vector<std::string> args;
        const char* last;  // the report's line
    } cases[] = {
        {{"-a", "0.001", "-b", "2", "-c", "-1", "--lb", "0", "--rb", "1", "--lvalue", "1", "--rvalue", "1", "--mesh",
          "adaptive", "--order", "2"},
         "bvp: --tol 1e-06 met with 2673 points on an adaptive mesh (steps from 2.8e-07 to 0.00282): estimated error "
         "7.774e-07\n"},
        {{"-a", "0.0001", "-b", "2", "-c", "-1", "--lb", "0", "--rb", "1", "--lvalue", "1", "--rvalue", "1", "--mesh",
          "adaptive", "--order", "2", "--tol", "1e-8"},
         "bvp: --tol 1e-08 met with 28701 points on an adaptive mesh (steps from 2.42e-09 to 0.000322): estimated "
         "error 6.815e-09\n"},
        {{"-f", "10*sinh(10*y)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1", "--tol", "1e-8", "--mesh",
          "adaptive", "--order", "2"},
         "bvp: --tol 1e-08 met with 29581 points on an adaptive mesh (steps from 1.14e-07 to 0.00227): estimated "
         "error 6.649e-09\n"},
    };
    for (const auto& c : cases) {
        Outcome r = runBvp(c.args);
        EXPECT_EQ(r.status, 0);
        const size_t from = r.err.rfind("bvp: ");
        ASSERT_NE(from, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(from), c.last);
    }
}

// --order extrapolates over the halvings of a mesh as of a uniform grid.
TEST(Mesh, HigherOrdersOnAnAdaptiveMesh) {
    const std::vector<std::string> layer = {"-a", "0.001", "-b", "1", "-c", "0", "-d", "0", "--lb", "0", "--rb", "1",
                                            "--lvalue", "0", "--rvalue", "1", "--mesh", "adaptive", "--exact",
                                            "(1-exp(-x/0.001))/(1-exp(-1/0.001))"};
    unsigned points[2];
    for (int k = 0; k < 2; ++k) {
        std::vector<std::string> args = layer;
        args.push_back("--order");
        args.push_back(k == 0 ? "2" : "4");
        const Result r = solveLike(args);
        ASSERT_EQ(r.report.status, Status::solved);
        EXPECT_LE(r.report.worstTrueError, 1e-6);
        points[k] = r.solution.values.points();
    }
    EXPECT_LT(points[1], points[0] / 2);
}

// Where the turning point, the oscillation, the tall peak or Newton's
// iteration used to end the mesh's refinement wrongly: each case's status,
// what it says, and its true error against the exact solution.
TEST(Mesh, HardProblemsEndWithTheRightVerdict) {
    // eps y'' - x y' - y = 0: b changes sign inside, layers of width eps at
    // both ends, y = e^((x^2 - 1)/2eps) (3/2 + erf(x/sqrt(2eps))/(2 erf(1/sqrt(2eps)))).
    auto ends = [](const char* eps) {
        return std::vector<std::string>{
            "-p", std::string("eps=") + eps, "-a", "eps", "-b", "-x", "-c", "-1", "--lb", "-1", "--rb", "1",
            "--lvalue", "1", "--rvalue", "2", "--exact",
            "exp((x^2-1)/(2*eps))*(1.5+0.5*erf(x/sqrt(2*eps))/erf(1/sqrt(2*eps)))"};
    };
    // eps y'' + x y' - y = 0: a corner inside, where b changes sign; y is
    // x/2 and the even solution e^(-x^2/2eps) + sqrt(pi/2) (x/sqrt eps) erf(x/sqrt(2eps)).
    const std::vector<std::string> corner = {
        "-p", "eps=1e-8", "-a", "eps", "-b", "x", "-c", "-1", "--lb", "-1", "--rb", "1", "--lvalue", "1",
        "--rvalue", "2", "--exact",
        "0.5*x+1.5*(exp(-(x^2)/(2*eps))+sqrt(pi/2)*x/sqrt(eps)*erf(x/sqrt(2*eps)))/"
        "(exp(-1/(2*eps))+sqrt(pi/2)/sqrt(eps)*erf(1/sqrt(2*eps)))"};
    // eps^2 y'' + (pi^2/4) y = 0 at eps = 0.0011: about 227 oscillations.
    const std::vector<std::string> waves = {"-a", "0.0011^2", "-c", "pi^2/4", "--lb", "0", "--rb", "1",
                                            "--lvalue", "0", "--rvalue", shortest(std::sin(M_PI / 0.0022)),
                                            "--exact", "sin(pi*x/0.0022)"};
    // (eps + x^2) y'' + 4x y' + 2y = 0, y = 1/(eps + x^2): a peak of 1000 at eps = 1e-3.
    const std::vector<std::string> peak = {"-a", "1e-3+x^2", "-b", "4*x", "-c", "2", "--lb", "-1", "--rb", "1",
                                           "--lvalue", shortest(1 / 1.001), "--rvalue", shortest(1 / 1.001),
                                           "--exact", "1/(1e-3+x^2)"};
    // eps y'' - x y' + y = 0 at eps = 0.01: the even solution grows as
    // e^(x^2/2eps), so that rounding leaves no digit of any grid's solution.
    const std::vector<std::string> growing = {"-a", "0.01", "-b", "-x", "-c", "1", "--lb", "-1", "--rb", "1",
                                              "--lvalue", "1", "--rvalue", "2"};
    // 0.01 y'' + x^2 y' + 10 y = d with y = tanh((x - 0.3)/0.01): an
    // oscillation whose envelope grows 1e7-fold from rb to lb, so that what
    // the meshes get wrong near rb shows near lb.
    const std::vector<std::string> envelope = {
        "-a", "0.01", "-b", "x*x", "-c", "10", "-d",
        "0.01*(-2*tanh((x-0.3)/0.01)*(1-tanh((x-0.3)/0.01)^2)/0.0001)+x*x*(1-tanh((x-0.3)/0.01)^2)/0.01+"
        "10*tanh((x-0.3)/0.01)",
        "--lb", "0", "--rb", "1", "--lvalue", shortest(std::tanh(-30.0)), "--rrobin", "1,1,1", "--exact",
        "tanh((x-0.3)/0.01)"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* order;
        int status;
        const char* says;  // part of the last line on stderr
        unsigned mostPoints;
    };
    const Case cases[] = {
        {"layers at both ends, eps = 1e-6, order 4", ends("1e-6"), "4", 0, "met with", 20000},
        {"layers at both ends, eps = 1e-6, order 8", ends("1e-6"), "8", 0, "met with", 20000},
        {"layers at both ends, eps = 1e-8", ends("1e-8"), "2", 0, "met with", 200000},
        {"a corner inside, eps = 1e-8", corner, "2", 0, "met with", 5000},
        {"oscillations, order 4", waves, "4", 0, "met with", 1000000},
        {"oscillations, order 8", waves, "8", 0, "met with", 100000},
        {"an oscillation's envelope growing 1e7-fold, order 4", envelope, "4", 0, "met with", 200000},
        // 1e-6 on values of 1000: a few thousand nodes at order 6.
        {"a tall peak, order 6", peak, "6", 0, "met with", 5000},
        // y'' + 1e14 y = 0: 1.6e6 oscillations, which no mesh within
        // --max-points resolves; its first mesh agreed on 0 with its halving.
        {"oscillations past --max-points",
         {"-c", "1e14", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1"}, "2", 4,
         "not met within 100000000 points: no mesh could be estimated within them", 0},
        {"no digit determined, order 2", growing, "2", 3, "none of its digits is determined", 0},
        {"no digit determined, order 4", growing, "4", 3, "none of its digits is determined", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        for (const char* a : {"--mesh", "adaptive", "--tol", "1e-6", "--order", c.order}) args.push_back(a);
        Outcome r = runBvp(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("may have no solution"), std::string::npos) << r.err;
        if (c.status != 0) continue;
        const Result solved = solveLike(args);
        EXPECT_LE(solved.report.worstTrueError, 1e-6);
        EXPECT_LE(solved.solution.values.points(), c.mostPoints);
    }
}

// Troesch's problem y'' = 10 sinh(10 y): the layer at x = 1 grades the
// mesh steeply, and a mesh is met only where its Newton iteration has
// converged below its estimate; the values agree to the tolerance with
// those of order 8 at 1e-11.
TEST(Mesh, TroeschMeetsTheToleranceInTruth) {
    const std::vector<std::string> troesch = {"-f", "10*sinh(10*y)", "--lb", "0", "--rb", "1", "--lvalue", "0",
                                              "--rvalue", "1", "--at", "0.5,0.9,0.99,0.999", "--digits", "15"};
    std::vector<std::string> adaptive = troesch, reference = troesch;
    for (const char* a : {"--mesh", "adaptive", "--tol", "1e-8"}) adaptive.push_back(a);
    for (const char* a : {"--order", "8", "--tol", "1e-11"}) reference.push_back(a);
    Outcome r = runBvp(adaptive), ref = runBvp(reference);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_LE(readReport(r.err).tolPoints, 100000u) << r.err;
    auto values = [](std::string line) {
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream in(line);
        std::vector<double> v;
        for (double d; in >> d;) v.push_back(d);
        return v;
    };
    std::vector<double> got = values(r.out), want = values(ref.out);
    ASSERT_EQ(got.size(), 4u) << r.out;
    ASSERT_EQ(want.size(), 4u) << ref.out;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-8) << i;
}

TEST(Mesh, GoldenRuns) {
    const std::vector<std::string> layer = {"-a", "0.001", "-b", "1", "-c", "0", "-d", "0", "--lb", "0", "--rb", "1",
                                            "--lvalue", "0", "--rvalue", "1", "--mesh", "adaptive"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const Expected cases[] = {
        {{"--mesh", "fine"}, "", "bvp: --mesh: 'fine' is not uniform or adaptive\n" + hint, 2},
        // Too few points allowed to resolve the layer: status 4, quickly.
        {with(layer, {"--max-points", "500"}), "*",
         "*not met within 500 points", 4},
        // Rounding stops it: the tolerance is far below what doubles give.
        {with(layer, {"--tol", "1e-15"}), "*", "*below what this problem reaches", 4},
        // The adaptive mesh with a nonlinear problem and a slope end.
        {{"-f", "-1*dy/0.001", "--lb", "0", "--rb", "1", "--lslope", "1000", "--rvalue", "1", "--mesh", "adaptive",
          "--exact", "1-exp(-x/0.001)+exp(-1/0.001)"},
         "*", "*met with", 0},
    };
    for (const Expected& c : cases) expectRun(c);
}

} // namespace

namespace {

// When refining stops at --max-points before a mesh is accepted, the table,
// its estimate column and the closing message all describe one mesh: the
// last one estimated, or, when none could be, the first without an estimate.
TEST(Mesh, ValuesEstimateAndMessageDescribeOneMesh) {
    const std::vector<std::string> problem = {
        "-a", "cos(x)", "-b", "x*x", "-c", "-12/(1+2*x)^2", "-d", "1.4", "--lb", "-1", "--rb", "3",
        "--lvalue", "1e-3", "--rvalue", "1.3804", "--estimate", "--tol", "1e-5", "--mesh", "adaptive"};
    // The first mesh has at least 31 points, whatever --points says.
    struct Case {
        const char *points, *order, *maxPoints;
        bool estimated;
    } cases[] = {{"31", "6", "4000", true}, {"31", "6", "1000", true}, {"31", "2", "3000", true},
                 {"4", "2", "40", false}};
    for (const Case& c : cases) {
        std::vector<std::string> args = problem;
        for (const char* a : {"--points", c.points, "--order", c.order, "--max-points", c.maxPoints}) args.push_back(a);
        SCOPED_TRACE(std::string("--order ") + c.order + " --max-points " + c.maxPoints);
        Outcome r = runBvp(args);
        ASSERT_EQ(r.status, 4) << r.err;
        unsigned points = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("; ", r.out.find("y(3)")), "; %u interior", &points), 1);
        EXPECT_NE(r.err.find("on " + std::to_string(points) + " points"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("estimated_error") != std::string::npos, c.estimated);
        EXPECT_EQ(r.err.find("without an estimate") == std::string::npos, c.estimated) << r.err;
        unsigned rows = 0;
        double worst = 0, x, y, e;
        bool sound = true;
        for (size_t at = r.out.find('\n') + 1; at < r.out.size(); at = r.out.find('\n', at) + 1, ++rows) {
            std::string row = r.out.substr(at, r.out.find('\n', at) - at);
            int got = std::sscanf(row.c_str(), "%lf %lf %lf", &x, &y, &e);
            ASSERT_EQ(got, c.estimated ? 3 : 2);
            if (!c.estimated) continue;
            sound = sound && std::isfinite(e) && e >= 0 && (e == 0 || e >= 1e-300);
            worst = std::fmax(worst, e);
        }
        EXPECT_EQ(rows, points + 2);
        EXPECT_TRUE(sound);
        if (c.estimated) {
            double said = NAN;
            size_t line = r.err.find("bvp: estimated error at most ");
            ASSERT_NE(line, std::string::npos) << r.err;
            std::sscanf(r.err.c_str() + line, "bvp: estimated error at most %lf", &said);
            EXPECT_NEAR(said, worst, 1e-3 * worst) << r.err;
        }
    }
}

} // namespace
