// Expression nodes: a formula in one variable x as a graph of immutable nodes.
//
// A node never owns its operands: the solver shares the caller's coefficient
// graphs and its own step constant between several new graphs, so one node
// may have many parents. Nodes are made one by one with node<T>() and never
// deleted one by one: they belong to the Formulas arena that was current on
// their thread when they were made, and go all together with it. Without
// one, a node lives until the process ends, as the command line's do.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace bvp {

struct Func {
    virtual double calc(double x) const = 0;
    // Made by node<T>() only, never deleted one by one.
    static void* operator new(std::size_t size) = delete;
    static void operator delete(void*) noexcept {}
};

// Memory for a node from this thread's current arena.
void* nodeMemory(std::size_t size);

// A new node of kind T. Its arena releases it without running its
// destructor, so a node may own nothing: a kind that holds a vector or a
// shared pointer is refused here, where it would leak.
template <class T, class... Args>
T* node(Args&&... args) {
    static_assert(std::is_base_of_v<Func, T>, "node<T> makes formula nodes");
    static_assert(std::is_trivially_destructible_v<T>, "a node may own nothing: its destructor never runs");
    return ::new (nodeMemory(sizeof(T))) T(std::forward<Args>(args)...);
}

// The nodes of one problem (or one solve's own graphs): every node made
// while a Scope of it is open on a thread comes from it, and the nodes are
// released together when it goes, so a program that poses many problems
// holds only the nodes of the ones it still has. A node of one Formulas may
// be an operand of another's only while both live.
class Formulas {
public:
    Formulas();
    ~Formulas();
    Formulas(const Formulas&) = delete;
    Formulas& operator=(const Formulas&) = delete;

    // The bytes the nodes made in it take.
    size_t bytes() const;

    // Makes `formulas` the current arena of this thread until it ends (the
    // one before is current again then). Scopes nest.
    class Scope {
    public:
        explicit Scope(Formulas& formulas);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Formulas* previous;
    };

    void* allocate(size_t size);

private:
    struct Chunks;
    std::unique_ptr<Chunks> chunks;
};

// A number. A parameter's is a Const too, whose value its caller may
// change between solves (a continuation's steps): what is built from the
// graphs once (their derivatives) must not take its value of the moment
// for a literal one.
struct Const : Func {
    double v;
    bool parameter = false;
    explicit Const(double v, bool parameter = false) : v(v), parameter(parameter) {}
    double calc(double) const override { return v; }
};

struct Var : Func {
    double calc(double x) const override { return x; }
};

// A variable other than x, such as the solution y or its derivative in a
// nonlinear equation. Its value at a point is not a function of x alone:
// the flat evaluation loads it from the `index`-th array its caller gives,
// and calc reads it from `value`: the node's own `held` unless its maker
// gives a double of its own to set.
struct Input : Func {
    int index;
    double held = 0;
    const double* value;
    explicit Input(int index) : index(index), value(&held) {}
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

// Functions the command line's formulas have besides the eight above
// (hyperbolic, inverse trigonometric, the error function): the library
// functions of the operand's value.
struct Sinh : Unary {
    using Unary::Unary;
    double calc(double x) const override;
};

struct Cosh : Unary {
    using Unary::Unary;
    double calc(double x) const override;
};

struct Tanh : Unary {
    using Unary::Unary;
    double calc(double x) const override;
};

struct Asin : Unary {
    using Unary::Unary;
    double calc(double x) const override;
};

struct Acos : Unary {
    using Unary::Unary;
    double calc(double x) const override;
};

struct Atan : Unary {
    using Unary::Unary;
    double calc(double x) const override;
};

struct Erf : Unary {
    using Unary::Unary;
    double calc(double x) const override;
};

struct Erfc : Unary {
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
