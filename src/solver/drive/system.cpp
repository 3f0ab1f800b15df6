#include "system.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "adapt.h"
#include "assess.h"
#include "stop_rules.h"
#include "derive.h"
#include "tridiag.h"
#include "language.h"
#include "methods.h"
#include "tape.h"
#include "walk.h"

namespace bvp {

unsigned SystemProblem::components() const {
    unsigned n = 0;
    for (const SystemUnknown& u : unknowns) n += static_cast<unsigned>(u.order);
    return n + static_cast<unsigned>(constants.size());
}

unsigned SystemProblem::offset(size_t unknown) const {
    unsigned n = 0;
    for (size_t k = 0; k < unknown; ++k) n += static_cast<unsigned>(unknowns[k].order);
    return n;
}

std::string SystemProblem::nameOf(unsigned c) const {
    unsigned at = 0;
    for (const SystemUnknown& u : unknowns) {
        if (c < at + static_cast<unsigned>(u.order)) return u.name + std::string(c - at, '\'');
        at += static_cast<unsigned>(u.order);
    }
    return constants[c - at].name;
}

namespace {

// Which Input nodes a graph uses (by index), walked without recursion.
std::vector<bool> inputsUsed(Func* root, unsigned n) {
    std::vector<bool> used(n, false);
    std::vector<Func*> stack{root}, seen;
    while (!stack.empty()) {
        Func* f = stack.back();
        stack.pop_back();
        if (std::find(seen.begin(), seen.end(), f) != seen.end()) continue;
        seen.push_back(f);
        if (auto* in = dynamic_cast<Input*>(f)) {
            if (in->index >= 0 && static_cast<unsigned>(in->index) < n) used[in->index] = true;
        } else if (auto* u = dynamic_cast<Unary*>(f)) {
            stack.push_back(u->f);
        } else if (auto* b = dynamic_cast<Binary*>(f)) {
            stack.push_back(b->left);
            stack.push_back(b->right);
        }
    }
    return used;
}

// Kuhn's augmenting paths: whether condition k can be matched to a
// component of its own among those it uses.
bool augment(unsigned k, const std::vector<std::vector<bool>>& uses, std::vector<int>& owner,
             std::vector<bool>& visited) {
    for (unsigned c = 0; c < uses[k].size(); ++c) {
        if (!uses[k][c] || visited[c]) continue;
        visited[c] = true;
        if (owner[c] < 0 || augment(static_cast<unsigned>(owner[c]), uses, owner, visited)) {
            owner[c] = static_cast<int>(k);
            return true;
        }
    }
    return false;
}

bool isZero(Func* f) {
    auto* c = dynamic_cast<Const*>(f);
    return c && c->v == 0;
}

// A condition "component = number": the value it fixes, or false.
bool fixedValue(Func* g, unsigned& component, double& value) {
    auto* s = dynamic_cast<Sub*>(g);
    if (!s) return false;
    auto* in = dynamic_cast<Input*>(s->left);
    auto* c = dynamic_cast<Const*>(s->right);
    if (!in || !c) return false;
    component = static_cast<unsigned>(in->index);
    value = c->v;
    return true;
}

// The formulas of a system on one tape: every unknown's f and its nonzero
// derivatives by the components, evaluated at blocks of nodes.
struct Equations {
    unsigned n;
    std::vector<unsigned> top;  // per unknown: the component its f gives the derivative of
    std::vector<bool> isTop, isConstant;
    Tape tape;
    std::vector<int> f;
    std::vector<std::vector<std::pair<unsigned, int>>> df;  // per unknown: (component, slot)

    explicit Equations(const SystemProblem& p) : n(p.components()), isTop(n, false), isConstant(n, false) {
        for (size_t k = 0; k < p.unknowns.size(); ++k) {
            unsigned t = p.offset(k) + static_cast<unsigned>(p.unknowns[k].order) - 1;
            top.push_back(t);
            isTop[t] = true;
            f.push_back(tape.add(p.unknowns[k].f));
            df.emplace_back();
            for (unsigned c = 0; c < n; ++c) {
                Func* d = derivative(p.unknowns[k].f, p.inputs[c]);
                if (!isZero(d)) df.back().push_back({c, tape.add(d)});
            }
        }
        for (unsigned c = p.offset(p.unknowns.size()); c < n; ++c) isConstant[c] = true;
    }

    // F(x_i, z_i) at every node into F (node-major) and the rows of its
    // Jacobian for the top components into J[(i*U + k)*n + c].
    void evaluate(const std::vector<double>& x, const std::vector<double>& z, std::vector<double>& F,
                  std::vector<double>* J) {
        const size_t N = x.size(), U = f.size();
        F.assign(N * n, 0.0);
        if (J) J->assign(N * U * n, 0.0);
        std::vector<double> in(size_t(n) * Tape::block);
        std::vector<const double*> inputs(n);
        for (unsigned c = 0; c < n; ++c) inputs[c] = &in[size_t(c) * Tape::block];
        for (size_t i0 = 0; i0 < N; i0 += Tape::block) {
            unsigned m = static_cast<unsigned>(std::min<size_t>(Tape::block, N - i0));
            for (unsigned j = 0; j < m; ++j)
                for (unsigned c = 0; c < n; ++c) in[size_t(c) * Tape::block + j] = z[(i0 + j) * n + c];
            tape.evaluate(&x[i0], m, inputs.data());
            for (unsigned j = 0; j < m; ++j) {
                size_t i = i0 + j;
                for (unsigned c = 0; c < n; ++c)
                    if (!isTop[c] && !isConstant[c]) F[i * n + c] = z[i * n + c + 1];
                for (size_t k = 0; k < U; ++k) {
                    F[i * n + top[k]] = tape.values(f[k])[j];
                    if (J)
                        for (auto [c, slot] : df[k]) (*J)[(i * U + k) * n + c] = tape.values(slot)[j];
                }
            }
        }
    }
};

// The conditions at one end: their values and gradients at z.
struct Conditions {
    unsigned n;
    Tape tape;
    std::vector<int> g;
    std::vector<std::vector<std::pair<unsigned, int>>> dg;

