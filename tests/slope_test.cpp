// y' at the nodes and its estimate, the tolerance holding for it, and the
// interpolant at chosen points: through the library, and the options that
// show them through the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "run.h"
#include "solve.h"

using namespace bvp;

namespace {

// Manufactured problems with their exact y and y'.
struct Manufactured {
    const char* name;
    const char *a, *b, *c, *d;
    double lb, rb;
    EndCondition left, right;
    std::function<double(double)> y, yp;
};

const double e = std::exp(1.0);
const Manufactured problems[] = {
    {"sin, values", "1+x", "x^2", "cos x", "-(1+x)*sin x+x^2*cos x+cos x*sin x", 0, 2, EndCondition::value(0),
     EndCondition::value(std::sin(2.0)), [](double x) { return std::sin(x); }, [](double x) { return std::cos(x); }},
    {"sin, slope", "1+x", "x^2", "cos x", "-(1+x)*sin x+x^2*cos x+cos x*sin x", 0, 2, EndCondition::value(0),
     EndCondition::slope(std::cos(2.0)), [](double x) { return std::sin(x); }, [](double x) { return std::cos(x); }},
    {"exp, Robin", "1", "x", "-x", "exp x", 0, 1, EndCondition::robin(2, 3, 5), EndCondition::robin(1, -2, -e),
     [](double x) { return std::exp(x); }, [](double x) { return std::exp(x); }},
};

Result solved(const Manufactured& m, Settings s) {
    s.derivative = true;
    return solve(linearProblem(m.a, m.b, m.c, m.d, m.lb, m.rb, m.left, m.right), s);
}

double slopeError(const Manufactured& m, const Solution& s) {
    double worst = 0;
    for (size_t i = 0; i < s.x.size(); ++i) worst = std::fmax(worst, std::fabs(s.yp[i] - m.yp(s.x[i])));
    return worst;
}

// y' keeps the order of y: its error falls 2^K-fold a halving once the
// grid is fine enough (at orders 6 and 8 it falls faster before, and
// rounding stops it soon after), and its estimate, from the same halving
// as y's, is what the error is.
TEST(Slopes, KeepTheOrderAndTheirEstimateIsTheError) {
    struct Case {
        const Manufactured& m;
        int order;
        unsigned points;
        bool fasterToo;  // may fall faster than 2^K
    } cases[] = {
        {problems[0], 2, 39, false}, {problems[0], 4, 39, false}, {problems[0], 6, 19, true},
        {problems[0], 8, 9, true},   {problems[1], 2, 39, false}, {problems[1], 4, 39, false},
        {problems[1], 6, 19, true},  {problems[2], 2, 39, false}, {problems[2], 4, 19, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.m.name) + " at order " + std::to_string(c.order));
        Settings s;
        s.order = c.order;
        s.points = c.points;
        s.estimate = true;
        Result coarse = solved(c.m, s);
        s.points = 2 * c.points + 1;
        Result fine = solved(c.m, s);
        ASSERT_EQ(coarse.report.status, Status::solved);
        double e1 = slopeError(c.m, coarse.solution), e2 = slopeError(c.m, fine.solution);
        EXPECT_GT(std::log2(e1 / e2), c.order - 0.6);
        if (!c.fasterToo) {
            EXPECT_LT(std::log2(e1 / e2), c.order + 0.6);
        }
        ASSERT_EQ(coarse.report.slopeEstimate.size(), coarse.solution.x.size());
        EXPECT_GT(coarse.report.worstSlopeEstimate, 0.5 * e1);
        EXPECT_LT(coarse.report.worstSlopeEstimate, 2 * e1);
    }
}

// With derivative set, --tol and --rtol hold for y' as they do for y, in
// truth; rtol against max|y'|.
TEST(Slopes, TheToleranceHoldsForThemInTruth) {
    for (const Manufactured& m : problems)
        for (int order : {2, 4, 6}) {
            SCOPED_TRACE(std::string(m.name) + " at order " + std::to_string(order));
            Settings s;
            s.order = order;
            s.tol = order == 2 ? 1e-6 : 1e-9;
            Result r = solved(m, s);
            ASSERT_EQ(r.report.status, Status::solved);
            EXPECT_LE(slopeError(m, r.solution), s.tol);
            EXPECT_LE(r.report.worstSlopeEstimate, s.tol);
            s.tol = 0;
            s.rtol = order == 2 ? 1e-6 : 1e-9;
            r = solved(m, s);
            ASSERT_EQ(r.report.status, Status::solved);
            double most = 0;
            for (double x : r.solution.x) most = std::fmax(most, std::fabs(m.yp(x)));
            EXPECT_LE(slopeError(m, r.solution), s.rtol * most);
        }
}

