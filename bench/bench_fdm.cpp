// Cost of the solver per grid point, against the same scheme written by hand.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "accuracy.h"
#include "adapt.h"
#include "derive.h"
#include "fdm.h"
#include "newton.h"
#include "parser.h"
#include "solve.h"
#include "system.h"
#include "system_ladder.h"
#include "system_rows.h"

using namespace bvp;
using namespace bvp::detail;

namespace {

struct BuiltIn {
    Func* a = node<Const>(1.0);
    Func* b = parse("-2/(1+2*x)");
    Func* c = parse("-12/(1+2*x)^2");
    Func* d = parse("(1+3*x)/(1+2*x)**2");
};

const BuiltIn& builtIn() {
    static BuiltIn problem;
    return problem;
}

// The scheme with the built-in coefficients as C++ expressions, its arrays
// allocated as fdm allocates them: the practical limit.
double* handWritten(double lb, double rb, double lvalue, double rvalue, unsigned points) {
    uint32_t M = points + 1;
    double step = (rb - lb) / static_cast<double>(M), h2 = step * step;
    double* a = new double[M + 1];
    double* b = new double[M];
    a[0] = 0;
    b[0] = lvalue;
    double aLast = 0, bLast = lvalue;
    for (uint32_t i = 1; i < M; ++i) {
        double x = lb + static_cast<double>(i) * step, t = 1 + 2 * x;
        double bx = -2 / t, cx = -12 / (t * t), dx = (1 + 3 * x) / (t * t);
        double prev = 2 - bx * step, curr = -4 + 2 * cx * h2, next = 2 + bx * step, e = 2 * dx * h2;
        double den = curr + prev * aLast;
        a[i] = aLast = -next / den;
        b[i] = bLast = (e - prev * bLast) / den;
    }
    double y = rvalue;
    a[M] = rvalue;
    for (uint32_t i = M - 1; i > 0; --i) a[i] = y = a[i] * y + b[i];
    a[0] = lvalue;
    delete[] b;
    return a;
}

void perPoint(benchmark::State& state) {
    state.SetComplexityN(state.range(0));
    // Seconds per point, shown with an SI prefix ("21.7n" is 21.7 ns).
    state.counters["per_point"] = benchmark::Counter(
        static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <double* (*solver)(Func*, Func*, Func*, Func*, double, double, double, double, unsigned)>
void solveBuiltIn(benchmark::State& state) {
    const BuiltIn& p = builtIn();
    for (auto _ : state) {
        double* y = solver(p.a, p.b, p.c, p.d, 2, 6, 4, 8, static_cast<unsigned>(state.range(0)));
        benchmark::DoNotOptimize(y[1]);
        delete[] y;
    }
    perPoint(state);
}

void BM_Fdm(benchmark::State& state) { solveBuiltIn<fdm>(state); }
void BM_FdmTreeWalk(benchmark::State& state) { solveBuiltIn<fdmPlain>(state); }

void BM_HandWritten(benchmark::State& state) {
    for (auto _ : state) {
        double* y = handWritten(2, 6, 4, 8, static_cast<unsigned>(state.range(0)));
        benchmark::DoNotOptimize(y[1]);
        delete[] y;
    }
    perPoint(state);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {4, 1000, 10000, 100000, 1000000}) b->Arg(n);
    b->Complexity(benchmark::oN);
}

BENCHMARK(BM_Fdm)->Apply(sizes);
BENCHMARK(BM_HandWritten)->Apply(sizes);
BENCHMARK(BM_FdmTreeWalk)->Apply(sizes);

// The same rows refined after the elimination (residual in difference form,
// correction from the same elimination), as a tolerance solves them.
void BM_FdmRefined(benchmark::State& state) {
    const BuiltIn& p = builtIn();
    for (auto _ : state) {
        LinearSolution s = solveLinear(p.a, p.b, p.c, p.d, 2, 6, EndCondition::value(4), EndCondition::value(8),
                                       static_cast<unsigned>(state.range(0)), true);
        benchmark::DoNotOptimize(s.y[1]);
        delete[] s.y;
    }
    perPoint(state);
}
BENCHMARK(BM_FdmRefined)->Apply(sizes);

// What vouching for an answer adds: the componentwise sensitivity of the
// same rows to their rounding, from the elimination with interchanges and
// the estimate of its inverse's norm (with the unit solution's beside it,
// as a tolerance's check of uniqueness asks).
void BM_Conditioning(benchmark::State& state) {
    const BuiltIn& p = builtIn();
    for (auto _ : state) {
        Conditioning c = conditioningOf(p.a, p.b, p.c, p.d, 2, 6, EndCondition::value(4), EndCondition::value(8),
                                        static_cast<unsigned>(state.range(0)), nullptr, true);
        benchmark::DoNotOptimize(c.sensitivity);
    }
    perPoint(state);
}
BENCHMARK(BM_Conditioning)->Apply(sizes);

void BM_Calc(benchmark::State& state) {
    const BuiltIn& p = builtIn();
    Func* f[] = {p.b, p.c, p.d};
    Func* g = f[state.range(0)];
    double x = 2.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(g->calc(x));
        x += 1e-9;
    }
    state.SetLabel(state.range(0) == 0 ? "-2/(1+2*x)" : state.range(0) == 1 ? "-12/(1+2*x)^2"
                                                                           : "(1+3*x)/(1+2*x)**2");
}
BENCHMARK(BM_Calc)->DenseRange(0, 2);

// Time to tolerance: the whole refinement of --tol E at --order K on the
// built-in problem, from --points 4, as the program runs it (without the
// printing). The counter says where it stopped.
void BM_ToTolerance(benchmark::State& state) {
    const BuiltIn& b = builtIn();
    Problem p{b.a, b.b, b.c, b.d, 2, 6, EndCondition::value(4), EndCondition::value(8)};
    int order = static_cast<int>(state.range(0));
    double tol = std::pow(10.0, -static_cast<double>(state.range(1)));
    Refinement r;
    for (auto _ : state) {
        Ladder ladder(p, 4, order);
        r = refine({tol, 0, 100000000}, p, ladder);
        benchmark::DoNotOptimize(r.v.y()[1]);
    }
    state.counters["points"] = r.v.points();
    state.counters["met"] = r.how == Refined::met;
}
BENCHMARK(BM_ToTolerance)
    ->ArgsProduct({{2, 4, 6}, {6, 8, 10}})
    ->ArgNames({"order", "tol_exp"})
    ->Unit(benchmark::kMicrosecond);

// A Newton step against a linear solve on the same grid: Bratu's
// y'' = -exp(y) from the line between its end values (four steps to
// converge), and the linear y'' = -exp(x), whose one solve evaluates a
// formula of the same cost. per_step is the time of one Newton step.
void BM_NewtonBratu(benchmark::State& state) {
    static double yv = 0, dyv = 0;
    static Func* y = node<Input>(0, &yv);
    static Func* dy = node<Input>(1, &dyv);
    static Func* f = parse("-1*exp y", {{"x", nullptr}, {"y", y}, {"dy", dy}});
    Nonlinear nl{f, derivative(f, y), derivative(f, dy), nullptr};
    unsigned points = static_cast<unsigned>(state.range(0));
    std::unique_ptr<double[]> v(new double[points + 2]);
    NewtonOutcome out;
    for (auto _ : state) {
        startValues(nl, 0, 1, EndCondition::value(0), EndCondition::value(0), points, v.get());
        out = solveNewton(nl, 0, 1, EndCondition::value(0), EndCondition::value(0), points, v.get());
        benchmark::DoNotOptimize(v[1]);
    }
    state.counters["steps"] = out.iterations;
    state.counters["per_step"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * out.iterations,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per_point_step"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * out.iterations * static_cast<double>(points),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NewtonBratu)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Newton on a refined grid, as a refinement runs it: Bratu on N points
// from the solution on (N - 1)/2 points carried over by interpolateHalved,
// stopping as a refinement's grids do (second argument 1) or at the last
// bits, as a single grid does (0). per_point_step is the time per point
// and Newton iteration.
void BM_NewtonRefined(benchmark::State& state) {
    static double yv = 0, dyv = 0;
    static Func* y = node<Input>(0, &yv);
    static Func* dy = node<Input>(1, &dyv);
    static Func* f = parse("-1*exp y", {{"x", nullptr}, {"y", y}, {"dy", dy}});
    Nonlinear nl{f, derivative(f, y), derivative(f, dy), nullptr};
    const EndCondition zero = EndCondition::value(0);
    unsigned points = static_cast<unsigned>(state.range(0)), coarsePoints = (points - 1) / 2;
    std::unique_ptr<double[]> coarse(new double[coarsePoints + 2]), start(new double[points + 2]),
        v(new double[points + 2]);
    startValues(nl, 0, 1, zero, zero, coarsePoints, coarse.get());
    solveNewton(nl, 0, 1, zero, zero, coarsePoints, coarse.get());
    interpolateHalved(coarse.get(), coarsePoints, start.get());
    NewtonOutcome out;
    for (auto _ : state) {
        std::copy_n(start.get(), points + 2, v.get());
        out = solveNewton(nl, 0, 1, zero, zero, points, v.get(), nullptr, state.range(1) ? refinementSettle : 0);
        benchmark::DoNotOptimize(v[1]);
    }
    state.counters["steps"] = out.iterations;
    perPoint(state);
    state.counters["per_point_step"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * out.iterations * static_cast<double>(points),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NewtonRefined)
    ->ArgsProduct({{1023, 16383, 131071, 1048575}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_LinearSameCost(benchmark::State& state) {
    static Func *one = node<Const>(1), *zero = node<Const>(0), *d = parse("-1*exp x");
    unsigned points = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        LinearSolution s = solveLinear(one, zero, zero, d, 0, 1, EndCondition::value(0),
                                       EndCondition::value(0), points);
        benchmark::DoNotOptimize(s.y[1]);
        delete[] s.y;
    }
    state.counters["per_solve"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    perPoint(state);
}
BENCHMARK(BM_LinearSameCost)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A system's grid, one Newton solve of the staircase core, against the
// scalar sweep per point: the built-in equation posed with --eq on N
// points as a system of k copies of it (k = 1, 2: 2 and 4 first-order
// components), linear, so one elimination and its correction.
// per_point_component is the time per point and component.
void BM_SystemGrid(benchmark::State& state) {
    const unsigned points = static_cast<unsigned>(state.range(0)), copies = static_cast<unsigned>(state.range(1));
    std::vector<std::string> eqs, left, right;
    for (unsigned k = 0; k < copies; ++k) {
        const std::string u(1, char('u' + k));
        eqs.push_back(u + "'' = 2/(1+2*x)*" + u + "' + 12/(1+2*x)^2*" + u + " + (1+3*x)/(1+2*x)^2");
        left.push_back(u + " = 4");
        right.push_back(u + " = 8");
    }
    SystemProblem p = systemProblem(eqs, left, right, {}, 2, 6);
    SystemFormulas f(p);
    const Mesh mesh(2, 6, points);
    for (auto _ : state) {
        SystemGrid g = solveSystemOn(f, mesh);
        benchmark::DoNotOptimize(g.z[1]);
    }
    perPoint(state);
    state.counters["per_point_component"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * points * p.components(),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SystemGrid)
    ->ArgsProduct({{10000, 100000, 1000000}, {1, 2}})
    ->Unit(benchmark::kMicrosecond);

// A whole adaptive refinement to --tol 1e-8 (order 2, from 31 points):
// per_node is the time per node of every grid it solved (each mesh and
// its halvings), against BM_Fdm's per point; nodes is the final mesh's
// interior points, grids how many grids were solved.
void adaptive(benchmark::State& state, const Problem& p) {
    Refinement r;
    for (auto _ : state) {
        r = adapt({1e-8, 0, 100000000}, p, 31, 2);
        benchmark::DoNotOptimize(r.v.y()[1]);
    }
    double solved = 0;
    for (const auto& [points, newton] : r.solved) solved += points + 2;
    state.counters["nodes"] = r.v.points();
    state.counters["grids"] = static_cast<double>(r.solved.size());
    state.counters["met"] = r.how == Refined::met;
    state.counters["per_node"] = benchmark::Counter(static_cast<double>(state.iterations()) * solved,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A layer: 1e-3 y'' + y' = 1, y(0) = y(1) = 0.
void BM_AdaptiveLinearLayer(benchmark::State& state) {
    static const Problem p =
        linearProblem("1e-3", "1", "0", "1", 0, 1, EndCondition::value(0), EndCondition::value(0));
    adaptive(state, p);
}
BENCHMARK(BM_AdaptiveLinearLayer)->Unit(benchmark::kMillisecond);

// A linear problem with Troesch's cost a node and a layer like its:
// y'' - 100 cosh(10 x) y = 10 sinh(10 x), y(0) = 0, y(1) = 1, a sinh and
// a cosh at each node of each grid, as one Newton iteration of Troesch's
// problem takes; the layer at rb is about 1/1000 wide, as its is.
void BM_AdaptiveLinearSameCost(benchmark::State& state) {
    static const Problem p = linearProblem("1", "0", "-100*cosh(10*x)", "10*sinh(10*x)", 0, 1,
                                           EndCondition::value(0), EndCondition::value(1));
    adaptive(state, p);
}
BENCHMARK(BM_AdaptiveLinearSameCost)->Unit(benchmark::kMillisecond);

// Troesch's problem y'' = 10 sinh(10 y), y(0) = 0, y(1) = 1: a layer at
// rb, by Newton's method on every mesh.
void BM_AdaptiveTroesch(benchmark::State& state) {
    static const Problem p =
        nonlinearProblem("10*sinh(10*y)", 0, 1, EndCondition::value(0), EndCondition::value(1));
    adaptive(state, p);
}
BENCHMARK(BM_AdaptiveTroesch)->Unit(benchmark::kMillisecond);

// The built-in problem on a non-uniform mesh of the same size (steps
// graded by a factor 4 across the interval): the scheme for unequal steps
// evaluates a, b, c, d at any array of x and makes the rows from them.
void BM_MeshBuiltIn(benchmark::State& state) {
    const BuiltIn& p = builtIn();
    unsigned points = static_cast<unsigned>(state.range(0));
    std::vector<double> x(points + 2);
    for (unsigned i = 0; i < x.size(); ++i) {
        double t = static_cast<double>(i) / (points + 1);
        x[i] = 2 + 4 * (0.4 * t + 0.6 * t * t);
    }
    x.back() = 6;
    for (auto _ : state) {
        LinearSolution s = solveLinearOn(p.a, p.b, p.c, p.d, x, EndCondition::value(4), EndCondition::value(8));
        benchmark::DoNotOptimize(s.y[1]);
        delete[] s.y;
    }
    perPoint(state);
}
BENCHMARK(BM_MeshBuiltIn)->Apply(sizes);

void BM_ParseBuiltIn(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse("-2/(1+2*x)"));
        benchmark::DoNotOptimize(parse("-12/(1+2*x)^2"));
        benchmark::DoNotOptimize(parse("(1+3*x)/(1+2*x)**2"));
    }
}
BENCHMARK(BM_ParseBuiltIn);

} // namespace

BENCHMARK_MAIN();