    Conditions(const SystemProblem& p, const std::vector<Func*>& conditions) : n(p.components()) {
        for (Func* c : conditions) {
            g.push_back(tape.add(c));
            dg.emplace_back();
            for (unsigned k = 0; k < n; ++k) {
                Func* d = derivative(c, p.inputs[k]);
                if (!isZero(d)) dg.back().push_back({k, tape.add(d)});
            }
        }
    }
    void evaluate(double x, const double* z) {
        std::vector<const double*> inputs(n);
        for (unsigned c = 0; c < n; ++c) inputs[c] = &z[c];
        tape.evaluate(&x, 1, inputs.data());
    }
};

// A banded matrix with lower and upper bandwidths kl and ku, stored by
// rows with room for the fill that row interchanges bring (kl more on the
// right): row r holds columns r - kl .. r + kl + ku.
struct Band {
    size_t N;
    int kl, ku, W;
    std::vector<double> a;
    Band(size_t N, int kl, int ku) : N(N), kl(kl), ku(ku), W(2 * kl + ku + 1), a(N * size_t(W), 0.0) {}
    double& at(size_t r, size_t c) { return a[r * size_t(W) + (c + size_t(kl) - r)]; }
    void clear() { std::fill(a.begin(), a.end(), 0.0); }

    // Gaussian elimination with partial pivoting (LU, the multipliers
    // kept where they eliminated and the interchanges in `pivot`), after
    // each row is scaled to a largest entry of 1, so that a pivot is
    // negligible against its row at the same level whatever the units of
    // the equations. Returns false, with the row, at a negligible pivot.
    bool factor(size_t& badRow) {
        scale.assign(N, 1.0);
        pivot.assign(N, 0);
        for (size_t r = 0; r < N; ++r) {
            double m = 0;
            size_t lo = r >= size_t(kl) ? r - kl : 0, hi = std::min(N - 1, r + kl + ku);
            for (size_t c = lo; c <= hi; ++c) m = std::fmax(m, std::fabs(at(r, c)));
            if (!(m > 0) || !std::isfinite(m)) {
                badRow = r;
                return false;
            }
            for (size_t c = lo; c <= hi; ++c) at(r, c) /= m;
            scale[r] = m;
        }
        const double negligible = negligiblePivot(N);
        for (size_t k = 0; k < N; ++k) {
            size_t last = std::min(N - 1, k + kl), right = std::min(N - 1, k + kl + ku), p = k;
            for (size_t r = k + 1; r <= last; ++r)
                if (std::fabs(at(r, k)) > std::fabs(at(p, k))) p = r;
            if (!(std::fabs(at(p, k)) > negligible)) {
                badRow = k;
                return false;
            }
            pivot[k] = p;
            if (p != k)
                for (size_t c = k; c <= right; ++c) std::swap(at(k, c), at(p, c));
            double diagonal = at(k, k);
            for (size_t r = k + 1; r <= last; ++r) {
                double m = at(r, k) / diagonal;
                at(r, k) = m;
                if (m == 0) continue;
                for (size_t c = k + 1; c <= right; ++c) at(r, c) -= m * at(k, c);
            }
        }
        return true;
    }

    // Solves with the factors: b holds the solution on exit.
    void solve(std::vector<double>& b) {
        for (size_t r = 0; r < N; ++r) b[r] /= scale[r];
        for (size_t k = 0; k < N; ++k) {
            std::swap(b[k], b[pivot[k]]);
            size_t last = std::min(N - 1, k + kl);
            for (size_t r = k + 1; r <= last; ++r) b[r] -= at(r, k) * b[k];
        }
        for (size_t k = N; k-- > 0;) {
            double s = b[k];
            size_t right = std::min(N - 1, k + kl + ku);
            for (size_t c = k + 1; c <= right; ++c) s -= at(k, c) * b[c];
            b[k] = s / at(k, k);
        }
    }

    // Solves A^T v = b with the factors (A = S P L U, S the rows' scales):
    // U^T, then the multipliers and interchanges in reverse, then S^-1.
    void solveTransposed(std::vector<double>& b) {
        for (size_t k = 0; k < N; ++k) {
            double s = b[k];
            size_t first = k >= size_t(kl + ku) ? k - size_t(kl + ku) : 0;
            for (size_t c = first; c < k; ++c) s -= at(c, k) * b[c];
            b[k] = s / at(k, k);
        }
        for (size_t k = N; k-- > 0;) {
            size_t last = std::min(N - 1, k + kl);
            for (size_t r = k + 1; r <= last; ++r) b[k] -= at(r, k) * b[r];
            std::swap(b[k], b[pivot[k]]);
        }
        for (size_t r = 0; r < N; ++r) b[r] /= scale[r];
    }

    // |A| v, before the factoring.
    std::vector<double> absTimes(const std::vector<double>& v) {
        std::vector<double> out(N, 0.0);
        for (size_t r = 0; r < N; ++r) {
            size_t lo = r >= size_t(kl) ? r - kl : 0, hi = std::min(N - 1, r + kl + ku);
            for (size_t c = lo; c <= hi; ++c) out[r] += std::fabs(at(r, c) * v[c]);
        }
        return out;
    }

private:
    std::vector<double> scale;
    std::vector<size_t> pivot;
};

// The residual's size that the damped step must reduce: the sum of
// squares, for which Newton's direction is always a descent direction
// (the largest entry is not).
double sumOfSquares(const std::vector<double>& v) {
    double s = 0;
    for (double e : v) s += e * e;
    return std::isnan(s) ? INFINITY : s;
}

double maxAbs(const std::vector<double>& v) {
    double m = 0;
    for (double e : v) m = largerMagnitude(m, e);
    return m;
}

// The discrete system of one grid: its residual and, for Newton, its
// Jacobian as a band.
class Discrete {
public:
    Discrete(const SystemProblem& p, std::vector<double> x)
        : p(p), x(std::move(x)), n(p.components()), eq(p), ends{Conditions(p, p.left), Conditions(p, p.right)} {}

    size_t rows() const { return x.size() * n; }

