// A system's adaptive mesh: refined where the estimate is large, each mesh
// confirmed on its halving.
#include <algorithm>
#include <cmath>

#include "adapt.h"
#include "stop_rules.h"
#include "system_rows.h"

namespace bvp::detail {


namespace {

// A system's meshes: each solved with its halvings on a ladder of its own;
// the one printed keeps its ladder, for the estimates that follow.
class SystemMeshes : public MeshRungs {
public:
    SystemMeshes(const Tolerance& t, SystemFormulas& f, int order) : t(t), f(f), p(f.p), order(order) {}
    MeshRound measure(const Nodes& mesh) override;
    void valuesOnly(MeshRound& m) override { m.v = here->values(0); }
    std::vector<double> next(const MeshRound& m, bool& unresolvable) override;
    void keepLast() override { kept = std::move(here); }
    // The ladder of the round printed (or failed), if any was.
    std::unique_ptr<SystemLadder> kept;
    // The first mesh halves one confirmed on its halving: met, it needs no
    // confirmation of its own.
    bool firstConfirmed = false;

private:
    const Tolerance& t;
    SystemFormulas& f;
    const SystemProblem& p;
    int order;
    Nodes mesh;
    std::unique_ptr<SystemLadder> here;
    std::shared_ptr<const SystemGrid> previousGrid = p.start;
    Values finer;
    unsigned rounds = 0;
};

MeshRound SystemMeshes::measure(const Nodes& nodes) {
    MeshRound m;
    mesh = nodes;
    here = std::make_unique<SystemLadder>(f, Mesh(mesh), order);
    if (previousGrid) here->startFrom(previousGrid);
    const size_t L = here->levels();
    if (here->pointsOf(L) > t.maxPoints) {
        m.how = Refined::maxPoints;
        return m;
    }
    for (size_t k = 0; k <= L; ++k) {
        Refined why = here->failure(k, m.failed);
        if (why != Refined::met) {
            m.how = why;
            m.failedAt = k;
            return m;
        }
    }
    m.v = here->values(0);
    finer = here->values(1);
    if (finer.notFinite() > 0) {
        m.how = Refined::fineNotFinite;
        m.finePoints = static_cast<unsigned>(here->pointsOf(L));
        return m;
    }
    m.estimate = estimateOf(t, m.v, finer, order);
    m.e = largest(m.estimate);
    m.target = targetFor(t, m.v);
    if (!std::isfinite(m.e) || m.e > m.target) return m;
    if (firstConfirmed && rounds++ == 0) {
        m.confirmed = true;
        return m;
    }
    // Confirmed when the halved mesh's values meet it too.
    if (here->pointsOf(L + 1) > t.maxPoints) {
        m.cannotConfirm = true;
        return m;
    }
    std::shared_ptr<const Grid> failed;
    if (here->failure(L + 1, failed) == Refined::met) {
        Values quarter = here->values(2);
        if (!meetsAtObservedRate(m, finer, quarter, order)) return m;
        double confirm = largest(estimateOf(t, finer, quarter, order));
        m.confirmed = std::isfinite(confirm) && confirm <= targetFor(t, finer);
    }
    return m;
}

std::vector<double> SystemMeshes::next(const MeshRound& m, bool&) {
    // The nodes' estimates are global errors, which say whether to refine,
    // not where: the local error source says where, the defect of the
    // halved mesh's values (at this mesh's nodes) in this mesh's scheme,
    // about 3/4 of its truncation error, times the interval's length, which
    // is what the interval adds to the error at the nodes; the worst
    // component's, against the one tolerance.
    const unsigned n = p.components();
    const double e = m.e, target = m.target;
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
    previousGrid = here->grid(0);
    return meshForSources(x, defect, e, target, order, t.maxPoints);
}

} // namespace

Refinement adaptSystem(const Tolerance& t, SystemFormulas& f, unsigned points, int order,
                       std::unique_ptr<SystemLadder>& ladder, Nodes start, bool startConfirmed) {
    const SystemProblem& p = f.p;
    Nodes mesh = start;
    if (!mesh) mesh = std::make_shared<const std::vector<double>>(
                   nodesOf(Mesh(p.lb, p.rb, std::max(points, leastAdaptiveIntervals - 1))));
    SystemMeshes kind(t, f, order);
    kind.firstConfirmed = startConfirmed && start;
    Refinement r = adaptMeshes(kind, std::move(mesh), order, AdaptPolicy::forSystems());
    if (kind.kept) ladder = std::move(kind.kept);
    return r;
}

} // namespace bvp::detail
