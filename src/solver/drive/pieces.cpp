#include "pieces.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "assess.h"
#include "derive.h"
#include "numbers.h"
#include "system_rows.h"
#include "tape.h"

namespace bvp::detail {

namespace {

// Where a value of the problem lies in the stacked system: the piece, and
// the end of [0, 1] (0 or 1).
struct Place {
    size_t piece = 0;
    int end = 0;
};

int rightEndOf(size_t piece) { return Pieces::reversed(piece) ? 0 : 1; }
int leftEndOf(size_t piece) { return 1 - rightEndOf(piece); }

bool usesSide(const SystemProblem& p, Func* g) {
    for (size_t k = 0; k < p.points.size(); ++k)
        if (p.points[k].side != 0 && dependsOn(g, p.pointInputs[k])) return true;
    return false;
}

} // namespace

std::vector<double> pointsInside(const SystemProblem& p) {
    std::vector<double> inside = p.breaks;
    for (const PointValue& v : p.points)
        if (v.end < 0) inside.push_back(v.x);
    std::sort(inside.begin(), inside.end());
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
    return inside;
}

unsigned stackedPoints(const SystemProblem& p, size_t nodes) {
    // The pieces and the points inside where they join without a jump,
    // whose node is laid out once.
    const std::vector<double> inside = pointsInside(p);
    size_t joined = 0;
    for (double x : inside) joined += std::find(p.breaks.begin(), p.breaks.end(), x) == p.breaks.end() ? 1 : 0;
    const size_t m = inside.size() + 1;
    if ((nodes + joined) % m != 0 || (nodes + joined) / m < 2) return 0;
    return static_cast<unsigned>((nodes + joined) / m - 2);
}

unsigned jumpConditions(const SystemProblem& p) {
    unsigned n = 0;
    for (Func* g : p.anywhere) n += usesSide(p, g) ? 1 : 0;
    return n;
}

Pieces stackPieces(const SystemProblem& p) {
    Pieces pc;
    pc.own = std::make_shared<Formulas>();
    Formulas::Scope scope(*pc.own);
    const size_t U = p.unknowns.size();
    pc.states = p.offset(U);
    pc.constants = static_cast<unsigned>(p.constants.size());
    const unsigned nI = static_cast<unsigned>(p.integrands.size());
    pc.base = pc.states + nI;
    const unsigned B = pc.base;

    // The cuts: the ends and every point inside, a break's among them.
    const std::vector<double> inside = pointsInside(p);
    pc.cuts.push_back(p.lb);
    pc.cuts.insert(pc.cuts.end(), inside.begin(), inside.end());
    pc.cuts.push_back(p.rb);
    for (double x : inside) pc.breaks.push_back(std::find(p.breaks.begin(), p.breaks.end(), x) != p.breaks.end());
    const size_t m = pc.pieces();
    auto cutOf = [&](double x) { return size_t(std::lower_bound(pc.cuts.begin(), pc.cuts.end(), x) - pc.cuts.begin()); };

    // The stacked components: every piece's, the constants, then those
    // that carry a value across [0, 1].
    const unsigned constantsAt = static_cast<unsigned>(m) * B;
    SystemProblem& s = pc.stacked;
    s.lb = 0;
    s.rb = 1;
    s.formulas = pc.own;
    std::vector<Input*> inputs;
    auto input = [&](unsigned c) {
        while (inputs.size() <= c) inputs.push_back(node<Input>(static_cast<int>(inputs.size())));
        return inputs[c];
    };
    unsigned links = 0;
    std::vector<std::string> linkNames;
    auto newLink = [&] {
        ++links;
        return constantsAt + pc.constants + links - 1;
    };

    // Each piece's length and x at s, as formulas (of the constant that is
    // an unknown end, if there is one); the guess's, as numbers.
    // A piece's formulas are its own up to a break: its x stays a few
    // units in the last place inside, where they take their value from its
    // side (step(x - X) is 1/2 at X itself).
    auto inward = [](double x, double to) { return std::nextafter(std::nextafter(x, to), to); };
    auto from = [&](size_t j) { return j > 0 && pc.breaks[j - 1] ? inward(pc.cuts[j], INFINITY) : pc.cuts[j]; };
    auto to = [&](size_t j) { return j + 1 < m && pc.breaks[j] ? inward(pc.cuts[j + 1], -INFINITY) : pc.cuts[j + 1]; };
    auto lengthOf = [&](size_t j, bool guessed) -> Func* {
        if (p.rbConstant >= 0 && !guessed)
            return node<Sub>(input(constantsAt + unsigned(p.rbConstant)), node<Const>(p.lb));
        if (p.lbConstant >= 0 && !guessed)
            return node<Sub>(node<Const>(p.rb), input(constantsAt + unsigned(p.lbConstant)));
        return node<Const>(to(j) - from(j));
    };
    auto xOf = [&](size_t j, Func* sVar, bool guessed) -> Func* {
        Func* L = lengthOf(j, guessed);
        if (Pieces::reversed(j)) return node<Sub>(node<Const>(to(j)), node<Mult>(L, sVar));
        Func* a = p.lbConstant >= 0 && !guessed ? static_cast<Func*>(input(constantsAt + unsigned(p.lbConstant)))
                                                : node<Const>(from(j));
        return node<Add>(a, node<Mult>(L, sVar));
    };

    // A formula of the problem on piece j: x and the state its own, the
    // constants shared; `place` gives the component a point value or an
    // integral reads.
    auto onPiece = [&](Func* f, size_t j, Func* sVar, const std::function<Func*(Func*)>& more) {
        Func* x = sVar ? xOf(j, sVar, false) : nullptr;
        return substituted(f, [&](Func* leaf) -> Func* {
            if (dynamic_cast<Var*>(leaf)) return x;
            auto* in = dynamic_cast<Input*>(leaf);
            if (!in) return nullptr;
            if (Func* r = more ? more(leaf) : nullptr) return r;
            const unsigned c = static_cast<unsigned>(in->index);
            if (c < pc.states) return input(unsigned(j) * B + c);
            if (c < pc.states + pc.constants) return input(constantsAt + (c - pc.states));
            return nullptr;
        });
    };

    // The unknowns: every piece's state, then its integrals, each of order 1.
    for (size_t j = 0; j < m; ++j) {
        Func* sVar = node<Var>();
        Func* L = lengthOf(j, false);
        Func* signedL = Pieces::reversed(j) ? static_cast<Func*>(node<Negate>(L)) : L;
        Func* xGuess = xOf(j, sVar, true);
        auto guessOn = [&](Func* g) {
            return substituted(g, [&](Func* leaf) -> Func* { return dynamic_cast<Var*>(leaf) ? xGuess : nullptr; });
        };
        for (size_t k = 0; k < U; ++k) {
            const SystemUnknown& u = p.unknowns[k];
            Func* guess = u.guess;
            for (int d = 0; d < u.order; ++d) {
                const unsigned c = p.offset(k) + unsigned(d);
                Func* rate = d + 1 < u.order ? static_cast<Func*>(input(unsigned(j) * B + c + 1))
                                             : onPiece(u.f, j, sVar, nullptr);
                SystemUnknown v;
                v.name = p.nameOf(c);
                v.order = 1;
                v.f = node<Mult>(signedL, rate);
                v.guess = guess ? guessOn(guess) : nullptr;
                s.unknowns.push_back(v);
                if (guess) guess = derivative(guess, nullptr);
            }
        }
        for (unsigned i = 0; i < nI; ++i) {
            SystemUnknown v;
            v.name = "int";
            v.order = 1;
            v.f = node<Mult>(signedL, onPiece(p.integrands[i], j, sVar, nullptr));
            s.unknowns.push_back(v);
        }
    }
    s.constants = p.constants;

    // Where each point value and integral lies.
    std::vector<Place> pointPlace(p.points.size());
    for (size_t k = 0; k < p.points.size(); ++k) {
        const PointValue& v = p.points[k];
        if (v.end == 0) pointPlace[k] = {0, 0};
        else if (v.end == 1) pointPlace[k] = {m - 1, rightEndOf(m - 1)};
        else {
            const size_t c = cutOf(v.x);
            // From above, the piece that starts there; else the one that ends
            // there (the same value where the component is continuous).
            pointPlace[k] = v.side > 0 ? Place{c, leftEndOf(c)} : Place{c - 1, rightEndOf(c - 1)};
        }
    }
    auto componentOfPoint = [&](size_t k) {
        return unsigned(pointPlace[k].piece) * B + p.points[k].component;
    };
    const Place rbPlace{m - 1, rightEndOf(m - 1)};

    std::vector<Func*> atEnd[2];
    // The conditions at lb and at rb.
    for (Func* g : p.left) atEnd[0].push_back(onPiece(g, 0, nullptr, nullptr));
    for (Func* g : p.right) atEnd[rbPlace.end].push_back(onPiece(g, m - 1, nullptr, nullptr));
    // Every integral starts at 0 at lb.
    for (unsigned i = 0; i < nI; ++i) atEnd[0].push_back(input(pc.states + i));

    // Which continuity rows the one-sided conditions at each break take:
    // per condition, the highest derivative still continuous of the first
    // unknown it reads there.
    std::vector<std::vector<bool>> replaced(m + 1, std::vector<bool>(B, false));
    for (Func* g : p.anywhere) {
        if (!usesSide(p, g)) continue;
        for (size_t k = 0; k < p.points.size(); ++k) {
            const PointValue& v = p.points[k];
            if (v.side == 0 || !dependsOn(g, p.pointInputs[k])) continue;
            const size_t cut = cutOf(v.x);
            size_t unknown = 0;
            while (unknown + 1 < U && p.offset(unknown + 1) <= v.component) ++unknown;
            bool taken = false;
            for (int d = p.unknowns[unknown].order; d-- > 0 && !taken;) {
                const unsigned c = p.offset(unknown) + unsigned(d);
                if (!replaced[cut][c]) replaced[cut][c] = taken = true;
            }
            if (taken) break;
        }
    }
    // Continuity across every point inside, where both pieces meet.
    for (size_t cut = 1; cut < m; ++cut) {
        const int end = rightEndOf(cut - 1);
        for (unsigned b = 0; b < B; ++b)
            if (!replaced[cut][b])
                atEnd[end].push_back(node<Sub>(input(unsigned(cut - 1) * B + b), input(unsigned(cut) * B + b)));
    }

    // The conditions anywhere, each at the end of [0, 1] where most of its
    // values lie; a value at the other end is read through a constant.
    for (Func* g : p.anywhere) {
        std::vector<int> endOf;  // per point value and integral it uses: the end, or -1
        unsigned count[2] = {0, 0};
        for (size_t k = 0; k < p.points.size(); ++k) {
            const bool used = dependsOn(g, p.pointInputs[k]);
            endOf.push_back(used ? pointPlace[k].end : -1);
            if (used) ++count[pointPlace[k].end];
        }
        for (unsigned i = 0; i < nI; ++i) {
            const bool used = dependsOn(g, p.integralInputs[i]);
            endOf.push_back(used ? rbPlace.end : -1);
            if (used) ++count[rbPlace.end];
        }
        const int home = count[1] >= count[0] && count[1] > 0 ? 1 : 0;
        std::vector<Func*> reads(endOf.size(), nullptr);
        for (size_t t = 0; t < endOf.size(); ++t) {
            if (endOf[t] < 0) continue;
            const unsigned c = t < p.points.size() ? componentOfPoint(t)
                                                   : unsigned(rbPlace.piece) * B + pc.states +
                                                         unsigned(t - p.points.size());
            if (endOf[t] == home) {
                reads[t] = input(c);
                continue;
            }
            const unsigned link = newLink();
            linkNames.push_back("the value at " + std::string(home ? "s = 0" : "s = 1"));
            atEnd[endOf[t]].push_back(node<Sub>(input(link), input(c)));
            reads[t] = input(link);
        }
        atEnd[home].push_back(onPiece(g, 0, nullptr, [&](Func* leaf) -> Func* {
            for (size_t k = 0; k < p.points.size(); ++k)
                if (leaf == p.pointInputs[k]) return reads[k];
            for (unsigned i = 0; i < nI; ++i)
                if (leaf == p.integralInputs[i]) return reads[p.points.size() + i];
            return nullptr;
        }));
    }
    for (unsigned l = 0; l < links; ++l) s.constants.push_back({linkNames[l], 0});

    // An rtol is against the problem's own components on every piece and
    // its constants, not against the integrals and carried values.
    for (size_t j = 0; j < m; ++j)
        for (unsigned c = 0; c < pc.states; ++c)
            if (p.relativeTo.empty() || std::find(p.relativeTo.begin(), p.relativeTo.end(), c) != p.relativeTo.end())
                s.relativeTo.push_back(unsigned(j) * B + c);
    for (unsigned k = 0; k < pc.constants; ++k)
        if (p.relativeTo.empty() ||
            std::find(p.relativeTo.begin(), p.relativeTo.end(), pc.states + k) != p.relativeTo.end())
            s.relativeTo.push_back(constantsAt + k);

    s.left = std::move(atEnd[0]);
    s.right = std::move(atEnd[1]);
    const unsigned n = s.components();
    for (unsigned c = 0; c < n; ++c) s.inputs.push_back(input(c));

    // Another solve's solution as the start (a continuation's last): its
    // nodes are the pieces' in order, as unstack() lays them out, so each
    // piece's values are read back where they were; an integral and a
    // carried value start at 0, which Newton's first step puts right, as
    // they enter the equations linearly.
    if (p.start && m > 0) {
        const SystemGrid& g = *p.start;
        const unsigned nP = p.components();
        size_t joined = 0;
        for (bool b : pc.breaks) joined += b ? 0 : 1;
        const size_t Nx = g.mesh.size();
        if ((Nx + joined) % m == 0 && g.z.size() == Nx * nP && (Nx + joined) / m >= 2) {
            const size_t N = (Nx + joined) / m;
            auto start = std::make_shared<SystemGrid>();
            auto nodes = std::make_shared<std::vector<double>>(N);
            const double a = g.mesh.x(0), L = g.mesh.x(N - 1) - a;
            for (size_t i = 0; i < N; ++i) (*nodes)[i] = i == 0 ? 0 : i + 1 == N ? 1 : (g.mesh.x(i) - a) / L;
            start->mesh = Mesh(nodes);
            start->z.assign(N * n, 0.0);
            size_t first = 0;  // piece j's first node among the solution's
            for (size_t j = 0; j < m; ++j) {
                const bool jump = j > 0 && pc.breaks[j - 1];
                if (j > 0 && !jump) --first;  // the node it shares with the piece before
                for (size_t q = 0; q < N; ++q) {
                    const size_t i = Pieces::reversed(j) ? N - 1 - q : q;
                    for (unsigned c = 0; c < pc.states; ++c)
                        start->z[i * n + unsigned(j) * B + c] = g.z[(first + q) * nP + c];
                }
                first += N;
            }
            for (size_t i = 0; i < N; ++i)
                for (unsigned k = 0; k < pc.constants; ++k)
                    start->z[i * n + constantsAt + k] = g.z[pc.states + k];
            s.start = start;
        }
    }

    // Newton's start where no guess is given: as for a system at two ends,
    // the line through the values that conditions "u = number" give at lb
    // and rb, or the one constant value, or 0, with its slope for u'.
    for (size_t k = 0; k < U; ++k) {
        if (p.unknowns[k].guess) continue;
        const unsigned c = p.offset(k);
        double at[2] = {NAN, NAN};
        for (int e = 0; e < 2; ++e)
            for (Func* g : e == 0 ? p.left : p.right) {
                unsigned component;
                double value;
                if (fixedValue(g, component, value) && component == c) at[e] = value;
            }
        double a = at[0], slope = 0;
        if (std::isfinite(a) && std::isfinite(at[1])) slope = (at[1] - a) / (p.rb - p.lb);
        else if (std::isfinite(at[1])) a = at[1];
        else if (!std::isfinite(a)) a = 0;
        for (size_t j = 0; j < m; ++j) {
            Func* x = xOf(j, node<Var>(), true);
            const size_t first = j * B + c;
            s.unknowns[first].guess = node<Add>(node<Const>(a), node<Mult>(node<Const>(slope), node<Sub>(x, node<Const>(p.lb))));
            if (p.unknowns[k].order > 1) s.unknowns[first + 1].guess = node<Const>(slope);
        }
    }
    return pc;
}

namespace {

// Piece j's x at s, with the ends found.
double xAt(const std::vector<double>& cuts, size_t j, double s) {
    const double L = cuts[j + 1] - cuts[j];
    return Pieces::reversed(j) ? cuts[j + 1] - L * s : cuts[j] + L * s;
}

} // namespace

SystemResult unstack(const Pieces& pc, const SystemProblem& p, SystemResult stacked) {
    SystemResult out;
    out.report = std::move(stacked.report);
    Report& rep = out.report;
    const SystemSolution& ss = stacked.solution;
    const size_t m = pc.pieces(), N = ss.x.size();
    const unsigned B = pc.base, n = p.components();
    const unsigned constantsAt = unsigned(m) * B;
    if (N == 0 || ss.y.size() < constantsAt || ss.constants.size() < pc.constants) return out;
    std::vector<double> cuts = pc.cuts;
    if (p.rbConstant >= 0) cuts.back() = ss.constants[size_t(p.rbConstant)];
    if (p.lbConstant >= 0) cuts.front() = ss.constants[size_t(p.lbConstant)];

    // The nodes in x in order: each piece's, its first left out where the
    // piece before ends at the same point and the state is continuous.
    struct Node {
        size_t piece, i;
        double x, evalX;
    };
    std::vector<Node> nodes;
    for (size_t j = 0; j < m; ++j) {
        const bool jump = j > 0 && pc.breaks[j - 1];
        for (size_t q = 0; q < N; ++q) {
            if (q == 0 && j > 0 && !jump) continue;
            const size_t i = Pieces::reversed(j) ? N - 1 - q : q;
            const double x = q == 0 ? cuts[j] : q == N - 1 ? cuts[j + 1] : xAt(cuts, j, ss.x[i]);
            // At a break, the formulas from the piece's own side.
            double evalX = x;
            if (q == 0 && jump) evalX = std::nextafter(x, INFINITY);
            if (q == N - 1 && j + 1 < m && pc.breaks[j]) evalX = std::nextafter(x, -INFINITY);
            nodes.push_back({j, i, x, evalX});
        }
    }
    const size_t Nx = nodes.size();
    SystemSolution& sol = out.solution;
    sol.x.resize(Nx);
    for (size_t q = 0; q < Nx; ++q) sol.x[q] = nodes[q].x;
    for (unsigned c = 0; c < pc.states; ++c) {
        sol.names.push_back(p.nameOf(c));
        std::vector<double> y(Nx);
        for (size_t q = 0; q < Nx; ++q) y[q] = ss.y[nodes[q].piece * B + c][nodes[q].i];
        sol.y.push_back(std::move(y));
    }
    for (unsigned k = 0; k < pc.constants; ++k) {
        sol.constantNames.push_back(p.constants[k].name);
        sol.constants.push_back(ss.constants[k]);
        sol.constantErrors.push_back(k < ss.constantErrors.size() ? ss.constantErrors[k] : NAN);
    }
    for (size_t k = 0; k < p.unknowns.size(); ++k)
        for (int j = 0; j < p.unknowns[k].order; ++j)
            sol.derivative.push_back(j + 1 < p.unknowns[k].order ? static_cast<int>(p.offset(k)) + j + 1 : -1);

    // The values as a grid's: every component, the constants' constant.
    Values& v = sol.values;
    auto given = std::make_shared<std::vector<double>>(sol.x);
    v.mesh = Mesh(given);
    v.finest = v.mesh;
    v.components = n;
    v.roundingPower = stacked.solution.values.roundingPower;
    v.evenPieces = !stacked.solution.values.mesh.given();
    v.own.assign(size_t(n) * Nx, 0.0);
    for (unsigned c = 0; c < pc.states; ++c) std::copy(sol.y[c].begin(), sol.y[c].end(), &v.own[size_t(c) * Nx]);
    for (unsigned k = 0; k < pc.constants; ++k)
        std::fill_n(&v.own[size_t(pc.states + k) * Nx], Nx, sol.constants[k]);

    // Each unknown's highest derivative from its equation, and the true errors.
    {
        Tape tape;
        std::vector<int> slots;
        for (const SystemUnknown& u : p.unknowns) {
            sol.highestNames.push_back(u.name + std::string(size_t(u.order), '\''));
            slots.push_back(tape.add(u.f));
        }
        std::vector<int> exact;
        for (const SystemUnknown& u : p.unknowns) exact.push_back(u.exact ? tape.add(u.exact) : -1);
        sol.highest.assign(p.unknowns.size(), std::vector<double>(Nx));
        sol.trueErrors.assign(p.unknowns.size(), NAN);
        const bool anyExact = std::any_of(exact.begin(), exact.end(), [](int e) { return e >= 0; });
        if (anyExact) {
            rep.trueError.assign(Nx, 0.0);
            for (size_t k = 0; k < exact.size(); ++k)
                if (exact[k] >= 0) sol.trueErrors[k] = 0;
        }
        std::vector<double> in(size_t(n) * Tape::block), xs(Tape::block);
        std::vector<const double*> ptrs(n);
        for (unsigned c = 0; c < n; ++c) ptrs[c] = &in[size_t(c) * Tape::block];
        for (size_t q0 = 0; q0 < Nx; q0 += Tape::block) {
            const unsigned cnt = unsigned(std::min<size_t>(Tape::block, Nx - q0));
            for (unsigned t = 0; t < cnt; ++t) {
                xs[t] = nodes[q0 + t].evalX;
                for (unsigned c = 0; c < n; ++c) in[size_t(c) * Tape::block + t] = v.own[size_t(c) * Nx + q0 + t];
            }
            tape.evaluate(xs.data(), cnt, ptrs.data());
            for (size_t k = 0; k < p.unknowns.size(); ++k) {
                for (unsigned t = 0; t < cnt; ++t) sol.highest[k][q0 + t] = tape.values(slots[k])[t];
                if (exact[k] < 0) continue;
                const double* y = &v.own[size_t(p.offset(k)) * Nx];
                for (unsigned t = 0; t < cnt; ++t) {
                    const double e = std::fabs(y[q0 + t] - tape.values(exact[k])[t]);
                    sol.trueErrors[k] = largerMagnitude(sol.trueErrors[k], e);
                    double& r = rep.trueError[q0 + t];
                    r = std::isfinite(e) ? std::fmax(r, e) : NAN;
                }
            }
        }
        if (anyExact) tallyTrueErrors(rep);
    }
    {
        std::vector<double> xs(Nx);
        for (size_t q = 0; q < Nx; ++q) xs[q] = nodes[q].evalX;
        sol.highestSlope =
            highestSlopes(p, xs.data(), Nx, [&](unsigned c, size_t i) { return v.own[size_t(c) * Nx + i]; });
    }

    // The estimates per node: the stacked node's, the worst of every piece
    // there (never less than this piece's own).
    auto perNode = [&](std::vector<double>& e) {
        if (e.size() != N) return;
        std::vector<double> mapped(Nx);
        for (size_t q = 0; q < Nx; ++q) mapped[q] = e[nodes[q].i];
        e = std::move(mapped);
    };
    perNode(rep.estimate);
    perNode(rep.slopeEstimate);
    // Places said in s, said in x on the first piece.
    for (double* at : {&rep.coarseX, &rep.singularX, &rep.poleX, &rep.floorAt})
        if (std::isfinite(*at)) *at = xAt(cuts, 0, *at);
    return out;
}

} // namespace bvp::detail
