// A problem's formulas compiled onto flat tapes once for a solve.
//
// Each check of a solve (a coarse node, a feature between the nodes, the
// coefficients' soundness, a scale, a true error) reads a few of the
// problem's formulas at many points. Translating them is paid once: the
// first check that asks for a set compiles it, and every later one, on
// every grid and mesh of the solve, evaluates the same tape. A solve makes
// its own, after its parameters are set: a tape holds the constants'
// values as they were when it was compiled.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "problem.h"
#include "tape.h"

namespace bvp::detail {

// Formulas on one tape: slot(k) holds the values of the k-th.
struct FormulaSet {
    std::vector<Func*> formulas;
    Tape tape;
    std::vector<int> slots;
    int operator[](size_t k) const { return slots[k]; }
    const double* values(size_t k) const { return tape.values(slots[k]); }
};

class Compiled {
public:
    explicit Compiled(const Problem& p) : p(p) {}
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    const Problem& problem() const { return p; }

    // The tape of these formulas, in this order, compiled on the first
    // request for the same list. Its values are a check's own until it
    // asks for a tape again: one check's walk must not run inside another's
    // over the same set.
    FormulaSet& of(const std::vector<Func*>& formulas);

    // a, b, c, d of a linear problem.
    FormulaSet& coefficients() { return of({p.fa, p.fb, p.fc, p.fd}); }

private:
    const Problem& p;
    std::vector<std::unique_ptr<FormulaSet>> sets;
};

} // namespace bvp::detail
