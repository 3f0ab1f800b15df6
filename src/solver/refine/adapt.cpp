#include "adapt.h"
#include "stop_rules.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "fdm.h"
#include "tape.h"

namespace bvp {

namespace {

Nodes uniformNodes(const Problem& p, unsigned points) {
    const Mesh even(p.lb, p.rb, points);
    auto x = std::make_shared<std::vector<double>>(even.size());
    for (unsigned i = 0; i < x->size(); ++i) (*x)[i] = even.x(i);
    return x;
}

} // namespace

std::vector<uint64_t> harmfulCoarseNodes(Compiled& compiled, const Grid& g, double target) {
    const Problem& p = compiled.problem();
    std::vector<uint64_t> all = coarseNodes(compiled, g), harmful;
    uint64_t M = uint64_t(g.points) + 1;
    auto xOf = [&](uint64_t i) { return g.mesh.x(i); };
    // How far the value at an inner node lies from the line through its
    // neighbours: the odd-even oscillation and an unresolved turn both show
    // here, a steady slope does not.
    auto bend = [&](uint64_t j) {
        if (j == 0 || j >= M) return 0.0;
        double l = std::fabs(xOf(j) - xOf(j - 1)), r = std::fabs(xOf(j + 1) - xOf(j));
        return std::fabs(g.y[j] - (r * g.y[j - 1] + l * g.y[j + 1]) / (l + r));
    };
    for (uint64_t i : all) {
        double worst = bend(i);
        if (i > 0) worst = fmaxInline(worst, bend(i - 1));
        worst = fmaxInline(worst, bend(i + 1));
        if (!(worst <= target)) harmful.push_back(i);
    }
    return harmful;
}

Refinement adaptFrom(const Tolerance& t, Compiled& compiled, unsigned points, int order, Nodes start,
                     unsigned& reached);

Refinement adapt(const Tolerance& t, Compiled& compiled, unsigned points, int order, Nodes start) {
    unsigned reached = 0;
    try {
        return adaptFrom(t, compiled, points, order, start, reached);
    } catch (const std::bad_alloc&) {
        throw RefiningOutOfMemory{reached, true};
    }
}

Refinement adaptFrom(const Tolerance& t, Compiled& compiled, unsigned points, int order, Nodes start,
                     unsigned& reached) {
    const Problem& p = compiled.problem();
    Refinement r;
    Nodes mesh = start ? start : uniformNodes(p, std::max(points, leastAdaptiveIntervals - 1));
    bool haveBest = false;
    MeshStops stops;
    double previous = NAN;
    MeshThreshold threshold;
    unsigned previousPoints = 0;
    // Every mesh's, clean or not: the smallest estimate, the last one, and
    // rounds running on which none came below the smallest.
    double leastAny = INFINITY, lastAny = NAN;
    unsigned lastAnyPoints = 0, stuck = 0;
    // A nonlinear problem's next mesh starts from this one's halved mesh's
    // solution: close to its own, where the guess may be far.
    std::shared_ptr<const Grid> previousGrid;
    for (unsigned round = 0; round < maxMeshes; ++round) {
        // The mesh's halvings are needed only for its estimate and for the
        // halved mesh's values at its nodes: they go before the next mesh
        // is made, which is what bounds the memory per --max-points point.
        Values v;
        std::shared_ptr<const Grid> here;
        std::vector<double> estimate, fineHere;
        std::vector<uint64_t> coarse, unseen, unresolved;
        double e = NAN, target = NAN;
        bool clean = false, confirmed = false;
        {
            Ladder ladder(compiled, Mesh(mesh), order);
            ladder.logTo(&r.solved);
            if (previousGrid) ladder.startFrom(std::move(previousGrid));
            const size_t L = ladder.levels();
            reached = static_cast<unsigned>(mesh->size() - 2);
            if (ladder.pointsOf(L) > t.maxPoints) {
                // This mesh cannot be estimated: what is printed is the last
                // mesh that was, with its own estimate, or this one without any.
                r.how = Refined::maxPoints;
                if (r.v.points == 0) {
                    r.v = ladder.values(0);
                    r.printed = ladder.grid(0);
                    r.estimate.clear();
                }
                return r;
            }
            double unconverged = 0;
            for (size_t k = 0; k <= L; ++k) {
                std::shared_ptr<const Grid> g = ladder.grid(k);
                unconverged = fmaxInline(unconverged, g->newton.remaining);
                if (g->newton.how != NewtonEnd::converged) {
                    r.how = Refined::newtonFailed;
                    r.failed = g;
                    return r;
                }
                if (singularity(compiled, *g) != Singular::no) {
                    r.how = Refined::singular;
                    r.failed = g;
                    return r;
                }
            }
            v = ladder.values(0);
            here = ladder.grid(0);
            Values finer = ladder.values(1);
            if (finer.notFinite() > 0) {
                r.how = Refined::fineNotFinite;
                r.finePoints = static_cast<unsigned>(ladder.pointsOf(L));
                if (!haveBest) {
                    r.v = v;
                    r.printed = here;
                    r.estimate.clear();
                }
                return r;
            }
            estimate = estimateOf(t, v, finer, order);
            // What Newton's iterations stopped short by is part of the
            // error: no mesh is met whose iteration had not converged to
            // below its own discretisation error.
            addUnconverged(estimate, v.nodes(), unconverged);
            e = largest(estimate);
            target = targetFor(t, v);
            if (!std::isfinite(e)) {
                r.estimateNotFinite(e, v.points);
                if (!haveBest) {
                    r.v = v;
                    r.printed = here;
                    r.estimate = estimate;
                }
                return r;
            }
            coarse = harmfulCoarseNodes(compiled, *ladder.grid(0), target);
            // Where the coefficients do something between the nodes that the
            // nodes do not show, the meshes can agree on a solution without it:
            // such a mesh, like one with a harmful coarse node, is neither met
            // nor the best, and those intervals are split.
            unseen = unseenIntervals(compiled, Mesh(mesh), ladder.grid(0)->y.get());
            fineHere.resize(mesh->size());
            for (size_t i = 0; i < fineHere.size(); ++i) fineHere[i] = finer.y()[2 * i];
            // Nor is a mesh whose finest halving's step is long against the
            // coefficients' scales where the solution bends: its estimate
            // can rise or never fall, as for an oscillation it cannot
            // follow, and says nothing yet of the problem.
            unresolved = unresolvedIntervals(compiled, *mesh, fineHere.data(), static_cast<int>(L), target);
            clean = coarse.empty() && unseen.empty() && unresolved.empty();
            r.meshes.push_back({v.points, e});
            if (clean && e <= target) {
                // Confirmed when the halved mesh's values meet it too.
                if (ladder.pointsOf(L + 1) > t.maxPoints) {
                    r.how = Refined::maxPoints;
                    if (e < (haveBest ? largest(r.estimate) : INFINITY)) {
                        r.v = v;
                        r.printed = here;
                        r.estimate = std::move(estimate);
                    }
                    return r;
                }
                Values quarter = ladder.values(2);
                double confirm = largest(estimateOf(t, finer, quarter, order)) +
                                 fmaxInline(unconverged, ladder.grid(L + 1)->newton.remaining);
                confirmed = std::isfinite(confirm) && confirm <= targetFor(t, finer) &&
                            ladder.grid(L + 1)->newton.how == NewtonEnd::converged;
            }
            fineHere.resize(mesh->size());
            for (size_t i = 0; i < fineHere.size(); ++i) fineHere[i] = finer.y()[2 * i];
            if (p.nonlinear) previousGrid = ladder.grid(1);
        }
        if (confirmed) {
            r.how = Refined::met;
            r.v = v;
            r.printed = here;
            r.estimate = std::move(estimate);
            return r;
        }
        double bestSoFar = haveBest ? largest(r.estimate) : INFINITY;
        if ((clean && e < bestSoFar) || !haveBest) {
            haveBest = haveBest || clean;
            r.v = v;
            r.printed = here;
            r.estimate = std::move(estimate);
        }
        estimate = std::vector<double>();
        // Only clean rounds count: far above the level of rounding, a
        // feature coming into view can make a mesh worse than the best.
        if (round > 0 && clean && !std::isnan(previous) &&
            stops.stopsAt(e, previous, bestSoFar, v.roundingLevel(), order)) {
            r.stop(stops.fell() || stops.jumped() ? Refined::stalled : Refined::unsettled, previous, previousPoints, e, v.points);
            return r;
        }
        if (clean && e > target && v.roundingFloor(0) > target) {
            // Below the rounding of the values themselves: a finer mesh has
            // only more of it.
            r.stop(Refined::unreachable, previous, previousPoints, e, v.points);
            r.valuesRounding = v.roundingFloor(0);
            return r;
        }
        // A mesh with a harmful coarse node or an unseen feature is still
        // finding the solution and is no stall above; but when three rounds
        // running (ending on such a mesh; four on a clean one), each
        // refining further, bring no mesh's estimate below the smallest of
        // all by a sixth, refining does not find it (a = 0, a singularity,
        // features finer than any mesh).
        // Counted over every mesh: clean ones alone stop at four above.
        // A mesh too coarse for the coefficients' scales counts for
        // nothing: its unresolved intervals are split until it is not.
        if (unresolved.empty()) stuck = e < leastAny / 1.2 ? 0 : stuck + 1;
        if (stuck >= (clean ? 4u : 3u)) {
            r.stop(Refined::unsettled, lastAny, lastAnyPoints, e, v.points);
            return r;
        }
        if (unresolved.empty()) {
            leastAny = fminInline(leastAny, e);
            lastAny = e;
            lastAnyPoints = v.points;
        }
        if (clean) {
            previous = e;
            previousPoints = v.points;
        } else if (!unseen.empty() || !unresolved.empty()) {
            previous = NAN;
        }

        bool unresolvable = false;
        std::vector<double> next =
            nextMesh(compiled, t, *mesh, fineHere, e, target, order, coarse, unseen, unresolved, threshold, unresolvable);
        if (next.empty()) {
            r.how = Refined::maxPoints;
            // No mesh resolved the solution, and none will: no estimate
            // vouches for the one printed.
            if (unresolvable && !haveBest) r.estimate.clear();
            return r;
        }
        // A round that brought no better estimate, towards a mesh whose
        // rounding (growing about as the square of its points) can be above
        // the tolerance: that mesh, often 16 times this one, would cost the
        // most of all and is not sure to help.
        if (stuck > 0 && e > target && v.roundingFloor(double(next.size() - 2)) > 100 * target) {
            r.stop(Refined::unreachable, previous, previousPoints, e, v.points);
            r.neededPoints = double(next.size() - 2);
            r.roundingThere = v.roundingFloor(r.neededPoints);
            return r;
        }
        mesh = std::make_shared<const std::vector<double>>(std::move(next));
    }
    r.how = Refined::maxPoints;
    return r;
}

} // namespace bvp
