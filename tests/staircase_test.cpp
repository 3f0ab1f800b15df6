// The staircase elimination of a system's rows, against a dense
// elimination with partial pivoting of the same matrix: what it solves,
// with its factors kept and with every chunk eliminated again from its
// checkpoint, and which row or pivot it names when there is none.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "staircase.h"

using namespace bvp::detail;

namespace {

// A random staircase: nl rows on the first node, n rows on each
// interval's two nodes (diagonally heavy on the next node, as a one-step
// scheme's rows are for short steps, and with entries of any sign), n - nl
// on the last node.
struct Stairs {
    size_t intervals;
    unsigned n, nl;
    std::vector<double> left, right, blocks;  // blocks: interval i's A then B, n x n each
    Stairs(size_t intervals, unsigned n, unsigned nl, unsigned seed) : intervals(intervals), n(n), nl(nl) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1, 1);
        left.resize(size_t(nl) * n);
        right.resize(size_t(n - nl) * n);
        for (double& v : left) v = u(rng);
        for (double& v : right) v = u(rng);
        blocks.resize(intervals * 2 * n * n);
        for (size_t i = 0; i < intervals; ++i)
            for (unsigned r = 0; r < n; ++r)
                for (unsigned d = 0; d < n; ++d) {
                    blocks[(i * 2 * n + r) * n + d] = u(rng) - (r == d ? 8 : 0);
                    blocks[(i * 2 * n + n + r) * n + d] = u(rng) + (r == d ? 8 : 0);
                }
    }
    Staircase::Rows rows() const {
        return [this](size_t i, double* A, double* B) {
            for (size_t k = 0; k < size_t(n) * n; ++k) {
                A[k] = blocks[i * 2 * n * n + k];
                B[k] = blocks[i * 2 * n * n + size_t(n) * n + k];
            }
        };
    }
    size_t N() const { return (intervals + 1) * n; }
    // The matrix, dense, rows in order.
    std::vector<double> dense() const {
        std::vector<double> a(N() * N(), 0.0);
        for (unsigned l = 0; l < nl; ++l)
            for (unsigned d = 0; d < n; ++d) a[l * N() + d] = left[size_t(l) * n + d];
        for (size_t i = 0; i < intervals; ++i)
            for (unsigned r = 0; r < n; ++r)
                for (unsigned d = 0; d < n; ++d) {
                    const size_t row = nl + i * n + r;
                    a[row * N() + i * n + d] = blocks[(i * 2 * n + r) * n + d];
                    a[row * N() + (i + 1) * n + d] = blocks[(i * 2 * n + n + r) * n + d];
                }
        for (unsigned l = 0; l < n - nl; ++l)
            for (unsigned d = 0; d < n; ++d)
                a[(nl + intervals * n + l) * N() + intervals * n + d] = right[size_t(l) * n + d];
        return a;
    }
};

// x with a x = b, by Gaussian elimination with partial pivoting.
std::vector<double> denseSolve(std::vector<double> a, std::vector<double> b) {
    const size_t N = b.size();
    for (size_t k = 0; k < N; ++k) {
        size_t p = k;
        for (size_t r = k + 1; r < N; ++r)
            if (std::fabs(a[r * N + k]) > std::fabs(a[p * N + k])) p = r;
        for (size_t c = 0; c < N; ++c) std::swap(a[k * N + c], a[p * N + c]);
        std::swap(b[k], b[p]);
        for (size_t r = k + 1; r < N; ++r) {
            const double m = a[r * N + k] / a[k * N + k];
            for (size_t c = k; c < N; ++c) a[r * N + c] -= m * a[k * N + c];
            b[r] -= m * b[k];
        }
    }
    for (size_t k = N; k-- > 0;) {
        double s = b[k];
        for (size_t c = k + 1; c < N; ++c) s -= a[k * N + c] * b[c];
        b[k] = s / a[k * N + k];
    }
    return b;
}

