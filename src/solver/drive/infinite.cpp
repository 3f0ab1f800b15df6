#include "infinite.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "accuracy.h"
#include "numbers.h"
#include "pieces.h"

namespace bvp::detail {

namespace {

// The problem on [lb, rb] with each infinite end at distance L.
SystemProblem cutOff(const SystemProblem& p, double L) {
    SystemProblem q = p;
    const bool left = std::isinf(q.lb), right = std::isinf(q.rb);
    if (left && right) {
        q.lb = -L;
        q.rb = L;
    } else if (right) {
        q.rb = q.lb + L;
    } else if (left) {
        q.lb = q.rb - L;
    }
    return q;
}

// How far b's solution lies from a's at the points of a's nodes that b
// was held to (every component, and the constants): what the larger
// cut-off changed.
double changeBetween(const SystemResult& a, const SystemResult& b, const std::vector<double>& at) {
    double d = 0;
    const SystemSolution& s = a.solution;
    for (size_t c = 0; c < s.y.size(); ++c)
        for (double t : at) d = largerMagnitude(d, b.solution.at(c, t) - s.at(c, t));
    for (size_t k = 0; k < s.constants.size() && k < b.solution.constants.size(); ++k)
        d = largerMagnitude(d, b.solution.constants[k] - s.constants[k]);
    return std::fabs(d);
}

// Newton's start on the cut-off q from the solution r on a shorter one:
// r's values where it has them, and beyond them each component carried on
// by its derivative (the next component) from the last node, an unknown's
// highest derivative and the constants held.
std::shared_ptr<const SystemGrid> extended(const SystemProblem& q, const SystemResult& r) {
    const SystemSolution& s = r.solution;
    const unsigned n = q.components(), states = q.offset(q.unknowns.size());
    if (s.x.size() < 2 || s.y.size() != states) return nullptr;
    std::vector<int> next(states, -1);
    for (size_t k = 0; k < q.unknowns.size(); ++k)
        for (int d = 0; d + 1 < q.unknowns[k].order; ++d) next[q.offset(k) + unsigned(d)] = int(q.offset(k)) + d + 1;
    auto nodes = std::make_shared<std::vector<double>>();
    std::vector<double> z;
    auto push = [&](double x, size_t from) {
        nodes->push_back(x);
        const double dx = x - s.x[from];
        for (unsigned c = 0; c < states; ++c)
            z.push_back(s.y[c][from] + (next[c] >= 0 ? s.y[size_t(next[c])][from] * dx : 0));
        for (unsigned k = 0; k + states < n; ++k) z.push_back(s.constants[k]);
    };
    const size_t N = s.x.size(), more = 32;
    for (size_t j = more; j > 0 && q.lb < s.x.front(); --j) push(s.x.front() + (q.lb - s.x.front()) * double(j) / more, 0);
    for (size_t i = 0; i < N; ++i) push(s.x[i], i);
    for (size_t j = 1; j <= more && q.rb > s.x.back(); ++j) push(s.x.back() + (q.rb - s.x.back()) * double(j) / more, N - 1);
    nodes->front() = q.lb;
    nodes->back() = q.rb;
    auto g = std::make_shared<SystemGrid>();
    g->mesh = Mesh(nodes);
    g->z = std::move(z);
    return g;
}

} // namespace

SystemResult solveOnCutoffs(const SystemProblem& p, const Settings& asked,
                            const std::function<SystemResult(const SystemProblem&, const Settings&)>& finite) {
    // Each cut-off solved to a sixteenth of the tolerance, so that two of
    // them differ by at most an eighth of it where the cut-off changes
    // nothing: what they differ by beyond that is the cut-off's doing.
    Settings s = asked;
    if (!s.refine()) {
        // No tolerance asked for: the adaptive mesh's default, on the
        // order and mesh a tolerance alone chooses.
        s.tol = Settings::adaptiveTol;
        s.automatic = true;
    }
    const double tol = s.tol, rtol = s.rtol;
    s.tol /= 16;
    s.rtol /= 16;
    // The cut-offs' distance is from the finite end, or from 0 where both
    // ends are infinite.
    const bool both = std::isinf(p.lb) && std::isinf(p.rb);
    const double origin = both ? 0 : std::isinf(p.lb) ? p.rb : p.lb;
    double L = both ? firstCutoff : std::max(firstCutoff, std::fabs(origin));
    // Twice as far as every point inside and every point the values are
    // asked at.
    for (double x : pointsInside(p)) L = std::max(L, 2 * std::fabs(x - origin));
    for (double t : asked.at)
        if (std::isfinite(t)) L = std::max(L, 2 * std::fabs(t - origin));
    SystemResult last;
    bool have = false;
    for (unsigned k = 0; k < mostCutoffs; ++k, L *= 2) {
        SystemProblem q = cutOff(p, L);
        // (Pieces lay their start out by pieces: they start from the guesses.)
        if (have && !q.start && !q.pieced()) q.start = extended(q, last);
        // The solution is compared with the last one at that one's nodes:
        // this one's values there, between its own nodes, must meet the
        // tolerance too, or the comparison would measure its interpolant.
        Settings t = s;
        if (have) {
            const std::vector<double>& x = last.solution.x;
            const size_t step = std::max<size_t>(1, x.size() / 2048);
            t.between = true;
            t.at = asked.at;
            for (size_t i = 0; i < x.size(); i += step) t.at.push_back(x[i]);
            t.at.push_back(x.back());
        }
        SystemResult r = finite(q, t);
        r.report.cutoffs = k + 1;
        r.report.cutoff = std::isinf(p.rb) ? q.rb : q.lb;
        if (r.report.status != Status::solved) return r;
        if (!have) {
            last = std::move(r);
            have = true;
            continue;
        }
        const double change = changeBetween(last, r, t.at);
        const double target = toleranceFor(tol, rtol, r.solution.values.largestMagnitude());
        r.report.truncation = change;
        if (change <= target / 2) {
            // The truncation's share, at every node and in every constant.
            for (double& e : r.report.estimate) e += change;
            r.report.worstEstimate += change;
            for (double& e : r.solution.constantErrors) e += change;
            return r;
        }
        last = std::move(r);
    }
    last.report.cutoffUnsettled = true;
    last.report.status = Status::toleranceNotMet;
    return last;
}

} // namespace bvp::detail
