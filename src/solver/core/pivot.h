// Gaussian elimination of the three-point rows with row interchanges,
// where the sweep is not safe, and the sensitivity of its solution: the
// part that sees the rows' source (their one evaluation), the factors and
// the estimate being factors.h's.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "cancel.h"
#include "condition.h"
#include "factors.h"
#include "rows.h"

namespace bvp::detail {

// The rows 0 .. M of the system, evaluated once, into the factors' arrays
// (factors.rows() = M + 1) and their right-hand sides into rhs (M + 1
// values): an end that gives a value has the row 1 = value, one that does
// not the row `left` or `right`, and the source gives those between.
template <class Source>
void loadRows(Source& src, uint64_t M, EndCondition leftEnd, const Row& left, EndCondition rightEnd,
              const Row& right, PivotedFactors& factors, double* rhs) {
    double *dl = factors.lower(), *d = factors.diagonal(), *du = factors.upper();
    auto put = [&](uint64_t i, double p, double c, double n, double e) {
        if (i > 0) dl[i - 1] = p;
        d[i] = c;
        du[i] = n;
        rhs[i] = e;
    };
    if (leftEnd.givesValue()) put(0, 0, 1, 0, leftEnd.fixed());
    else put(0, 0, left.c, left.n, left.e);
    for (uint64_t i0 = 1; i0 < M;) {
        pollCancel();
        unsigned n = src.load(i0, 0);
        for (unsigned k = 0; k < src.steps(); ++k) src.evaluateStep(k, n, 0);
        RowBlock r = src.rows(0);
        for (unsigned j = 0; j < n; ++j) put(i0 + j, r.p[j], r.c[j], r.n[j], r.e[j]);
        i0 += n;
    }
    if (rightEnd.givesValue()) put(M, 0, 1, 0, rightEnd.fixed());
    else put(M, right.p, right.c, 0, right.e);
    du[M] = 0;
}

// The same system by Gaussian elimination with row interchanges (partial
// pivoting, which gives a second superdiagonal), for rows that the sweep
// cannot eliminate in order: a Robin end such as y + y' = 1 at the left
// makes the factors grow, and a pivot can vanish inside although the
// system is regular. y gets the M + 1 values. It estimates the solution's
// sensitivity unless `estimate` is false, and with unitSensitivity that of
// a solution that is 1 everywhere: a condition of the rows that no scaling
// of a row changes, and that a solution of 0 leaves defined. The
// sensitivity is || |A^-1| (|A| |y| + |r|) || / ||y|| in the largest value,
// the componentwise condition: unlike the norm of A^-1, it stays small
// where the solution is itself as large as the rows make it, and is huge
// where a row's rounding decides it.
// The factors take four arrays of M + 1 doubles besides y (and a bit a row);
// an estimate keeps the rows as well, four more, one of them in `spare`
// (M doubles of the caller's, free until this returns) where it is given.
template <class Source>
SweepOutcome solvePivoted(Source& src, uint64_t M, EndCondition leftEnd, const Row& left,
                          EndCondition rightEnd, const Row& right, double* y, bool estimate = true,
                          double* unitSensitivity = nullptr, double* spare = nullptr) {
    PivotedFactors factors(M + 1);
    loadRows(src, M, leftEnd, left, rightEnd, right, factors, y);
    std::unique_ptr<KeptRows> kept;
    if (estimate || unitSensitivity) kept.reset(new KeptRows(factors, y, spare));
    return solveLoaded(factors, kept.get(), leftEnd, rightEnd, y, estimate, unitSensitivity);
}

} // namespace bvp::detail
