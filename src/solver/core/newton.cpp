#include "newton.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "cancel.h"
#include "newton_equations.h"
#include "newton_rows.h"
#include "tape.h"
#include "tridiag.h"

namespace bvp::detail {

using newton::CorrectionRows;
using newton::Equations;
using newton::Trial;
using newton::largestMagnitude;

void startValues(const Nonlinear& nl, double lb, double rb, EndCondition left, EndCondition right,
                 unsigned points, double* y, const double* nodes) {
    uint64_t M = uint64_t(points) + 1;
    double h = (rb - lb) / static_cast<double>(M);
    auto xOf = [&](uint64_t i) {
        if (nodes) return nodes[i];
        return i == 0 ? lb : i == M ? rb : lb + static_cast<double>(i) * h;
    };
    if (nl.start) {
        for (uint64_t i = 0; i <= M; ++i) y[i] = nl.start->at(xOf(i));
    } else if (nl.guess) {
        Tape tape;
        int g = tape.add(nl.guess);
        overPoints(tape, 0, M + 1, xOf, [&](uint64_t i0, unsigned n) {
            std::copy_n(tape.values(g), n, y + i0);
            return true;
        });
    } else if (left.givesValue() && right.givesValue()) {
        double a = left.fixed(), b = right.fixed();
        for (uint64_t i = 0; i <= M; ++i)
            y[i] = a + (b - a) * (nodes ? (nodes[i] - lb) / (rb - lb) : static_cast<double>(i) / static_cast<double>(M));
    } else {
        std::fill_n(y, M + 1, 0.0);
    }
    if (left.givesValue()) y[0] = left.fixed();
    if (right.givesValue()) y[M] = right.fixed();
}

std::vector<double> nonlinearDefect(const Nonlinear& nl, double lb, double rb, EndCondition left,
                                    EndCondition right, unsigned points, const double* y,
                                    const double* nodes) {
    const uint64_t M = uint64_t(points) + 1;
    Equations eq(nl, lb, rb, left, right, M, nodes);
    std::vector<double> out(M + 1, 0);
    for (uint64_t i0 = 1; i0 < M; i0 += Tape::block) {
        unsigned n = static_cast<unsigned>(std::min<uint64_t>(Tape::block, M - i0));
        eq.prepare(y, i0, n, false);
        for (unsigned j = 0; j < n; ++j) {
            double step = eq.localStep(j);
            out[i0 + j] = eq.g(j, false) / (step * step);
        }
    }
    return out;
}

namespace {

// The correction's system at one iterate, solved, and what its rows showed.
struct Linearised {
    SweepOutcome sweep;
    double residual = 0;  // max |G|/s over the equations of the iterate
    double largest = 0;   // max |y| of the iterate
    bool taken = false;   // whether its correction was wanted, and substituted
    bool coarse = false;
    uint64_t coarseNode = 0;
    std::vector<uint64_t> coarseNodes;
    double stiffest = 0;
};

// The iteration's work arrays, `need` doubles. Fresh memory costs a page
// fault every few hundred values on its first touch, and a refinement
// solves grid after grid of similar sizes: arrays up to a few megabytes are
// kept on the thread for the next solve, larger ones are the solve's own
// (as are those of a solve that a formula's own code starts inside
// another).
class WorkArrays {
public:
    explicit WorkArrays(size_t need) {
        const size_t keptAtMost = size_t(1) << 20;
        thread_local std::vector<double> kept;
        thread_local bool keptInUse = false;
        if (need <= keptAtMost && !keptInUse) {
            if (kept.size() < need) kept.resize(need);
            work = kept.data();
            keptInUse = true;
            inUse = &keptInUse;
        } else {
            own.reset(new double[need]);
            work = own.get();
        }
    }
    ~WorkArrays() {
        if (inUse) *inUse = false;
    }
    WorkArrays(const WorkArrays&) = delete;
    WorkArrays& operator=(const WorkArrays&) = delete;
    double* data() const { return work; }

private:
    bool* inUse = nullptr;
    std::unique_ptr<double[]> own;
    double* work;
};

// The end conditions of the correction's system: the correction keeps
// given values as they are and satisfies the homogeneous form of a slope or
// Robin condition. Periodic ends: the iterate is periodic from the start,
// and the cyclic solve keeps the correction so.
struct CorrectionEnds {
    EndCondition left, right;
};
CorrectionEnds correctionEnds(EndCondition left, EndCondition right) {
    EndCondition dl = left.givesValue() ? EndCondition::value(0) : EndCondition{left.p, left.q, 0};
    EndCondition dr = right.givesValue() ? EndCondition::value(0) : EndCondition{right.p, right.q, 0};
    if (left.periodic) dl = dr = left;
    return {dl, dr};
}

// The correction at an iterate `at` (an array, or a Trial) into `into`,
// with the residual of `at` from the same evaluation of f and its
// derivatives: the end rows' and the limit forms' equations, and the
// interior rows as the sweep makes them. Once the rows are eliminated,
// wants(residual, max |at|) says whether the correction is wanted; each of
// its values then goes to onValue(i, v) as it is substituted. `scratch` is
// the sweep's, M doubles.
class Linearisation {
public:
    Linearisation(Equations& eq, CorrectionEnds ends, double* scratch)
        : eq(eq), left(eq.left), right(eq.right), dl(ends.left), dr(ends.right), M(eq.M), hl(eq.stepAt(0)),
          hr(eq.stepAt(eq.M)), scratch(scratch) {}

