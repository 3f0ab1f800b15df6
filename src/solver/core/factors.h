// Gaussian elimination with row interchanges of a tridiagonal matrix, kept
// as its factors, and the componentwise condition of a solution estimated
// from them and from the rows as they were: nothing here sees where the
// rows came from, so it is compiled once for every kind of rows.
#pragma once

#include <cstdint>
#include <memory>

#include "rows.h"

namespace bvp::detail {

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
    // One bit a step, not a byte: an estimate holds the factors and the
    // kept rows at once, and there every byte a point counts.
    std::unique_ptr<uint64_t[]> swaps;
};

// A's rows and right-hand side r as they were before the elimination
// overwrote them, for the weights |A| |y| + |r| of the condition estimate:
// kept from the one evaluation of the rows rather than evaluated again.
// Their arrays are written over by the weights, and those the weights do
// not need are let go before the estimate takes its work vectors, so that
// the solve's peak memory stays that of the elimination.
class KeptRows {
public:
    // Copies the rows from `unfactored` (before its factor()) and r (N
    // values). `spare`, where the caller has one, is N - 1 doubles of its
    // own that are free until the solve returns (the sweep's scratch): the
    // subdiagonal is kept there instead of in an array of its own.
    KeptRows(const PivotedFactors& unfactored, const double* r, double* spare = nullptr);

    // Once the solution y (N values) is known: row i's
    // |p y[i-1]| + |c y[i]| + |n y[i+1]| + |e| into solutionWeights() when
    // `solution`, and the same for y = 1 at every node into unitWeights()
    // when `unit`. The row of an end that gives a value weighs 0: its value
    // is exact. The kept rows are gone after it, whatever holds no weights
    // let go.
    void weigh(const double* y, bool solution, bool unit, bool leftGiven, bool rightGiven);
    const double* solutionWeights() const { return e.get(); }
    const double* unitWeights() const { return c.get(); }

private:
    uint64_t N;
    std::unique_ptr<double[]> ownLower;
    double* p;  // row i's at i - 1: ownLower's, or the caller's spare
    std::unique_ptr<double[]> c, n, e;
};

// || |A^-1| g ||_inf / largest, A the factored matrix and g (N values) the
// weights of a solution whose largest magnitude is `largest` (0 when
// `largest` is 0): how much relative perturbations of each row's entries,
// of the size the weights give them, can change the solution against its
// largest value. By the one-norm estimate of G A^-T, G = diag(g), a few
// solves with the factors; a lower bound, usually within a factor 3.
double sensitivityOf(const PivotedFactors& factors, const double* weights, double largest);

// max |y| over N values, NaN giving way to the other values.
double largestOf(const double* y, uint64_t N);

// What solvePivoted does once the rows are loaded (y holding their
// right-hand sides): factors them, solves for y (M + 1 values, given end
// values put back as they are) and, unless a pivot is negligible, estimates
// the sensitivity of y (`estimate`) and of a solution that is 1 everywhere
// (`unitSensitivity`) from the factors and `kept`, the rows as they were,
// which it writes over. `kept` is needed only for an estimate.
SweepOutcome solveLoaded(PivotedFactors& factors, KeptRows* kept, EndCondition leftEnd, EndCondition rightEnd,
                         double* y, bool estimate, double* unitSensitivity);

} // namespace bvp::detail
