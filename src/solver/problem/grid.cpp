/*
 * Counts non-finite values, estimates rounding error in proportion to the largest magnitude over
 * all components, and halves meshes.
 */
#include "grid.h"

#include <cfloat>
#include <cmath>

#include "numbers.h"

namespace bvp {

unsigned Grid::notFinite() const {
    unsigned count = 0;
    for (unsigned i = 0; i < nodes(); ++i)
        if (!std::isfinite(y[i])) ++count;
    return count;
}

unsigned Values::notFinite() const {
    unsigned count = 0;
    for (size_t i = 0; i < size_t(nodes()) * components; ++i)
        if (!std::isfinite(y()[i])) ++count;
    return count;
}

double Values::largestMagnitude() const {
    double m = 0;
    for (size_t i = 0; i < size_t(nodes()) * components; ++i) m = detail::largerMagnitude(m, y()[i]);
    return m;
}

// Unless polished, 99 points give n = 100: 1e5 epsilons times the magnitude, or 1e7 when
// roundingPower is 2.
double Values::roundingLevel() const {
    double n = polished ? 1 : static_cast<double>(points()) + 1;
    return 1e3 * DBL_EPSILON * n * (roundingPower == 2 ? n : 1) * largestMagnitude();
}

// At least one epsilon remains; with roundingPower 2 the n term takes over from n = 32.
double Values::roundingFloor(double n) const {
    if (polished) return 8 * DBL_EPSILON * largestMagnitude();
    return DBL_EPSILON * largestMagnitude() * std::fmax(1.0, 1e-3 * n * (roundingPower == 2 ? n : 1));
}

Mesh Mesh::halved() const {
    if (!nodes) return Mesh(lb, rb, static_cast<unsigned>(bvp::halved(inner)));
    // Old nodes keep the even indices and midpoints fill the odd ones, so 3 nodes become 5.
    auto fine = std::make_shared<std::vector<double>>(2 * nodes->size() - 1);
    for (size_t i = 0; i + 1 < nodes->size(); ++i) {
        (*fine)[2 * i] = (*nodes)[i];
        (*fine)[2 * i + 1] = (*nodes)[i] + ((*nodes)[i + 1] - (*nodes)[i]) / 2;
    }
    // The loop runs over intervals, so the last node is copied here.
    fine->back() = nodes->back();
    return Mesh(Nodes(std::move(fine)));
}

} // namespace bvp