// The interpolant's own error estimate against its true error, on exact
// data (y, y', y'' of sin x at the nodes): the constant is right, and it
// falls 64-fold a halving, as the quintic's h^6.
TEST(Interpolant, ItsOwnErrorIsEstimated) {
    auto exactOn = [](unsigned intervals) {
        Solution s;
        for (unsigned i = 0; i <= intervals; ++i) {
            double x = 2.0 * i / intervals;
            s.x.push_back(x);
            s.y.push_back(std::sin(x));
            s.yp.push_back(std::cos(x));
            s.ypp.push_back(-std::sin(x));
        }
        return s;
    };
    double previous = NAN;
    for (unsigned intervals : {8u, 16u, 32u}) {
        SCOPED_TRACE(intervals);
        Solution s = exactOn(intervals);
        double worst = 0, worstSlope = 0, estimated = 0, estimatedSlope = 0;
        for (unsigned k = 0; k < 4 * intervals; ++k) {
            double t = 2.0 * (k + 0.5) / (4 * intervals);
            double e = std::fabs(s(t) - std::sin(t)), es = std::fabs(s.slope(t) - std::cos(t));
            worst = std::fmax(worst, e);
            worstSlope = std::fmax(worstSlope, es);
            estimated = std::fmax(estimated, s.interpolationError(t, 0));
            estimatedSlope = std::fmax(estimatedSlope, s.interpolationError(t, 1));
        }
        // Never below the error, and not far above it.
        EXPECT_GE(estimated, worst);
        EXPECT_LT(estimated, 4 * worst);
        EXPECT_GE(estimatedSlope, worstSlope);
        EXPECT_LT(estimatedSlope, 4 * worstSlope);
        if (!std::isnan(previous)) {
            EXPECT_NEAR(std::log2(previous / estimated), 6, 0.3);
        }
        previous = estimated;
        EXPECT_EQ(s.interpolationError(s.x[3], 0), 0);
        EXPECT_TRUE(std::isnan(s.interpolationError(2.5, 0)));
    }
}

// Between the nodes the estimate of sample() covers the true error of y
// and y', the interpolant's own included; at a node it is the node's.
TEST(Interpolant, SampledEstimatesCoverTheTruth) {
    for (const Manufactured& m : problems)
        for (auto [order, points] : {std::pair{2, 19u}, {4, 9u}, {6, 9u}, {8, 5u}}) {
            SCOPED_TRACE(std::string(m.name) + " at order " + std::to_string(order));
            Settings s;
            s.order = order;
            s.points = points;
            s.estimate = true;
            Result r = solved(m, s);
            const Solution& sol = r.solution;
            std::vector<double> t;
            for (size_t i = 0; i + 1 < sol.x.size(); ++i)
                for (double u : {0.0, 0.25, 0.5, 0.9}) t.push_back(sol.x[i] + u * (sol.x[i + 1] - sol.x[i]));
            Sampled at = sample(r, t);
            ASSERT_EQ(at.estimate.size(), t.size());
            ASSERT_EQ(at.slopeEstimate.size(), t.size());
            for (size_t k = 0; k < t.size(); ++k) {
                SCOPED_TRACE("at x = " + std::to_string(t[k]));
                // An estimate, not a bound: within a little of the error
                // for y; y' between the nodes also carries the error of y''
                // at them, which the estimate leaves out.
                EXPECT_LE(std::fabs(at.y[k] - m.y(t[k])), 1.25 * at.estimate[k]);
                EXPECT_LE(std::fabs(at.yp[k] - m.yp(t[k])), 4 * at.slopeEstimate[k]);
                if (k % 4 == 0) {
                    EXPECT_EQ(at.y[k], sol.y[k / 4]);
                    EXPECT_EQ(at.yp[k], sol.yp[k / 4]);
                    EXPECT_EQ(at.estimate[k], r.report.estimate[k / 4]);
                }
            }
        }
}

} // namespace

namespace {


// What --derivative and --at print, and the points that are refused.
TEST(Binary, DerivativeAndAtGoldenRuns) {
    const Expected runs[] = {
        // y' on a line of its own; in CSV a column, its estimate another.
        {{"--derivative", "--points", "1"}, "4.000, 4.038, 8.000\n-0.962, 1.000, 2.962\n", "", 0},
        {{"--derivative", "--points", "1", "--format", "csv", "--estimate"},
         "x,y,yp,estimate,yp_estimate\r\n2,4,-0.961904761904762,0.000e+00,2.122e-01\r\n"
         "4,4.038095238095238,1,7.521e-02,4.500e-03\r\n6,8,2.961904761904762,0.000e+00,1.942e-01\r\n",
         "bvp: estimated error at most 7.521e-02, and 2.122e-01 in y' (observed order 1.38)\n", 0},
        // At the nodes the values are the nodes'; the x as written.
        {{"--at", "2,4, 6", "--points", "1", "--format", "csv"}, "x,y\r\n2,4\r\n4,4.038095238095238\r\n6,8\r\n", "",
         0},
        // The interval either way round; the ends included.
        {{"--lb", "1", "--rb", "0", "--at", "0.5,0", "-b", "0", "-c", "0", "-d", "0", "--lvalue", "4", "--rvalue", "8"}, "6.000, 8.000\n", "", 0},
        {{"--at", "7"}, "", "bvp: --at: 7 is outside the interval [2, 6]\n" + hint, 2},
        {{"--at", "1.9999999"}, "", "bvp: --at: 1.9999999 is outside the interval [2, 6]\n" + hint, 2},
        {{"--at", "2,,3"}, "", "bvp: --at: '2,,3' is not a list of numbers X[,X...]\n" + hint, 2},
        {{"--at", "2,nan"}, "", "bvp: --at: '2,nan' is not a list of numbers X[,X...] ('nan' is not a finite decimal number)\n" + hint, 2},
    };
    for (const Expected& e : runs) expectRun(e);
}

std::vector<std::vector<double>> rows(const std::string& csv) {
    std::vector<std::vector<double>> out;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stod(cell));
        out.push_back(row);
    }
    return out;
}

