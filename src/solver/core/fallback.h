// The sweep where it is safe, elimination with interchanges where it is
// not: the policy between the two.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "pivot.h"
#include "sweep.h"

namespace bvp::detail {

// Factors above this make the sweep's rounding errors large against the
// solution (a factor F loses about log10 F digits), and so does an
// amplification of the factors' own errors above it; a system whose ends do
// not both give values is then solved with row interchanges.
const double sweepGrowthLimit = 1e3;

template <class Source, class Finish = WholeSolution>
SweepOutcome solveOpenRows(Source& src, uint64_t M, EndCondition leftEnd, const Row& left,
                           EndCondition rightEnd, const Row& right, double* a, double* b,
                           Finish&& finish = Finish()) {
    // Whether the sweep's solution stands is known once it has eliminated:
    // one that does not is not substituted.
    struct Gate {
        Finish& finish;
        bool values;
        bool pivot = false;
        bool wanted(const SweepOutcome& o) {
            pivot = !values && (o.singular || o.growth > sweepGrowthLimit || o.amplification > sweepGrowthLimit);
            return !pivot && finish.wanted(o);
        }
        void solved(uint64_t i, double v) { finish.solved(i, v); }
    } gate{finish, leftEnd.givesValue() && rightEnd.givesValue()};
    SweepOutcome out = sweep(src, M, leftEnd, left, rightEnd, right, a, b, gate);
    if (!gate.pivot) return out;
    // The sweep's offsets in b are of no use now: the elimination keeps one
    // of the rows there for its estimate, instead of in an array of its own.
    out = solvePivoted(src, M, leftEnd, left, rightEnd, right, a, true, nullptr, b);
    offer(finish, out, a, M);
    return out;
}

} // namespace bvp::detail
