// Slope and Robin ends: the order, the estimate and the tolerance hold with
// every end condition, and a problem without a unique solution says so.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cli.h"
#include "fdm.h"
#include "run.h"
#include "tridiag.h"

using namespace bvp;
using namespace bvp::detail;
using namespace bvp::cli;

namespace {

// A manufactured problem (d made from the chosen y) posed with given end
// conditions; `ends` are the options that pose them, computed from y.
struct Posed {
    const char* name;
    std::vector<std::string> args;
};

std::string num(double v) { return shortest(v); }

std::vector<Posed> posed() {
    const double e = std::exp(1.0);
    // y = e^x: y'' + x y' - x y = e^x.
    std::vector<std::string> expo = {"-a", "1", "-b", "x", "-c", "-x", "-d", "exp x", "--exact", "exp x", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"};
    // y = sin x with variable a, b, c.
    std::vector<std::string> sine = {"-a", "1+x", "-b", "x^2", "-c", "cos x", "-d",
                                     "-(1+x)*sin x+x^2*cos x+cos x*sin x", "--exact", "sin x",
                                     "--lb", "0", "--rb", "2", "--lvalue", "4", "--rvalue", "8"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    return {
        {"slope at the left end", with(expo, {"--lb", "0", "--rb", "1", "--lslope", "1", "--rvalue", num(e)})},
        {"slope at the right end, variable a, b, c",
         with(sine, {"--lvalue", "0", "--rslope", num(std::cos(2.0))})},
        // 2y + 3y' = 5 at 0 and y - 2y' = -e at 1.
        {"Robin at both ends", with(expo, {"--lb", "0", "--rb", "1", "--lrobin", "2,3,5", "--rrobin",
                                           "1,-2," + num(-e)})},
        // y = cos x: y'' - y = -2 cos x, y'(0) = 0, y'(1) = -sin 1.
        {"slopes at both ends, c not 0",
         {"-b", "0", "-c", "-1", "-d", "-2*cos x", "--exact", "cos x", "--lb", "0", "--rb", "1",
          "--lslope", "0", "--rslope", num(-std::sin(1.0))}},
        // y = ln(1+x): (1+x) y'' + y' + x y = x ln(1+x); y + y' = 1 at 0.
        {"Robin and slope, variable a and c",
         {"-a", "1+x", "-b", "1", "-c", "x", "-d", "x*ln(1+x)", "--exact", "ln(1+x)", "--lb", "0",
          "--rb", "2", "--lrobin", "1,1,1", "--rslope", num(1.0 / 3)}},
        // y + y' = 2 at 0 on [0, 2]: the sweep's factors would grow past
        // any bound, so the rows are solved with interchanges.
        {"Robin that the sweep cannot take in order",
         with(expo, {"--lb", "0", "--rb", "2", "--lrobin", "1,1,2", "--rvalue", num(std::exp(2.0))})},
        // The interval runs from 1 down to 0; y' is still dy/dx.
        {"reversed interval", with(expo, {"--lb", "1", "--rb", "0", "--lslope", num(e), "--rvalue", "1"})},
        {"reversed interval, Robin", with(expo, {"--lb", "1", "--rb", "0", "--lrobin", "1,1," + num(2 * e),
                                                 "--rrobin", "3,-1,2"})},
    };
}

TEST(Ends, OrderTwoAndAnEstimateThatMatchesTheTruth) {
    for (const Posed& p : posed()) {
        SCOPED_TRACE(p.name);
        const Report rep = solveLike(with(p.args, {"--estimate", "--points", "39"})).report;
        ASSERT_EQ(rep.status, Status::solved);
        EXPECT_NEAR(rep.order, 2, 0.15);
        EXPECT_GT(rep.worstTrueError, 0);
        EXPECT_LE(rep.worstEstimate, 1.5 * rep.worstTrueError);
        EXPECT_GE(rep.worstEstimate, rep.worstTrueError / 1.5);
    }
}

TEST(Ends, ToleranceIsMetInTruth) {
    for (const Posed& p : posed()) {
        for (double tol : {1e-4, 1e-6}) {
            SCOPED_TRACE(std::string(p.name) + " tol " + shortest(tol));
            const Report rep = solveLike(with(p.args, {"--tol", shortest(tol)})).report;
            ASSERT_EQ(rep.status, Status::solved);
            EXPECT_EQ(rep.stop, Refined::met);
            EXPECT_LE(rep.worstEstimate, tol);
            EXPECT_LE(rep.worstTrueError, tol);
        }
    }
}

// A Robin condition with Q = 0 is a value, and the result is the value
// run's to the bit.
TEST(Ends, RobinWithoutSlopeIsAValue) {
    Outcome value = runBvp({"--points", "40", "--digits", "17", "--rvalue", "2"});
    Outcome robin = runBvp({"--points", "40", "--digits", "17", "--lrobin", "-2,0,-8", "--rrobin", "4,0,8"});
    EXPECT_EQ(value.status, 0);
    EXPECT_EQ(robin.out, value.out);
}

// The solver's end rows: an exact quadratic comes back exact, whichever
// end gives the slope and whichever way the interval runs.
TEST(Ends, SlopeEndsAreExactForAQuadratic) {
    // y = x^2 + x: y'' = 2.
    Func *a = node<Const>(1), *zero = node<Const>(0), *two = node<Const>(2);
    struct Case {
        double lb, rb;
        EndCondition left, right;
        bool pivoted;
    } cases[] = {
        {0, 1, {0, 1, 1}, EndCondition::value(2), false},
        {0, 1, EndCondition::value(0), {0, 1, 3}, false},
        // The sweep's pivot at x = 7/8 is exactly 0 here, though the
        // system is regular.
        {0, 1, {1, 1, 1}, {2, -1, 1}, true},
        {1, -1, {0, 1, 3}, {1, 2, -2}, false},
    };
    for (const Case& c : cases) {
        LinearSolution s = solveLinear(a, zero, zero, two, c.lb, c.rb, c.left, c.right, 7);
        EXPECT_FALSE(s.sweep.singular);
        EXPECT_EQ(s.sweep.pivoted, c.pivoted);
        for (unsigned i = 0; i <= 8; ++i) {
            double x = c.lb + i * (c.rb - c.lb) / 8;
            EXPECT_NEAR(s.y[i], x * x + x, 1e-13) << "node " << i << " of [" << c.lb << ", " << c.rb << "]";
        }
        delete[] s.y;
    }
}

TEST(Ends, GoldenRuns) {
    const std::string constant =
        "bvp: the problem as posed has no unique solution: both ends give slopes and c(x) is 0, so "
        "a constant added to a solution gives another one (or there is none at all); give a value "
        "or a Robin condition at one end\n";
    const Expected cases[] = {
        // y'' = -1 with an insulated end: y = (1 - x^2)/2, exact on the grid.
        {{"-b", "0", "-c", "0", "-d", "-1", "--lb", "0", "--rb", "1", "--lslope", "0", "--rvalue", "0",
          "--points", "3", "--table"},
         "# a(x)y'' + b(x)y' + c(x)y = d(x) with a = 1, b = 0, c = 0, d = -1; y'(0) = 0, y(1) = 0; "
         "3 interior points; columns: x y\n0 0.500\n0.25 0.469\n0.5 0.375\n0.75 0.219\n1 0.000\n",
         "", 0},
        {{"--points", "0", "--lrobin", "2,3,1", "--rrobin", "1,-1,0.5", "--table", "--digits", "1",
          "-b", "0", "-c", "0", "-d", "0", "--lb", "2", "--rb", "6"},
         "# a(x)y'' + b(x)y' + c(x)y = d(x) with a = 1, b = 0, c = 0, d = 0; 2*y(2) + 3*y'(2) = 1, "
         "1*y(6) + -1*y'(6) = 0.5; 0 interior points; columns: x y\n2 0.5\n6 0.5\n",
         "", 0},
        // The last of an end's options counts.
        {{"--lslope", "5", "--lvalue", "4", "--rrobin", "1,1,1", "--rvalue", "8"},
         "4.000, 3.470, 3.648, 4.450, 5.886, 8.000\n", "", 0},
        {{"-b", "0", "-c", "0", "-d", "1", "--lslope", "0", "--rslope", "1", "--lb", "2", "--rb", "6"}, "", constant, 3},
        {{"-b", "0", "-c", "0*x", "-d", "1", "--lslope", "0", "--rslope", "4", "--estimate", "--lb", "2", "--rb", "6"}, "", constant, 3},
        // The equation is 0 = 1 everywhere.
        {{"-a", "0", "-b", "0", "-c", "0", "--lslope", "1", "--points", "1", "--digits", "1", "-d", "(1+3*x)/(1+2*x)**2", "--lb", "2", "--rb", "6", "--rvalue", "8"}, "",
         "bvp: the problem as posed has no unique solution, or is too close to one that has none: "
         "on 1 points the sweep's pivot at x = 2 is negligible against its row, so some non-zero y "
         "solves the equation with d = 0 and these end conditions, or nearly does\n",
         3},
        // y'' = 0 with y(2) = 4 and y - 4y' = 0 at 6: every y = 4 + B(x - 2) solves it.
        {{"-b", "0", "-c", "0", "-d", "0", "--rrobin", "1,-4,4", "--points", "9", "--lb", "2", "--rb", "6", "--lvalue", "4"}, "",
         "bvp: the problem as posed has no unique solution, or is too close to one that has none: "
         "on 9 points the sweep's pivot at x = 6 is negligible against its row, so some non-zero y "
         "solves the equation with d = 0 and these end conditions, or nearly does\n",
         3},
        // c is not 0 but far too small to matter: the last pivot is negligible.
        {{"-b", "0", "-c", "0.00000000000000000001", "-d", "1", "--lslope", "0", "--rslope", "1", "--lb", "2", "--rb", "6"}, "",
         "bvp: the problem as posed has no unique solution, or is too close to one that has none: "
         "on 4 points the sweep's pivot at x = 6 is negligible against its row, so some non-zero y "
         "solves the equation with d = 0 and these end conditions, or nearly does\n",
         3},
        // The not-finite diagnostic with a slope end, whose row is the
        // equation at the end node: a(2) is sqrt(-1).
        {{"-a", "sqrt(x-3)", "-b", "0", "-c", "0", "-d", "1", "--lslope", "1", "--points", "1",
          "--digits", "1", "--lb", "2", "--rb", "6", "--rvalue", "8"},
         "nan, nan, 8.0\n",
         "bvp: the solution is not finite at 2 of 3 grid nodes; usually a(x) is 0 somewhere, or a "
         "coefficient is infinite or undefined (division by zero, ln or sqrt out of its domain)\n",
         3},
        // y = A + B exp(1000 x) with a slope at the left end: A is about
        // -exp(1000)/1000, and the factors of the sweep from the slope end
        // follow an unstable recurrence that drifts to another problem's
        // (it printed 4.3e13 everywhere, with status 0). As near singular as
        // the same problem posed from the right end.
        {{"-a", "0.001", "-b", "-1", "-c", "0", "-d", "0", "--lb", "0", "--rb", "1", "--lslope", "1",
          "--rvalue", "0", "--points", "600"},
         "",
         "bvp: the problem as posed has no unique solution, or is too close to one that has none: "
         "on 600 points the sweep's pivot at x = 0.9983361064891847 is negligible against its row, so "
         "some non-zero y solves the equation with d = 0 and these end conditions, or nearly does\n",
         3},
        {{"-a", "0.001", "-b", "-1", "-c", "0", "-d", "0", "--lb", "1", "--rb", "0", "--rslope", "1",
          "--lvalue", "0", "--points", "600"},
         "",
         "bvp: the problem as posed has no unique solution, or is too close to one that has none: "
         "on 600 points the sweep's pivot at x = 0 is negligible against its row, so "
         "some non-zero y solves the equation with d = 0 and these end conditions, or nearly does\n",
         3},
        // eps y'' + (2x - 1) y' = 0 from a slope at the left: y' grows as
        // exp(x(1 - x)/eps), e^62 at the middle, and y(0) is about -1.5e26.
        // The elimination with interchanges had no negligible pivot and
        // printed -1.2e14 with status 0; its answer is rounding.
        {{"-a", "0.004", "-b", "2*x-1", "-c", "0", "-d", "0", "--lb", "0", "--rb", "1", "--lslope", "1",
          "--rvalue", "0", "--points", "200"},
         "",
         "bvp: the problem as posed has no unique solution, or is too close to one that has none: on 200 "
         "points the rounding of the equations alone can change its solution by about 2e+01 times its "
         "size, so none of its digits is determined; some non-zero y nearly solves the equation with d "
         "= 0 and these end conditions\n",
         3},
        // The same kind of end with a growth that doubles hold: the rows go to
        // the elimination with interchanges, whose answer is the grid's,
        // -0.075 (3^10 - 3^i).
        {{"-a", "0.1", "-b", "-1", "-c", "0", "-d", "0", "--lb", "0", "--rb", "1", "--lslope", "1",
          "--rvalue", "0", "--points", "9"},
         "-4428.600, -4428.450, -4428.000, -4426.650, -4422.600, -4410.450, -4374.000, -4264.650, "
         "-3936.600, -2952.450, 0.000\n",
         "",
         0},
        // The coarse-grid warning counts the end node where the equation is used.
        {{"-a", "0.01", "-b", "1", "-c", "0", "-d", "0", "--lb", "0", "--rb", "1", "--points", "4",
          "--lslope", "1", "--digits", "1", "--rvalue", "8"},
         "*",
         "bvp: warning: at x = 0 the grid is too coarse for the y' term (h*|b(x)| > 2*|a(x)|) and "
         "the solution may oscillate; use more --points\n",
         0},
        {{"--lrobin", "1,2"}, "", "bvp: --lrobin: '1,2' is not three numbers P,Q,R\n" + hint, 2},
        {{"--rrobin", "1,2,3,4"}, "", "bvp: --rrobin: '1,2,3,4' is not three numbers P,Q,R\n" + hint, 2},
        {{"--lrobin", "1,x,2"}, "", "bvp: --lrobin: '1,x,2' is not three numbers P,Q,R\n" + hint, 2},
        {{"--lrobin", "1,,2"}, "", "bvp: --lrobin: '1,,2' is not three numbers P,Q,R\n" + hint, 2},
        {{"--rrobin", "0,0,1"}, "", "bvp: --rrobin: '0,0,1' has P and Q both 0: it does not involve y\n" + hint, 2},
        {{"--lrobin", "1,1,1e999"}, "", "bvp: --lrobin: '1,1,1e999' is out of range\n" + hint, 2},
        {{"--lrobin", "1e-300,1e-300,1e300"}, "",
         "bvp: --lrobin: '1e-300,1e-300,1e300' is out of range: R is too large for P and Q\n" + hint, 2},
        {{"--lslope", "nan"}, "", "bvp: --lslope: 'nan' is not a finite decimal number\n" + hint, 2},
        {{"--rslope"}, "", "bvp: option --rslope needs a value\n" + hint, 2},
    };
    for (const Expected& c : cases) expectRun(c);
}

} // namespace

// Rows given outright, for the solvers themselves.
struct GivenRows {
    std::vector<double> p, c, n, e;  // rows 1 .. M-1 at indices 0 .. M-2
    unsigned load(uint64_t i0, int) {
        at = i0 - 1;
        return static_cast<unsigned>(p.size() - at);
    }
    unsigned steps() const { return 1; }
    void evaluateStep(unsigned, unsigned, int) {}
    RowBlock rows(int) const { return {p.data() + at, c.data() + at, n.data() + at, e.data() + at}; }
    size_t at = 0;
};

// The sensitivity that the elimination with interchanges reports against
// || |A^-1| (|A| |y| + |r|) || / ||y|| from the dense inverse: an estimate
// from below, within a factor 3. Rows of eps y'' - y' = 0 from a slope end,
// mild and steep, and random rows.
TEST(Ends, TheSensitivityEstimateMatchesTheDenseInverse) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const unsigned M = 6 + trial;
        const uint64_t N = M + 1;
        GivenRows src;
        Row left{0, 0, 0, 0}, right{0, 0, 0, 0};
        EndCondition leftEnd{0, 1, 1}, rightEnd = EndCondition::value(0);
        double eps = trial < 4 ? 0.1 / (1 + trial) : 0;
        for (unsigned i = 1; i < M; ++i) {
            if (eps > 0) {
                double h = 1.0 / M;
                src.p.push_back(eps / (h * h) + 1 / (2 * h));
                src.c.push_back(-2 * eps / (h * h));
                src.n.push_back(eps / (h * h) - 1 / (2 * h));
                src.e.push_back(0);
            } else {
                src.p.push_back(u(random));
                src.c.push_back(u(random));
                src.n.push_back(u(random));
                src.e.push_back(u(random));
            }
        }
        if (eps > 0) {
            double h = 1.0 / M;
            Row eq{eps / (h * h) + 1 / (2 * h), -2 * eps / (h * h), eps / (h * h) - 1 / (2 * h), 0};
            left = leftEndRow(eq, leftEnd, h);
        } else {
            left = {0, u(random), u(random), u(random)};
        }
        std::vector<double> y(N);
        SweepOutcome out = solvePivoted(src, M, leftEnd, left, rightEnd, right, y.data());
        ASSERT_FALSE(out.singular);

        // The dense matrix and its inverse by Gauss-Jordan.
        std::vector<std::vector<double>> A(N, std::vector<double>(N, 0)), inv(N, std::vector<double>(N, 0));
        std::vector<double> r(N);
        A[0][0] = left.c, A[0][1] = left.n, r[0] = left.e;
        for (unsigned i = 1; i < M; ++i) {
            A[i][i - 1] = src.p[i - 1], A[i][i] = src.c[i - 1], A[i][i + 1] = src.n[i - 1];
            r[i] = src.e[i - 1];
        }
        A[M][M] = 1, r[M] = 0;
        std::vector<std::vector<double>> W = A;
        for (uint64_t i = 0; i < N; ++i) inv[i][i] = 1;
        for (uint64_t k = 0; k < N; ++k) {
            uint64_t best = k;
            for (uint64_t i = k + 1; i < N; ++i)
                if (std::fabs(W[i][k]) > std::fabs(W[best][k])) best = i;
            std::swap(W[k], W[best]);
            std::swap(inv[k], inv[best]);
            for (uint64_t i = 0; i < N; ++i) {
                if (i == k) continue;
                double f = W[i][k] / W[k][k];
                for (uint64_t j = 0; j < N; ++j) W[i][j] -= f * W[k][j], inv[i][j] -= f * inv[k][j];
            }
        }
        for (uint64_t i = 0; i < N; ++i)
            for (uint64_t j = 0; j < N; ++j) inv[i][j] /= W[i][i];
        std::vector<double> g(N, 0);
        for (uint64_t i = 0; i < M; ++i) {  // the value row at M is exact
            for (uint64_t j = 0; j < N; ++j) g[i] += std::fabs(A[i][j] * y[j]);
            g[i] += std::fabs(r[i]);
        }
        double worst = 0, largest = 0;
        for (uint64_t i = 0; i < N; ++i) {
            double s = 0;
            for (uint64_t j = 0; j < N; ++j) s += std::fabs(inv[i][j]) * g[j];
            worst = std::fmax(worst, s);
            largest = std::fmax(largest, std::fabs(y[i]));
        }
        double exact = worst / largest;
        EXPECT_LE(out.sensitivity, exact * (1 + 1e-9));
        EXPECT_GE(out.sensitivity, exact / 3);
    }
}

