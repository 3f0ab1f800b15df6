// The factors of the elimination with row interchanges: what they solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tridiag.h"

using namespace bvp;

namespace {

// Rows 1 .. M-1 given outright (at indices 0 .. M-2), handed out in blocks
// of at most `block` rows, two blocks in flight as the sweep keeps them;
// each evaluation counted.
struct CountedRows {
    std::vector<double> p, c, n, e;
    unsigned block = 1000;
    int evaluations = 0;
    size_t at[2] = {0, 0};
    unsigned load(uint64_t i0, int buffer) {
        at[buffer] = i0 - 1;
        return static_cast<unsigned>(std::min<size_t>(block, p.size() - at[buffer]));
    }
    unsigned steps() const { return 1; }
    void evaluateStep(unsigned, unsigned n, int) { evaluations += static_cast<int>(n); }
    RowBlock rows(int b) const { return {p.data() + at[b], c.data() + at[b], n.data() + at[b], e.data() + at[b]}; }
};

// A system of M + 1 rows: its ends and the rows between.
struct System {
    std::string name;
    uint64_t M;
    EndCondition leftEnd, rightEnd;
    Row left, right;
    CountedRows rows;
};

std::vector<System> systems() {
    std::vector<System> all;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(-1, 1);
    const EndCondition slope{0, 1, 1}, value = EndCondition::value(0.5);
    // Random rows, in blocks that do not divide them, with every kind of
    // end: the interchanges fall where they may.
    for (int trial = 0; trial < 8; ++trial) {
        System s;
        s.name = "random " + std::to_string(trial);
        s.M = 5 + 7 * trial;
        s.leftEnd = trial % 2 ? slope : value;
        s.rightEnd = trial % 4 < 2 ? value : EndCondition{1, 1, 2};
        s.left = {0, u(random), u(random), u(random)};
        s.right = {u(random), u(random), 0, u(random)};
        s.rows.block = 3 + trial;
        for (uint64_t i = 1; i < s.M; ++i) {
            s.rows.p.push_back(u(random));
            s.rows.c.push_back(u(random));
            s.rows.n.push_back(u(random));
            s.rows.e.push_back(u(random));
        }
        all.push_back(s);
    }
    // eps y'' - y' = 0 from a slope end: the sweep's factors grow, the
    // elimination interchanges every row.
    for (double eps : {0.1, 0.05}) {
        System s;
        s.name = "eps " + std::to_string(eps);
        s.M = 40;
        const double h = 1.0 / static_cast<double>(s.M);
        Row eq{eps / (h * h) + 1 / (2 * h), -2 * eps / (h * h), eps / (h * h) - 1 / (2 * h), 0};
        s.leftEnd = slope;
        s.rightEnd = EndCondition::value(0);
        s.left = leftEndRow(eq, slope, h);
        s.right = {};
        for (uint64_t i = 1; i < s.M; ++i) {
            s.rows.p.push_back(eq.p);
            s.rows.c.push_back(eq.c);
            s.rows.n.push_back(eq.n);
            s.rows.e.push_back(eq.e);
        }
        all.push_back(s);
    }
    return all;
}

// The dense matrix of a system's rows and its right-hand side.
void dense(const System& s, std::vector<std::vector<double>>& A, std::vector<double>& r) {
    const uint64_t N = s.M + 1;
    A.assign(N, std::vector<double>(N, 0));
    r.assign(N, 0);
    if (s.leftEnd.givesValue()) A[0][0] = 1, r[0] = s.leftEnd.fixed();
    else A[0][0] = s.left.c, A[0][1] = s.left.n, r[0] = s.left.e;
    for (uint64_t i = 1; i < s.M; ++i) {
        A[i][i - 1] = s.rows.p[i - 1], A[i][i] = s.rows.c[i - 1], A[i][i + 1] = s.rows.n[i - 1];
        r[i] = s.rows.e[i - 1];
    }
    if (s.rightEnd.givesValue()) A[s.M][s.M] = 1, r[s.M] = s.rightEnd.fixed();
    else A[s.M][s.M - 1] = s.right.p, A[s.M][s.M] = s.right.c, r[s.M] = s.right.e;
}

} // namespace

// Solving with the factors and with their transpose leaves a residual at
// the level of rounding against |A| |x|, which a multiplier applied at the
// wrong row or an interchange undone in the wrong order would not; and the
// test's rows make the elimination take both kinds of step.
TEST(Factors, SolveAndSolveTransposedLeaveOnlyRounding) {
    int interchanges = 0, kept = 0;
    for (System& s : systems()) {
        SCOPED_TRACE(s.name);
        const uint64_t N = s.M + 1;
        std::vector<std::vector<double>> A;
        std::vector<double> r;
        dense(s, A, r);
        PivotedFactors f(N);
        for (uint64_t i = 0; i < N; ++i) {
            if (i > 0) f.lower()[i - 1] = A[i][i - 1];
            f.diagonal()[i] = A[i][i];
            f.upper()[i] = i + 1 < N ? A[i][i + 1] : 0;
        }
        ASSERT_EQ(f.factor(negligiblePivot(s.M)), N);
        for (uint64_t i = 0; i + 1 < N; ++i) (f.interchanged(i) ? interchanges : kept)++;
        std::mt19937 random(3);
        std::uniform_real_distribution<double> u(-1, 1);
        for (bool transposed : {false, true}) {
            SCOPED_TRACE(transposed ? "transposed" : "as it is");
            std::vector<double> b(N), x(N);
            for (double& v : b) v = u(random);
            x = b;
            if (transposed) f.solveTransposed(x.data());
            else f.solve(x.data());
            for (uint64_t i = 0; i < N; ++i) {
                double Ax = 0, size = 0;
                for (uint64_t j = 0; j < N; ++j) {
                    double a = transposed ? A[j][i] : A[i][j];
                    Ax += a * x[j];
                    size += std::fabs(a * x[j]);
                }
                EXPECT_LE(std::fabs(Ax - b[i]), 1e-12 * (size + std::fabs(b[i]))) << "row " << i;
            }
        }
    }
    EXPECT_GT(interchanges, 50);
    EXPECT_GT(kept, 50);
}
