#include "staircase.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cancel.h"
#include "rows.h"

namespace bvp::detail {

namespace {

// The largest magnitude of a row, NaN entries passed over as a banded
// elimination's scaling passes them.
double largestOf(const double* a, unsigned n, const double* b = nullptr) {
    double m = 0;
    for (unsigned d = 0; d < n; ++d) {
        const double v = std::fabs(a[d]);
        m = v > m ? v : m;
    }
    if (b)
        for (unsigned d = 0; d < n; ++d) {
            const double v = std::fabs(b[d]);
            m = v > m ? v : m;
        }
    return m;
}

bool usable(double m) { return m > 0 && std::isfinite(m); }

// Eliminates the n columns of S (R x n, row-major), the pivot of each the
// largest entry at or below the diagonal, the rows' entries on the next
// node (T, R x n) following their interchanges and steps where T is
// given. Returns the column whose pivot is not above `negligible`, or n.
// Fixed: n known when compiled (0: n as given), so that the loops over a
// few components (up to 6, a system of pieces' or constants' few more)
// unroll; the arithmetic is the same, in the same order.
template <unsigned Fixed>
unsigned eliminateColumnsOf(double* S, double* T, size_t R, unsigned given, uint32_t* pivot, double negligible) {
    const unsigned n = Fixed ? Fixed : given;
    for (unsigned k = 0; k < n; ++k) {
        size_t p = k;
        for (size_t r = k + 1; r < R; ++r)
            if (std::fabs(S[r * n + k]) > std::fabs(S[p * n + k])) p = r;
        if (!(std::fabs(S[p * n + k]) > negligible)) return k;
        pivot[k] = static_cast<uint32_t>(p);
        if (p != k) {
            for (unsigned d = k; d < n; ++d) std::swap(S[size_t(k) * n + d], S[p * n + d]);
            if (T)
                for (unsigned d = 0; d < n; ++d) std::swap(T[size_t(k) * n + d], T[p * n + d]);
        }
        const double diagonal = S[size_t(k) * n + k];
        for (size_t r = k + 1; r < R; ++r) {
            const double m = S[r * n + k] / diagonal;
            S[r * n + k] = m;
            if (m == 0) continue;
            for (unsigned d = k + 1; d < n; ++d) S[r * n + d] -= m * S[size_t(k) * n + d];
            if (T)
                for (unsigned d = 0; d < n; ++d) T[r * n + d] -= m * T[size_t(k) * n + d];
        }
    }
    return n;
}

unsigned eliminateColumns(double* S, double* T, size_t R, unsigned n, uint32_t* pivot, double negligible) {
    switch (n) {
    case 1: return eliminateColumnsOf<1>(S, T, R, n, pivot, negligible);
    case 2: return eliminateColumnsOf<2>(S, T, R, n, pivot, negligible);
    case 3: return eliminateColumnsOf<3>(S, T, R, n, pivot, negligible);
    case 4: return eliminateColumnsOf<4>(S, T, R, n, pivot, negligible);
    case 5: return eliminateColumnsOf<5>(S, T, R, n, pivot, negligible);
    case 6: return eliminateColumnsOf<6>(S, T, R, n, pivot, negligible);
    default: return eliminateColumnsOf<0>(S, T, R, n, pivot, negligible);
    }
}

// The same interchanges and multipliers applied to b's R values from
// `base`, the rows from ownFrom on scaled first (the carry's are already).
template <unsigned Fixed>
void forwardColumnsOf(const double* S, const uint32_t* pivot, const double* scale, size_t R, unsigned given,
                      unsigned ownFrom, double* b) {
    const unsigned n = Fixed ? Fixed : given;
    for (size_t r = ownFrom; r < R; ++r) b[r] /= scale[r - ownFrom];
    for (unsigned k = 0; k < n; ++k) {
        std::swap(b[k], b[pivot[k]]);
        for (size_t r = k + 1; r < R; ++r) b[r] -= S[r * n + k] * b[k];
    }
}

void forwardColumns(const double* S, const uint32_t* pivot, const double* scale, size_t R, unsigned n,
                    unsigned ownFrom, double* b) {
    switch (n) {
    case 1: return forwardColumnsOf<1>(S, pivot, scale, R, n, ownFrom, b);
    case 2: return forwardColumnsOf<2>(S, pivot, scale, R, n, ownFrom, b);
    case 3: return forwardColumnsOf<3>(S, pivot, scale, R, n, ownFrom, b);
    case 4: return forwardColumnsOf<4>(S, pivot, scale, R, n, ownFrom, b);
    case 5: return forwardColumnsOf<5>(S, pivot, scale, R, n, ownFrom, b);
    case 6: return forwardColumnsOf<6>(S, pivot, scale, R, n, ownFrom, b);
    default: return forwardColumnsOf<0>(S, pivot, scale, R, n, ownFrom, b);
    }
}

// One interval's back substitution: its pivot rows' entries on its node
// (S, upper triangle) and the next one's (T), b its node's values then the
// next node's, solved already.
template <unsigned Fixed>
void substituteStageOf(const double* S, const double* T, unsigned given, double* b) {
    const unsigned n = Fixed ? Fixed : given;
    for (unsigned t = n; t-- > 0;) {
        double v = b[t];
        for (unsigned d = t + 1; d < n; ++d) v -= S[size_t(t) * n + d] * b[d];
        for (unsigned d = 0; d < n; ++d) v -= T[size_t(t) * n + d] * b[n + d];
        b[t] = v / S[size_t(t) * n + t];
    }
}

void substituteStage(const double* S, const double* T, unsigned n, double* b) {
    switch (n) {
    case 1: return substituteStageOf<1>(S, T, n, b);
    case 2: return substituteStageOf<2>(S, T, n, b);
    case 3: return substituteStageOf<3>(S, T, n, b);
    case 4: return substituteStageOf<4>(S, T, n, b);
    case 5: return substituteStageOf<5>(S, T, n, b);
    case 6: return substituteStageOf<6>(S, T, n, b);
    default: return substituteStageOf<0>(S, T, n, b);
    }
}

} // namespace

Staircase::Staircase(size_t intervals, unsigned n, std::vector<double> left, std::vector<double> right, Rows given,
                     size_t keptBytes, size_t chunkBytes)
    : intervals(intervals), n(n), nl(static_cast<unsigned>(left.size() / n)), left(std::move(left)),
      right(std::move(right)), rowsOf(std::move(given)) {
    const size_t R = size_t(nl) + n;
    const size_t stageBytes = (R * n + size_t(n) * n + n) * sizeof(double) + n * sizeof(uint32_t);
    // Chunks of a few hundred kilobytes: small beside any grid that needs
    // them, large enough that a solve's passes over them stay sequential.
    chunkStages = std::max<size_t>(1, chunkBytes / stageBytes);
    chunks = (intervals + chunkStages - 1) / chunkStages;
    keptChunks = std::min(chunks, keptBytes / (chunkStages * stageBytes));
    negligible = negligiblePivot(rows());
}

size_t Staircase::stagesIn(size_t k) const { return std::min(chunkStages, intervals - k * chunkStages); }

void Staircase::allocate(Chunk& c, size_t stages) const {
    const size_t R = size_t(nl) + n;
    c.S.resize(stages * R * n);
    c.T.resize(stages * n * n);
    c.scale.resize(stages * n);
    c.pivot.resize(stages * n);
}

Staircase::Step Staircase::eliminate(size_t i, Chunk& c, size_t s, std::vector<double>& carry, Work& w,
                                     size_t& bad) const {
    const size_t R = size_t(nl) + n;
    double* S = &c.S[s * R * n];
    uint32_t* pivot = &c.pivot[s * n];
    // The pivot rows' entries on the next node, and the carry's: the
    // carry's become the next interval's first rows.
    std::vector<double>&T = w.T, &A = w.A, &B = w.B;
    T.assign(R * n, 0.0);
    A.assign(size_t(n) * n, 0.0);
    B.assign(size_t(n) * n, 0.0);
    std::copy(carry.begin(), carry.end(), S);
    rowsOf(i, A.data(), B.data());
    for (unsigned r = 0; r < n; ++r) {
        const double m = largestOf(&A[size_t(r) * n], n, &B[size_t(r) * n]);
        if (!usable(m)) {
            bad = nl + i * n + r;
            return Step::badRow;
        }
        c.scale[s * n + r] = m;
        for (unsigned d = 0; d < n; ++d) {
            S[(nl + r) * size_t(n) + d] = A[size_t(r) * n + d] / m;
            T[(nl + r) * size_t(n) + d] = B[size_t(r) * n + d] / m;
        }
    }
    const unsigned failed = eliminateColumns(S, T.data(), R, n, pivot, negligible);
    if (failed < n) {
        bad = i * n + failed;
        return Step::negligiblePivot;
    }
    std::copy(T.begin(), T.begin() + size_t(n) * n, &c.T[s * n * n]);
    std::copy(T.begin() + size_t(n) * n, T.end(), carry.begin());
    return Step::done;
}

bool Staircase::badRowFrom(size_t from, size_t& bad) const {
    std::vector<double> A(size_t(n) * n), B(size_t(n) * n);
    for (size_t i = from; i < intervals; ++i) {
        std::fill(A.begin(), A.end(), 0.0);
        std::fill(B.begin(), B.end(), 0.0);
        rowsOf(i, A.data(), B.data());
        for (unsigned r = 0; r < n; ++r)
            if (!usable(largestOf(&A[size_t(r) * n], n, &B[size_t(r) * n]))) {
                bad = nl + i * n + r;
                return true;
            }
    }
    for (unsigned l = 0; l < n - nl; ++l)
        if (!usable(largestOf(&right[size_t(l) * n], n))) {
            bad = nl + intervals * n + l;
            return true;
        }
    return false;
}

bool Staircase::factor(size_t& bad, std::vector<double>* rhs) {
    for (unsigned l = 0; l < nl; ++l)
        if (!usable(largestOf(&left[size_t(l) * n], n))) {
            bad = l;
            return false;
        }
    std::vector<double> carry(size_t(nl) * n);
    leftScale.resize(nl);
    for (unsigned l = 0; l < nl; ++l) {
        const double m = largestOf(&left[size_t(l) * n], n);
        leftScale[l] = m;
        for (unsigned d = 0; d < n; ++d) carry[size_t(l) * n + d] = left[size_t(l) * n + d] / m;
    }
    if (rhs)
        for (unsigned l = 0; l < nl; ++l) (*rhs)[l] /= leftScale[l];
    kept.resize(keptChunks);
    checkpoints.assign(chunks, {});
    Chunk scratch;
    Work w;
    for (size_t k = 0; k < chunks; ++k) {
        pollCancel();
        checkpoints[k] = carry;
        Chunk& c = k < keptChunks ? kept[k] : scratch;
        allocate(c, stagesIn(k));
        for (size_t s = 0; s < stagesIn(k); ++s) {
            const size_t i = k * chunkStages + s;
            const Step step = eliminate(i, c, s, carry, w, bad);
            if (step != Step::done) {
                // A row that is 0 or not finite is said before any pivot.
                if (step == Step::negligiblePivot) badRowFrom(i + 1, bad);
                return false;
            }
            if (rhs) forward(c, s, i, *rhs);
        }
    }
    // The last node: the carry and the conditions there.
    const unsigned nr = n - nl;
    for (unsigned l = 0; l < nr; ++l)
        if (!usable(largestOf(&right[size_t(l) * n], n))) {
            bad = nl + intervals * n + l;
            return false;
        }
    allocate(last, 1);
    std::vector<double> S(size_t(n) * n);
    std::copy(carry.begin(), carry.end(), S.begin());
    for (unsigned l = 0; l < nr; ++l) {
        const double m = largestOf(&right[size_t(l) * n], n);
        last.scale[l] = m;
        for (unsigned d = 0; d < n; ++d) S[size_t(nl + l) * n + d] = right[size_t(l) * n + d] / m;
    }
    const unsigned failed = eliminateColumns(S.data(), nullptr, n, n, last.pivot.data(), negligible);
    if (failed < n) {
        bad = intervals * n + failed;
        return false;
    }
    last.S = std::move(S);
    if (rhs) {
        forwardLast(*rhs);
        backward(*rhs);
    }
    return true;
}

const Staircase::Chunk& Staircase::chunk(size_t k, Chunk& scratch) const {
    if (k < keptChunks) return kept[k];
    pollCancel();
    allocate(scratch, stagesIn(k));
    std::vector<double> carry = checkpoints[k];
    size_t bad = 0;
    Work w;
    for (size_t s = 0; s < stagesIn(k); ++s) eliminate(k * chunkStages + s, scratch, s, carry, w, bad);
    return scratch;
}

void Staircase::forward(const Chunk& c, size_t s, size_t i, std::vector<double>& b) const {
    const size_t R = size_t(nl) + n;
    forwardColumns(&c.S[s * R * n], &c.pivot[s * n], &c.scale[s * n], R, n, nl, &b[i * n]);
}

void Staircase::forwardLast(std::vector<double>& b) const {
    forwardColumns(last.S.data(), last.pivot.data(), last.scale.data(), n, n, nl, &b[intervals * n]);
}

void Staircase::backward(std::vector<double>& b) const {
    const size_t R = size_t(nl) + n, M = intervals * n;
    for (unsigned k = n; k-- > 0;) {
        double v = b[M + k];
        for (unsigned d = k + 1; d < n; ++d) v -= last.S[size_t(k) * n + d] * b[M + d];
        b[M + k] = v / last.S[size_t(k) * n + k];
    }
    Chunk scratch;
    for (size_t k = chunks; k-- > 0;) {
        const Chunk& c = chunk(k, scratch);
        for (size_t s = stagesIn(k); s-- > 0;)
            substituteStage(&c.S[s * R * n], &c.T[s * n * n], n, &b[(k * chunkStages + s) * n]);
    }
}

void Staircase::solve(std::vector<double>& b) const {
    // The interchanges and multipliers, interval by interval; each
    // interval's rows are scaled as they are reached, before any step
    // touches them. Then the substitution, from the last node back.
    for (unsigned l = 0; l < nl; ++l) b[l] /= leftScale[l];
    Chunk scratch;
    for (size_t k = 0; k < chunks; ++k) {
        const Chunk& c = chunk(k, scratch);
        for (size_t s = 0; s < stagesIn(k); ++s) forward(c, s, k * chunkStages + s, b);
    }
    forwardLast(b);
    backward(b);
}

void Staircase::solveTransposed(std::vector<double>& b) const {
    const size_t R = size_t(nl) + n;
    Chunk scratch;
    // U^T from the first node on: column i n + t takes the pivot rows of
    // the interval before (their entries on node i) and this one's above t.
    std::vector<double> before;  // the interval before's T
    auto upper = [&](const double* S, const double* T, size_t base) {
        for (unsigned t = 0; t < n; ++t) {
            double v = b[base + t];
            if (T)
                for (unsigned r = 0; r < n; ++r) v -= T[size_t(r) * n + t] * b[base - n + r];
            for (unsigned r = 0; r < t; ++r) v -= S[size_t(r) * n + t] * b[base + r];
            b[base + t] = v / S[size_t(t) * n + t];
        }
    };
    for (size_t k = 0; k < chunks; ++k) {
        const Chunk& c = chunk(k, scratch);
        for (size_t s = 0; s < stagesIn(k); ++s) {
            const size_t i = k * chunkStages + s;
            upper(&c.S[s * R * n], before.empty() ? nullptr : before.data(), i * n);
            before.assign(&c.T[s * n * n], &c.T[s * n * n] + size_t(n) * n);
        }
    }
    upper(last.S.data(), before.data(), intervals * n);
    // L^T and the interchanges from the last node back, each row's scale
    // once no later step touches it.
    auto lower = [&](const double* S, const uint32_t* pivot, size_t base, size_t rowsHere) {
        for (unsigned t = n; t-- > 0;) {
            for (size_t r = t + 1; r < rowsHere; ++r) b[base + t] -= S[r * n + t] * b[base + r];
            std::swap(b[base + t], b[base + pivot[t]]);
        }
    };
    lower(last.S.data(), last.pivot.data(), intervals * n, n);
    for (unsigned l = 0; l < n - nl; ++l) b[intervals * n + nl + l] /= last.scale[l];
    for (size_t k = chunks; k-- > 0;) {
        const Chunk& c = chunk(k, scratch);
        for (size_t s = stagesIn(k); s-- > 0;) {
            const size_t base = (k * chunkStages + s) * n;
            lower(&c.S[s * R * n], &c.pivot[s * n], base, R);
            for (unsigned r = 0; r < n; ++r) b[base + nl + r] /= c.scale[s * n + r];
        }
    }
    for (unsigned l = 0; l < nl; ++l) b[l] /= leftScale[l];
}

std::vector<double> Staircase::absTimes(const std::vector<double>& v) const {
    std::vector<double> out(rows(), 0.0), A(size_t(n) * n), B(size_t(n) * n);
    for (unsigned l = 0; l < nl; ++l)
        for (unsigned d = 0; d < n; ++d) out[l] += std::fabs(left[size_t(l) * n + d] * v[d]);
    for (size_t i = 0; i < intervals; ++i) {
        std::fill(A.begin(), A.end(), 0.0);
        std::fill(B.begin(), B.end(), 0.0);
        rowsOf(i, A.data(), B.data());
        for (unsigned r = 0; r < n; ++r) {
            double& o = out[nl + i * n + r];
            for (unsigned d = 0; d < n; ++d) o += std::fabs(A[size_t(r) * n + d] * v[i * n + d]);
            for (unsigned d = 0; d < n; ++d) o += std::fabs(B[size_t(r) * n + d] * v[(i + 1) * n + d]);
        }
    }
    for (unsigned l = 0; l < n - nl; ++l)
        for (unsigned d = 0; d < n; ++d)
            out[nl + intervals * n + l] += std::fabs(right[size_t(l) * n + d] * v[intervals * n + d]);
    return out;
}

} // namespace bvp::detail
