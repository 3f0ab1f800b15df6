// The factors of the elimination with row interchanges: what they solve,
// and the sensitivity estimated from them and from the rows as they were,
// against the elimination written as one routine that evaluated the rows
// again for its estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tridiag.h"

using namespace bvp;
using namespace bvp::detail;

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

// The elimination as it was written in one routine: the rows, the
// elimination with interchanges carrying the right-hand side along, the
// substitution, and an estimate that evaluated the rows again for
// |A| |y| + |r|. The reference that the factors and the kept rows are held
// to, bit for bit.
double onceSensitivity(CountedRows& src, uint64_t M, EndCondition leftEnd, const Row& left, EndCondition rightEnd,
                       const Row& right, const double* y, const double* f, const bool* swapped,
                       const double* d, const double* du, const double* du2) {
    const uint64_t N = M + 1;
    std::vector<double> g(N);
    g[0] = leftEnd.givesValue() ? 0 : std::fabs(left.c * y[0]) + std::fabs(left.n * y[1]) + std::fabs(left.e);
    g[M] = rightEnd.givesValue() ? 0 : std::fabs(right.p * y[M - 1]) + std::fabs(right.c * y[M]) + std::fabs(right.e);
    for (uint64_t i0 = 1; i0 < M;) {
        unsigned n = src.load(i0, 0);
        for (unsigned k = 0; k < src.steps(); ++k) src.evaluateStep(k, n, 0);
        RowBlock r = src.rows(0);
        for (unsigned j = 0; j < n; ++j) {
            uint64_t i = i0 + j;
            g[i] = std::fabs(r.p[j] * y[i - 1]) + std::fabs(r.c[j] * y[i]) + std::fabs(r.n[j] * y[i + 1]) +
                   std::fabs(r.e[j]);
        }
        i0 += n;
    }
    auto substitute = [&](double* v) {
        v[N - 1] /= d[N - 1];
        if (N > 1) v[N - 2] = (v[N - 2] - du[N - 2] * v[N - 1]) / d[N - 2];
        for (uint64_t i = N - 2; i-- > 0;) v[i] = (v[i] - du[i] * v[i + 1] - du2[i] * v[i + 2]) / d[i];
    };
    auto solve = [&](std::vector<double>& v) {
        for (uint64_t i = 0; i + 1 < N; ++i) {
            if (swapped[i]) std::swap(v[i], v[i + 1]);
            v[i + 1] -= f[i] * v[i];
        }
        substitute(v.data());
    };
    auto solveTransposed = [&](std::vector<double>& v) {
        for (uint64_t i = 0; i < N; ++i) {
            double s = v[i];
            if (i > 0) s -= du[i - 1] * v[i - 1];
            if (i > 1) s -= du2[i - 2] * v[i - 2];
            v[i] = s / d[i];
        }
        for (uint64_t i = N - 1; i-- > 0;) {
            v[i] -= f[i] * v[i + 1];
            if (swapped[i]) std::swap(v[i], v[i + 1]);
        }
    };
    double worst = oneNormEstimate(
        N,
        [&](std::vector<double>& v) {
            solveTransposed(v);
            for (uint64_t i = 0; i < N; ++i) v[i] *= g[i];
        },
        [&](std::vector<double>& v) {
            for (uint64_t i = 0; i < N; ++i) v[i] *= g[i];
            solve(v);
        });
    double largest = 0;
    for (uint64_t i = 0; i < N; ++i) largest = std::fmax(largest, std::fabs(y[i]));
    return largest > 0 ? worst / largest : 0;
}

struct Once {
    SweepOutcome out;
    std::vector<double> y;
    double unit = 0;
};