    template <class At, class Wants, class OnValue>
    Linearised operator()(const At& at, double* into, Wants wants, OnValue onValue) {
        Linearised l;
        double worst = 0;
        Row leftRow{}, rightRow{};
        if (left.limit) {
            leftRow = eq.limitRow(at, false);
            worst = largerMagnitude(worst, leftRow.e / (hl * hl));
            leftRow = leftEndRow(leftRow, dl, hl);
        } else if (!left.givesValue()) {
            eq.prepare(at, 0, 1, true);
            worst = largerMagnitude(worst, eq.scaled(0, true));
            leftRow = leftEndRow(eq.row(0), dl, hl);
        }
        if (right.limit) {
            rightRow = eq.limitRow(at, true);
            worst = largerMagnitude(worst, rightRow.e / (hr * hr));
            rightRow = rightEndRow(rightRow, dr, hr);
        } else if (!right.givesValue() && !right.periodic) {
            eq.prepare(at, M, 1, true);
            worst = largerMagnitude(worst, eq.scaled(0, true));
            rightRow = rightEndRow(eq.row(0), dr, hr);
        }
        const double ends = largerMagnitude(std::fabs(at[0]), at[M]);
        CorrectionRows<At> rows(eq, at);
        struct Finish {
            CorrectionRows<At>& made;
            double endWorst, endLargest;
            Wants& wantsIt;
            OnValue& each;
            Linearised& l;
            bool wanted(const SweepOutcome&) {
                l.residual = largerMagnitude(endWorst, made.worst);
                l.largest = largerMagnitude(endLargest, made.largest);
                return l.taken = wantsIt(l.residual, l.largest);
            }
            void solved(uint64_t i, double v) { each(i, v); }
        } finish{rows, worst, ends, wants, onValue, l};
        l.sweep = solveRows(rows, M, dl, leftRow, dr, rightRow, into, scratch, finish);
        l.coarse = rows.coarse;
        l.coarseNode = rows.coarseNode;
        l.coarseNodes = std::move(rows.coarseNodes);
        l.stiffest = rows.stiffest;
        return l;
    }

private:
    Equations& eq;
    const EndCondition left, right, dl, dr;
    const uint64_t M;
    const double hl, hr;
    double* scratch;
};

// max |correction| over its values as the substitution makes them, NaN
// noted on the side.
struct CorrectionSize {
    double most = 0;
    bool nan = false;
    void operator()(double v) {
        const double a = std::fabs(v);
        nan |= a != a;
        most = a > most ? a : most;
    }
    double value() const { return nan ? NAN : most; }
};

// Newton's iteration from the iterate in y (M + 1 values), step by step:
// the state it carries from one step to the next, and the parts of a step.
// delta and next are M + 1 doubles each, for this step's correction and
// the next one's.
class Iteration {
public:
    Iteration(Linearisation& linearise, double* y, uint64_t M, double least, double settle, double* delta,
              double* next)
        : linearise(linearise), y(y), M(M), least(least), settle(settle), delta(delta), next(next) {}

    NewtonOutcome run() {
        if (begin()) iterate();
        return std::move(out);
    }

private:
    void iterate() {
        for (unsigned it = 1; it <= maxNewtonSteps; ++it) {
            pollCancelNow();
            if (endsBefore(it) || lastStep(it) || !searchLine()) return;
        }
        out.how = NewtonEnd::iterations;
    }

    // The first correction, at the start. False, with `out` saying why,
    // where its residual is not finite.
    bool begin() {
        CorrectionSize first;
        here = linearise(
            y, delta, [](double, double) { return true; }, [&](uint64_t, double v) { first(v); });
        residual = here.residual;
        correction = first.value();
        out.residual = residual;
        out.firstResidual = residual;
        if (std::isnan(residual)) {
            out.how = NewtonEnd::notFinite;
            return false;
        }
        // max |y| of the iterate, taken where the iterate is made.
        scale = largestMagnitude(y, M + 1);
        return true;
    }

