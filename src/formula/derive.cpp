/*
 * Derivatives are built as new expression graphs, and the same machinery tests whether a graph
 * reaches a given node and rebuilds a graph on replaced leaves. Derivation and replacement share
 * one iterative post-order walk, whose map holds each node's result and so keeps shared parts
 * shared. While deriving, a null pointer means a derivative of exactly 0, and it turns into a real
 * constant only on the way out. Input graphs are not modified, but results point into them, so the
 * original nodes must live as long as what is built here.
 */
#include "derive.h"

#include <cmath>
#include <functional>
#include <utility>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace bvp::detail {

namespace {

// Building blocks that leave out what is 0 (null here) and 1.
bool isConst(const Func* f, double v) {
    auto c = dynamic_cast<const Const*>(f);
    // A constant flagged as a parameter never counts as 0, 1 or 2 here, even when its present
    // value matches, so it stays in the graph.
    return c && !c->parameter && c->v == v;
}
Func* plus(Func* a, Func* b) { return !a ? b : !b ? a : node<Add>(a, b); }
Func* minus(Func* a, Func* b) {
    // Testing b first makes 0 - 0 come out as null rather than as a Negate of null.
    if (!b) return a;
    if (!a) return node<Negate>(b);
    return node<Sub>(a, b);
}
Func* times(Func* a, Func* b) {
    if (!a || !b) return nullptr;
    if (isConst(a, 1)) return b;
    if (isConst(b, 1)) return a;
    return node<Mult>(a, b);
}
// Only the numerator may be null; the divisor has to be a real node.
Func* over(Func* a, Func* b) { return a ? node<Divide>(a, b) : nullptr; }

// Walks the graph from root in post-order without recursion (graphs may
// be 10 000 levels deep): done[f] = rule(f) once each operand of f is in
// done. A node already there is passed over, so shared parts go once.
template <class Rule>
void postOrder(Func* root, std::unordered_map<Func*, Func*>& done, Rule rule) {
    std::vector<Func*> pending{root};
    while (!pending.empty()) {
        Func* f = pending.back();
        // Presence is tested, not the pointer, because null is a valid result. A node can be
        // pending twice: x*x pushes x two times, and the second copy is dropped here.
        if (done.count(f)) {
            pending.pop_back();
            continue;
        }
        Func* operands[2] = {nullptr, nullptr};
        if (auto u = dynamic_cast<Unary*>(f)) operands[0] = u->f;
        if (auto b = dynamic_cast<Binary*>(f)) {
            operands[0] = b->left;
            operands[1] = b->right;
        }
        bool ready = true;
        for (Func* o : operands)
            if (o && !done.count(o)) {
                pending.push_back(o);
                ready = false;
            }
        // f stays on the stack beneath its operands and is looked at again once they are done.
        // This ends only if the graph has no cycles.
        if (!ready) continue;
        pending.pop_back();
        done[f] = rule(f);
    }
}

// With v null the derivative is by Var; otherwise it is by the one Input node v, recognised by
// address, and Var is held constant.
class Deriver {
public:
    explicit Deriver(const Func* v) : v(v) {}

    Func* of(Func* root) {
        postOrder(root, done, [this](Func* f) { return rule(f); });
        return done[root];
    }

private:
    Func* rule(Func* f) {
        if (dynamic_cast<Const*>(f)) return nullptr;
        if (dynamic_cast<Var*>(f)) return v ? nullptr : node<Const>(1);
        if (dynamic_cast<Input*>(f)) return f == v ? node<Const>(1) : nullptr;
        if (auto u = dynamic_cast<Unary*>(f)) {
            Func* a = u->f;
            Func* da = done[a];
            // Leaving here when the operand is constant guarantees that da is a real node below,
            // so no Negate is ever built on null.
            if (!da) return nullptr;
            const std::type_info& t = typeid(*f);
            if (t == typeid(Negate)) return node<Negate>(da);
            if (t == typeid(Abst)) return times(node<Sign>(a), da);
            if (t == typeid(Sign)) return nullptr;  // 0 wherever it has a derivative
            // f is itself sqrt(a), so the result reuses it instead of building the root again; Exp
            // does the same.
            if (t == typeid(Sqrt)) return over(da, node<Mult>(2, f));
            if (t == typeid(Sin)) return times(node<Cos>(a), da);
            if (t == typeid(Cos)) return node<Negate>(times(node<Sin>(a), da));
            if (t == typeid(Tg)) return over(da, node<Power>(node<Cos>(a), 2));
            if (t == typeid(Ctg)) return node<Negate>(over(da, node<Power>(node<Sin>(a), 2)));
            if (t == typeid(Ln)) return over(da, a);
            if (t == typeid(Exp)) return times(f, da);
            if (t == typeid(Sinh)) return times(node<Cosh>(a), da);
            if (t == typeid(Cosh)) return times(node<Sinh>(a), da);
            if (t == typeid(Tanh)) return over(da, node<Power>(node<Cosh>(a), 2));
            if (t == typeid(Asin) || t == typeid(Acos)) {
                Func* d = over(da, node<Sqrt>(node<Sub>(node<Const>(1), node<Mult>(a, a))));
                return t == typeid(Asin) ? d : node<Negate>(d);
            }
            if (t == typeid(Atan)) return over(da, node<Add>(node<Const>(1), node<Mult>(a, a)));
            if (t == typeid(Erf) || t == typeid(Erfc)) {
                // 2/sqrt(pi) exp(-v^2)
                Func* d = times(node<Mult>(node<Const>(1.1283791670955126), node<Exp>(node<Negate>(node<Mult>(a, a)))), da);
                return t == typeid(Erf) ? d : node<Negate>(d);
            }
        }
        if (auto b = dynamic_cast<Binary*>(f)) {
            Func *l = b->left, *r = b->right, *dl = done[l], *dr = done[r];
            if (!dl && !dr) return nullptr;
            const std::type_info& t = typeid(*f);
            if (t == typeid(Add)) return plus(dl, dr);
            if (t == typeid(Sub)) return minus(dl, dr);
            if (t == typeid(Mult)) return plus(times(dl, r), times(l, dr));
            // The quotient rule is kept as two fractions so that either can vanish: 1/x has no dl
            // and gives -(1/(x*x)).
            if (t == typeid(Divide)) return minus(over(dl, r), over(times(l, dr), node<Mult>(r, r)));
            if (t == typeid(Power)) {
                // An exponent free of the variable avoids the logarithm below, which would give
                // NaN for a negative base. x^3 becomes 3*x^(3-1).
                if (!dr) {
                    if (isConst(r, 2)) return times(node<Mult>(2, l), dl);
                    return times(times(r, node<Power>(l, node<Sub>(r, node<Const>(1)))), dl);
                }
                // Logarithmic differentiation: x^x gives x^x*(ln(x) + x/x), while 2^x loses the
                // second term and gives 2^x*ln(2).
                return times(f, plus(times(dr, node<Ln>(l)), over(times(r, dl), l)));
            }
        }
        // A node class this does not know: no derivative can be made, so
        // say so by a value that is never a number.
        return node<Const>(NAN);
    }