    // The residual: the left conditions, the scheme's n rows on every
    // interval (divided by its step), the right conditions.
    std::vector<double> residual(const std::vector<double>& z, Band* J) {
        const size_t M = x.size() - 1, nL = p.left.size(), U = p.unknowns.size();
        std::vector<double> F, Jf;
        eq.evaluate(x, z, F, J ? &Jf : nullptr);
        std::vector<double> G(rows(), 0.0);
        for (int e = 0; e < 2; ++e) {
            Conditions& ends = this->ends[e];
            size_t node = e == 0 ? 0 : M, row0 = e == 0 ? 0 : nL + M * n;
            ends.evaluate(x[node], &z[node * n]);
            for (size_t l = 0; l < ends.g.size(); ++l) {
                G[row0 + l] = ends.tape.values(ends.g[l])[0];
                if (J)
                    for (auto [c, slot] : ends.dg[l]) J->at(row0 + l, node * n + c) = ends.tape.values(slot)[0];
            }
        }
        for (size_t i = 0; i < M; ++i) {
            double h = x[i + 1] - x[i];
            for (unsigned c = 0; c < n; ++c) {
                size_t row = nL + i * n + c;
                G[row] = (z[(i + 1) * n + c] - z[i * n + c]) / h - (F[i * n + c] + F[(i + 1) * n + c]) / 2;
                if (!J) continue;
                J->at(row, i * n + c) += -1 / h;
                J->at(row, (i + 1) * n + c) += 1 / h;
                if (eq.isConstant[c]) continue;
                if (!eq.isTop[c]) {
                    J->at(row, i * n + c + 1) += -0.5;
                    J->at(row, (i + 1) * n + c + 1) += -0.5;
                    continue;
                }
                size_t k = std::find(eq.top.begin(), eq.top.end(), c) - eq.top.begin();
                for (unsigned d = 0; d < n; ++d) {
                    J->at(row, i * n + d) -= Jf[(i * U + k) * n + d] / 2;
                    J->at(row, (i + 1) * n + d) -= Jf[((i + 1) * U + k) * n + d] / 2;
                }
            }
        }
        return G;
    }

    Band band() const {
        int nl = static_cast<int>(p.left.size()), N = static_cast<int>(n);
        return Band(rows(), nl + N - 1, std::max(2 * N - 1 - nl, N - 1));
    }

    double xOfRow(size_t row) const { return x[std::min(x.size() - 1, row / n)]; }

private:
    const SystemProblem& p;
    std::vector<double> x;
    unsigned n;
    Equations eq;
    Conditions ends[2];
};

std::vector<double> nodesOf(const SystemProblem& p, unsigned points, const Nodes& mesh) {
    if (mesh) return *mesh;
    Problem shell{nullptr, nullptr, nullptr, nullptr, p.lb, p.rb, {}, {}};
    std::vector<double> x(size_t(points) + 2);
    for (unsigned i = 0; i < points + 2; ++i) x[i] = nodeX(shell, points, i);
    return x;
}

// The start from the guesses (see solveSystemOn).
void startValues(const SystemProblem& p, const std::vector<double>& x, std::vector<double>& z) {
    const unsigned n = p.components();
    z.assign(x.size() * n, 0.0);
    std::vector<double> at[2];
    for (int e = 0; e < 2; ++e) {
        at[e].assign(n, NAN);
        for (Func* g : e == 0 ? p.left : p.right) {
            unsigned c;
            double v;
            if (fixedValue(g, c, v)) at[e][c] = v;
        }
    }
    // An unknown starts on the line through the values that conditions of
    // the form "u = number" give it at both ends, on the constant that one
    // gives, or at 0, with its derivatives those of that line, so that its
    // components agree with each other. (A start that also met conditions
    // on the derivatives, such as x^2/30 for Blasius's f(0) = f'(0) = 0,
    // f'(15) = 1, takes Newton's method farther from the solution than 0.)
    for (size_t k = 0; k < p.unknowns.size(); ++k) {
        unsigned c = p.offset(k);
        double a = at[0][c], b = at[1][c], slope = 0;
        if (std::isfinite(a) && std::isfinite(b)) slope = (b - a) / (p.rb - p.lb);
        else if (std::isfinite(b)) a = b;
        else if (!std::isfinite(a)) a = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            z[i * n + c] = a + slope * (x[i] - p.lb);
            if (p.unknowns[k].order > 1) z[i * n + c + 1] = slope;
        }
    }
    Formulas scratch;
    Formulas::Scope scope(scratch);
    for (size_t k = 0; k < p.unknowns.size(); ++k) {
        Func* g = p.unknowns[k].guess;
        if (!g) continue;
        Tape tape;
        std::vector<int> slots;
        for (int j = 0; j < p.unknowns[k].order; ++j) {
            slots.push_back(tape.add(g));
            g = derivative(g, nullptr);
        }
        unsigned off = p.offset(k);
        overPoints(tape, 0, x.size(), [&](uint64_t i) { return x[i]; }, [&](uint64_t i0, unsigned m) {
            for (unsigned j = 0; j < m; ++j)
                for (size_t s = 0; s < slots.size(); ++s) z[(i0 + j) * n + off + s] = tape.values(slots[s])[j];
            return true;
        });
    }
    for (size_t k = 0; k < p.constants.size(); ++k)
        for (size_t i = 0; i < x.size(); ++i) z[i * n + p.offset(p.unknowns.size()) + k] = p.constants[k].guess;
}

} // namespace

SystemCheck checkSystem(const SystemProblem& p) {
    SystemCheck r;
    const unsigned n = p.components();
    r.needed = n;
    r.atLeft = static_cast<unsigned>(p.left.size());
    r.atRight = static_cast<unsigned>(p.right.size());
    r.given = r.atLeft + r.atRight;
    if (r.given != n) {
        r.code = SystemCheck::count;
        return r;
    }
    for (int e = 0; e < 2; ++e) {
        const std::vector<Func*>& conditions = e == 0 ? p.left : p.right;
        std::vector<std::vector<bool>> uses;
        for (Func* g : conditions) uses.push_back(inputsUsed(g, n));
        std::vector<int> owner(n, -1);
        for (unsigned k = 0; k < conditions.size(); ++k) {
            std::vector<bool> visited(n, false);
            if (augment(k, uses, owner, visited)) continue;
            // The conditions that the failed search reached: they share
            // too few components between them.
            r.code = SystemCheck::dependent;
            r.end = e;
            std::vector<bool> in(conditions.size(), false);
            in[k] = true;
            for (unsigned c = 0; c < n; ++c)
                if (visited[c]) {
                    r.uses.push_back(c);
                    if (owner[c] >= 0) in[owner[c]] = true;
                }
            for (unsigned l = 0; l < conditions.size(); ++l)
                if (in[l]) r.conditions.push_back(l);
            return r;
        }
    }
    return r;
}

