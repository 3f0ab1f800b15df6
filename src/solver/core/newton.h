// Nonlinear problems y'' = f(x, y, y') by Newton's method on the discrete
// equations, each step one sweep of the solver core for the correction.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "func.h"
#include "grid.h"
#include "problem.h"
#include "rows.h"

namespace bvp::detail {




// The most Newton steps on one grid: from a good start (the coarser grid's
// solution) it takes two or three, from a poor guess a dozen or two.
const unsigned maxNewtonSteps = 60;

// Solves the discrete equations
//     (y[i-1] - 2y[i] + y[i+1])/h^2 = f(x[i], y[i], (y[i+1] - y[i-1])/(2h))
// on the uniform grid of `points` interior points, at every interior node
// and at every end that does not give a value (with the ghost node of the
// linear problem, y' there being what the end condition gives). y holds
// points + 2 values: the start on entry (given end values are put in), the
// last iterate on exit.
//
// Each step solves J*delta = -G for the correction with the sweep, then
// halves the step until the largest residual falls (by a quarter of the
// step's fraction, at least). It has converged when the correction is a
// few ulps of y, or when the quadratic rate foretells that the next one
// would be (see `settle`, whose level is then those ulps), or when it has
// stopped shrinking below sqrt(eps) of y, which is the rounding of the
// linear solves themselves (far below the discretisation error of any grid
// this program solves on). Fine grids reach that rounding level within
// the few steps the quadratic rate foretells, and a step computed only to
// find its correction made of rounding would cost a whole linear solve.
// `nodes`, when given, are the mesh's points + 2 nodes (lb and rb
// included); else the grid is uniform.
//
// `settle` > 0, for a grid started from a coarser grid's solution within a
// refinement: the first correction is then about the change from the
// coarse discrete solution to this one, i.e. of the size of the
// discretisation error, and the iteration may stop once what is left of y's
// distance to the discrete solution is below `settle` of that first
// correction. After two full steps that shrank, the next correction is
// foretold by the quadratic rate, c[k+1] ~ c[k]^3 / c[k-1]^2; when it, or
// c[k] itself, is below that level, c[k] is applied and the iteration stops
// with that foretold correction as `remaining` (a refinement adds it to its
// estimate). This saves the last one or two steps, whose corrections are
// far below anything the grid's solution can tell. 0: the level is a few
// ulps of y.
NewtonOutcome solveNewton(const Nonlinear& nl, double lb, double rb, EndCondition left,
                          EndCondition right, unsigned points, double* y, const double* nodes = nullptr,
                          double settle = 0);

// The `settle` a refinement's grids take: 1e-8 of the first correction
// (about the coarse grid's error, or the mesh before's). The estimate of
// values extrapolated to order K can lie far below a grid's own error,
// which a looser level would swamp; the quadratic rate gets to this one in
// the same steps.
const double refinementSettle = 1e-8;

// The defect y'' - f(x, y, y') of values y in the difference equations, at
// every interior node (0 at the ends).
std::vector<double> nonlinearDefect(const Nonlinear& nl, double lb, double rb, EndCondition left,
                                    EndCondition right, unsigned points, const double* y,
                                    const double* nodes = nullptr);

// The start for a grid: the start curve, or the guess formula, or the line
// between given end values, or 0, at the nodes.
void startValues(const Nonlinear& nl, double lb, double rb, EndCondition left, EndCondition right,
                 unsigned points, double* y, const double* nodes = nullptr);

// A solution on `points` interior points carried to the grid with every
// interval halved (2*points + 1 interior points): the coarse values at the
// even nodes, cubic interpolation between them.
// On a mesh of given nodes, the interpolation is for those nodes (the
// fine mesh's odd nodes being the midpoints of the coarse intervals).
void interpolateHalved(const double* coarse, unsigned points, double* fine,
                       const double* coarseNodes = nullptr);

// A solution y at the n nodes x (increasing or decreasing) carried to the m
// nodes `to` of another mesh of the same interval: the cubic through the
// four nodes around each point (fewer where the mesh has fewer), so that a
// mesh that is not a halving of the other starts close to its solution.
void interpolateOnto(const double* x, const double* y, uint64_t n, const double* to, uint64_t m, double* out);

} // namespace bvp::detail
