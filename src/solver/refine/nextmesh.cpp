#include "nextmesh.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "fdm.h"
#include "tape.h"

namespace bvp::detail {

namespace {

// How long each interval may grow without h*|b| > 2|a| at its ends; a
// nonlinear problem's intervals do not grow.
std::vector<double> longestSteps(Compiled& compiled, const std::vector<double>& x) {
    const Problem& p = compiled.problem();
    size_t M = x.size() - 1;
    std::vector<double> most(M, 0);
    if (p.nonlinear) return most;
    FormulaSet& set = compiled.of({p.fa, p.fb});
    Tape& tape = set.tape;
    int a = set[0], b = set[1];
    std::vector<double> ratio(M + 1);
    overPoints(tape, 0, M + 1, [&](uint64_t i) { return x[i]; }, [&](uint64_t i0, unsigned n) {
        for (unsigned j = 0; j < n; ++j) {
            double A = std::fabs(tape.values(a)[j]), B = std::fabs(tape.values(b)[j]);
            ratio[i0 + j] = B > 0 ? 2 * A / B : INFINITY;
        }
        return true;
    });
    for (size_t k = 0; k < M; ++k) most[k] = fminInline(ratio[k], ratio[k + 1]);
    return most;
}

// What rounding alone can put into the defect at each inner node of the
// mesh x, in the defect's own units (those of d, or of y'' with -f): the
// differences of values each rounded to an ulp, over the steps' product,
// and the rounding of the terms themselves, with room for the formulas'
// own. Splitting an interval whose defect is no larger only makes it
// larger (it grows as the steps shrink), which would pull the mesh towards
// ever smaller steps wherever the solution is large.
std::vector<double> defectRounding(Compiled& compiled, const std::vector<double>& x, const double* y) {
    const Problem& p = compiled.problem();
    size_t M = x.size() - 1;
    std::vector<double> out(M + 1, 0);
    auto near = [&](size_t i) {
        return fmaxInline(std::fabs(y[i - 1]), fmaxInline(std::fabs(y[i]), std::fabs(y[i + 1])));
    };
    if (p.nonlinear) {
        for (size_t i = 1; i < M; ++i) {
            double hm = std::fabs(x[i] - x[i - 1]), hp = std::fabs(x[i + 1] - x[i]);
            double second = std::fabs(2 / (hm + hp) * ((y[i + 1] - y[i]) / hp - (y[i] - y[i - 1]) / hm));
            out[i] = 16 * DBL_EPSILON * (4 * near(i) / (hm * hp) + 16 * second);
        }
        return out;
    }
    FormulaSet& set = compiled.of({p.fa, p.fb, p.fc, p.fd});
    Tape& tape = set.tape;
    int a = set[0], b = set[1], c = set[2], d = set[3];
    overPoints(tape, 1, M, [&](uint64_t i) { return x[i]; }, [&](uint64_t i0, unsigned n) {
        for (unsigned j = 0; j < n; ++j) {
            size_t i = i0 + j;
            double hm = std::fabs(x[i] - x[i - 1]), hp = std::fabs(x[i + 1] - x[i]);
            double terms = 4 * std::fabs(tape.values(a)[j]) / (hm * hp) +
                           std::fabs(tape.values(b)[j]) / fminInline(hm, hp) + std::fabs(tape.values(c)[j]);
            out[i] = 16 * DBL_EPSILON * (terms * near(i) + std::fabs(tape.values(d)[j]));
        }
        return true;
    });
    return out;
}

// The part of the defect at each inner node of the mesh x that the
// unequal steps make, a (h+ - h-)/3 y''' (the second difference's own
// first-order term, a being 1 with -f), with y''' from the values' second
// differences at the neighbouring nodes. It changes sign with the grading
// and leaves the error at the nodes second order on a smoothly graded
// mesh, so it is no error source to refine for: where a layer grades the
// steps it would ask for ever smaller ones (Troesch's problem at 1e-8 went
// to steps of 1e-8 for it).
std::vector<double> gradingPart(Compiled& compiled, const std::vector<double>& x, const double* y) {
    const Problem& p = compiled.problem();
    size_t M = x.size() - 1;
    std::vector<double> out(M + 1, 0), second(M + 1, 0);
    if (M < 3) return out;
    for (size_t i = 1; i < M; ++i) {
        double hm = x[i] - x[i - 1], hp = x[i + 1] - x[i];
        second[i] = 2 / (hm + hp) * ((y[i + 1] - y[i]) / hp - (y[i] - y[i - 1]) / hm);
    }
    std::vector<double> a(M + 1, 1);
    if (!p.nonlinear) {
        FormulaSet& set = compiled.of({p.fa});
        Tape& tape = set.tape;
        int fa = set[0];
        overPoints(tape, 1, M, [&](uint64_t i) { return x[i]; }, [&](uint64_t i0, unsigned n) {
            std::copy_n(tape.values(fa), n, a.begin() + i0);
            return true;
        });
    }
    for (size_t i = 1; i < M; ++i) {
        size_t l = i > 1 ? i - 1 : i, r = i + 1 < M ? i + 1 : i;
        double third = (second[r] - second[l]) / (x[r] - x[l]);
        out[i] = a[i] * ((x[i + 1] - x[i]) - (x[i] - x[i - 1])) / 3 * third;
    }
    return out;
}

} // namespace

std::vector<double> redistribute(const std::vector<double>& x, const std::vector<double>& want, size_t most) {
    const double grading = 0.2;
    size_t M = x.size() - 1;
    double length = std::fabs(x[M] - x[0]), sign = x[M] > x[0] ? 1 : -1;
    auto u = [&](size_t i) { return std::fabs(x[i] - x[0]); };  // distance from lb
    // The envelope s(u) = min over intervals k of want[k] + grading * (the
    // distance from u to interval k): its slope is at most `grading`.
    // Passes from both sides give it at the old nodes.
    std::vector<double> atNode(M + 1, INFINITY);
    for (size_t i = 0; i <= M; ++i) {
        if (i > 0) atNode[i] = fminInline(atNode[i], want[i - 1]);
        if (i < M) atNode[i] = fminInline(atNode[i], want[i]);
    }
    for (size_t i = 1; i <= M; ++i) atNode[i] = fminInline(atNode[i], atNode[i - 1] + grading * (u(i) - u(i - 1)));
    for (size_t i = M; i-- > 0;) atNode[i] = fminInline(atNode[i], atNode[i + 1] + grading * (u(i + 1) - u(i)));
    auto stepAt = [&](double at, size_t k) {
        return fminInline(want[k], fminInline(atNode[k] + grading * (at - u(k)), atNode[k + 1] + grading * (u(k + 1) - at)));
    };
    auto least = [&](double along) { return leastStep(length, x[0] + sign * along); };
    std::vector<double> t{0};
    size_t k = 0;
    while (t.back() < length) {
        // The mesh has at least as many intervals as the march takes whole
        // steps: past `most` it is refused before it costs their memory
        // (2^60 steps would be far past any memory).
        if (t.size() > most + 3) return {};
        while (k + 1 < M && t.back() >= u(k + 1)) ++k;
        double step = stepAt(t.back(), k);
        t.push_back(t.back() + fmaxInline(step, least(t.back())));
    }
    atNode = std::vector<double>();
    // The march passes rb within its last step, at a fractional count of
    // steps; the mesh has the next whole count, each node placed at the
    // same fraction of the way along the march. Every step shrinks a
    // little, and no node moves by more than about a local step, where
    // scaling the distances instead would move a layer inside the interval
    // by up to half the last step, which can be many times its width.
    size_t n = t.size() - 1;
    double along = double(n - 1) + (length - t[n - 1]) / (t[n] - t[n - 1]);
    size_t steps = static_cast<size_t>(std::ceil(along));
    if (steps > most + 1) return {};
    std::vector<double> out(steps + 1);
    for (size_t i = 0; i < steps; ++i) {
        double q = double(i) * along / double(steps);
        size_t j = std::min(static_cast<size_t>(q), n - 1);
        out[i] = x[0] + sign * (t[j] + (q - double(j)) * (t[j + 1] - t[j]));
    }
    out.back() = x[M];
    return out;
}

// The longest step that resolves the scale c/a sets on each interval of
// the mesh x (at the worse of its ends): where c/a < 0, a layer's width
// sqrt|a/c| (`layer`); where c/a > 0, for an oscillation of wavenumber k,
// the step whose phase error over the interval, about h^2 k^3 (rb - lb),
// stays below a sixteenth of a radian (`wave`): the estimate compares the
// mesh with its halvings, and at a radian on the finest the coarser ones
// are far enough off that their difference can say a third of the error
// (an oscillation whose envelope b/a makes grow 1e7-fold over the
// interval, as eps y'' + x^2 y' + 10 y with eps = 0.01 does). Infinite where there is no such scale (a
// nonlinear problem, a = 0, a ratio that is not finite). The scale of b/a
// is the coarse nodes' (harmfulCoarseNodes), which the finest halving
// resolves wherever the mesh has none.
struct Scales {
    std::vector<double> layer, wave;
};
Scales resolvingSteps(Compiled& compiled, const std::vector<double>& x) {
    const Problem& p = compiled.problem();
    size_t M = x.size() - 1;
    Scales most{std::vector<double>(M, INFINITY), std::vector<double>(M, INFINITY)};
    if (p.nonlinear) return most;
    const double length = std::fabs(x[M] - x[0]);
    FormulaSet& set = compiled.of({p.fa, p.fc});
    Tape& tape = set.tape;
    int a = set[0], c = set[1];
    std::vector<double> layer(M + 1, INFINITY), wave(M + 1, INFINITY);
    overPoints(tape, 0, M + 1, [&](uint64_t i) { return x[i]; }, [&](uint64_t i0, unsigned n) {
        for (unsigned j = 0; j < n; ++j) {
            double av = tape.values(a)[j], ratio = tape.values(c)[j] / av;
            double k = std::sqrt(std::fabs(ratio));
            if (!std::isfinite(k)) continue;
            if (ratio < 0) layer[i0 + j] = fminInline(layer[i0 + j], 1 / k);
            if (ratio > 0) wave[i0 + j] = 1 / std::sqrt(16 * k * k * k * length);
        }
        return true;
    });
    for (size_t k = 0; k < M; ++k) {
        most.layer[k] = fminInline(layer[k], layer[k + 1]);
        most.wave[k] = fminInline(wave[k], wave[k + 1]);
    }
    return most;
}

// The intervals of the mesh x whose finest halving (`halvings` of them)
// has a step longer than resolvingSteps gives: always against an
// oscillation (where the mesh is too coarse for it, the discrete solution
// can fade to a line that the problem's does not have), against the other
// scales only where the halved mesh's values y bend by more than the
// target over the interval and two on each side (beside a layer, where the
// solution runs straight, long steps do no harm; they grow only where it
// bends by a sixteenth of that, so that a mesh does not swing between the
// two).
std::vector<uint64_t> unresolvedIntervals(Compiled& compiled, const std::vector<double>& x, const double* y,
                                          int halvings, double target) {
    const Problem& p = compiled.problem();
    std::vector<uint64_t> found;
    if (p.nonlinear) return found;
    Scales most = resolvingSteps(compiled, x);
    size_t M = x.size() - 1;
    auto bend = [&](size_t m) {
        double l = std::fabs(x[m] - x[m - 1]), r = std::fabs(x[m + 1] - x[m]);
        return std::fabs(y[m] - (r * y[m - 1] + l * y[m + 1]) / (l + r));
    };
    for (size_t k = 0; k < M && found.size() < maxCoarseNodes; ++k) {
        double h = std::ldexp(std::fabs(x[k + 1] - x[k]), -halvings);
        if (h > most.wave[k]) {
            found.push_back(k);
            continue;
        }
        if (!(h > most.layer[k])) continue;
        double worst = 0;
        for (size_t m = k >= 3 ? k - 2 : 1; m <= std::min(M - 1, k + 3); ++m) worst = fmaxInline(worst, bend(m));
        if (!(worst <= target)) found.push_back(k);
    }
    return found;
}

namespace {

// How coarse each interval of the mesh x is for the solution: the local
// error source, from the halved mesh's values at x's nodes (fineHere).
std::vector<double> localResolution(Compiled& compiled, const std::vector<double>& x,
                                    const std::vector<double>& fineHere) {
    const Problem& p = compiled.problem();
    const size_t M = x.size() - 1;
    // The local error source: the defect of the halved mesh's values
    // (taken at this mesh's nodes) in this mesh's difference equations,
    // which is about 3/4 of its truncation error, times the interval's
    // length, which is what the interval adds to the error at the nodes.
    std::vector<double> defect =
        p.nonlinear ? nonlinearDefect(*p.nonlinear, p.lb, p.rb, p.left, p.right,
                                      static_cast<unsigned>(M - 1), fineHere.data(), x.data())
                    : defectOn(p.fa, p.fb, p.fc, p.fd, x, fineHere.data());
    // With -f, the defect no larger than its rounding says nothing of
    // the truncation error there, and the part that the grading of the
    // steps makes none that the nodes' errors show: both count as none.
    // Newton's iterate carries both into the defect at every step that a
    // layer shortens, so that they would pull the mesh on towards ever
    // smaller steps (Troesch's problem at --tol 1e-8 went to steps of
    // 1e-8, where rounding of its equations outweighed their truncation).
    if (p.nonlinear) {
        std::vector<double> noise = defectRounding(compiled, x, fineHere.data()),
                            grading = gradingPart(compiled, x, fineHere.data());
        for (size_t i = 0; i <= M; ++i) {
            defect[i] -= grading[i];
            if (!(std::fabs(defect[i]) > noise[i])) defect[i] = 0;
        }
    }
    // In place: interval k reads only defect[k] and defect[k + 1].
    for (size_t k = 0; k < M; ++k)
        defect[k] = fmaxInline(std::fabs(defect[k]), std::fabs(defect[k + 1])) * std::fabs(x[k + 1] - x[k]);
    // The defect can vanish by chance where the solution turns while
    // it is large beside: each interval takes the worst of its
    // neighbours', so that no such hole opens in the mesh.
    std::vector<double> resolution(M);
    for (size_t k = 0; k < M; ++k) {
        resolution[k] = defect[k];
        for (size_t m = k >= 2 ? k - 2 : 0; m <= std::min(M - 1, k + 2); ++m)
            resolution[k] = fmaxInline(resolution[k], defect[m]);
    }
    return resolution;
}

// The intervals over which the halved mesh's values run straight, where
// `found` (the mesh has found the solution).
std::vector<bool> straightStretches(const std::vector<double>& x, const std::vector<double>& fineHere, bool found,
                                    double target) {
    // Where the halved mesh's values run straight to a sixteenth of the
    // tolerance, over the interval and two on each side, and the mesh
    // has found the solution (no harmful coarse node, an estimate below
    // 1), an interval may grow past 2|a|/|b|: nothing there for the
    // odd and even nodes to part over, and the steps that the first,
    // oscillating meshes spent on such a stretch are given back.
    const size_t M = x.size() - 1;
    std::vector<bool> straight(M, false);
    for (size_t k = 0; k < M && found; ++k) {
        double worst = 0;
        for (size_t m = k >= 3 ? k - 2 : 1; m <= std::min(M - 1, k + 3); ++m) {
            double l = std::fabs(x[m] - x[m - 1]), r = std::fabs(x[m + 1] - x[m]);
            worst = fmaxInline(worst, std::fabs(fineHere[m] - (r * fineHere[m - 1] + l * fineHere[m + 1]) / (l + r)));
        }
        straight[k] = worst <= target / 16;
    }
    return straight;
}

} // namespace

// The mesh after `mesh`, from its halving's values at its nodes
// (fineHere, released here), its estimate e against the target, and the
// intervals that a coarse node, an unseen feature or an unresolved scale
// mark; empty where no mesh fits within maxPoints (unresolvable: none that
// resolves every scale does).
std::vector<double> nextMesh(Compiled& compiled, const Tolerance& t, const std::vector<double>& mesh,
                             std::vector<double>& fineHere, double e, double target, int order,
                             const std::vector<uint64_t>& coarse, const std::vector<uint64_t>& unseen,
                             const std::vector<uint64_t>& unresolved, MeshThreshold& threshold, bool& unresolvable) {
    // The next mesh. The nodes' estimates are global errors, which a
    // layer pollutes far from where it lies, so they say whether to
    // refine, not where: that is what the local resolution says, how far
    // the halved mesh's value at each midpoint lies from the line
    // through its values at the ends (about h^2 |y''| / 8). Intervals
    // where it passes the threshold are split so that it falls below;
    // when none does but the estimate still misses the tolerance, the
    // threshold comes down in proportion.
    const std::vector<double>& x = mesh;
    size_t M = x.size() - 1;
    std::vector<double> resolution = localResolution(compiled, x, fineHere);
    // The threshold starts at a quarter of the tolerance and follows
    // the estimate: the error of a mesh equidistributed this way is
    // about proportional to it.
    // Only once the mesh resolves the solution to the threshold is the
    // estimate what the threshold gives; before, the layer is still
    // being found.
    double worstResolution = *std::max_element(resolution.begin(), resolution.end());
    if (std::isnan(threshold.value)) threshold.value = target / 4;
    else if (e <= target) threshold.value *= 0.7;
    else if (worstResolution <= 2 * threshold.value || !(e < threshold.previousRound / 1.5))
        threshold.value *= fmaxInline(0.05, fminInline(0.9, 0.8 * target / e));
    threshold.previousRound = e;
    std::vector<double> want(M), grows = longestSteps(compiled, x);
    Scales scales = resolvingSteps(compiled, x);
    std::vector<bool> straight = straightStretches(x, fineHere, coarse.empty() && e < 1, target);
    fineHere = std::vector<double>();
    double longest = std::fabs(x[M] - x[0]) / leastAdaptiveIntervals;
    const double grow = std::pow(16.0, 1.0 / (order + 1));
    for (size_t k = 0; k < M; ++k) {
        double h = std::fabs(x[k + 1] - x[k]);
        // The source is about C h^(K+1): the step that brings it to the
        // threshold, at most 16 times finer this round. An interval grows
        // (at most twice) only where it would stay below a sixteenth of
        // the threshold: an error made in one place shows at the nodes of
        // another, so what is resolved must stay so.
        double factor = resolution[k] > 0 ? std::pow(threshold.value / resolution[k], 1.0 / (order + 1)) : 2 * grow;
        factor = factor > grow ? fminInline(2.0, factor / grow) : fminInline(1.0, factor);
        want[k] = fminInline(longest, h * fmaxInline(1.0 / 16, factor));
        // Nor so far that the y' term outweighs y'' where it did not,
        // unless the solution runs straight there: the centred scheme
        // then decouples odd and even nodes, and a stretch beside a
        // layer that still bends starts to oscillate.
        if (want[k] > h && !straight[k]) want[k] = fmaxInline(h, fminInline(want[k], grows[k]));
        // Nor past what resolves an oscillation, anywhere.
        if (want[k] > h) want[k] = fmaxInline(h, fminInline(want[k], std::ldexp(scales.wave[k], order / 2)));
    }
    for (uint64_t k : unseen) want[k] = fminInline(want[k], std::fabs(x[k + 1] - x[k]) / 4);
    // An unresolved interval is split towards the step that resolves
    // it, at most 16 times finer a round: on the first meshes, which
    // see only an oscillation of the nodes, the whole stretch would go
    // to the layer's step.
    // A mesh that resolves them all has at least as many intervals as
    // their steps ask for: where that is past what can be estimated
    // within maxPoints, no mesh on the way can be met, and it stops now
    // rather than after the largest meshes (y'' + 1e10 y = 0 took 18 s
    // and 3 GB to reach --max-points).
    double resolvedIntervals = static_cast<double>(M - unresolved.size());
    for (uint64_t k : unresolved) {
        double h = std::fabs(x[k + 1] - x[k]);
        double resolving = std::ldexp(fminInline(scales.layer[k], scales.wave[k]), order / 2);
        want[k] = fminInline(want[k], fmaxInline(h / 16, fminInline(h / 2, resolving)));
        resolvedIntervals += std::ceil(h / resolving);
    }
    scales = Scales();
    for (uint64_t i : coarse) {
        if (i > 0) want[i - 1] = fminInline(want[i - 1], std::fabs(x[i] - x[i - 1]) / 2);
        if (i < M) want[i] = fminInline(want[i], std::fabs(x[i + 1] - x[i]) / 2);
    }
    grows = std::vector<double>();
    resolution = std::vector<double>();
    // A next mesh whose halvings would pass maxPoints cannot be
    // estimated, so it is not made.
    const unsigned long long fits = (static_cast<unsigned long long>(t.maxPoints) + 1) >> (order / 2);
    unresolvable = resolvedIntervals > static_cast<double>(fits);
    if (unresolvable) return {};
    return redistribute(x, want, fits > 0 ? fits - 1 : 0);
}

// The mesh after x from the local error source of each interval (its
// defect times its step, the worst component's, for a system), the
// estimate e against the target, at order K: empty where no mesh fits
// within maxPoints.
std::vector<double> meshForSources(const std::vector<double>& x, const std::vector<double>& defect, double e,
                                   double target, int order, unsigned maxPoints) {
    const size_t M = x.size() - 1;
    // The defect can vanish by chance where the solution turns while it is
    // large beside: each interval takes the worst of its neighbours'.
    std::vector<double> resolution(M);
    for (size_t k = 0; k < M; ++k) {
        resolution[k] = defect[k];
        for (size_t q = k >= 2 ? k - 2 : 0; q <= std::min(M - 1, k + 2); ++q)
            resolution[k] = std::fmax(resolution[k], defect[q]);
    }
    // The threshold each interval's source is brought to: the meshes'
    // estimates fall about as h^K where the worst sources lie, so bringing
    // those down by (target/2e)^((K+1)/K) should bring the estimate to half
    // the tolerance (a mesh that met it but whose halving did not is
    // refined a little where it is worst).
    double worstResolution = *std::max_element(resolution.begin(), resolution.end());
    const double threshold = e <= target ? worstResolution / 2
                                         : worstResolution * std::pow(target / (2 * e), (order + 1.0) / order);
    // The source is about C h^(K+1): the step that brings it to the
    // threshold, at most 16 times finer a round; an interval grows (at most
    // twice) only where it would stay below a sixteenth of the threshold,
    // since what is resolved must stay so.
    const double longest = std::fabs(x[M] - x[0]) / leastAdaptiveIntervals, grow = std::pow(16.0, 1.0 / (order + 1));
    std::vector<double> want(M);
    for (size_t k = 0; k < M; ++k) {
        double h = std::fabs(x[k + 1] - x[k]);
        double factor = resolution[k] > 0 ? std::pow(threshold / resolution[k], 1.0 / (order + 1)) : 2 * grow;
        factor = factor > grow ? std::fmin(2.0, factor / grow) : std::fmin(1.0, factor);
        want[k] = std::fmin(longest, h * std::fmax(1.0 / 16, factor));
    }
    // A next mesh whose halvings would pass maxPoints cannot be estimated,
    // so it is not made.
    const unsigned long long fits = (static_cast<unsigned long long>(maxPoints) + 1) >> (order / 2);
    return redistribute(x, want, fits > 0 ? fits - 1 : 0);
}

} // namespace bvp::detail
