// Derivatives of expression graphs, as expression graphs.
//
// Newton's method needs the partial derivatives of f(x, y, y') at every
// grid node. Building their graphs once from f's own graph gives exact
// derivatives (no differences of f, no step to choose), evaluated by the
// same flat program as f itself, which shares what they have in common
// (sin v and cos v of the same v, the operands of a product).
#pragma once

#include <functional>

#include "func.h"

namespace bvp::detail {

// The graph of df/dv, where v is an Input node (or the Var, for d/dx: pass
// null). Nodes that do not depend on v have derivative 0, which is pruned
// rather than built, so the result stays about the size of f; a derivative
// that is 0 everywhere is a Const 0. Shared operands are differentiated once.
//
// Derivatives of the node classes (v the operand's value, dv its
// derivative): -dv; dl + dr and dl - dr; dl*r + l*dr; dl/r - l*dr/(r*r);
// for l^r, r*l^(r-1)*dl when r does not depend on v, else
// l^r*(dr*ln(l) + r*dl/l); sign(v)*dv for abs (0 at v = 0, where abs has
// none); dv/(2 sqrt v); cos(v)*dv and -sin(v)*dv; dv/cos(v)^2 for tg and
// -dv/sin(v)^2 for ctg; dv/v; exp(v)*dv; cosh(v)*dv and sinh(v)*dv;
// dv/cosh(v)^2 for tanh; ±dv/sqrt(1 - v*v) for asin and acos; dv/(1 + v*v)
// for atan; ±2/sqrt(pi)*exp(-v*v)*dv for erf and erfc. Out of the domains
// these give the IEEE results (sqrt's at 0 is infinite), as the functions do.
Func* derivative(Func* f, const Func* v);

// Whether the graph f reads the node v anywhere (a parameter's constant,
// an input), walked without recursion: graphs may be deep.
bool dependsOn(Func* f, const Func* v);

// The graph of f with every leaf (a Const, the Var, an Input) that `leaf`
// gives a node for replaced by that node (null: kept); the parts of f
// that contain no replaced leaf are shared, not copied. How a problem is
// carried to another variable (s for x) or to other unknowns.
Func* substituted(Func* f, const std::function<Func*(Func*)>& leaf);

} // namespace bvp::detail