    // Whether the iteration ends before step `it` applies the correction
    // in hand: a singular system, a correction that is not finite, or an
    // iterate as good as rounding lets it be. Else the step is counted.
    bool endsBefore(unsigned it) {
        out.coarse = here.coarse;
        out.coarseNode = here.coarseNode;
        out.coarseNodes = std::move(here.coarseNodes);
        out.stiffest = here.stiffest;
        if (here.sweep.singular) {
            out.how = NewtonEnd::singular;
            out.row = here.sweep.row;
            out.iterations = it;
            return true;
        }
        if (!std::isfinite(correction)) {
            out.how = NewtonEnd::notFinite;
            out.iterations = it;
            out.correction = correction;
            return true;
        }
        // Converged: the correction is a few ulps of y. Or the iterate is as
        // good as rounding lets it be: the correction has stopped shrinking
        // (a Newton step would square it) while it is small or the residual
        // is down to its own rounding, which for a second difference over
        // h^2 is a few ulps of y over h^2 and which fine grids reach first.
        // Such a correction is made of rounding, and is not applied.
        small = correction <= std::sqrt(DBL_EPSILON) * scale;
        noise = residual <= 8 * DBL_EPSILON * scale / least;
        if (correction > previousCorrection / 2 && (small || noise)) {
            out.remaining = correction;
            return true;
        }
        out.iterations = it;
        out.correction = correction;
        return false;
    }

    // Whether step `it` is the last, taken whole: then y has it, and `out`
    // says what it leaves.
    bool lastStep(unsigned it) {
        const double ulps = 16 * DBL_EPSILON * scale;
        bool done = correction <= ulps;
        if (it == 1) firstCorrection = correction;
        const double foretold = done ? NAN : foretoldAfter(ulps);
        const bool enough = foretold == foretold;
        done = done || enough;
        // The last step is taken whole and is not evaluated again: what it
        // leaves is the next correction, which `remaining` gives, and the
        // residual reported is the one that step answered.
        if (!done) return false;
        for (uint64_t i = 0; i <= M; ++i) y[i] += delta[i];
        scale = largestMagnitude(y, M + 1);
        if (std::isnan(scale)) {
            out.how = NewtonEnd::notFinite;
            return true;
        }
        out.remaining = enough ? foretold : correction;
        return true;
    }

    // Near enough to the discrete solution for the grid's own error, or
    // to its last bits: this step is the last, and what it leaves is the
    // foretold next one (NaN where it is not near enough). On a fine grid
    // the correction after it would be made of rounding, and computing it
    // would cost a whole step.
    double foretoldAfter(double ulps) const {
        if (!(previousCorrection < INFINITY && correction <= previousCorrection / 4)) return NAN;
        const double shrink = correction / previousCorrection;
        const double level = std::fmax(settle * firstCorrection, DBL_EPSILON * scale);
        const double after = correction * shrink * shrink;
        return correction <= level || after <= level ? std::fmax(after, ulps) : NAN;
    }

    // The step along the correction: the trial y + lambda delta is
    // evaluated where its rows are made. It is taken when its residual
    // falls, and then its correction's substitution writes it over y; else
    // lambda is halved, and the dropped trial's correction is never
    // substituted. False, with `out` saying why, where no trial is taken.
    bool searchLine() {
        double lambda = 1;
        Linearised there;
        CorrectionSize size;
        for (;;) {
            auto take = [&](double tried, double trialScale) {
                if (tried <= (1 - lambda / 4) * residual) return true;
                // A residual that is rounding already cannot show progress,
                // and close to a fold a real error in y leaves only such a
                // residual: there the shrinking correction is what tells.
                return lambda == 1 && noise && tried <= 8 * DBL_EPSILON * trialScale / least;
            };
            size = CorrectionSize();
            there = linearise(Trial{y, delta, lambda}, next, take, [&](uint64_t i, double v) {
                y[i] += lambda * delta[i];
                size(v);
            });
            if (there.taken) break;
            if (lambda == 1 && small) {
                out.remaining = correction;
                return false;
            }
            lambda /= 2;
            if (lambda < 0x1p-30) {
                out.how = NewtonEnd::noDescent;
                return false;
            }
        }
        scale = there.largest;
        residual = there.residual;
        out.residual = residual;
        std::swap(delta, next);
        correction = size.value();
        here = std::move(there);
        previousCorrection = lambda == 1 ? out.correction : INFINITY;
        return true;
    }

    Linearisation& linearise;
    double* const y;
    const uint64_t M;
    const double least, settle;
    double *delta, *next;
    NewtonOutcome out;
    Linearised here;  // the correction in hand, at the iterate y
    double residual = 0, correction = 0;
    double previousCorrection = INFINITY, firstCorrection = NAN;
    double scale = 0;  // max |y|
    bool small = false, noise = false;  // of the correction in hand, and the residual
};

} // namespace

NewtonOutcome solveNewton(const Nonlinear& nl, double lb, double rb, EndCondition left,
                          EndCondition right, unsigned points, double* y, const double* nodes,
                          double settle) {
    const uint64_t M = uint64_t(points) + 1;
    if (left.givesValue()) y[0] = left.fixed();
    if (right.givesValue()) y[M] = right.fixed();
    Equations eq(nl, lb, rb, left, right, M, nodes);
    const double least = eq.leastScale();
    WorkArrays work(3 * size_t(M + 1));
    double *delta = work.data(), *next = delta + (M + 1), *scratch = delta + 2 * (M + 1);
    if (left.periodic) y[M] = y[0];
    Linearisation linearise(eq, correctionEnds(left, right), scratch);
    return Iteration(linearise, y, M, least, settle, delta, next).run();
}

} // namespace bvp::detail
