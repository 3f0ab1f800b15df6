// A system's grids inside the solver: one grid's solve, a grid and its
// halvings as the refinement reads them, and the adaptive mesh.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "accuracy.h"
#include "system.h"

namespace bvp::detail {

struct SystemFormulas;

// Solves the discrete equations on `points` interior points (or the mesh),
// starting from the coarser grid (twice the step) when given, else from
// the guesses: an unknown's --guess and its derivatives, else for each
// component the line through the values the conditions fix there (a
// condition "u' = 3" fixes u' at its end), else 0; a constant's guess.
SystemGrid solveSystemOn(SystemFormulas& f, const Mesh& mesh, const SystemGrid* coarser = nullptr);

// A system's grid and its halvings, for refine() and the estimates.
class SystemLadder : public Rungs {
public:
    // On `points` evenly spaced interior points, or on a mesh, with the
    // solve's compiled formulas.
    SystemLadder(SystemFormulas& f, unsigned points, int order);
    SystemLadder(SystemFormulas& f, Mesh first, int order);
    SystemFormulas& formulas() { return f; }
    int levels() const override { return order / 2; }
    unsigned long long pointsOf(size_t j) const override { return halvings.pointsOf(j); }
    Values values(size_t j) override;
    Refined failure(size_t j, std::shared_ptr<const Grid>& grid) override;
    bool seesCoefficients(size_t) override { return true; }
    void release(size_t j) override;
    std::shared_ptr<const SystemGrid> grid(size_t j);
    Mesh meshOf(size_t j) { return halvings.meshOf(j); }
    const std::vector<std::pair<unsigned, NewtonOutcome>>& solved() const { return log; }
    // Newton's method on the first grid starts from this solution (on
    // another mesh) instead of the guesses.
    void startFrom(std::shared_ptr<const SystemGrid> g) { start = std::move(g); }

private:
    std::shared_ptr<const SystemGrid> start;
    SystemFormulas& f;
    const SystemProblem& p;
    Halvings halvings;
    int order;
    std::vector<std::shared_ptr<const SystemGrid>> grids;
    std::vector<std::pair<unsigned, NewtonOutcome>> log;
};

// Refines a non-uniform mesh until the estimate of the order-K values
// (from the mesh with every interval halved) meets the tolerance at every
// node, and so does the halved mesh's (three successive meshes agree).
// Each round places nodes where the defect of the halved mesh's values in
// this mesh's scheme, times the step, concentrates, through redistribute();
// it stops as the scalar adaptive refinement does. `ladder` is left holding
// the printed mesh and its halvings (Refinement::j its grid), or the mesh
// with the grid that failed. A given `start` mesh is the first one instead
// of `points` evenly spaced (at least leastAdaptiveIntervals intervals);
// with startConfirmed (it halves a mesh confirmed on its halving), it is
// taken where it meets the tolerance without a confirmation of its own.
Refinement adaptSystem(const Tolerance& t, SystemFormulas& f, unsigned points, int order,
                       std::unique_ptr<SystemLadder>& ladder, Nodes start = nullptr, bool startConfirmed = false);

} // namespace bvp::detail