// Between the nodes --at's estimate, the interpolant's error included,
// covers the true error; at them it is the node's, and the value too.
TEST(Binary, AtBetweenAndAtNodes) {
    const std::string exact = "(583*(1+2*x)^3+3345875/(1+2*x))/167616-3*(1+2*x)/32+1/24";
    for (const char* order : {"2", "4", "8"}) {
        SCOPED_TRACE(std::string("order ") + order);
        std::vector<std::string> args = {"--order", order, "--points", "9", "--estimate", "--exact", exact,
                                         "--format", "csv"};
        Outcome nodes = runBvp(args);
        args.insert(args.end(), {"--at", "2.4,2.45,3.3,5.99,6"});
        Outcome at = runBvp(args);
        ASSERT_EQ(at.status, 0) << at.err;
        EXPECT_NE(at.err.find("bvp: at the --at points the estimated error is at most"), std::string::npos);
        std::vector<std::vector<double>> n = rows(nodes.out), a = rows(at.out);
        ASSERT_EQ(a.size(), 5u);
        EXPECT_EQ(a[0], n[1]);  // 2.4 is the second node
        EXPECT_EQ(a[4], n[10]);
        // An estimate, not a bound (at a node as much as between them).
        for (const std::vector<double>& row : a) EXPECT_LE(row[3], 1.25 * row[2]) << "at x = " << row[0];
    }
}

// A tolerance holds at the --at points in truth, the interpolant's error
// included: a coarse grid that extrapolation lets meet it at the nodes is
// refined on until it holds between them too, or the run says it cannot.
TEST(Binary, AToleranceHoldsAtTheAtPoints) {
    auto builtIn = [](double x) {
        double u = 1 + 2 * x;
        return (583 * u * u * u + 3345875 / u) / 167616 - 3 * u / 32 + 1.0 / 24;
    };
    auto cosine = [](double x) { return std::cos(x); };
    const std::vector<std::string> periodic = {"-c", "-1", "-d", "-2*cos(x)", "--lb", "0", "--rb",
                                               "6.283185307179586", "--periodic"};
    struct Case {
        std::vector<std::string> args;
        double tol;
        std::vector<double> at;
        double (*exact)(double);
    } cases[] = {
        {{}, 1e-6, {2.1, 3.77, 5.9}, +builtIn},
        {{"--rtol", "1e-9"}, 8e-9, {2.05, 4.5}, +builtIn},
        {periodic, 1e-10, {1, 2.5}, +cosine},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::string at;
        for (double t : c.at) at += (at.empty() ? "" : ",") + cli::shortest(t);
        if (std::find(args.begin(), args.end(), "--rtol") == args.end())
            args.insert(args.end(), {"--tol", cli::shortest(c.tol)});
        args.insert(args.end(), {"--at", at, "--format", "csv"});
        SCOPED_TRACE(at);
        Outcome r = runBvp(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::vector<double>> a = rows(r.out);
        ASSERT_EQ(a.size(), c.at.size());
        for (const std::vector<double>& row : a) EXPECT_LE(std::fabs(row[1] - c.exact(row[0])), c.tol) << row[0];
    }
    // Where the grid the points need would pass --max-points: status 4,
    // and the nodes' success is not claimed.
    Outcome r = runBvp({"--tol", "1e-6", "--at", "2.1", "--max-points", "200"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err.find("--tol 1e-06 met"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bvp: --tol 1e-06 not met within 200 points at the --at points: the nodes meet it"),
              std::string::npos)
        << r.err;
}

// Troesch's problem y'' = mu sinh(mu y), y(0) = 0, y(1) = 1: y'(0) from
// one run, against its published value.
TEST(Binary, TroeschsSlope) {
    Outcome r = runBvp({"-f", "5*(exp(5*y)-exp(-5*y))/2", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue",
                        "1", "--derivative", "--tol", "1e-10", "--order", "8", "--points", "31", "--format",
                        "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<double>> v = rows(r.out);
    EXPECT_NEAR(v[0][2], 0.0457504614, 1e-10);
}

} // namespace
