// How accurate a grid solution is: Richardson estimates from grid halving,
// the observed order, and the true error against a known solution.
#pragma once

#include <memory>
#include <vector>

#include "func.h"
#include "sweep.h"

struct Problem {
    Func *fa, *fb, *fc, *fd;
    double lb, rb;
    EndCondition left, right;
};

// A solution on `points` interior points: y has points + 2 values.
struct Grid {
    unsigned points = 0;
    std::unique_ptr<double[]> y;
    SweepOutcome sweep;
    unsigned nodes() const { return points + 2; }
    unsigned notFinite() const;  // how many values are infinite or NaN
};

Grid solveOn(const Problem& p, unsigned points);

// The grid with every interval halved has 2*points + 1 interior points;
// its even nodes are the coarse grid's nodes.
inline unsigned long long halved(unsigned long long points) { return 2 * points + 1; }

// The scheme's error is c*h^2 + O(h^4), so y_h - y_{h/2} is 3/4 of y_h's
// error: 4/3 of the difference estimates it. One value per coarse node.
std::vector<double> richardson(const Grid& coarse, const Grid& fine);

// log2(|y_h - y_h/2| / |y_h/2 - y_h/4|), maxima over the coarse nodes: 2
// for a second-order scheme once h is small enough. NaN when a difference
// is at the level of rounding (an exact solution) or not finite.
double observedOrder(const Grid& h, const Grid& h2, const Grid& h4);

// |y_i - exact(x_i)| at every node.
std::vector<double> trueErrors(const Problem& p, const Grid& g, Func* exact);

// Whether the system has no unique solution: a negligible pivot, or both
// ends giving slopes while c(x) is 0 at every node, so that any constant
// solves the homogeneous problem. A grid whose ends both give values is
// never called singular here: its sweep is what the scheme specifies, and a
// vanishing pivot shows as a solution that is not finite.
enum class Singular { no, pivot, constant };
Singular singularity(const Problem& p, const Grid& g);

// The first node where h*|b(x)| > 2*|a(x)|: there the coefficient
// of y[i-1] or y[i+1] changes sign, the sweep loses diagonal dominance and
// the solution may oscillate. The end nodes count where the equation is
// used there (an end that does not give a value). Returns false if there
// is none.
bool firstCoarseNode(const Problem& p, unsigned points, double& x);

// The x of node i of a grid with `points` interior points, as the solver
// evaluates it; the first node is lb and the last rb itself.
double nodeX(const Problem& p, unsigned points, unsigned i);

double largest(const std::vector<double>& v);
