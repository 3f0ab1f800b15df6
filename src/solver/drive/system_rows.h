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

#include "derive.h"
#include "staircase.h"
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
        evaluate(x.data(), z.data(), N, F.data(), J ? J->data() : nullptr);
    }

    // The same for N nodes from x and z (N n values) into F (N n) and, where
    // given, J (N U n), which the nodes' entries are written over.
    void evaluate(const double* x, const double* z, size_t N, double* F, double* J) {
        const size_t U = f.size();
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
                for (unsigned c = 0; c < n; ++c) F[i * n + c] = !isTop[c] && !isConstant[c] ? z[i * n + c + 1] : 0;
                for (size_t k = 0; k < U; ++k) {
                    F[i * n + top[k]] = tape.values(f[k])[j];
                    if (!J) continue;
                    for (unsigned c = 0; c < n; ++c) J[(i * U + k) * n + c] = 0;
                    for (auto [c, slot] : df[k]) J[(i * U + k) * n + c] = tape.values(slot)[j];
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

// The Jacobian of a grid's discrete equations as its rows are made from
// it: the equations' derivatives by the components at every node and the
// conditions' rows. The scheme's own entries (1/h, 1/2) are the mesh's.
struct SystemJacobian {
    std::vector<double> Jf;       // [(i U + k) n + d]: unknown k's highest derivative by component d at node i
    std::vector<double> ends[2];  // the conditions' rows at lb and at rb, each n entries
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
    // interval (divided by its step), the right conditions; with J, the
    // Jacobian's data too.
    std::vector<double> residual(const std::vector<double>& z, SystemJacobian* J) {
        const size_t M = x.size() - 1, nL = p.left.size();
        std::vector<double> G(rows(), 0.0);
        {
            // F a few thousand nodes at a time (the last one again with the
            // next), not for the whole grid at once.
            const size_t U = p.unknowns.size(), span = 4 * Tape::block;
            if (J) J->Jf.assign(x.size() * U * n, 0.0);
            std::vector<double> F((span + 1) * n);
            for (size_t i0 = 0; i0 < M; i0 += span) {
                const size_t i1 = std::min(M, i0 + span);
                eq.evaluate(&x[i0], &z[i0 * n], i1 - i0 + 1, F.data(), J ? &J->Jf[i0 * U * n] : nullptr);
                for (size_t i = i0; i < i1; ++i) {
                    double h = x[i + 1] - x[i];
                    const double* here = &F[(i - i0) * n];
                    for (unsigned c = 0; c < n; ++c)
                        G[nL + i * n + c] = (z[(i + 1) * n + c] - z[i * n + c]) / h - (here[c] + here[n + c]) / 2;
                }
            }
        }
        for (int e = 0; e < 2; ++e) {
            Conditions& ends = this->ends[e];
            size_t node = e == 0 ? 0 : M, row0 = e == 0 ? 0 : nL + M * n;
            ends.evaluate(x[node], &z[node * n]);
            if (J) J->ends[e].assign(ends.g.size() * n, 0.0);
            for (size_t l = 0; l < ends.g.size(); ++l) {
                G[row0 + l] = ends.tape.values(ends.g[l])[0];
                if (J)
                    for (auto [c, slot] : ends.dg[l]) J->ends[e][l * n + c] = ends.tape.values(slot)[0];
            }
        }
        return G;
    }

    // The elimination of the rows that J gives on this grid.
    Staircase eliminationOf(const SystemJacobian& J) const {
        const size_t U = p.unknowns.size();
        // Per component: the unknown whose equation gives its derivative,
        // -1 for the next component's, -2 for a constant's (0).
        std::vector<int> role(n, -1);
        for (unsigned c = 0; c < n; ++c)
            if (eq.isConstant[c]) role[c] = -2;
        for (size_t k = 0; k < U; ++k) role[eq.top[k]] = static_cast<int>(k);
        const double* Jf = J.Jf.data();
        const std::vector<double>& nodes = x;
        const unsigned N = n;
        return Staircase(nodes.size() - 1, n, J.ends[0], J.ends[1], [Jf, &nodes, N, U, role](size_t i, double* A, double* B) {
            const double h = nodes[i + 1] - nodes[i], inverse = 1 / h;
            for (unsigned c = 0; c < N; ++c) {
                double* a = A + size_t(c) * N;
                double* b = B + size_t(c) * N;
                // -1/h is -(1/h) to the bit: IEEE division is symmetric in sign.
                a[c] += -inverse;
                b[c] += inverse;
                if (role[c] == -2) continue;
                if (role[c] == -1) {
                    a[c + 1] += -0.5;
                    b[c + 1] += -0.5;
                    continue;
                }
                const size_t k = static_cast<size_t>(role[c]);
                const double* here = Jf + (i * U + k) * N;
                const double* next = Jf + ((i + 1) * U + k) * N;
                for (unsigned d = 0; d < N; ++d) {
                    a[d] -= here[d] / 2;
                    b[d] -= next[d] / 2;
                }
            }
        });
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

    double xOfRow(size_t row) const { return x[std::min(x.size() - 1, row / n)]; }

private:
    const SystemProblem& p;
    std::vector<double> x;
    unsigned n;
    Equations& eq;
    Conditions* ends;  // left and right
};

// Each unknown's highest derivative's own derivative along the solution,
// d/dx f(x, z(x)) = f_x + the sum over the components of f_z z', z' being
// the next component, an unknown's own equation for its highest one, and 0
// for a constant: at the N nodes xs, component c's values from value(c, i).
// What the interpolant between the nodes takes as the highest's slope.
template <class Value>
std::vector<std::vector<double>> highestSlopes(const SystemProblem& p, const double* xs, size_t N, Value value) {
    const unsigned n = p.components(), states = p.offset(p.unknowns.size());
    Formulas scratch;
    Formulas::Scope scope(scratch);
    std::vector<Func*> rate(n, nullptr);
    for (size_t k = 0; k < p.unknowns.size(); ++k)
        for (int d = 0; d < p.unknowns[k].order; ++d) {
            const unsigned c = p.offset(k) + unsigned(d);
            rate[c] = d + 1 < p.unknowns[k].order ? static_cast<Func*>(p.inputs[c + 1]) : p.unknowns[k].f;
        }
    Tape tape;
    std::vector<int> slots;
    for (const SystemUnknown& u : p.unknowns) {
        Func* total = derivative(u.f, nullptr);
        for (unsigned c = 0; c < states; ++c) {
            Func* partial = derivative(u.f, p.inputs[c]);
            if (!isZero(partial)) total = node<Add>(total, node<Mult>(partial, rate[c]));
        }
        slots.push_back(tape.add(total));
    }
    std::vector<std::vector<double>> out(p.unknowns.size(), std::vector<double>(N));
    std::vector<double> in(size_t(n) * Tape::block);
    std::vector<const double*> inputs(n);
    for (unsigned c = 0; c < n; ++c) inputs[c] = &in[size_t(c) * Tape::block];
    for (size_t i0 = 0; i0 < N; i0 += Tape::block) {
        const unsigned m = static_cast<unsigned>(std::min<size_t>(Tape::block, N - i0));
        for (unsigned c = 0; c < n; ++c)
            for (unsigned j = 0; j < m; ++j) in[size_t(c) * Tape::block + j] = value(c, i0 + j);
        tape.evaluate(&xs[i0], m, inputs.data());
        for (size_t k = 0; k < slots.size(); ++k)
            for (unsigned j = 0; j < m; ++j) out[k][i0 + j] = tape.values(slots[k])[j];
    }
    return out;
}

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
