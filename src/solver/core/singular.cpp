#include "singular.h"

#include <algorithm>

#include "derive.h"
#include "tape.h"

namespace bvp::detail {

namespace {

// g at x0 where it is finite there; else its limit from inside (sigma the
// direction), extrapolated from g at x0 + sigma*t for t = tau, tau/2,
// tau/4, tau/8: a smooth g's value there is a series in t, which repeated
// Richardson extrapolation cuts to O(t^4). NaN where the extrapolated
// values do not settle (no finite limit, as for ln x or 1/x).
template <class G>
double limitOf(G g, double x0, double sigma, double tau) {
    double v = g(x0);
    if (std::isfinite(v)) return v;
    double T[4][4];
    for (int k = 0; k < 4; ++k) {
        T[k][0] = g(x0 + sigma * std::ldexp(tau, -k));
        for (int j = 1; j <= k; ++j) T[k][j] = T[k][j - 1] + (T[k][j - 1] - T[k - 1][j - 1]) / (std::ldexp(1.0, j) - 1);
    }
    double best = T[3][3];
    if (!std::isfinite(best) || std::fabs(best - T[2][2]) > 1e-6 * (1 + std::fabs(best))) return NAN;
    return best;
}

// f(x, y, dy) through the flat evaluation, which no formula's depth reaches
// the stack of.
struct Pointwise {
    Tape tape;
    std::vector<int> slots;
    explicit Pointwise(std::initializer_list<Func*> fs) {
        for (Func* f : fs) slots.push_back(tape.add(f));
    }
    double operator()(size_t k, double x, double y, double dy) {
        const double* inputs[2] = {&y, &dy};
        tape.evaluate(&x, 1, inputs);
        return tape.values(slots[k])[0];
    }
};

// The step of the extrapolation: short against the interval, long against
// the rounding of x near the end.
double extrapolationStep(double lb, double rb) { return 1e-3 * std::fabs(rb - lb); }

// The direction from the end into the interval.
double inward(double lb, double rb, bool right) { return (rb > lb) != right ? 1.0 : -1.0; }

// Whether P y + Q y' = R is the implied condition up to a factor.
bool sameCondition(EndCondition a, EndCondition b) {
    double na = std::fabs(a.p) + std::fabs(a.q) + std::fabs(a.r), nb = std::fabs(b.p) + std::fabs(b.q) + std::fabs(b.r);
    double tiny = 1e-9 * na * nb;
    return std::fabs(a.p * b.q - a.q * b.p) <= tiny && std::fabs(a.p * b.r - a.r * b.p) <= tiny &&
           std::fabs(a.q * b.r - a.r * b.q) <= tiny;
}

EndTreatment untreatable(EndTreatment t, EndTreatment::Why why) {
    t.kind = EndTreatment::untreatable;
    t.why = why;
    return t;
}

EndTreatment linearEnd(const Problem& p, bool right, EndCondition& end) {
    EndTreatment t;
    t.x = right ? p.rb : p.lb;
    const double a0 = valueAt(p.fa, t.x), b0 = valueAt(p.fb, t.x);
    t.vanishes = a0 == 0;
    if (!t.vanishes && (std::isfinite(b0 / a0) || std::isnan(a0))) return t;
    // Only an equation defined next to the end is singular at it: where a
    // is 0 or b/a not finite inside too, it is not the end's doing.
    const double sigma = inward(p.lb, p.rb, right), tau = extrapolationStep(p.lb, p.rb);
    const double inside = t.x + sigma * tau, ai = valueAt(p.fa, inside);
    if (ai == 0 || !std::isfinite(valueAt(p.fb, inside) / ai)) return t;
    // The graphs made here go with the treatment.
    Formulas scratch;
    Formulas::Scope scope(scratch);
    Func* m = t.vanishes ? nullptr : node<Sub>(node<Var>(), node<Const>(t.x));
    auto times = [&](Func* f) { return m ? static_cast<Func*>(node<Mult>(m, f)) : f; };
    auto lim = [&](Func* f) { return limitOf([&](double x) { return valueAt(f, x); }, t.x, sigma, tau); };
    Func *A = times(p.fa), *B = times(p.fb), *C = times(p.fc), *D = times(p.fd);
    double dA = lim(derivative(A, nullptr)), B0 = lim(B), dB = lim(derivative(B, nullptr)), C0 = lim(C),
           dC = lim(derivative(C, nullptr)), D0 = lim(D), dD = lim(derivative(D, nullptr));
    for (double v : {dA, B0, dB, C0, dC, D0, dD})
        if (!std::isfinite(v)) return untreatable(t, EndTreatment::notFinite);
    if (dA == 0 || B0 == 0) return untreatable(t, EndTreatment::order);
    t.S = B0 / dA;
    if (!(t.S > 0)) return untreatable(t, EndTreatment::notPositive);
    t.implied = EndCondition::robin(C0 + 0.0, B0, D0 + 0.0).normalized();
    if (!sameCondition(end, t.implied)) return untreatable(t, EndTreatment::otherCondition);
    t.kind = EndTreatment::limit;
    end.limit = true;
    end.S = t.S;
    end.A2 = dA + B0;
    end.A1 = dB + C0;
    end.A0 = dC;
    end.E = dD;
    t.solved = end;
    return t;
}

EndTreatment nonlinearEnd(const Problem& p, bool right, EndCondition& end) {
    EndTreatment t;
    t.x = right ? p.rb : p.lb;
    const Nonlinear& nl = *p.nonlinear;
    double probe = nl.start ? nl.start->at(t.x) : nl.guess ? valueAt(nl.guess, t.x) : 0;
    if (!std::isfinite(probe)) probe = 0;
    Pointwise f{nl.f, nl.fdy};
    if (std::isfinite(f(1, t.x, probe, 0))) return t;
    const double sigma = inward(p.lb, p.rb, right), tau = extrapolationStep(p.lb, p.rb);
    if (!std::isfinite(f(0, t.x + sigma * tau, probe, 0)) || !std::isfinite(f(1, t.x + sigma * tau, probe, 0))) return t;
    // S = -lim (x - end) df/dy', which must not depend on y.
    auto orderAt = [&](double y) {
        return -limitOf([&](double x) { return (x - t.x) * f(1, x, y, 0); }, t.x, sigma, tau);
    };
    t.S = orderAt(probe);
    double other = orderAt(probe + 1), R, Ry;
    limitOfF(nl, p.lb, p.rb, right, probe, R, Ry);
    if (!std::isfinite(t.S) || !std::isfinite(other) || !std::isfinite(R) || !std::isfinite(Ry))
        return untreatable(t, EndTreatment::notFinite);
    if (std::fabs(t.S - other) > 1e-9 * (1 + std::fabs(t.S))) return untreatable(t, EndTreatment::dependsOnY);
    if (!(t.S > 0)) return untreatable(t, EndTreatment::notPositive);
    t.implied = EndCondition::slope(0);
    if (!sameCondition(end, t.implied)) return untreatable(t, EndTreatment::otherCondition);
    t.kind = EndTreatment::limit;
    end.limit = true;
    end.S = t.S;
    t.solved = end;
    return t;
}

} // namespace

EndTreatment treatEnd(const Problem& p, bool right, EndCondition& end) {
    if (end.givesValue() || end.periodic) {
        EndTreatment t;
        t.x = right ? p.rb : p.lb;
        return t;
    }
    return p.nonlinear ? nonlinearEnd(p, right, end) : linearEnd(p, right, end);
}

void limitOfF(const Nonlinear& nl, double lb, double rb, bool right, double y, double& R, double& Ry) {
    Pointwise f{nl.f, nl.fy};
    const double x0 = right ? rb : lb, sigma = inward(lb, rb, right), tau = extrapolationStep(lb, rb);
    R = limitOf([&](double x) { return f(0, x, y, 0); }, x0, sigma, tau);
    Ry = limitOf([&](double x) { return f(1, x, y, 0); }, x0, sigma, tau);
}

double poleAt(EndCondition left, EndCondition right, double lb, double rb, double x) {
    double s = 0;
    if (left.limit && x != lb) s += left.S / (x - lb);
    if (right.limit && x != rb) s += right.S / (x - rb);
    return s;
}

double poleAt(const Problem& p, double x) { return poleAt(p.left, p.right, p.lb, p.rb, x); }

} // namespace bvp::detail