std::vector<double> transposed(const std::vector<double>& a, size_t N) {
    std::vector<double> t(a.size());
    for (size_t r = 0; r < N; ++r)
        for (size_t c = 0; c < N; ++c) t[c * N + r] = a[r * N + c];
    return t;
}

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0;
    for (size_t k = 0; k < a.size(); ++k) m = std::fmax(m, std::fabs(a[k] - b[k]));
    return m;
}

} // namespace

// Shapes with conditions all at one end, split, one component; kept
// factors, and none kept at all in chunks of one interval and of several
// (every chunk eliminated again from its checkpoint).
TEST(Staircase, SolvesAsADenseEliminationDoes) {
    const struct {
        size_t intervals;
        unsigned n, nl;
    } shapes[] = {{1, 1, 1}, {7, 1, 0}, {40, 2, 1}, {40, 2, 2}, {40, 2, 0}, {60, 4, 2}, {60, 3, 1}};
    const struct {
        size_t kept, chunk;
    } budgets[] = {{size_t(8) << 20, size_t(256) << 10}, {0, 1}, {0, 1000}};
    for (const auto& shape : shapes)
        for (const auto& budget : budgets) {
            SCOPED_TRACE(std::to_string(shape.intervals) + " intervals, n = " + std::to_string(shape.n) +
                         ", nl = " + std::to_string(shape.nl) + ", kept " + std::to_string(budget.kept) +
                         ", chunks of " + std::to_string(budget.chunk));
            Stairs s(shape.intervals, shape.n, shape.nl, 7);
            const size_t N = s.N();
            std::vector<double> b(N);
            for (size_t k = 0; k < N; ++k) b[k] = std::sin(double(k) + 1);
            const std::vector<double> a = s.dense(), want = denseSolve(a, b), wantT = denseSolve(transposed(a, N), b);

            Staircase J(shape.intervals, shape.n, s.left, s.right, s.rows(), budget.kept, budget.chunk);
            size_t bad = 0;
            std::vector<double> x = b;
            ASSERT_TRUE(J.factor(bad, &x));
            EXPECT_LT(largestDifference(x, want), 1e-12);
            std::vector<double> again = b;
            J.solve(again);
            EXPECT_EQ(again, x);  // the same steps whether with the elimination or after it
            std::vector<double> t = b;
            J.solveTransposed(t);
            EXPECT_LT(largestDifference(t, wantT), 1e-12);

            std::vector<double> v(N), absolute(N, 0.0);
            for (size_t k = 0; k < N; ++k) v[k] = std::cos(double(k));
            for (size_t r = 0; r < N; ++r)
                for (size_t c = 0; c < N; ++c) absolute[r] += std::fabs(a[r * N + c] * v[c]);
            EXPECT_LT(largestDifference(J.absTimes(v), absolute), 1e-12);
        }
}

// A singular matrix fails at a negligible pivot, on a column at or past
// the rows that make it singular; a row of zeros names that row, even past
// such a pivot, as an elimination that scales every row first finds it
// first.
TEST(Staircase, NamesTheRowOrPivotThatFails) {
    const unsigned n = 2;
    Stairs s(50, n, 1, 3);
    auto entry = [&](size_t i, bool onNext, unsigned r, unsigned d) -> double& {
        return s.blocks[(i * 2 * n + (onNext ? n : 0) + r) * n + d];
    };
    // Interval 10's second row the same as its first.
    for (bool onNext : {false, true})
        for (unsigned d = 0; d < n; ++d) entry(10, onNext, 1, d) = entry(10, onNext, 0, d);
    size_t bad = 0;
    {
        Staircase J(50, n, s.left, s.right, s.rows());
        EXPECT_FALSE(J.factor(bad));
        EXPECT_GE(bad, 10u * n);
        EXPECT_LT(bad, s.N());
    }
    // A row of zeros on interval 30, its second: row 1 + 30 n + 1.
    for (bool onNext : {false, true})
        for (unsigned d = 0; d < n; ++d) entry(30, onNext, 1, d) = 0;
    Staircase J(50, n, s.left, s.right, s.rows());
    EXPECT_FALSE(J.factor(bad));
    EXPECT_EQ(bad, 1u + 30 * n + 1);
}