    const Func* v;
    std::unordered_map<Func*, Func*> done;
};

} // namespace

Func* derivative(Func* f, const Func* v) {
    Func* d = Deriver(v).of(f);
    return d ? d : node<Const>(0);
}

// Compares addresses only, so an equal but separate node does not count. Unlike in derivative, a
// null v does not stand for Var.
bool dependsOn(Func* f, const Func* v) {
    std::vector<Func*> stack{f};
    std::unordered_set<const Func*> seen;
    while (!stack.empty()) {
        Func* g = stack.back();
        stack.pop_back();
        if (g == v) return true;
        // Without the seen set, a chain of 30 nodes each multiplying the previous one by itself
        // would take about 2^30 visits.
        if (!g || !seen.insert(g).second) continue;
        if (auto* u = dynamic_cast<Unary*>(g)) {
            stack.push_back(u->f);
        } else if (auto* b = dynamic_cast<Binary*>(g)) {
            stack.push_back(b->left);
            stack.push_back(b->right);
        }
    }
    return false;
}

namespace {

using Maker1 = Func* (*)(Func*);
using Maker2 = Func* (*)(Func*, Func*);
template <class T>
Func* make1(Func* a) { return node<T>(a); }
template <class T>
Func* make2(Func* a, Func* b) { return node<T>(a, b); }

// The node of f's kind on new operands.
Func* remade(Func* f, Func* a, Func* b) {
    static const std::pair<const std::type_info*, Maker1> unary[] = {
        {&typeid(Negate), make1<Negate>}, {&typeid(Abst), make1<Abst>}, {&typeid(Sqrt), make1<Sqrt>},
        {&typeid(Sin), make1<Sin>},       {&typeid(Cos), make1<Cos>},   {&typeid(Tg), make1<Tg>},
        {&typeid(Ctg), make1<Ctg>},       {&typeid(Ln), make1<Ln>},     {&typeid(Exp), make1<Exp>},
        {&typeid(Sign), make1<Sign>},     {&typeid(Sinh), make1<Sinh>}, {&typeid(Cosh), make1<Cosh>},
        {&typeid(Tanh), make1<Tanh>},     {&typeid(Asin), make1<Asin>}, {&typeid(Acos), make1<Acos>},
        {&typeid(Atan), make1<Atan>},     {&typeid(Erf), make1<Erf>},   {&typeid(Erfc), make1<Erfc>},
    };
    static const std::pair<const std::type_info*, Maker2> binary[] = {
        {&typeid(Add), make2<Add>},       {&typeid(Sub), make2<Sub>},     {&typeid(Mult), make2<Mult>},
        {&typeid(Divide), make2<Divide>}, {&typeid(Power), make2<Power>},
    };
    const std::type_info& t = typeid(*f);
    for (const auto& [type, make] : unary)
        if (*type == t) return make(a);
    for (const auto& [type, make] : binary)
        if (*type == t) return make(a, b);
    return node<Const>(NAN);
}

} // namespace

// leaf is asked once for each distinct node without operands, and null means keep it. Replacements
// are not walked in turn, so x may safely become x + 1.
Func* substituted(Func* root, const std::function<Func*(Func*)>& leaf) {
    std::unordered_map<Func*, Func*> done;
    postOrder(root, done, [&](Func* f) -> Func* {
        auto* u = dynamic_cast<Unary*>(f);
        auto* b = dynamic_cast<Binary*>(f);
        if (!u && !b) {
            Func* r = leaf(f);
            return r ? r : f;
        }
        Func* a = u ? u->f : b->left;
        Func* c = b ? b->right : nullptr;
        Func* na = done[a];
        Func* nc = c ? done[c] : nullptr;
        // A part that nothing replaced inside stays the same node.
        return na == a && nc == c ? f : remade(f, na, nc);
    });
    return done[root];
}

} // namespace bvp::detail
