// The uniform refinement: a grid halved until its values meet a
// tolerance, or halving no longer helps.
#include <cmath>
#include <new>

#include "accuracy.h"
#include "stop_rules.h"

namespace bvp::detail {

namespace {

// Values whose finest grid is this coarse cannot be trusted to see the
// solution at all (a narrow pulse can fall between all the nodes), so no
// tolerance is accepted from them.
const unsigned long long leastIntervals = 32;

// Whether a grid among j .. j + L, the ones the values of grid j and its
// estimate come from, has no solution (then r says which and why), and
// how far their Newton iterations stopped short of their discrete
// solutions (unconverged).
bool failedAmong(Rungs& ladder, size_t j, size_t L, double& unconverged, Refinement& r) {
    for (size_t k = j; k <= j + L; ++k) {
        std::shared_ptr<const Grid> g;
        Refined why = ladder.failure(k, g);
        if (g) unconverged = std::fmax(unconverged, g->newton.remaining);
        // A grid too coarse for the scales of the coefficients can have a
        // negligible pivot where the problem has none: no verdict.
        if (why == Refined::singular && !ladder.resolves(k)) continue;
        if (why != Refined::met) {
            r.how = why;
            r.j = k;
            r.failed = g;
            return true;
        }
    }
    return false;
}

// An estimate that falls says how many points the tolerance needs:
// n (e/target)^(1/p) at the rate p it falls by. At the order's rate, where
// the rounding of that grid (which grows about as the square of the
// points) is above the tolerance, no grid is sure to meet it; below the
// rounding of the values themselves none does, at any rate. Halving pays
// until the falling estimate meets the rising rounding, e n^p / m^p =
// floor(m), and for one halving more, which the floor's cautious constant
// may need. Falling far slower than the order (a singularity), twice
// running past 16 times maxPoints, it would never get there. Past these it
// would only cost time and memory: minutes and gigabytes, up to maxPoints.
// Whether the values v (estimate e, the grid before's `previous`) are so
// placed, with what r reports of it; `finest` is the intervals of the
// finest grid they come from.
bool beyondReach(HalvingStops& stops, const Values& v, double e, double previous, double target, int K,
                 double finest, unsigned maxPoints, Refinement& r) {
    const double n = static_cast<double>(v.points()) + 1, rate = std::log2(previous / e);
    const bool belowValues = v.roundingFloor(0) > target;
    bool atOrder = stops.atOrder(rate, K);
    double p = atOrder ? K : rate, need = n * std::pow(e / target, 1.0 / p);
    double floor = v.roundingFloor(need);
    double meets = std::pow(e * std::pow(n, p) / (1e-3 * v.roundingFloor(0)), 1.0 / (p + v.roundingPower));
    const bool slow = stops.slowTooLong(rate, K, need, maxPoints);
    bool rounding = (atOrder || (belowValues && rate > 0.5)) && floor > target && finest > 2 * meets;
    if (!rounding && !slow) return false;
    r.neededPoints = need;
    r.roundingThere = rounding ? floor : NAN;
    if (rounding && belowValues) r.valuesRounding = v.roundingFloor(0);
    r.rate = atOrder ? NAN : rate;
    return true;
}

} // namespace

// Halves the step until the estimate meets the tolerance and the estimate
// of the grid before met it too, so that three successive values of order
// K agree (three grids at order 2, K/2 + 2 at order K), the finest grid of
// the coarser values having at least leastIntervals intervals. Stops early
// when refining no longer helps: near the level of rounding, the estimate
// has failed twice running to fall by a factor 1.5 below the best one so
// far, where the order predicts 2^K a halving; above it, twice running not
// to fall at all. So rounding or a
// singularity has taken over ("stalled" if it had fallen at the predicted
// rate before, "unsettled" if it never did). The best values are those
// with the smallest estimate among the trusted ones.
Refinement refineFrom(const Tolerance& o, Rungs& ladder, unsigned& reached);

Refinement refine(const Tolerance& o, Rungs& ladder) {
    unsigned reached = 0;
    try {
        return refineFrom(o, ladder, reached);
    } catch (const std::bad_alloc&) {
        throw RefiningOutOfMemory{reached, false};
    }
}

Refinement refineFrom(const Tolerance& o, Rungs& ladder, unsigned& reached) {
    HalvingStops stops;
    ladder.polish();
    ladder.toTolerance();
    Refinement r;
    const size_t L = ladder.levels();
    bool haveBest = false, fell = false, seen = false, seenBefore = false, resolved = false, resolvedBefore = false;
    double previous = NAN, previousTarget = NAN;
    unsigned previousPoints = 0;
    Values v = ladder.values(0), coarser;
    // Nothing estimated yet: no values, on the interval's ends alone.
    r.v.mesh = Mesh(v.mesh.left(), v.mesh.right(), 0);
    for (size_t j = 0;; ++j) {
        if (ladder.pointsOf(j + L) > o.maxPoints) {
            r.how = Refined::maxPoints;
            break;
        }
        Values finer = ladder.values(j + 1);
        reached = static_cast<unsigned>(ladder.pointsOf(j + L));
        double unconverged = 0;
        if (failedAmong(ladder, j, L, unconverged, r)) return r;
        // A grid too coarse for the coefficients' scales can overflow where
        // finer ones do not: no verdict until the grids resolve them.
        const bool coarse = !ladder.resolves(j + L);
        if (finer.notFinite() > 0 && !coarse) {
            r.how = Refined::fineNotFinite;
            r.finePoints = static_cast<unsigned>(ladder.pointsOf(j + L));
            if (!haveBest) {
                r.j = j;
                r.v = v;
                r.estimate.clear();
            }
            return r;
        }
        std::vector<double> estimate = estimateOf(o, v, finer, 2 * ladder.levels());
        // Newton's iterations stop short of the discrete solutions by what
        // their last corrections say: that is part of the error too, so
        // that no grid is met whose iteration had not converged to below
        // its own discretisation error.
        addUnconverged(estimate, v.nodes(), unconverged);
        double e = largest(estimate), target = targetFor(o, v);
        // Grids that all miss a feature of the coefficients between the
        // finest one's nodes agree on a solution without it: they are
        // neither met nor the best, and do not count as a stall. Once a
        // finest grid shows every coefficient, the finer ones do too.
        if (!seen) seen = ladder.seesCoefficients(j + L);
        // Nor are grids whose step is too long for the scales the
        // coefficients set: they can agree on a solution they do not see.
        if (seen && !resolved) resolved = ladder.resolves(j + L);
        bool trusted = ladder.pointsOf(j + L - 1) + 1 >= leastIntervals && seen && resolved;
        if (!std::isfinite(e)) {
            r.estimateNotFinite(e, v.points());
            if (!haveBest) {
                r.j = j;
                r.v = v;
                r.estimate = estimate;
            }
            return r;
        }
        double bestSoFar = haveBest ? largest(r.estimate) : INFINITY;
        // At the level of rounding an estimate can fall below its
        // neighbours' by chance: there only one that fell as the order
        // says from the grid before is the better for it.
        const bool byChance = haveBest && e <= v.roundingLevel() &&
                              !(j > 0 && e <= previous / std::ldexp(1.0, 2 * ladder.levels() - 1));
        if (trusted && (!haveBest || e < bestSoFar) && !byChance) {
            haveBest = true;
            r.j = j;
            r.v = v;
            r.estimate = estimate;
        }
        if (!haveBest) {
            // What is printed when no grid gets past the coarse ones.
            r.j = j;
            r.v = v;
            r.estimate = estimate;
        }
        if (j > 0 && e <= previous / std::ldexp(1.0, 2 * ladder.levels() - 1)) fell = true;
        if (j > 0 && ladder.pointsOf(j + L - 2) + 1 >= leastIntervals) {
            // Three grids that agree at the order's rate may still fall far
            // slower than it at an end where y' is unbounded, as the grid
            // before shows: the estimate of that rate must meet it too. Where
            // it does not, halving at that rate would take far more points
            // than a mesh graded towards that end: this refinement stops.
            if (e <= target && previous <= previousTarget && seenBefore && resolvedBefore) {
                const double rate = raiseToObservedRate(coarser, v, finer, 2 * ladder.levels(), estimate);
                const double raised = largest(estimate);
                if (haveBest && r.j == j) r.estimate = estimate;
                if (raised > target) {
                    r.stop(Refined::unreachable, previous, previousPoints, raised, v.points());
                    r.rate = rate;
                    r.neededPoints = (static_cast<double>(v.points()) + 1) * std::pow(raised / target, 1 / rate);
                    return r;
                }
            }
            if (e <= target && previous <= previousTarget && seenBefore && resolvedBefore) {
                r.how = Refined::met;
                r.j = j;
                r.v = v;
                r.estimate = estimate;
                return r;
            }
            // An estimate that falls says how many points the tolerance
            // needs: n (e/target)^(1/p) at the rate p it falls by. At the
            // order's rate, where the rounding of that grid (which grows
            // about as the square of the points) is above the tolerance, no
            // grid is sure to meet it; below the rounding of the values
            // themselves none does, at any rate. Halving pays until the
            // falling estimate meets the rising rounding, e n^p / m^p =
            // floor(m), and for one halving more, which the floor's cautious
            // constant may need. Falling far slower than the order (a
            // singularity), twice running past 16 times --max-points, it
            // would never get there. Past these it would only cost time and
            // memory: minutes and gigabytes, up to --max-points.
            if (seenBefore && trusted && e > target && previous > e &&
                beyondReach(stops, v, e, previous, target, 2 * ladder.levels(),
                            static_cast<double>(ladder.pointsOf(j + L)) + 1, o.maxPoints, r)) {
                r.stop(Refined::unreachable, previous, previousPoints, e, v.points());
                return r;
            }
            if (stops.stopsAt(e, previous, bestSoFar, v.roundingLevel(), resolved, seenBefore)) {
                r.stop(fell && stops.nearRounding() ? Refined::stalled : Refined::unsettled, previous, previousPoints,
                       e, v.points());
                return r;
            }
        }
        previous = e;
        previousTarget = target;
        previousPoints = v.points();
        seenBefore = seen;
        resolvedBefore = resolved;
        coarser = std::move(v);
        v = std::move(finer);
        ladder.release(j + 1);
    }
    return r;
}

} // namespace bvp::detail
