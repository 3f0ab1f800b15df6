// y' of a grid solution: at the nodes, to the order of the values, and its
// estimated error from the same halving that estimates the values.
#pragma once

#include <vector>

#include "accuracy.h"

namespace bvp::detail {

// The m-th derivative (1 or 2) at every node x[i] of the polynomial through
// the order + 3 nearest nodes (centred where the ends allow, one-sided of
// the same order at them).
std::vector<double> differentiate(const std::vector<double>& x, const std::vector<double>& y, int order, int m);

// y' at the nodes of v (values of order K): differentiated, except at an
// end whose condition gives y' (a slope or Robin end), where that is exact.
std::vector<double> slopesOf(const Problem& p, const Values& v, int order);

// The estimated error of slopesOf(p, v, order) from that of the values
// with half the step (same order): 2^K/(2^K - 1) of the difference at v's
// nodes, as for the values themselves.
std::vector<double> slopeEstimate(const Problem& p, const Values& v, const Values& finer, int order);

// What estimateOf multiplies the estimate of y' by: the target of y over
// that of y', the smaller of tol and rtol times the largest |y'| (1 when
// y' has none).
double slopeScale(const Tolerance& t, const Values& v, const std::vector<double>& slopes);

} // namespace bvp::detail
