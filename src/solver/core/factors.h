// Gaussian elimination with row interchanges of a tridiagonal matrix, kept
// as its factors: nothing here sees where the rows came from, so it is
// compiled once for every kind of rows.
#pragma once

#include <cstdint>
#include <memory>

namespace bvp {

// P A = L U of a tridiagonal matrix A of N >= 2 rows, by elimination with
// partial pivoting, which gives U a second superdiagonal. Step i takes
// whichever of rows i and i + 1 has the larger entry in column i as the
// pivot row; its multiplier and whether it interchanged are kept, so that
// the factors can solve with A and its transpose as often as wanted.
class PivotedFactors {
public:
    explicit PivotedFactors(uint64_t N);

    uint64_t rows() const { return N; }

    // A's rows, filled in before factor(): row i is lower()[i - 1] (i >= 1),
    // diagonal()[i] and upper()[i] (i <= N - 2), its entries in columns
    // i - 1, i and i + 1; upper()[N - 1] is 0. factor() eliminates them in
    // place.
    double* lower() { return dl.get(); }
    double* diagonal() { return d.get(); }
    double* upper() { return du.get(); }
    const double* lower() const { return dl.get(); }
    const double* diagonal() const { return d.get(); }
    const double* upper() const { return du.get(); }

    // Eliminates the rows in place. Returns the first row whose pivot is
    // negligible, N where none is: not above `tiny` times the size
    // (|lower| + |diagonal| + |upper|, as the row was given) of the rows it
    // comes from. That is row i + 1 when step i interchanged, else row i,
    // which carries row i - 1 after an interchange before it; not the
    // largest row, since on a graded mesh the rows' sizes differ as the
    // squares of the steps and a value end's row is 1 whatever the others
    // are. A NaN pivot is not negligible: a row that is not finite is the
    // not-finite diagnostic's business, not a singular system.
    uint64_t factor(double tiny);

    // After factor(): v (N values) becomes A^-1 v, the interchanges and
    // multipliers applied in the order they were made, then the
    // substitution with U.
    void solve(double* v) const;
    // After factor(): v (N values) becomes A^-T v, U^T first, then the
    // multipliers and interchanges from the last one back.
    void solveTransposed(double* v) const;

    // After factor(): the multipliers of L (step i's at i, N - 1 of them),
    // whether step i interchanged rows i and i + 1, and U's diagonal (N),
    // superdiagonal (N - 1) and second superdiagonal (N - 2, 0 where step i
    // did not interchange).
    const double* multipliers() const { return dl.get(); }
    bool interchanged(uint64_t i) const { return (swaps[i / 64] >> (i % 64)) & 1; }
    const double* pivots() const { return d.get(); }
    const double* firstSuper() const { return du.get(); }
    const double* secondSuper() const { return du2.get(); }

private:
    uint64_t N;
    std::unique_ptr<double[]> dl, d, du, du2;
    // One bit a step, not a byte: the estimate holds the factors and its
    // work vectors at once, and there every byte a point counts.
    std::unique_ptr<uint64_t[]> swaps;
};

} // namespace bvp
