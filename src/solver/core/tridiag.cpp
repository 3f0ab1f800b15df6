/*
 * Solves an upper triangular system with two superdiagonals in place.
 */
#include "pivot.h"

namespace bvp::detail {

void substitute(uint64_t N, const double* d, const double* du, const double* du2, double* v) {
    v[N - 1] /= d[N - 1];
    if (N > 1) v[N - 2] = (v[N - 2] - du[N - 2] * v[N - 1]) / d[N - 2];
    // Runs downward, as row i reads the solved v[i + 1] and v[i + 2].
    for (uint64_t i = N - 2; i-- > 0;) v[i] = (v[i] - du[i] * v[i + 1] - du2[i] * v[i + 2]) / d[i];
}

} // namespace bvp::detail
