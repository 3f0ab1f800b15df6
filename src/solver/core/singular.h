// Ends where the equation of a boundary-value problem is singular: a(x)
// vanishes there, or b(x)/a(x) grows like S/(x - end), as in
// y'' + (2/x) y' = f at x = 0 (a sphere). There the solutions are one
// that stays smooth and one that does not (1/x, ln x, x^(1-S)); the smooth
// one satisfies the equation itself at the end, and so a condition the
// equation implies (for y'' + (S/x) y' + c y = d: y' = 0), with the limit
// form (1 + S) y''(end) + c y = d of the equation there.
//
// Written as (x - end) times the equation (or the equation itself where a
// vanishes), A y'' + B y' + C y = D with A(end) = 0: at the end it says
// B y' + C y = D, the implied condition, and its derivative there,
// (A' + B) y'' + (B' + C) y' + C' y = D', is the end node's row, with the
// ghost node of that condition. The values and derivatives at the end are
// limits (2/x times x is 0/0 there), taken by extrapolation from inside.
#pragma once

#include <cmath>

#include "grid.h"
#include "problem.h"
#include "rows.h"

namespace bvp::detail {


// Looks at the end of p at rb (right) or lb, whose condition is `end`; at a
// singular end where the limit form applies, `end` gets it (its limit
// fields). An end that gives a value is regular: the equation is not used
// at its node.
EndTreatment treatEnd(const Problem& p, bool right, EndCondition& end);

// y'' = f at a singular end: the limits R of f(x, y, 0) and Ry of
// df/dy(x, y, 0) as x tends to the end at rb (right) or lb, for its limit
// form (1 + S) y'' = R(y).
void limitOfF(const Nonlinear& nl, double lb, double rb, bool right, double y, double& R, double& Ry);

// The sum of S/(x - end) over the singular ends that p's conditions treat
// in the limit form: the part of b/a (or -df/dy') that no step resolves,
// and that the limit form takes care of.
double poleAt(const Problem& p, double x);
double poleAt(EndCondition left, EndCondition right, double lb, double rb, double x);

} // namespace bvp::detail