// A pivot is negligible against its own rows, not against the largest row:
// rows of size 1e-15 beside a value end's row of size 1 (as a graded mesh
// makes them, whose rows differ as the squares of the steps) are regular.
TEST(Ends, SmallRowsBesideAValueRowAreNotSingular) {
    const unsigned M = 8;
    const double h = 1.0 / M, s = 1e-15;
    GivenRows src;  // s (y'' - 2) = 0 for y = x^2
    for (unsigned i = 1; i < M; ++i) {
        src.p.push_back(s);
        src.c.push_back(-2 * s);
        src.n.push_back(s);
        src.e.push_back(2 * h * h * s);
    }
    EndCondition leftEnd{0, 1, 0}, rightEnd = EndCondition::value(1);  // y' = 0 at 0
    Row left = leftEndRow({s, -2 * s, s, 2 * h * h * s}, leftEnd, h), right{0, 0, 0, 0};
    std::vector<double> y(M + 1);
    SweepOutcome out = solvePivoted(src, M, leftEnd, left, rightEnd, right, y.data());
    EXPECT_FALSE(out.singular) << "row " << out.row;
    EXPECT_FALSE(out.illConditioned);
    for (unsigned i = 0; i <= M; ++i) EXPECT_NEAR(y[i], (i * h) * (i * h), 1e-13) << "node " << i;
}