SystemGrid solveSystemOn(const SystemProblem& p, unsigned points, const SystemGrid* coarser, Nodes mesh) {
    SystemGrid g;
    if (mesh) points = static_cast<unsigned>(mesh->size() - 2);
    g.points = points;
    g.mesh = mesh;
    const unsigned n = p.components();
    std::vector<double> x = nodesOf(p, points, mesh);
    std::vector<double>& z = g.z;
    // The ladder's halvings nest in the grid before (uniform grids of the
    // interval do; a mesh's halving does); another solve's start need not.
    bool nested = coarser && halved(coarser->points) == points && !coarser->mesh == !mesh;
    if (nested && mesh)
        for (size_t i = 0; i < coarser->mesh->size() && nested; ++i) nested = (*coarser->mesh)[i] == x[2 * i];
    if (nested) {
        // The coarse values at the even nodes, their means between: an
        // error of the order of the coarse grid's own, which Newton's
        // quadratic convergence removes in two or three steps.
        z.assign(x.size() * n, 0.0);
        for (size_t i = 0; i < coarser->nodes(); ++i)
            for (unsigned c = 0; c < n; ++c) z[2 * i * n + c] = coarser->z[i * n + c];
        for (size_t i = 1; i < x.size(); i += 2)
            for (unsigned c = 0; c < n; ++c) z[i * n + c] = (z[(i - 1) * n + c] + z[(i + 1) * n + c]) / 2;
    } else if (coarser) {
        // Another mesh's solution, between its nodes by the line through
        // their values: what an adaptive refinement starts each new mesh
        // from.
        std::vector<double> from = nodesOf(p, coarser->points, coarser->mesh);
        z.assign(x.size() * n, 0.0);
        const bool increasing = from.back() > from.front();
        size_t k = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            while (k + 2 < from.size() && (increasing ? from[k + 1] < x[i] : from[k + 1] > x[i])) ++k;
            double w = (x[i] - from[k]) / (from[k + 1] - from[k]);
            w = std::fmin(1.0, std::fmax(0.0, w));
            for (unsigned c = 0; c < n; ++c)
                z[i * n + c] = (1 - w) * coarser->z[k * n + c] + w * coarser->z[(k + 1) * n + c];
        }
    } else {
        startValues(p, x, z);
    }
    Discrete d(p, x);
    const bool linear = isLinear(p);
    NewtonOutcome& out = g.newton;
    std::vector<double> G;
    double residual = NAN, previousCorrection = INFINITY;
    // One band for every step: filling it again costs less than pages of
    // fresh memory each time.
    Band J = d.band();
    for (unsigned it = 0;; ++it) {
        // The residual at z, with the Jacobian for the step from it.
        J.clear();
        G = d.residual(z, &J);
        residual = maxAbs(G);
        out.iterations = it;
        out.residual = residual;
        if (!std::isfinite(residual)) {
            out.how = NewtonEnd::notFinite;
            return g;
        }
        if (it == maxNewtonSteps) {
            out.how = NewtonEnd::iterations;
            return g;
        }
        size_t bad = 0;
        if (!J.factor(bad)) {
            out.how = NewtonEnd::singular;
            out.row = bad;
            g.singular = true;
            g.singularX = d.xOfRow(bad);
            return g;
        }
        std::vector<double> delta(G.size());
        for (size_t r = 0; r < G.size(); ++r) delta[r] = -G[r];
        J.solve(delta);
        double correction = maxAbs(delta), scale = maxAbs(z), size = sumOfSquares(delta);
        if (!std::isfinite(correction)) {
            out.how = NewtonEnd::notFinite;
            out.correction = correction;
            return g;
        }
        // The step is damped by the natural test: the next correction,
        // from this step's Jacobian, must be shorter than this one by
        // (1 - lambda/2). Unlike the residual, whose rows are in the units
        // of different equations, it is invariant to their scaling, and it
        // keeps Newton's method on course from guesses as rough as a
        // polynomial for Blasius's flow. A correction already at the level
        // of rounding is taken as it is.
        // Linear equations take every step whole: the next correction is
        // rounding, which an ill-conditioned system magnifies past any
        // damping test, and the conditioning verdicts say what it costs.
        double lambda = 1;
        std::vector<double> trial(z.size()), next;
        double trialResidual = residual;
        bool small = correction <= std::sqrt(DBL_EPSILON) * scale, whole = small || linear;
        for (;;) {
            for (size_t r = 0; r < z.size(); ++r) trial[r] = z[r] + lambda * delta[r];
            // A step taken as it is needs no residual until the next one.
            if (whole) break;
            next = d.residual(trial, nullptr);
            trialResidual = maxAbs(next);
            for (double& e : next) e = -e;
            J.solve(next);
            double nextSize = sumOfSquares(next);
            if (nextSize <= (1 - lambda / 2) * (1 - lambda / 2) * size) break;
            lambda /= 2;
            if (lambda < 1.0 / 4096) {
                out.how = NewtonEnd::noDescent;
                out.correction = correction;
                out.iterations = it + 1;
                return g;
            }
        }
        z.swap(trial);
        out.correction = correction * lambda;
        out.iterations = it + 1;
        bool converged = correction <= 4 * DBL_EPSILON * scale || correction == 0 ||
                         (whole && lambda == 1 && correction > previousCorrection / 4);
        if (converged) {
            residual = whole ? maxAbs(d.residual(z, nullptr)) : trialResidual;
            out.residual = residual;
            out.how = std::isfinite(residual) ? NewtonEnd::converged : NewtonEnd::notFinite;
            return g;
        }
        previousCorrection = lambda == 1 ? correction : INFINITY;
    }
}

SystemLadder::SystemLadder(const SystemProblem& p, unsigned points, int order, Nodes mesh)
    : p(p), first(mesh ? static_cast<unsigned>(mesh->size() - 2) : points), order(order) {
    if (mesh) meshes.push_back(mesh);
}

Nodes SystemLadder::meshOf(size_t j) {
    if (meshes.empty()) return nullptr;
    while (meshes.size() <= j) meshes.push_back(halvedNodes(meshes.back()));
    return meshes[j];
}

unsigned long long SystemLadder::pointsOf(size_t j) const { return halved(first, j); }

