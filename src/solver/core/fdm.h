// The finite-difference solver for a(x)y'' + b(x)y' + c(x)y = d(x) on
// [lb, rb], y(lb) = lvalue, y(rb) = rvalue, and the printer of its result.
#pragma once

#include <cstdio>
#include <vector>

#include "func.h"
#include "rows.h"

namespace bvp::detail {

// Solves on `points` interior points of a uniform grid (points + 1 intervals)
// and returns a new array of points + 2 values y_0 .. y_{points+1}, at
// x_0 = lb .. x_{points+1} = rb. The array belongs to the caller; the
// coefficient graphs are shared, never changed. points + 1 is computed in
// 32 bits, so points must stay below 2^32 - 1.
double* fdm(Func* fa, Func* fb, Func* fc, Func* fd, double lb, double rb, double lvalue,
            double rvalue, unsigned points);

// The solution with any end conditions, and how the sweep went: the
// returned array of points + 2 values belongs to the caller. fdm is this
// with two given values.
// Unless both ends give values (and then too with polishValues), the
// solution is refined (polish() in sweep.h), so that its rounding error
// does not grow with the points; two values alone are solved as the
// scheme always has been, bit for bit. The refinement needs an array of
// points + 2 doubles more while it runs.
struct LinearSolution {
    double* y;
    SweepOutcome sweep;
    bool polished = false;  // refined, or at least its residual looked at
    int passes = 0;         // of the refinement that changed it
};
LinearSolution solveLinear(Func* fa, Func* fb, Func* fc, Func* fd, double lb, double rb,
                           EndCondition left, EndCondition right, unsigned points, bool polishValues = false);

// The same on a mesh of any increasing (or decreasing) nodes x[0..M], M >= 1:
// the three-point scheme for unequal steps, always refined. Returns M + 1
// values.
LinearSolution solveLinearOn(Func* fa, Func* fb, Func* fc, Func* fd, const std::vector<double>& x,
                             EndCondition left, EndCondition right);

// How much the rounding of the rows of the problem on a grid (`points`
// interior points, or the nodes of `mesh`) can change its solution, against
// the solution's largest value: the componentwise condition that the
// elimination with interchanges estimates. Infinite when a pivot is
// negligible. The scheme's own rounding loss makes it grow as the square
// of the points on any problem.
// With it, or instead (`unit`), the sensitivity of a solution that is 1
// at every node: a condition of the rows alone, which no row's scale
// changes and a solution of 0 leaves defined; and whether a pivot of the
// elimination with interchanges is negligible.
struct Conditioning {
    double sensitivity = 0;
    double unitSensitivity = 0;
    bool singular = false;
};
Conditioning conditioningOf(Func* fa, Func* fb, Func* fc, Func* fd, double lb, double rb, EndCondition left,
                            EndCondition right, unsigned points, const std::vector<double>* mesh, bool unit);

// The defect of values y at the nodes x of a mesh in its difference
// equations, in units of d: a(x)y'' + b(x)y' + c(x)y - d(x) by the mesh's
// differences, at every interior node (0 at the ends).
std::vector<double> defectOn(Func* fa, Func* fb, Func* fc, Func* fd, const std::vector<double>& x,
                             const double* y);

// The same solution with every graph walked by calc at every point, seven
// walks a point, as the scheme is written: the reference that fdm's faster
// evaluation is held to, bit for bit.
double* fdmPlain(Func* fa, Func* fb, Func* fc, Func* fd, double lb, double rb, double lvalue,
                 double rvalue, unsigned points);

// Prints len elements with the printf format prf, separated by the plain
// text del, then a line feed; nothing at all when len is 0.
template <typename T>
void _display(const T* start, unsigned len, const char* prf, const char* del) {
    if (len == 0) return;
    std::printf(prf, start[0]);
    for (unsigned i = 1; i < len; ++i) {
        std::fputs(del, stdout);
        std::printf(prf, start[i]);
    }
    std::putchar('\n');
}

} // namespace bvp::detail
