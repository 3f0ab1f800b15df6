// The one-norm of a matrix given only as products, for the condition
// estimates over stored factors.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace bvp::detail {

// Hager's estimate, with Higham's refinements, of the 1-norm of an N by N
// matrix B given as products: apply(v) makes v B v, applyTransposed(v)
// makes v B^T v. A lower bound, usually within a factor 3; a few products.
template <class Apply, class ApplyTransposed>
double oneNormEstimate(uint64_t N, Apply apply, ApplyTransposed applyTransposed) {
    auto norm1 = [](const std::vector<double>& v) {
        double s = 0;
        for (double e : v) s += std::fabs(e);
        return s;
    };
    std::vector<double> x(N, 1.0 / static_cast<double>(N)), z(N);
    double estimate = 0;
    uint64_t last = N;
    for (int k = 0; k < 5; ++k) {
        apply(x);
        double e = norm1(x);
        if (!std::isfinite(e)) return e;
        if (k > 0 && !(e > estimate)) break;
        estimate = e;
        for (uint64_t i = 0; i < N; ++i) z[i] = x[i] >= 0 ? 1.0 : -1.0;
        applyTransposed(z);
        uint64_t j = 0;
        for (uint64_t i = 1; i < N; ++i)
            if (std::fabs(z[i]) > std::fabs(z[j])) j = i;
        if (j == last) break;
        last = j;
        std::fill(x.begin(), x.end(), 0.0);
        x[j] = 1;
    }
    // A vector of alternating signs catches matrices that mislead the search.
    for (uint64_t i = 0; i < N; ++i)
        x[i] = (i % 2 ? -1.0 : 1.0) * (1 + static_cast<double>(i) / static_cast<double>(N > 1 ? N - 1 : 1));
    apply(x);
    return std::fmax(estimate, 2 * norm1(x) / (3 * static_cast<double>(N)));
}

} // namespace bvp::detail