std::shared_ptr<const SystemGrid> SystemLadder::grid(size_t j) {
    if (grids.size() <= j) grids.resize(j + 1);
    if (!grids[j]) {
        const SystemGrid* coarser = j > 0 && grids[j - 1] ? grids[j - 1].get() : start.get();
        auto g = std::make_shared<SystemGrid>(solveSystemOn(p, static_cast<unsigned>(pointsOf(j)), coarser, meshOf(j)));
        log.push_back({g->points, g->newton});
        // From the guesses, Newton's method can fail on a grid too coarse
        // to show the solution's shape (a layer's) where a finer one of the
        // same ladder converges: up to three halvings are tried, and this
        // grid solved again from the first that converges, at its nodes.
        if (!coarser && g->newton.how != NewtonEnd::converged && !g->singular)
            for (size_t k = j + 1; k <= j + 3 && pointsOf(k) <= 16383; ++k) {
                SystemGrid finer = solveSystemOn(p, static_cast<unsigned>(pointsOf(k)), nullptr, meshOf(k));
                log.push_back({finer.points, finer.newton});
                if (finer.newton.how != NewtonEnd::converged) continue;
                auto again = std::make_shared<SystemGrid>(
                    solveSystemOn(p, static_cast<unsigned>(pointsOf(j)), &finer, meshOf(j)));
                log.push_back({again->points, again->newton});
                if (again->newton.how == NewtonEnd::converged) g = again;
                break;
            }
        grids[j] = g;
    }
    return grids[j];
}

Values SystemLadder::values(size_t j) {
    Values v;
    v.points = static_cast<unsigned>(pointsOf(j));
    v.mesh = meshOf(j);
    v.finestPoints = static_cast<unsigned>(pointsOf(j + levels() - 1));
    v.finestMesh = meshOf(j + levels() - 1);
    const unsigned n = p.components();
    v.components = n;
    v.roundingPower = 1;
    std::vector<std::shared_ptr<const SystemGrid>> g;
    for (int k = 0; k < levels(); ++k) g.push_back(grid(j + k));
    v.own.resize(size_t(v.nodes()) * n);
    double t[4];
    for (unsigned c = 0; c < n; ++c)
        for (unsigned i = 0; i < v.nodes(); ++i) {
            for (int k = 0; k < levels(); ++k) t[k] = g[k]->z[(static_cast<uint64_t>(i) << k) * n + c];
            v.own[size_t(c) * v.nodes() + i] = romberg(t, levels());
        }
    return v;
}

Refined SystemLadder::failure(size_t j, std::shared_ptr<const Grid>& out) {
    std::shared_ptr<const SystemGrid> g = grid(j);
    if (g->newton.how == NewtonEnd::converged) return Refined::met;
    auto summary = std::make_shared<Grid>();
    summary->points = g->points;
    summary->mesh = g->mesh;
    summary->newton = g->newton;
    out = summary;
    return g->singular ? Refined::singular : Refined::newtonFailed;
}

void SystemLadder::release(size_t j) {
    for (size_t k = 0; k < j && k < grids.size(); ++k) grids[k].reset();
}

