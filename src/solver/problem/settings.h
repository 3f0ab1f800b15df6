// How to solve: the settings every problem kind takes.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace bvp {

// The largest number of interior points of any grid: the solver keeps two
// arrays of doubles, so this is 1.6 GB of memory.
const unsigned mostPoints = 100000000;

// How to solve. Without tol and rtol the grid of `points` interior points
// is solved once (and its halvings, for order > 2 or estimate); with either,
// the grid is refined until the estimate meets it.
struct Settings {
    unsigned points = 4;
    int order = 2;          // 2, 4, 6 or 8: extrapolated to this order at the nodes
    bool adaptive = false;  // a mesh refined where the error is large (tol 1e-6 unless given)
    bool estimate = false;  // also estimate the error and the observed order
    double tol = 0;         // 0: not asked for
    double rtol = 0;        // relative to max|y|; 0: not asked for
    unsigned maxPoints = mostPoints;  // the most interior points any grid may have
    // Whether the solution's y, y' and y'' at the nodes (and so its
    // interpolant) are made; x always is. A program that needs only the
    // values may save their time and 24 bytes a node.
    bool arrays = true;
    // An adaptive refinement's first mesh, nodes from lb to rb; null: the
    // points evenly spaced (a continuation starts each solve on the mesh
    // the one before ended with).
    std::shared_ptr<const std::vector<double>> startMesh;
    // startMesh halves a system's mesh that met the tolerance, confirmed on
    // its own halving: where startMesh meets it too it is taken without a
    // confirmation of its own (the values between the nodes' finer mesh).
    bool startMeshConfirmed = false;
    bool derivative = false;  // estimate y' too, and refine until it meets tol and rtol as well
    // Values between the nodes will be asked for (sample(), the
    // interpolant): y' is estimated too, since its error enters them, and
    // with a tolerance the grid is refined until they meet it as well, the
    // interpolant's own error included: at the points `at` where given,
    // else anywhere (at every interval's midpoint, where the interpolant's
    // error and that of y' at the nodes weigh the most).
    bool between = false;
    std::vector<double> at;
    // With tol or rtol: the order and the mesh are the solver's to choose
    // (order and adaptive are not read), from the scales the coefficients
    // set; Report::choice says what it chose and why. Without either it
    // does nothing.
    bool automatic = false;
    // With automatic: the order (keepOrder) or the mesh (keepMesh) that the
    // caller gave, which the choice keeps, choosing only the other.
    bool keepOrder = false, keepMesh = false;
    // Polled while the solve runs (every 10 ms or so, from its long loops):
    // true stops it within about as long, with Status::cancelled and
    // nothing else of the report filled. Empty: never.
    std::function<bool()> cancel;
    bool refine() const { return tol > 0 || rtol > 0; }
    // An adaptive mesh needs a tolerance to refine to.
    static constexpr double adaptiveTol = 1e-6;
};

} // namespace bvp