Once solvedOnce(System& s) {
    CountedRows& src = s.rows;
    const uint64_t M = s.M, N = M + 1;
    Once o;
    o.y.assign(N, 0);
    std::vector<double> dl(N), d(N), du(N), du2(N), size(N);
    double* rhs = o.y.data();
    auto put = [&](uint64_t i, double p, double c, double n, double e) {
        if (i > 0) dl[i - 1] = p;
        d[i] = c;
        du[i] = n;
        rhs[i] = e;
    };
    if (s.leftEnd.givesValue()) put(0, 0, 1, 0, s.leftEnd.fixed());
    else put(0, 0, s.left.c, s.left.n, s.left.e);
    for (uint64_t i0 = 1; i0 < M;) {
        unsigned n = src.load(i0, 0);
        src.evaluateStep(0, n, 0);
        RowBlock r = src.rows(0);
        for (unsigned j = 0; j < n; ++j) put(i0 + j, r.p[j], r.c[j], r.n[j], r.e[j]);
        i0 += n;
    }
    if (s.rightEnd.givesValue()) put(M, 0, 1, 0, s.rightEnd.fixed());
    else put(M, s.right.p, s.right.c, 0, s.right.e);
    du[M] = 0;
    for (uint64_t i = 0; i < N; ++i)
        size[i] = std::fabs(d[i]) + std::fabs(du[i]) + (i > 0 ? std::fabs(dl[i - 1]) : 0);
    SweepOutcome& out = o.out;
    out.pivoted = true;
    const double tiny = negligiblePivot(M);
    std::unique_ptr<bool[]> swapped(new bool[N]());
    for (uint64_t i = 0; i + 1 < N; ++i) {
        if (std::fabs(d[i]) >= std::fabs(dl[i])) {
            double f = dl[i] / d[i];
            d[i + 1] -= f * du[i];
            rhs[i + 1] -= f * rhs[i];
            du2[i] = 0;
            dl[i] = f;
        } else {
            double f = d[i] / dl[i];
            d[i] = dl[i];
            double t = d[i + 1];
            d[i + 1] = du[i] - f * t;
            du2[i] = du[i + 1];
            du[i + 1] = -f * du[i + 1];
            du[i] = t;
            t = rhs[i];
            rhs[i] = rhs[i + 1];
            rhs[i + 1] = t - f * rhs[i + 1];
            dl[i] = f;
            swapped[i] = true;
        }
        double from = swapped[i] ? size[i + 1] : std::fmax(size[i], i > 0 && swapped[i - 1] ? size[i - 1] : 0);
        if (!(std::fabs(d[i]) > tiny * from) && !out.singular && !std::isnan(d[i])) {
            out.singular = true;
            out.row = i;
        }
    }
    if (!(std::fabs(d[M]) > tiny * std::fmax(size[M], swapped[M - 1] ? size[M - 1] : 0)) && !out.singular &&
        !std::isnan(d[M])) {
        out.singular = true;
        out.row = M;
    }
    double* y = o.y.data();
    y[N - 1] /= d[N - 1];
    if (N > 1) y[N - 2] = (y[N - 2] - du[N - 2] * y[N - 1]) / d[N - 2];
    for (uint64_t i = N - 2; i-- > 0;) y[i] = (y[i] - du[i] * y[i + 1] - du2[i] * y[i + 2]) / d[i];
    if (s.leftEnd.givesValue()) y[0] = s.leftEnd.fixed();
    if (s.rightEnd.givesValue()) y[M] = s.rightEnd.fixed();
    if (!out.singular) {
        out.sensitivity = onceSensitivity(src, M, s.leftEnd, s.left, s.rightEnd, s.right, y, dl.data(),
                                          swapped.get(), d.data(), du.data(), du2.data());
        std::vector<double> ones(N, 1.0);
        o.unit = onceSensitivity(src, M, s.leftEnd, s.left, s.rightEnd, s.right, ones.data(), dl.data(),
                                 swapped.get(), d.data(), du.data(), du2.data());
        double n = static_cast<double>(N);
        out.illConditioned = out.sensitivity * DBL_EPSILON >= 1 && out.sensitivity >= 1e3 * n * n;
    }
    return o;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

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

// solvePivoted, from the factors and the rows kept from their one
// evaluation, gives the solution, the pivot's verdict and both
// sensitivities of the elimination that evaluated the rows again, to the
// bit, on rows in blocks, with value and Robin ends; and a system whose
// pivot is negligible gives the same row.
TEST(Factors, TheEstimateFromKeptRowsIsTheReevaluatedOneToTheBit) {
    std::vector<System> all = systems();
    // y'' = 0 with y' = 0 at both ends: every constant solves it, and the
    // rows are singular.
    {
        System s;
        s.name = "singular";
        s.M = 12;
        const double h = 1.0 / 12;
        Row eq{1, -2, 1, 0};
        s.leftEnd = {0, 1, 0};
        s.rightEnd = {0, 1, 0};
        s.left = leftEndRow(eq, s.leftEnd, h);
        s.right = rightEndRow(eq, s.rightEnd, h);
        for (uint64_t i = 1; i < s.M; ++i) {
            s.rows.p.push_back(1);
            s.rows.c.push_back(-2);
            s.rows.n.push_back(1);
            s.rows.e.push_back(0);
        }
        all.push_back(s);
    }
    int singular = 0;
    for (System& s : all) {
        SCOPED_TRACE(s.name);
        const uint64_t N = s.M + 1;
        System reference = s;
        Once once = solvedOnce(reference);
        for (int way = 0; way < 3; ++way) {
            const bool estimate = way != 1, unit = way != 0;
            SCOPED_TRACE(estimate && unit ? "both" : estimate ? "estimate" : "unit");
            s.rows.evaluations = 0;
            std::vector<double> y(N), spare(N - 1);
            double unitSensitivity = -1;
            SweepOutcome out = solvePivoted(s.rows, s.M, s.leftEnd, s.left, s.rightEnd, s.right, y.data(), estimate,
                                            unit ? &unitSensitivity : nullptr, way == 2 ? spare.data() : nullptr);
            // The rows are evaluated once, not again for the estimate.
            EXPECT_EQ(s.rows.evaluations, static_cast<int>(s.M - 1));
            EXPECT_TRUE(out.pivoted);
            ASSERT_EQ(out.singular, once.out.singular);
            EXPECT_EQ(out.row, once.out.row);
            for (uint64_t i = 0; i < N; ++i) EXPECT_TRUE(sameBits(y[i], once.y[i])) << "node " << i;
            if (once.out.singular) {
                ++singular;
                continue;
            }
            EXPECT_GT(once.out.sensitivity, 0);
            if (estimate) {
                EXPECT_TRUE(sameBits(out.sensitivity, once.out.sensitivity))
                    << out.sensitivity << " against " << once.out.sensitivity;
                EXPECT_EQ(out.illConditioned, once.out.illConditioned);
            }
            if (unit) {
                EXPECT_TRUE(sameBits(unitSensitivity, once.unit)) << unitSensitivity << " against " << once.unit;
            }
        }
    }
    EXPECT_EQ(singular, 3);
}