Refinement adaptSystem(const Tolerance& t, const SystemProblem& p, unsigned points, int order,
                       std::unique_ptr<SystemLadder>& ladder, Nodes start) {
    Refinement r;
    const unsigned n = p.components();
    Nodes mesh = start;
    if (!mesh) mesh = std::make_shared<const std::vector<double>>(
                   nodesOf(p, std::max(points, leastAdaptiveIntervals - 1), nullptr));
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
        auto here = std::make_unique<SystemLadder>(p, 0, order, mesh);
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
            r.how = Refined::estimateNotFinite;
            r.lastEstimate = e;
            r.lastPoints = v.points;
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
            Discrete d(p, x);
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

namespace {

// Records a grid without a solution in the report; true if so.
bool failedOn(SystemLadder& ladder, size_t j, Report& r) {
    std::shared_ptr<const Grid> g;
    Refined why = ladder.failure(j, g);
    if (why == Refined::met) return false;
    std::shared_ptr<const SystemGrid> s = ladder.grid(j);
    r.failed = g;
    if (why == Refined::singular) {
        r.failure = Report::Failure::singular;
        r.singular = Singular::pivot;
        r.singularX = s->singularX;
        r.status = Status::notFinite;
    } else {
        r.failure = Report::Failure::newton;
        r.status = Status::newtonFailed;
    }
    return true;
}

// The first grid of a refinement: at least leastAdaptiveIntervals
// intervals, except on a uniform grid where maxPoints cannot hold that
// grid's halvings for its order and the estimate: there the largest grid
// of the halvings below it whose estimate fits, and at least the points
// given (which check() has let through).
unsigned refiningStart(const Settings& s) {
    unsigned first = std::max(s.points, leastAdaptiveIntervals - 1);
    if (!s.adaptive)
        while (first > s.points && halved(first, size_t(s.order / 2)) > s.maxPoints) first = (first - 1) / 2;
    return std::max(first, s.points);
}

// How much the rounding of one grid's equations, linearised at its
// solution, can change that solution: the componentwise condition
// || |J^-1| (|J| |z| + |G|) || against max |z| (infinite at a negligible
// pivot), and the same for z = 1, a condition of the rows alone, which a
// solution of 0 leaves defined.
struct SystemConditioning {
    double sensitivity = 0, unit = 0;
    bool singular = false;
};

SystemConditioning conditioningOn(const SystemProblem& p, const SystemGrid& g) {
    SystemConditioning c;
    Discrete d(p, nodesOf(p, g.points, g.mesh));
    Band J = d.band();
    std::vector<double> G = d.residual(g.z, &J), size(g.z.size()), ones(g.z.size(), 1.0);
    for (size_t r = 0; r < size.size(); ++r) size[r] = std::fabs(g.z[r]);
    std::vector<double> weight = J.absTimes(size), unitWeight = J.absTimes(ones);
    for (size_t r = 0; r < G.size(); ++r) weight[r] += std::fabs(G[r]);
    size_t bad = 0;
    if (!J.factor(bad)) {
        c.singular = true;
        c.sensitivity = c.unit = INFINITY;
        return c;
    }
    // || |J^-1| w || = || J^-1 W ||_inf = || W J^-T ||_1, W = diag(w).
    auto normOf = [&](const std::vector<double>& w) {
        return oneNormEstimate(
            w.size(),
            [&](std::vector<double>& v) {
                J.solveTransposed(v);
                for (size_t r = 0; r < v.size(); ++r) v[r] *= w[r];
            },
            [&](std::vector<double>& v) {
                for (size_t r = 0; r < v.size(); ++r) v[r] *= w[r];
                J.solve(v);
            });
    };
    double largest = maxAbs(g.z);
    c.sensitivity = largest > 0 ? normOf(weight) / largest : 0;
    c.unit = normOf(unitWeight);
    return c;
}

// The conditioning of the printed grid j (values g), where an estimate or
// a tolerance vouches for them; false when the verdict is that the system
// has no unique solution (recorded in rep).
bool assessConditioning(const SystemProblem& p, const Settings& s, const Tolerance& t, SystemLadder& ladder,
                        size_t j, const Values& g, Refined how, Report& rep) {
    const bool refining = s.refine();
    // What an estimate or a tolerance vouches for must be determined by the
    // equations: rounding them must not change it beyond the tolerance, and
    // the problem must have a unique solution (near this one, for nonlinear
    // equations: the linearisation at it must be regular).
    const bool vouched = refining ? how == Refined::met : s.estimate && rep.estimated;
    if (vouched && g.notFinite() == 0) {
        std::shared_ptr<const SystemGrid> printed = ladder.grid(j);
        SystemConditioning c = conditioningOn(p, *printed);
        rep.sensitivity = c.sensitivity;
        // The trapezoidal rows, divided by their steps, have a condition
        // that grows as the nodes (a first difference's); one with no unique
        // solution grows faster still, as the discrete operator's smallest
        // eigenvalue closes in on 0 like h^2. Seen on a grid of at least
        // 32 intervals and its halving, of at most a few thousand points.
        size_t k = j;
        const unsigned long long most = AssessPolicy::growthGridMost;
        if (!printed->mesh)
            while (k > 0 && ladder.pointsOf(k) > most) --k;
        if (!c.singular && ladder.pointsOf(k) + 1 >= leastAdaptiveIntervals && ladder.pointsOf(k) <= most) {
            double here = k == j ? c.unit : conditioningOn(p, *ladder.grid(k)).unit;
            rep.inverseGrowth = conditioningOn(p, *ladder.grid(k + 1)).unit / (2 * here);
        }
        const double n = static_cast<double>(printed->nodes()) * p.components();
        Singular why = conditioningVerdict(c.singular, c.sensitivity, n, rep.inverseGrowth);
        if (why != Singular::no) {
            auto summary = std::make_shared<Grid>();
            summary->points = printed->points;
            summary->mesh = printed->mesh;
            summary->newton = printed->newton;
            rep.failure = Report::Failure::singular;
            rep.failed = summary;
            rep.singular = why;
            rep.status = Status::notFinite;
            return false;
        }
        if (beyondScheme(c.sensitivity, n) && refining &&
            c.sensitivity * DBL_EPSILON * g.largestMagnitude() > targetFor(t, g))
            rep.roundingDecides = true;
    }

    return true;
}

// The solution as its unknowns and constants from the values g, with the
// constants' estimates from the values of half the step (null: none, then
// NaN) and the true error of every unknown with an exact solution; the
// report's per node is the worst of them.
void fillSolution(const SystemProblem& p, const Values& g, const Values* half, double factor, SystemSolution& sol,
                  Report& rep) {
    const unsigned n = p.components(), states = p.offset(p.unknowns.size());
    sol.x = nodesOf(p, g.points, g.mesh);
    for (unsigned c = 0; c < states; ++c) {
        sol.names.push_back(p.nameOf(c));
        sol.y.emplace_back(g.y(c), g.y(c) + g.nodes());
    }
    for (unsigned c = states; c < n; ++c) {
        sol.constantNames.push_back(p.nameOf(c));
        sol.constants.push_back(g.y(c)[0]);
        sol.constantErrors.push_back(half ? factor * std::fabs(g.y(c)[0] - half->y(c)[0]) : NAN);
    }
    // The true error of every unknown with an exact solution; the report's
    // per node is the worst of them.
    sol.trueErrors.assign(p.unknowns.size(), NAN);
    bool anyExact = false;
    for (size_t k = 0; k < p.unknowns.size(); ++k) {
        Func* exact = p.unknowns[k].exact;
        if (!exact) continue;
        if (!anyExact) rep.trueError.assign(g.nodes(), 0.0);
        anyExact = true;
        Tape tape;
        int slot = tape.add(exact);
        const double* y = g.y(p.offset(k));
        double worst = 0;
        overPoints(tape, 0, g.nodes(), [&](uint64_t i) { return sol.x[i]; }, [&](uint64_t i0, unsigned m) {
            for (unsigned q = 0; q < m; ++q) {
                double e = std::fabs(y[i0 + q] - tape.values(slot)[q]);
                worst = largerMagnitude(worst, e);
                rep.trueError[i0 + q] = std::isfinite(e) ? std::fmax(rep.trueError[i0 + q], e) : NAN;
            }
            return true;
        });
        sol.trueErrors[k] = worst;
    }
    if (anyExact) tallyTrueErrors(rep);
}

SystemResult solveAsked(const SystemProblem& p, const Settings& asked) {
    Settings s = asked;
    Problem shell{nullptr, nullptr, nullptr, nullptr, p.lb, p.rb, {}, {}};
    if (!check(shell, s)) throw std::invalid_argument("bvp::solve: the problem and settings do not pass check()");
    if (!checkSystem(p)) throw std::invalid_argument("bvp::solve: the system does not pass checkSystem()");
    Formulas scratch;
    Formulas::Scope scope(scratch);

    SystemResult result;
    Report& rep = result.report;
    const Tolerance t{s.tol, s.rtol, s.maxPoints};
    const bool refining = s.refine();
    // A refinement starts where Newton's method can see the solution's
    // shape (a handful of points can hold another eigenfunction than the
    // guess's), as a continuation does; no coarser grid could be trusted
    // to meet the tolerance anyway.
    if (refining) s.points = refiningStart(s);
    // With an adaptive mesh, what follows works on the halvings of the
    // printed mesh as it does on those of a uniform grid.
    std::unique_ptr<SystemLadder> ladder = std::make_unique<SystemLadder>(p, s.points, s.order);
    if (p.start) ladder->startFrom(p.start);
    const size_t L = ladder->levels();
    if (!refining)
        for (size_t k = 0; k < L; ++k)
            if (failedOn(*ladder, k, rep)) return result;
    Values g;
    size_t j = 0;
    std::vector<double> estimate;
    Refinement r;
    rep.refined = refining;
    if (refining) {
        r = s.adaptive ? adaptSystem(t, p, s.points, s.order, ladder, s.startMesh) : refine(t, *ladder);
        if ((r.how == Refined::singular || r.how == Refined::newtonFailed) && failedOn(*ladder, r.j, rep))
            return result;
        j = r.j;
        g = r.v;
        estimate = r.estimate;
        recordStop(rep, r);
    } else {
        g = ladder->values(0);
    }
    const double factor = std::ldexp(1.0, s.order) / (std::ldexp(1.0, s.order) - 1);
    Values half;
    bool haveHalf = false;
    if (s.estimate || refining) {
        if (ladder->pointsOf(j + L) <= s.maxPoints) {
            for (size_t k = j + 1; k <= j + L; ++k)
                if (failedOn(*ladder, k, rep)) return result;
            half = ladder->values(j + 1);
            haveHalf = half.notFinite() == 0;
        }
        if (!refining && haveHalf) estimate = richardson(g, half, s.order);
    }
    rep.estimated = refining ? !estimate.empty() && r.how != Refined::fineNotFinite : s.estimate && haveHalf;
    if (s.estimate && rep.estimated) {
        if (ladder->pointsOf(j + L + 1) > s.maxPoints) {
            rep.noOrder = NoOrder::pastMaxPoints;
        } else {
            std::shared_ptr<const Grid> failed;
            if (ladder->failure(j + L + 1, failed) != Refined::met) {
                rep.noOrder = NoOrder::notFinite;
            } else {
                Values v2 = ladder->values(j + 2);
                rep.order = observedOrder(g, half, v2);
                if (v2.notFinite() > 0) rep.noOrder = NoOrder::notFinite;
                else if (std::isnan(rep.order)) rep.noOrder = NoOrder::rounding;
            }
        }
    }
    rep.worstEstimate = largest(estimate);
    rep.estimate = std::move(estimate);
    rep.halfPoints = static_cast<unsigned>(ladder->pointsOf(L));
    rep.grids = ladder->solved();

    if (!assessConditioning(p, s, t, *ladder, j, g, r.how, rep)) return result;

    fillSolution(p, g, rep.estimated && haveHalf ? &half : nullptr, factor, result.solution, rep);
    rep.notFinite = g.notFinite();
    rep.status = statusOf(rep, refining, r.how, s.estimate);
    result.solution.values = std::move(g);
    return result;
}

// The spectral radius of the n-by-n matrix a (row-major), from Gelfand's
// ||a^k||^(1/k) at k = 2^8: within 3 percent even for the Jordan blocks of
// an equation's companion form, and exactly 0 for a nilpotent one (a chain
// such as w'''' = 1). Each square is scaled by a power of 2 to a largest
// entry near 1, the exponents summed, so that no power overflows; the
// exponent is read from the bits, as this runs at every sampled node. NaN
// where an entry is not finite. `a` and `b` (n*n each) are overwritten.
double spectralRadius(double* a, double* b, unsigned n) {
    const int squarings = 8;
    const size_t nn = size_t(n) * n;
    double exponent = 0, weight = 1;  // log2 of the radius so far; 2^-k
    for (int k = 0;; ++k) {
        double m = 0;
        for (size_t r = 0; r < nn; ++r) {
            double v = std::fabs(a[r]);
            if (!(v <= DBL_MAX)) return NAN;
            if (v > m) m = v;
        }
        if (m == 0) return 0;
        uint64_t bits;
        std::memcpy(&bits, &m, sizeof bits);
        // The unbiased exponent, kept where 2^-e is a normal double.
        const int e = std::min(1022, std::max(1, int(bits >> 52)) - 1023);
        if (k == squarings) return std::exp2(exponent + weight * std::log2(m));
        exponent += weight * e;
        weight /= 2;
        const uint64_t down = uint64_t(1023 - e) << 52;
        double scale;
        std::memcpy(&scale, &down, sizeof scale);  // 2^-e
        // What falls below 1e-150 of the largest entry can no longer tell in
        // the radius, and as subnormals it would slow every product.
        const double negligible = 1e-150 * m;
        for (size_t r = 0; r < nn; ++r) a[r] = std::fabs(a[r]) < negligible ? 0 : a[r] * scale;
        std::fill(b, b + nn, 0.0);
        for (unsigned r = 0; r < n; ++r)
            for (unsigned j = 0; j < n; ++j) {
                double x = a[size_t(r) * n + j];
                if (x == 0) continue;
                for (unsigned c = 0; c < n; ++c) b[size_t(r) * n + c] += x * a[size_t(j) * n + c];
            }
        std::swap(a, b);
    }
}

// The shortest scales of the first-order form z' = F(x, z) linearised
// along Newton's start, at `points` evenly spaced interior points and the
// ends: 1/|Re lambda| (a layer's width) and 1/|Im lambda| (an oscillation's
// wavelength over 2 pi) of the eigenvalues lambda of dF/dz, as 1/|b/a|,
// 1/sqrt(-c/a) and 1/sqrt(c/a) are for one equation. With rho the spectral
// radius, the radii of dF/dz + rho and dF/dz - rho give the largest
// |Re lambda| among the eigenvalues of modulus rho:
// max |lambda +- rho|^2 = 2 rho^2 + 2 rho |Re lambda|. Where rho is too
// small for either scale to be shorter than `shortest`, only 1/rho (no
// scale is shorter) is kept.
struct SystemScales {
    double layer = INFINITY, wave = INFINITY;
    double least = INFINITY;  // of 1/rho: no scale is shorter
};

SystemScales scalesOf(const SystemProblem& p, unsigned points, double shortest) {
    SystemScales sc;
    const unsigned n = p.components();
    std::vector<double> x = nodesOf(p, points, nullptr), z, F, J;
    startValues(p, x, z);
    Equations eq(p);
    eq.evaluate(x, z, F, &J);
    const size_t U = p.unknowns.size();
    std::vector<double> A(size_t(n) * n), a(A.size()), b(A.size());
    for (size_t i = 0; i < x.size(); ++i) {
        std::fill(A.begin(), A.end(), 0.0);
        for (unsigned c = 0; c < n; ++c)
            if (!eq.isTop[c] && !eq.isConstant[c]) A[size_t(c) * n + c + 1] = 1;
        for (size_t k = 0; k < U; ++k)
            for (unsigned c = 0; c < n; ++c) A[size_t(eq.top[k]) * n + c] = J[(i * U + k) * n + c];
        auto radius = [&](double shift) {
            std::copy(A.begin(), A.end(), a.begin());
            for (unsigned c = 0; c < n; ++c) a[size_t(c) * n + c] += shift;
            return spectralRadius(a.data(), b.data(), n);
        };
        const double rho = radius(0);
        // Where a rate is not finite no step resolves a scale.
        if (!std::isfinite(rho) || rho == 0) continue;
        sc.least = std::fmin(sc.least, 1 / rho);
        if (rho * shortest <= 1) continue;
        const double R = std::fmax(radius(rho), radius(-rho));
        if (!std::isfinite(R)) continue;
        double re = std::fmin(rho, std::fmax(0.0, (R * R - 2 * rho * rho) / (2 * rho)));
        double im = std::sqrt(std::fmax(0.0, rho * rho - re * re));
        if (re > 0) sc.layer = std::fmin(sc.layer, 1 / re);
        if (im > 0) sc.wave = std::fmin(sc.wave, 1 / im);
    }
    return sc;
}

// The order a method reaches the tolerance fastest at. A system's grids
// each cost an elimination of all its components (and Newton's iterations),
// and an adaptive mesh accepts its first mesh of 32 intervals once that
// mesh's and its halving's estimates meet the tolerance, where the uniform
// grid wants three successive grids to agree: so an adaptive mesh goes
// first, at order 4 down to 1e-8 and 6 below where the interval spans few
// of the shortest scale (the error of order K grows as (h/scale)^K), at 8
// where it spans more; a uniform grid takes order 8, which keeps an
// oscillation's phase best.
int preferredOrder(double tol, double spans, bool adaptive, Choice::Why why) {
    if (why == Choice::oscillation || !adaptive || spans >= 8) return 8;
    return tol >= 1e-8 ? 4 : 6;
}

SystemResult solveChosen(const SystemProblem& p, const Settings& asked) {
    Settings s = asked;
    s.automatic = false;
    Choice choice;
    choice.length = std::fabs(p.rb - p.lb);
    SystemScales sc;
    {
        Formulas scratch;
        Formulas::Scope scope(scratch);
        sc = scalesOf(p, 255, layerShare * choice.length);
    }
    choice.scale = std::isfinite(sc.least) ? sc.least : NAN;
    const double spans = std::isfinite(sc.least) ? choice.length / sc.least : 0;
    if (sc.layer < layerShare * choice.length) {
        choice.why = Choice::layer;
        choice.scale = sc.layer;
    } else if (sc.wave < layerShare * choice.length) {
        choice.why = Choice::oscillation;
        choice.scale = sc.wave;
    } else {
        choice.why = Choice::smooth;
    }
    // The highest order at most `most` whose grids the settings allow; a
    // refinement starts on at least leastAdaptiveIntervals intervals.
    Problem shell{nullptr, nullptr, nullptr, nullptr, p.lb, p.rb, {}, {}};
    auto orderAtMost = [&](Settings t, int most) {
        t.points = std::max(t.points, leastAdaptiveIntervals - 1);
        for (int order = most; order >= 2; order -= 2) {
            t.order = order;
            if (check(shell, t)) return order;
        }
        return 0;
    };
    SystemResult best;
    const double tol = s.tol > 0 ? s.tol : s.rtol;
    // An adaptive mesh has no better place for its nodes in an oscillation
    // that fills the interval, and its estimate can agree on a wrong phase.
    const int rounds = choice.why == Choice::oscillation ? 1 : 2;
    auto settingsFor = [&](int round) {
        Settings t = s;
        t.adaptive = round == 0 && choice.why != Choice::oscillation;
        t.order = orderAtMost(t, preferredOrder(tol, spans, t.adaptive, choice.why));
        return t;
    };
    if (!tryMethods(rounds, choice, best, settingsFor, [&](const Settings& t) { return solveAsked(p, t); }))
        return solveAsked(p, s);
    best.report.choice = choice;
    return best;
}

} // namespace

SystemResult solve(const SystemProblem& p, const Settings& asked) {
    if (asked.automatic && asked.refine()) return solveChosen(p, asked);
    return solveAsked(p, asked);
}

} // namespace bvp

