// Gaussian elimination with row interchanges of the rows of a first-order
// system's one-step scheme on a mesh: conditions on the first node's n
// components, n rows on each interval's two nodes, conditions on the last
// node's. Such a matrix is a staircase of n-by-2n blocks; eliminated
// interval by interval, each step works on the rows that the last one left
// over (the carry) and the interval's own, and its interchanges and
// arithmetic are those of a banded elimination of the whole matrix, to the
// bit.
//
// What a solve with the factors needs of an interval is about 2n^2
// doubles, where the unknowns themselves are n: kept for every interval,
// the factors of a system of a million points would take several times the
// memory of everything else. So they are kept only for the first intervals
// (within keptBytes), and elsewhere only the carry at every chunk's start:
// a solve eliminates a chunk again from there when it needs its factors,
// which costs about two eliminations a solve and a few kilobytes a chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace bvp::detail {

class Staircase {
public:
    // Interval i's n rows: A (n x n, row-major) on node i's components and
    // B on node i + 1's, both zero when called; as they are, unscaled.
    using Rows = std::function<void(size_t i, double* A, double* B)>;

    // `intervals` intervals (at least 1) of n components; `left` holds the
    // conditions' rows on the first node (row-major, nl x n), `right` those
    // on the last (n - nl of them). The rows are asked for again whenever
    // an interval's factors are not kept, so they must be the same each
    // time. The factors are kept in chunks of about chunkBytes, as many
    // as keptBytes holds.
    Staircase(size_t intervals, unsigned n, std::vector<double> left, std::vector<double> right, Rows rows,
              size_t keptBytes = size_t(8) << 20, size_t chunkBytes = size_t(256) << 10);

    size_t rows() const { return (intervals + 1) * size_t(n); }

    // Takes another elimination's memory for its factors (one of the same
    // grid, such as Newton's last step's): factor() then writes over it
    // instead of asking for new pages.
    void recycle(Staircase&& other) { kept = std::move(other.kept); }

    // Scales every row to a largest entry of 1 and eliminates, with the
    // pivot in each column the largest entry at or below the diagonal, so
    // that a pivot is negligible against its row at one level whatever the
    // units of the equations. False at a row that is 0 or not finite (the
    // first of all), else at a negligible pivot: `bad` is then that row, or
    // the pivot's column. With `rhs`, the elimination is applied to it as it
    // goes and, on success, rhs is solved for as solve() would: one pass
    // over the rows fewer.
    bool factor(size_t& bad, std::vector<double>* rhs = nullptr);

    // After factor(): b (rows() values, the rows' right-hand sides in
    // their order) becomes the solution, node-major.
    void solve(std::vector<double>& b) const;
    // After factor(): b becomes A^-T b.
    void solveTransposed(std::vector<double>& b) const;
    // |A| v, from the rows as they are given.
    std::vector<double> absTimes(const std::vector<double>& v) const;

private:
    // One interval's elimination: the rows at positions i n .. i n + R - 1
    // of the banded elimination (R = nl + n; n at the last node), their
    // entries on node i (S, R x n, multipliers below the diagonal) and on
    // node i + 1 (T, the pivot rows' n x n), the pivots and the rows'
    // scales (the interval's own, or the end's).
    struct Chunk {
        std::vector<double> S, T, scale;
        std::vector<uint32_t> pivot;
    };
    // An elimination's scratch: the rows as given, and the stage's entries
    // on the next node for every row.
    struct Work {
        std::vector<double> A, B, T;
    };
    size_t stagesIn(size_t chunk) const;
    // Eliminates stage i into chunk slot s from `carry` (nl x n), which
    // becomes the carry it leaves: done, or a row that is 0 or not finite,
    // or a negligible pivot (`bad` the row or the column, as for factor()).
    enum class Step { done, badRow, negligiblePivot };
    Step eliminate(size_t i, Chunk& c, size_t s, std::vector<double>& carry, Work& w, size_t& bad) const;
    // The factors of a chunk: kept, or eliminated again into `scratch`.
    const Chunk& chunk(size_t k, Chunk& scratch) const;
    // Stage i's interchanges and multipliers applied to b; its own rows'
    // right-hand sides scaled first.
    void forward(const Chunk& c, size_t s, size_t i, std::vector<double>& b) const;
    void forwardLast(std::vector<double>& b) const;
    void backward(std::vector<double>& b) const;
    // The first row from interval i on (the right conditions' included)
    // that is 0 or not finite: where a pivot fails, such a row further on
    // is what is said, as it would be had every row been scaled first.
    bool badRowFrom(size_t i, size_t& bad) const;
    void allocate(Chunk& c, size_t stages) const;

    size_t intervals;
    unsigned n, nl;
    std::vector<double> left, right;
    Rows rowsOf;
    size_t chunkStages = 0, chunks = 0, keptChunks = 0;
    std::vector<Chunk> kept;
    std::vector<std::vector<double>> checkpoints;  // the carry entering each chunk
    Chunk last;                                    // the last node's stage
    std::vector<double> leftScale;
    double negligible = 0;
};

} // namespace bvp::detail