// A solve hands its solution to what its caller does between the
// elimination and the substitution: nothing when that declines it (a
// Newton trial that does not reduce the residual), else every value once,
// the same values the solve leaves in its array, by each way of solving
// (the sweep, interchanges where the sweep's factors grow, the cyclic
// system of a periodic end).
TEST(Ends, ASolveOffersItsSolutionWholeOrNotAtAll) {
    struct Recorder {
        bool accept;
        int asked = 0;
        std::vector<int> seen;
        std::vector<double> values;
        bool wanted(const SweepOutcome&) {
            ++asked;
            return accept;
        }
        void solved(uint64_t i, double v) {
            ++seen[i];
            values[i] = v;
        }
    };
    const unsigned M = 9;
    struct Case {
        const char* name;
        EndCondition left, right;
        Row leftRow;
        bool pivoted;
    };
    const Case cases[] = {
        {"values", EndCondition::value(1), EndCondition::value(2), {}, false},
        // Factors of 10^4 from the first row: solved with interchanges.
        {"slope", EndCondition{0, 1, 1}, EndCondition::value(2), {0, 1e-4, 1, 1}, true},
        {"periodic", EndCondition::joined(), EndCondition::joined(), {1, -3, 1, 0.5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GivenRows src;
        for (unsigned i = 1; i < M; ++i) {
            src.p.push_back(1);
            src.c.push_back(-3 - 0.1 * i);
            src.n.push_back(1);
            src.e.push_back(std::sin(i));
        }
        std::vector<double> whole(M + 1), scratch(M + 1);
        SweepOutcome plain = solveRows(src, M, c.left, c.leftRow, c.right, Row{}, whole.data(), scratch.data());
        ASSERT_FALSE(plain.singular);
        EXPECT_EQ(plain.pivoted, c.pivoted);
        for (bool accept : {false, true}) {
            Recorder r{accept, 0, std::vector<int>(M + 1, 0), std::vector<double>(M + 1, NAN)};
            std::vector<double> y(M + 1, NAN);
            SweepOutcome out = solveRows(src, M, c.left, c.leftRow, c.right, Row{}, y.data(), scratch.data(), r);
            EXPECT_EQ(out.pivoted, plain.pivoted);
            EXPECT_EQ(r.asked, 1);
            for (unsigned i = 0; i <= M; ++i) {
                EXPECT_EQ(r.seen[i], accept ? 1 : 0) << "node " << i;
                if (!accept) continue;
                EXPECT_EQ(r.values[i], whole[i]) << "node " << i;
                EXPECT_EQ(y[i], whole[i]) << "node " << i;
            }
        }
    }
}