namespace bvp {

bool isLinear(const SystemProblem& p) {
    Formulas scratch;
    Formulas::Scope scope(scratch);
    const unsigned n = p.components();
    std::vector<Func*> all;
    for (const SystemUnknown& u : p.unknowns) all.push_back(u.f);
    all.insert(all.end(), p.left.begin(), p.left.end());
    all.insert(all.end(), p.right.begin(), p.right.end());
    for (Func* f : all)
        for (unsigned c = 0; c < n; ++c) {
            std::vector<bool> used = inputsUsed(derivative(f, p.inputs[c]), n);
            if (std::find(used.begin(), used.end(), true) != used.end()) return false;
        }
    return true;
}

SystemContinuation continuation(const SystemProblem& given, const Settings& asked, Const* parameter, double from,
                                double to) {
    SystemContinuation c;
    Settings s = asked;
    if (s.refine()) s.points = refiningStart(s);
    SystemProblem p = given;
    auto attempt = [&](double value) {
        parameter->v = value;
        SystemResult r = solve(p, s);
        bool solved = r.report.failure == Report::Failure::none;
        c.steps.push_back({value, solved, stepIterations(r.report)});
        return std::make_pair(std::move(r), solved);
    };
    if (isLinear(given)) {
        c.result = attempt(to).first;
        c.reached = to;
        return c;
    }
    // The next solve starts from this one's solution, on the grid (or a
    // coarser one of its ladder) that resolved it.
    auto startOn = [&](const SystemResult& r) {
        const Values& v = r.solution.values;
        const unsigned n = p.components();
        auto g = std::make_shared<SystemGrid>();
        g->points = v.points;
        g->mesh = v.mesh;
        g->z.resize(size_t(v.nodes()) * n);
        for (unsigned i = 0; i < v.nodes(); ++i)
            for (unsigned k = 0; k < n; ++k) g->z[size_t(i) * n + k] = v.y(k)[i];
        p.start = g;
        startNextOn(s, v);
    };
    Walk w = walkParameter(from, to, [&](double value) {
        auto [r, solved] = attempt(value);
        if (solved || c.steps.size() == 1) c.result = std::move(r);
        if (solved) startOn(c.result);
        return std::make_pair(solved, c.steps.back().iterations);
    });
    c.reached = w.reached;
    c.folded = w.folded;
    if (std::isnan(w.reached)) return c;
    parameter->v = c.reached;
    return c;
}

} // namespace bvp
