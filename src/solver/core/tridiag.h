// The solve of the three-point rows, by job: rows.h (the rows and ends),
// sweep.h (the sweep), pivot.h (interchanges) with factors.h (their
// factors, and the sensitivity estimated from them), condition.h (norm
// estimates), fallback.h (the choice between them), cyclic.h (periodic
// ends), polish.h (refinement); solveRows is the entry every problem kind
// uses.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "cyclic.h"
#include "polish.h"

namespace bvp::detail {

// The sweep, or elimination with row interchanges where the sweep is not
// safe; rows that both end in values are always swept, as the scheme has
// always solved them. A periodic end makes the system cyclic.
template <class Source, class Finish = WholeSolution>
SweepOutcome solveRows(Source& src, uint64_t M, EndCondition leftEnd, const Row& left,
                       EndCondition rightEnd, const Row& right, double* a, double* b, Finish&& finish = Finish()) {
    if (!leftEnd.periodic) return solveOpenRows(src, M, leftEnd, left, rightEnd, right, a, b, finish);
    SweepOutcome out = solveCyclic(src, M, left, a);
    offer(finish, out, a, M);
    return out;
}

} // namespace bvp::detail
