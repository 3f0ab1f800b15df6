// Expression nodes: a formula in one variable x as a graph of immutable nodes.
//
// A node never owns its operands: the solver shares the caller's coefficient
// graphs and its own step constant between several new graphs, so one node
// may have many parents. Nodes are allocated one by one and live until the
// process ends; nothing here is ever released.
#pragma once

#include <cstddef>

namespace bvp {

struct Func {
    virtual double calc(double x) const = 0;
    // Every node comes from one arena, so that a test or fuzz harness that
    // runs many inputs in one process can release all the nodes of one input
    // at once (releaseAllNodes); the program itself never releases a node.
    static void* operator new(std::size_t size);
    static void operator delete(void*) noexcept {}
};

// Releases every node made so far; any pointer to one is then dangling. For
// harnesses that run one input after another, never for the program.
void releaseAllNodes();
// The bytes the arena holds now: the nodes made since the last release.
size_t nodeBytes();

struct Const : Func {
    double v;
    explicit Const(double v) : v(v) {}
    double calc(double) const override { return v; }
};

struct Var : Func {
    double calc(double x) const override { return x; }
};

// A variable other than x, such as the solution y or its derivative in a
// nonlinear equation. Its value at a point is not a function of x alone:
// the flat evaluation loads it from the `index`-th array its caller gives,
// and calc reads it from `value`, which the node's maker owns and sets.
struct Input : Func {
    int index;
    const double* value;
    Input(int index, const double* value) : index(index), value(value) {}
    double calc(double) const override { return *value; }
};

struct Unary : Func {
    Func* const f;
    explicit Unary(Func* f) : f(f) {}
    explicit Unary(int k);
};

struct Negate : Unary {
    using Unary::Unary;
    double calc(double x) const override;
};

// Elementary functions of the operand's value. Out of their domains they give
// what the math library gives (NaN, infinities), without a report.
struct Abst : Unary {  // |v|, but NaN and -0.0 come back as they are
    using Unary::Unary;
    double calc(double x) const override;
};

struct Sqrt : Unary {
    using Unary::Unary;
    double calc(double x) const override;
};

struct Sin : Unary {  // radians
    using Unary::Unary;
    double calc(double x) const override;
};

struct Cos : Unary {
    using Unary::Unary;
    double calc(double x) const override;
};

struct Tg : Unary {  // sin/cos, not the library's tangent
    using Unary::Unary;
    double calc(double x) const override;
};

struct Ctg : Unary {  // cos/sin
    using Unary::Unary;
    double calc(double x) const override;
};

struct Ln : Unary {
    using Unary::Unary;
    double calc(double x) const override;
};

struct Exp : Unary {
    using Unary::Unary;
    double calc(double x) const override;
};

// The sign of the operand's value: 1, -1, or the value itself at 0 and NaN.
// Not a name in formulas: it is the derivative of abs.
struct Sign : Unary {
    using Unary::Unary;
    double calc(double x) const override;
};

struct Binary : Func {
    Func* const left;
    Func* const right;
    Binary(Func* left, Func* right) : left(left), right(right) {}
    Binary(int k, Func* f);
    Binary(Func* f, int k);
};

// The four arithmetic nodes take a constant only on the left ("2*a"); only
// Power takes one on the right too, for exponents ("h^2").
struct Add : Binary {
    Add(Func* left, Func* right) : Binary(left, right) {}
    Add(int k, Func* f) : Binary(k, f) {}
    double calc(double x) const override;
};

struct Sub : Binary {
    Sub(Func* left, Func* right) : Binary(left, right) {}
    Sub(int k, Func* f) : Binary(k, f) {}
    double calc(double x) const override;
};

struct Mult : Binary {
    Mult(Func* left, Func* right) : Binary(left, right) {}
    Mult(int k, Func* f) : Binary(k, f) {}
    double calc(double x) const override;
};

struct Divide : Binary {
    Divide(Func* left, Func* right) : Binary(left, right) {}
    Divide(int k, Func* f) : Binary(k, f) {}
    double calc(double x) const override;
};

struct Power : Binary {
    using Binary::Binary;
    double calc(double x) const override;
};

} // namespace bvp
