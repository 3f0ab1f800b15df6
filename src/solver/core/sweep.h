// The sweep: the forward elimination and back substitution of the
// three-point rows, overlapped with the evaluation of the next block.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "cancel.h"
#include "rows.h"

namespace bvp::detail {

// The sweep's forward elimination from row to row.
struct Elimination {
    double a, b, growth, amplified, amplification;
    bool singular;
    uint64_t row;  // the first row with a negligible pivot
};

// Rows from .. until-1 of block r, the rows i0 + j of the system, into the
// factors ai and offsets bi. Apart, so that the chain's values stay in
// registers: beside the evaluation's calls that the sweep makes between
// slices, every one of them would go through memory, and each row waits on
// the one before.
template <bool track>
[[gnu::noinline]] Elimination eliminate(Elimination s, const RowBlock& r, double* ai, double* bi, unsigned from,
                                        unsigned until, uint64_t i0, double tiny) {
    double aLast = s.a, bLast = s.b, growth = s.growth, amplified = s.amplified, amplification = s.amplification;
    bool singular = s.singular;
    uint64_t row = s.row;
    for (unsigned j = from; j < until; ++j) {
        const double p = r.p[j], c = r.c[j], n = r.n[j];
        const double den = c + p * aLast;
        // NaN compares false: a row that is not finite is the not-finite
        // diagnostic's business, not a singular system.
        if (std::fabs(den) <= tiny * (std::fabs(p) + std::fabs(c) + std::fabs(n)) && !singular) {
            singular = true;
            row = i0 + j;
        }
        ai[j] = aLast = -n / den;
        growth = fmaxInline(growth, std::fabs(aLast));
        if (track) {
            amplified = fmaxInline(1.0, amplified * std::fabs(aLast * p / den));
            amplification = fmaxInline(amplification, amplified);
        }
        bi[j] = bLast = (r.e[j] - p * bLast) / den;
    }
    return {aLast, bLast, growth, amplified, amplification, singular, row};
}

// Solves the system by the sweep: forward elimination y[i] = a[i]*y[i+1] +
// b[i], then substitution from the right. `a` has M + 1 elements and `b` M.
// On exit from the forward pass a[0..M-1] hold the elimination factors and
// b[0..M-1] the offsets (a[0] = 0 and b[0] = the value when the left end
// gives one); the backward pass overwrites a with the solution, y[0] .. y[M].
// b is scratch. `left` and `right` are the rows at the end nodes, used only
// when that end does not give a value.
// The substitution is as `finish` says (see WholeSolution); when it does
// not want the solution, a and b hold the factors and offsets and nothing
// more.
template <class Source, class Finish = WholeSolution>
SweepOutcome sweep(Source& src, uint64_t M, EndCondition leftEnd, const Row& left,
                   EndCondition rightEnd, const Row& right, double* a, double* b, Finish&& finish = Finish()) {
    SweepOutcome out;
    const double tiny = negligiblePivot(M);
    auto check = [&](double pivot, double p, double c, double n, uint64_t i) {
        // NaN compares false: a row that is not finite is the not-finite
        // diagnostic's business, not a singular system.
        if (std::fabs(pivot) <= tiny * (std::fabs(p) + std::fabs(c) + std::fabs(n)) && !out.singular) {
            out.singular = true;
            out.row = i;
        }
    };
    double aLast, bLast, growth;
    // a[i] = -n/(c + p a[i-1]) carries an error in a[i-1] on multiplied by
    // a[i] p / (c + p a[i-1]); `amplified` is the largest product of those
    // over the rows up to this one.
    const bool track = !leftEnd.givesValue();
    double amplified = 1, amplification = 1;
    if (leftEnd.givesValue()) {
        aLast = 0;
        bLast = leftEnd.fixed();
    } else {
        check(left.c, 0, left.c, left.n, 0);
        aLast = -left.n / left.c;
        bLast = left.e / left.c;
    }
    a[0] = aLast;
    b[0] = bLast;
    growth = std::fabs(aLast);

    Elimination chain{aLast, bLast, growth, amplified, amplification, out.singular, out.row};
    int cur = 0;
    unsigned steps = src.steps();
    unsigned n = M > 1 ? src.load(1, cur) : 0;
    for (unsigned k = 0; n && k < steps; ++k) src.evaluateStep(k, n, cur);
    for (uint64_t i0 = 1; n; ) {
        pollCancel();
        uint64_t i1 = i0 + n;
        unsigned n1 = i1 < M ? src.load(i1, 1 - cur) : 0;
        RowBlock r = src.rows(cur);
        double* ai = a + i0;
        double* bi = b + i0;
        unsigned slice = n1 ? (n + steps - 1) / steps : n, done = 0;
        for (unsigned k = 0; k <= steps; ++k) {
            if (n1 && k < steps) src.evaluateStep(k, n1, 1 - cur);
            unsigned until = std::min(n, done + slice);
            chain = track ? eliminate<true>(chain, r, ai, bi, done, until, i0, tiny)
                          : eliminate<false>(chain, r, ai, bi, done, until, i0, tiny);
            done = until;
        }
        cur = 1 - cur;
        i0 = i1;
        n = n1;
    }
    aLast = chain.a;
    bLast = chain.b;
    growth = chain.growth;
    amplification = chain.amplification;
    out.singular = chain.singular;
    out.row = chain.row;

    double y;
    if (rightEnd.givesValue()) {
        y = rightEnd.fixed();
    } else {
        double den = right.c + right.p * aLast;
        check(den, right.p, right.c, 0, M);
        y = (right.e - right.p * bLast) / den;
    }
    out.growth = growth;
    out.amplification = amplification;
    if (!finish.wanted(out)) return out;
    a[M] = y;
    finish.solved(M, y);
    for (uint64_t i = M - 1; i > 0; --i) {
        a[i] = y = a[i] * y + b[i];
        finish.solved(i, y);
    }
    // A given y[0] is kept as it is: substituting 0*y[1] + value would give
    // the same for every finite y[1], but NaN where y[1] is not finite.
    a[0] = leftEnd.givesValue() ? leftEnd.fixed() : a[0] * y + b[0];
    finish.solved(0, a[0]);
    return out;
}

} // namespace bvp::detail
