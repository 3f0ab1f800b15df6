// The discrete system of a system of equations on one grid, shared by its
// solve, its adaptive mesh and its drivers: the equations and conditions
// as flat evaluations, the band of the Jacobian, the residual.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cancel.h"
#include "derive.h"
#include "system.h"
#include "system_ladder.h"
#include "tape.h"
#include "tridiag.h"

namespace bvp::detail {

// Which Input nodes a graph uses (by index), walked without recursion.
inline std::vector<bool> inputsUsed(Func* root, unsigned n) {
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
inline bool augment(unsigned k, const std::vector<std::vector<bool>>& uses, std::vector<int>& owner,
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

inline bool isZero(Func* f) {
    auto* c = dynamic_cast<Const*>(f);
    return c && c->v == 0;
}

// A condition "component = number": the value it fixes, or false.
inline bool fixedValue(Func* g, unsigned& component, double& value) {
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

// A system's equations and conditions compiled once for a solve, with
// their derivatives by the components, and handed to every grid's
// discrete system: the graphs of the derivatives are made once as well.
struct SystemFormulas {
    explicit SystemFormulas(const SystemProblem& p)
        : p(p), eq(p), ends{Conditions(p, p.left), Conditions(p, p.right)} {}
    const SystemProblem& p;
    Equations eq;
    Conditions ends[2];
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
            if (k % 4096 == 0) pollCancel();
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
inline double sumOfSquares(const std::vector<double>& v) {
    double s = 0;
    for (double e : v) s += e * e;
    return std::isnan(s) ? INFINITY : s;
}

inline double maxAbs(const std::vector<double>& v) {
    double m = 0;
    for (double e : v) m = largerMagnitude(m, e);
    return m;
}

// The discrete system of one grid: its residual and, for Newton, its
// Jacobian as a band.
class Discrete {
public:
    Discrete(SystemFormulas& f, std::vector<double> x)
        : p(f.p), x(std::move(x)), n(p.components()), eq(f.eq), ends(f.ends) {}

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

    // The x of the first node where the equations are not finite at z
    // (NaN where they are finite at every node).
    double notFiniteAt(const std::vector<double>& z) {
        std::vector<double> F;
        eq.evaluate(x, z, F, nullptr);
        for (size_t k = 0; k < F.size(); ++k)
            if (!std::isfinite(F[k])) return x[std::min(x.size() - 1, k / n)];
        return NAN;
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
    Equations& eq;
    Conditions* ends;  // left and right
};

inline std::vector<double> nodesOf(const Mesh& mesh) {
    if (mesh.given()) return *mesh.givenNodes();
    std::vector<double> x(mesh.size());
    for (uint64_t i = 0; i < mesh.size(); ++i) x[i] = mesh.x(i);
    return x;
}

// The start from the guesses (see solveSystemOn).
inline void startValues(const SystemProblem& p, const std::vector<double>& x, std::vector<double>& z) {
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

} // namespace bvp::detail
