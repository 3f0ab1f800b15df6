#include "adapt.h"
#include "stop_rules.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "fdm.h"
#include "tape.h"

namespace bvp::detail {

namespace {

Nodes uniformNodes(const Problem& p, unsigned points) {
    const Mesh even(p.lb, p.rb, points);
    auto x = std::make_shared<std::vector<double>>(even.size());
    for (unsigned i = 0; i < x->size(); ++i) (*x)[i] = even.x(i);
    return x;
}

} // namespace

std::vector<uint64_t> harmfulCoarseNodes(Compiled& compiled, const Grid& g, double target) {
    std::vector<uint64_t> all = coarseNodes(compiled, g), harmful;
    uint64_t M = uint64_t(g.points()) + 1;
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

namespace {

// The rounds of one adaptive refinement: what they keep between them, and
// the rules that end them, one step of a round a method.
class Rounds {
public:
    Rounds(MeshRungs& kind, int order, AdaptPolicy policy) : kind(kind), order(order), policy(policy), stops(policy) {}
    Refinement r;

    // A mesh on which nothing can be measured (its halvings would pass
    // maxPoints, a grid failed, its halving's values are not finite, its
    // estimate is not finite) ends the refinement: true then.
    bool ends(MeshRound& m);
    // A clean mesh that meets the tolerance ends it where its halving
    // confirms that or cannot be solved within maxPoints.
    bool meets(MeshRound& m, double bestSoFar);
    // Whether refining has stopped helping: the estimates stall or do not
    // settle, the tolerance lies below the values' rounding, or rounds
    // running bring nothing below the smallest of all. Otherwise the round
    // is counted for the rounds that follow.
    bool stopsAt(MeshRound& m, unsigned round, double bestSoFar);
    // After the next mesh is made (empty: none): whether the refinement ends.
    bool endsWithNext(MeshRound& m, const std::vector<double>& next, bool unresolvable, double bestSoFar);

    double bestSoFar() const { return haveBest ? largest(r.estimate) : INFINITY; }
    // Where the policy prints a round before its stop rules.
    void printIfBest(MeshRound& m, double bestSoFar) {
        if (policy.stoppingRoundPrinted && ((m.clean && m.e < bestSoFar) || !haveBest)) {
            haveBest = haveBest || m.clean;
            print(m, true);
        }
        // What the next mesh is made from is all a round keeps.
        if (policy.stoppingRoundPrinted) m.estimate = std::vector<double>();
    }

private:
    void print(MeshRound& m, bool withEstimate) {
        r.v = m.v;
        r.printed = m.printed;
        if (withEstimate) r.estimate = std::move(m.estimate);
        else r.estimate.clear();
        haveValues = true;
        kind.keepLast();
    }
    // Where the policy prints a round only once it has not stopped.
    void printIfBetter(MeshRound& m, double bestSoFar) {
        if (!policy.stoppingRoundPrinted && m.e < bestSoFar) {
            haveBest = true;
            print(m, true);
        }
    }

    MeshRungs& kind;
    int order;
    AdaptPolicy policy;
    MeshStops stops;
    bool haveValues = false, haveBest = false;
    double previous = NAN;
    unsigned previousPoints = 0;
    // Every mesh's, clean or not: the smallest estimate, the last one, and
    // rounds running on which none came below the smallest.
    double leastAny = INFINITY, lastAny = NAN;
    unsigned lastAnyPoints = 0, stuck = 0;
};

bool Rounds::ends(MeshRound& m) {
    if (m.how == Refined::maxPoints) {
        // This mesh cannot be estimated: what is printed is the last mesh
        // that was, with its own estimate, or this one without any.
        r.how = Refined::maxPoints;
        if (!haveValues) {
            kind.valuesOnly(m);
            print(m, false);
        }
        return true;
    }
    if (m.how == Refined::newtonFailed || m.how == Refined::singular) {
        r.how = m.how;
        r.failed = m.failed;
        r.j = m.failedAt;
        kind.keepLast();
        return true;
    }
    if (m.how == Refined::fineNotFinite) {
        r.how = Refined::fineNotFinite;
        r.finePoints = m.finePoints;
        if (!haveBest) print(m, false);
        return true;
    }
    if (policy.listsUnestimated) r.meshes.push_back({m.v.points(), m.e});
    if (!std::isfinite(m.e)) {
        r.estimateNotFinite(m.e, m.v.points());
        if (!haveBest) print(m, true);
        return true;
    }
    if (!policy.listsUnestimated) r.meshes.push_back({m.v.points(), m.e});
    return false;
}

bool Rounds::meets(MeshRound& m, double bestSoFar) {
    if (!m.clean || !(m.e <= m.target)) return false;
    if (m.cannotConfirm) {
        r.how = Refined::maxPoints;
        if (m.e < bestSoFar) print(m, true);
        return true;
    }
    if (!m.confirmed) return false;
    r.how = Refined::met;
    print(m, true);
    return true;
}

bool Rounds::stopsAt(MeshRound& m, unsigned round, double bestSoFar) {
    const double e = m.e, target = m.target;
    const unsigned points = m.v.points();
    // Only clean rounds count: far above the level of rounding, a feature
    // coming into view can make a mesh worse than the best.
    if (round > 0 && m.clean && !std::isnan(previous) &&
        stops.stopsAt(e, previous, bestSoFar, m.v.roundingLevel(), order)) {
        r.stop(stops.stalled() ? Refined::stalled : Refined::unsettled, previous, previousPoints, e, points);
        return true;
    }
    if (m.clean && e > target && m.v.roundingFloor(0) > target) {
        // Below the rounding of the values themselves: a finer mesh has
        // only more of it.
        r.stop(Refined::unreachable, previous, previousPoints, e, points);
        r.valuesRounding = m.v.roundingFloor(0);
        printIfBetter(m, bestSoFar);
        return true;
    }
    // A mesh whose steps somewhere are already as short as the nodes'
    // doubles can tell apart (an end like (1 - x)^(1/4) at x = 1), and
    // whose estimate no longer halves a round, has come as far as grading
    // gets: the rounds after it only add points elsewhere. The first such
    // node is said.
    if (round > 0 && e > target && !(e <= previous / 2)) {
        for (unsigned i = 0; i < m.v.nodes() && std::isnan(r.floorAt); ++i)
            if (stepsAtFloor(m.v, i)) r.floorAt = m.v.x(i);
        if (!std::isnan(r.floorAt)) {
            r.stop(Refined::unreachable, previous, previousPoints, e, points);
            printIfBetter(m, bestSoFar);
            // The estimate printed takes the order's rate, which this end
            // never reaches: it is taken at the slowest rate instead, 2^(1/4)
            // a halving, 2^(1/4)/(2^(1/4) - 1) of the difference where the
            // order's factor is 2^K/(2^K - 1).
            const double slow = std::exp2(0.25), fast = std::ldexp(1.0, order);
            for (double& v : r.estimate) v *= (slow / (slow - 1)) / (fast / (fast - 1));
            return true;
        }
    }
    // A mesh with a harmful coarse node or an unseen feature is still
    // finding the solution and is no stall above; but when rounds running
    // bring no mesh's estimate below the smallest of all, refining does not
    // find it. Counted over every mesh: clean ones alone stop above. A mesh
    // too coarse for the coefficients' scales counts for nothing: its
    // unresolved intervals are split until it is not.
    if (policy.stuckRounds > 0) {
        if (m.resolved) stuck = e < leastAny / policy.stuckBetterBy ? 0 : stuck + 1;
        if (stuck >= unsigned(m.clean ? policy.stuckRounds : policy.stuckRounds - 1)) {
            r.stop(Refined::unsettled, lastAny, lastAnyPoints, e, points);
            return true;
        }
        if (m.resolved) {
            leastAny = fminInline(leastAny, e);
            lastAny = e;
            lastAnyPoints = points;
        }
    }
    if (m.clean) {
        previous = e;
        previousPoints = points;
    } else if (m.unseen || !m.resolved) {
        previous = NAN;
    }
    return false;
}

bool Rounds::endsWithNext(MeshRound& m, const std::vector<double>& next, bool unresolvable, double bestSoFar) {
    printIfBetter(m, bestSoFar);
    if (next.empty()) {
        r.how = Refined::maxPoints;
        // No mesh resolved the solution, and none will: no estimate vouches
        // for the one printed.
        if (unresolvable && !haveBest) r.estimate.clear();
        return true;
    }
    // A round that brought no better estimate, towards a mesh whose
    // rounding (growing about as the square of its points) can be far above
    // the tolerance: that mesh would cost the most of all and is not sure
    // to help.
    if (stuck > 0 && m.e > m.target &&
        m.v.roundingFloor(double(next.size() - 2)) > policy.nextRoundingMargin * m.target) {
        r.stop(Refined::unreachable, previous, previousPoints, m.e, m.v.points());
        r.neededPoints = double(next.size() - 2);
        r.roundingThere = m.v.roundingFloor(r.neededPoints);
        return true;
    }
    return false;
}

} // namespace

Refinement adaptMeshes(MeshRungs& kind, Nodes first, int order, AdaptPolicy policy) {
    Rounds rounds(kind, order, policy);
    Nodes mesh = std::move(first);
    for (unsigned round = 0; round < maxMeshes; ++round) {
        MeshRound m = kind.measure(mesh);
        if (rounds.ends(m)) return rounds.r;
        const double bestSoFar = rounds.bestSoFar();
        if (rounds.meets(m, bestSoFar)) return rounds.r;
        rounds.printIfBest(m, bestSoFar);
        if (rounds.stopsAt(m, round, bestSoFar)) return rounds.r;
        bool unresolvable = false;
        std::vector<double> next = kind.next(m, unresolvable);
        if (rounds.endsWithNext(m, next, unresolvable, bestSoFar)) return rounds.r;
        mesh = std::make_shared<const std::vector<double>>(std::move(next));
    }
    rounds.r.how = Refined::maxPoints;
    return rounds.r;
}

namespace {

// A scalar problem's meshes: each solved with its halvings on a ladder of
// its own, which goes before the next mesh is made (that is what bounds
// the memory per maxPoints point); what the next mesh needs of it is kept.
class ScalarMeshes : public MeshRungs {
public:
    ScalarMeshes(const Tolerance& t, Compiled& compiled, int order, Refinement& log, unsigned& reached)
        : t(t), compiled(compiled), p(compiled.problem()), order(order), log(log), reached(reached) {}
    MeshRound measure(const Nodes& mesh) override;
    void valuesOnly(MeshRound& m) override {
        m.v = ladder->values(0);
        m.printed = ladder->grid(0);
    }
    std::vector<double> next(const MeshRound& m, bool& unresolvable) override {
        ladder.reset();
        return nextMesh(compiled, t, *here, fineHere, m.e, m.target, order, coarse, unseen, unresolved, threshold,
                        unresolvable);
    }

private:
    const Tolerance& t;
    Compiled& compiled;
    const Problem& p;
    int order;
    Refinement& log;
    unsigned& reached;
    Nodes here;
    std::unique_ptr<Ladder> ladder;  // the mesh's and its halvings' grids, until the next mesh is made
    // A nonlinear problem's next mesh starts from this one's halved mesh's
    // solution: close to its own, where the guess may be far.
    std::shared_ptr<const Grid> previousGrid;
    std::vector<double> fineHere;
    std::vector<uint64_t> coarse, unseen, unresolved;
    MeshThreshold threshold;
};

MeshRound ScalarMeshes::measure(const Nodes& mesh) {
    MeshRound m;
    here = mesh;
    coarse.clear();
    unseen.clear();
    unresolved.clear();
    ladder.reset();
    ladder = std::make_unique<Ladder>(compiled, Mesh(mesh), order);
    Ladder& ladder = *this->ladder;
    ladder.logTo(&log.solved);
    if (previousGrid) ladder.startFrom(std::move(previousGrid));
    const size_t L = ladder.levels();
    reached = static_cast<unsigned>(mesh->size() - 2);
    if (ladder.pointsOf(L) > t.maxPoints) {
        m.how = Refined::maxPoints;
        return m;
    }
    double unconverged = 0;
    for (size_t k = 0; k <= L; ++k) {
        std::shared_ptr<const Grid> g = ladder.grid(k);
        unconverged = fmaxInline(unconverged, g->newton.remaining);
        if (g->newton.how != NewtonEnd::converged) m.how = Refined::newtonFailed;
        else if (singularity(compiled, *g) != Singular::no) m.how = Refined::singular;
        else continue;
        m.failed = g;
        return m;
    }
    m.v = ladder.values(0);
    m.printed = ladder.grid(0);
    Values finer = ladder.values(1);
    if (finer.notFinite() > 0) {
        m.how = Refined::fineNotFinite;
        m.finePoints = static_cast<unsigned>(ladder.pointsOf(L));
        return m;
    }
    m.estimate = estimateOf(t, m.v, finer, order);
    // What Newton's iterations stopped short by is part of the error: no
    // mesh is met whose iteration had not converged to below its own
    // discretisation error.
    addUnconverged(m.estimate, m.v.nodes(), unconverged);
    m.e = largest(m.estimate);
    m.target = targetFor(t, m.v);
    if (!std::isfinite(m.e)) return m;
    coarse = harmfulCoarseNodes(compiled, *ladder.grid(0), m.target);
    // Where the coefficients do something between the nodes that the nodes
    // do not show, the meshes can agree on a solution without it: such a
    // mesh, like one with a harmful coarse node, is neither met nor the
    // best, and those intervals are split.
    unseen = unseenIntervals(compiled, Mesh(mesh), ladder.grid(0)->y.get());
    fineHere.resize(mesh->size());
    for (size_t i = 0; i < fineHere.size(); ++i) fineHere[i] = finer.y()[2 * i];
    // Nor is a mesh whose finest halving's step is long against the
    // coefficients' scales where the solution bends: its estimate can rise
    // or never fall, as for an oscillation it cannot follow, and says
    // nothing yet of the problem.
    unresolved = unresolvedIntervals(compiled, *mesh, fineHere.data(), static_cast<int>(L), m.target);
    m.clean = coarse.empty() && unseen.empty() && unresolved.empty();
    m.resolved = unresolved.empty();
    m.unseen = !unseen.empty();
    if (m.clean && m.e <= m.target) {
        // Confirmed when the halved mesh's values meet it too.
        if (ladder.pointsOf(L + 1) > t.maxPoints) {
            m.cannotConfirm = true;
            return m;
        }
        Values quarter = ladder.values(2);
        if (!meetsAtObservedRate(m, finer, quarter, order)) return m;
        double confirm = largest(estimateOf(t, finer, quarter, order)) +
                         fmaxInline(unconverged, ladder.grid(L + 1)->newton.remaining);
        m.confirmed = std::isfinite(confirm) && confirm <= targetFor(t, finer) &&
                      ladder.grid(L + 1)->newton.how == NewtonEnd::converged;
    }
    if (p.nonlinear) previousGrid = ladder.grid(1);
    return m;
}

} // namespace

bool meetsAtObservedRate(MeshRound& m, const Values& finer, const Values& quarter, int order) {
    const std::vector<double> observed = observedRichardson(m.v, finer, quarter, order),
                              plain = richardson(m.v, finer, order);
    for (size_t i = 0; i < observed.size() && i < m.estimate.size(); ++i)
        if (observed[i] > plain[i]) m.estimate[i] += observed[i] - plain[i];
    m.e = largest(m.estimate);
    return m.e <= m.target;
}

Refinement adapt(const Tolerance& t, Compiled& compiled, unsigned points, int order, Nodes start) {
    unsigned reached = 0;
    try {
        Refinement log;
        ScalarMeshes kind(t, compiled, order, log, reached);
        Nodes mesh = start ? start : uniformNodes(compiled.problem(), std::max(points, leastAdaptiveIntervals - 1));
        Refinement r = adaptMeshes(kind, std::move(mesh), order);
        r.solved = std::move(log.solved);
        return r;
    } catch (const std::bad_alloc&) {
        throw RefiningOutOfMemory{reached, true};
    }
}

} // namespace bvp::detail
