// The automatic choice of a scalar problem's order and mesh: the scales
// its coefficients set, the order each method reaches a tolerance fastest
// at, and the runs it tries.
#include <algorithm>
#include <cmath>

#include "accuracy.h"
#include "adapt.h"
#include "methods.h"
#include "newton.h"
#include "scalar_drive.h"
#include "singular.h"
#include "tape.h"

namespace bvp::detail {

namespace {

// The scales the coefficients set, sampled on a uniform grid of `points`
// interior points: the shortest of 1/|b/a| and 1/sqrt(-c/a) (a layer's)
// and of 1/sqrt(c/a) (an oscillation's wavelength over 2 pi). With -f, b/a
// and c/a are -df/dy' and -df/dy along the start of Newton's method.
struct Scales {
    double layer = INFINITY, wave = INFINITY;
};

Scales scalesOf(const Problem& p, unsigned points) {
    Scales sc;
    const uint64_t N = uint64_t(points) + 2;
    std::vector<double> x(N), y, dy;
    const Mesh even(p.lb, p.rb, points);
    for (uint64_t i = 0; i < N; ++i) x[i] = even.x(i);
    Tape tape;
    int a = -1, b, c;
    if (p.nonlinear) {
        y.resize(N);
        startValues(*p.nonlinear, p.lb, p.rb, p.left, p.right, points, y.data());
        dy.resize(N);
        for (uint64_t i = 0; i < N; ++i) {
            uint64_t l = i == 0 ? 0 : i - 1, r = i + 1 == N ? i : i + 1;
            dy[i] = (y[r] - y[l]) / (x[r] - x[l]);
        }
        b = tape.add(p.nonlinear->fdy);
        c = tape.add(p.nonlinear->fy);
    } else {
        a = tape.add(p.fa);
        b = tape.add(p.fb);
        c = tape.add(p.fc);
    }
    for (uint64_t i0 = 0; i0 < N; i0 += Tape::block) {
        unsigned n = static_cast<unsigned>(std::min<uint64_t>(Tape::block, N - i0));
        const double* inputs[2] = {p.nonlinear ? &y[i0] : nullptr, p.nonlinear ? &dy[i0] : nullptr};
        tape.evaluate(&x[i0], n, p.nonlinear ? inputs : nullptr);
        for (unsigned k = 0; k < n; ++k) {
            double av = a < 0 ? -1 : tape.values(a)[k];
            double convection = std::fabs(tape.values(b)[k] / av - poleAt(p, x[i0 + k]));
            double ratio = tape.values(c)[k] / av;
            // Where a is 0 or a ratio is not finite no step resolves a scale.
            if (std::isfinite(convection) && convection > 0) sc.layer = std::fmin(sc.layer, 1 / convection);
            if (!std::isfinite(ratio) || ratio == 0) continue;
            if (ratio < 0) sc.layer = std::fmin(sc.layer, 1 / std::sqrt(-ratio));
            else sc.wave = std::fmin(sc.wave, 1 / std::sqrt(ratio));
        }
    }
    return sc;
}

// The order to refine at, at most `most`, that the settings allow (a small
// maxPoints can rule out the finest grids of order 8), 0 when none. An
// adaptive mesh starts on at least leastAdaptiveIntervals intervals.
int orderAtMost(const Problem& p, Settings s, int most) {
    if (s.adaptive) s.points = std::max(s.points, leastAdaptiveIntervals - 1);
    for (int order = most; order >= 2; order -= 2) {
        s.order = order;
        if (check(p, s)) return order;
    }
    return 0;
}

// The order a method reaches the tolerance fastest at. Each order K takes
// K/2 + 1 grids beyond the one it prints: on a uniform grid of a linear
// problem they cost little against the points a lower order needs, and an
// oscillation's phase wants the highest; an adaptive mesh's halvings cost
// as much as its refinement, which order 6 keeps short (order 8 only
// near the rounding, where it needs a quarter of the nodes); a nonlinear
// problem's grids start at 31 points and each takes Newton's iterations,
// so a tolerance far from rounding is reached sooner at a lower order.
int preferredOrder(const Problem& p, const Settings& s, bool adaptive, Choice::Why why) {
    const double tol = s.tol > 0 ? s.tol : s.rtol;
    if (why == Choice::oscillation) return 8;
    if (adaptive) return tol >= 1e-11 ? 6 : 8;
    if (!p.nonlinear) return 8;
    return tol >= 1e-5 ? 4 : tol >= 1e-8 ? 6 : 8;
}

} // namespace

Result solveChosen(const Problem& p, const Settings& asked) {
    Settings s = asked;
    s.automatic = false;
    Choice choice;
    choice.length = std::fabs(p.rb - p.lb);
    const bool periodic = p.left.periodic;
    // The scales as the solve sees them: its ends normalised, a singular
    // end's pole taken out of b/a.
    Scales sc;
    {
        Formulas scratch;
        Formulas::Scope scope(scratch);
        Problem q = p;
        q.left = q.left.normalized();
        q.right = q.right.normalized();
        if (treatEnd(q, false, q.left).kind == EndTreatment::untreatable ||
            treatEnd(q, true, q.right).kind == EndTreatment::untreatable)
            return solveAsked(p, s);
        sc = scalesOf(q, 1023);
    }
    choice.scale = std::fmin(sc.layer, sc.wave);
    if (!std::isfinite(choice.scale)) choice.scale = NAN;
    bool adaptiveFirst = false;
    if (periodic) {
        choice.why = Choice::periodic;
    } else {
        classifyScales(choice, sc.layer, sc.wave);
        adaptiveFirst = choice.why == Choice::layer;
    }
    // Extrapolation to a high order either way: on a smooth solution it
    // reaches a tolerance on the fewest points, and on an adaptive mesh
    // whose steps vary slowly it keeps its order as well.
    auto settingsFor = [&](int round) {
        Settings t = s;
        t.adaptive = meshOfRound(s, round, adaptiveFirst);
        t.order = orderAtMost(p, t, mostOrderOfRound(s, round, preferredOrder(p, s, t.adaptive, choice.why)));
        return t;
    };
    return chosenRun<Result>(choice, s, settingsFor, [&](const Settings& t) { return solveAsked(p, t); });
}


} // namespace bvp::detail
