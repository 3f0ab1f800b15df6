// A system's adaptive mesh: refined where the estimate is large, each mesh
// confirmed on its halving.
#include <algorithm>
#include <cmath>

#include "adapt.h"
#include "stop_rules.h"
#include "system_rows.h"

namespace bvp {

using namespace detail;

Refinement adaptSystem(const Tolerance& t, SystemFormulas& f, unsigned points, int order,
                       std::unique_ptr<SystemLadder>& ladder, Nodes start) {
    const SystemProblem& p = f.p;
    Refinement r;
    const unsigned n = p.components();
    Nodes mesh = start;
    if (!mesh) mesh = std::make_shared<const std::vector<double>>(
                   nodesOf(Mesh(p.lb, p.rb, std::max(points, leastAdaptiveIntervals - 1))));
    std::unique_ptr<SystemLadder> best;
    std::shared_ptr<const SystemGrid> previousGrid = p.start;
    MeshStops stops;
    double bestEstimate = INFINITY, previous = NAN;
    unsigned previousPoints = 0;
    // What is printed when refining stops short: the best mesh's values,
    // with the ladder they came from.
    auto keepBest = [&]() {
        if (best) {
            ladder = std::move(best);
            r.j = 0;
        }
        return r;
    };
    for (unsigned round = 0; round < maxMeshes; ++round) {
        auto here = std::make_unique<SystemLadder>(f, Mesh(mesh), order);
        if (previousGrid) here->startFrom(previousGrid);
        const size_t L = here->levels();
        if (here->pointsOf(L) > t.maxPoints) {
            r.how = Refined::maxPoints;
            if (!best) {
                r.v = here->values(0);
                r.estimate.clear();
                ladder = std::move(here);
            }
            return keepBest();
        }
        for (size_t k = 0; k <= L; ++k) {
            std::shared_ptr<const Grid> failed;
            Refined why = here->failure(k, failed);
            if (why != Refined::met) {
                r.how = why;
                r.failed = failed;
                r.j = k;
                ladder = std::move(here);
                return r;
            }
        }
        Values v = here->values(0), finer = here->values(1);
        if (finer.notFinite() > 0) {
            r.how = Refined::fineNotFinite;
            r.finePoints = static_cast<unsigned>(here->pointsOf(L));
            if (!best) {
                r.v = v;
                r.estimate.clear();
                ladder = std::move(here);
            }
            return keepBest();
        }
        std::vector<double> estimate = estimateOf(t, v, finer, order);
        double e = largest(estimate), target = targetFor(t, v);
        r.meshes.push_back({v.points, e});
        if (!std::isfinite(e)) {
            r.estimateNotFinite(e, v.points);
            if (!best) {
                r.v = v;
                r.estimate = estimate;
                ladder = std::move(here);
            }
            return keepBest();
        }
        if (e <= target) {
            // Confirmed when the halved mesh's values meet it too.
            if (here->pointsOf(L + 1) > t.maxPoints) {
                r.how = Refined::maxPoints;
                if (e < bestEstimate) {
                    r.v = v;
                    r.estimate = std::move(estimate);
                    ladder = std::move(here);
                    return r;
                }
                return keepBest();
            }
            std::shared_ptr<const Grid> failed;
            if (here->failure(L + 1, failed) == Refined::met) {
                Values quarter = here->values(2);
                double confirm = largest(estimateOf(t, finer, quarter, order));
                if (std::isfinite(confirm) && confirm <= targetFor(t, finer)) {
                    r.how = Refined::met;
                    r.v = v;
                    r.estimate = std::move(estimate);
                    r.j = 0;
                    ladder = std::move(here);
                    return r;
                }
            }
        }
        if (round > 0 && stops.stopsAt(e, previous, bestEstimate, v.roundingLevel(), order)) {
            r.stop(stops.fell() ? Refined::stalled : Refined::unsettled, previous, previousPoints, e, v.points);
            return keepBest();
        }
        if (e > target && v.roundingFloor(0) > target) {
            r.stop(Refined::unreachable, previous, previousPoints, e, v.points);
            r.valuesRounding = v.roundingFloor(0);
            if (!(e < bestEstimate)) return keepBest();
            r.v = v;
            r.estimate = std::move(estimate);
            ladder = std::move(here);
            return r;
        }
        previous = e;
        previousPoints = v.points;

        // The next mesh. The nodes' estimates are global errors, which say
        // whether to refine, not where: the local error source says where,
        // the defect of the halved mesh's values (at this mesh's nodes) in
        // this mesh's scheme, about 3/4 of its truncation error, times the
        // interval's length, which is what the interval adds to the error
        // at the nodes; the worst component's, against the one tolerance.
        const std::vector<double>& x = *mesh;
        const size_t M = x.size() - 1;
        std::vector<double> fineHere(x.size() * n);
        for (size_t i = 0; i < x.size(); ++i)
            for (unsigned c = 0; c < n; ++c) fineHere[i * n + c] = finer.y(c)[2 * i];
        std::vector<double> defect(M, 0.0);
        {
            Discrete d(f, x);
            std::vector<double> G = d.residual(fineHere, nullptr);
            const size_t nL = p.left.size();
            for (size_t k = 0; k < M; ++k) {
                double worst = 0;
                for (unsigned c = 0; c < n; ++c) worst = largerMagnitude(worst, G[nL + k * n + c]);
                defect[k] = std::fabs(worst) * std::fabs(x[k + 1] - x[k]);
            }
        }
        // The defect can vanish by chance where the solution turns while it
        // is large beside: each interval takes the worst of its neighbours'.
        std::vector<double> resolution(M);
        for (size_t k = 0; k < M; ++k) {
            resolution[k] = defect[k];
            for (size_t m = k >= 2 ? k - 2 : 0; m <= std::min(M - 1, k + 2); ++m)
                resolution[k] = std::fmax(resolution[k], defect[m]);
        }
        // The threshold each interval's source is brought to: the meshes'
        // estimates fall about as h^K where the worst sources lie, so
        // bringing those down by (target/2e)^((K+1)/K) should bring the
        // estimate to half the tolerance (a mesh that met it but whose
        // halving did not is refined a little where it is worst).
        double worstResolution = *std::max_element(resolution.begin(), resolution.end());
        const double threshold = e <= target ? worstResolution / 2
                                             : worstResolution * std::pow(target / (2 * e), (order + 1.0) / order);
        // The source is about C h^(K+1): the step that brings it to the
        // threshold, at most 16 times finer a round; an interval grows (at
        // most twice) only where it would stay below a sixteenth of the
        // threshold, since what is resolved must stay so.
        const double longest = std::fabs(x[M] - x[0]) / leastAdaptiveIntervals, grow = std::pow(16.0, 1.0 / (order + 1));
        std::vector<double> want(M);
        for (size_t k = 0; k < M; ++k) {
            double h = std::fabs(x[k + 1] - x[k]);
            double factor = resolution[k] > 0 ? std::pow(threshold / resolution[k], 1.0 / (order + 1)) : 2 * grow;
            factor = factor > grow ? std::fmin(2.0, factor / grow) : std::fmin(1.0, factor);
            want[k] = std::fmin(longest, h * std::fmax(1.0 / 16, factor));
        }
        // A next mesh whose halvings would pass maxPoints cannot be
        // estimated, so it is not made.
        const unsigned long long fits = (static_cast<unsigned long long>(t.maxPoints) + 1) >> (order / 2);
        std::vector<double> next = redistribute(x, want, fits > 0 ? fits - 1 : 0);
        const bool better = e < bestEstimate;
        if (better) {
            bestEstimate = e;
            r.v = v;
            r.estimate = std::move(estimate);
        }
        previousGrid = here->grid(0);
        if (better) best = std::move(here);
        if (next.empty()) {
            r.how = Refined::maxPoints;
            return keepBest();
        }
        mesh = std::make_shared<const std::vector<double>>(std::move(next));
    }
    r.how = Refined::maxPoints;
    return keepBest();
}

} // namespace bvp
