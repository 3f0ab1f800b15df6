// What the command line says of a solve on stderr, in the order it says
// it, and the exit status that goes with it.
#pragma once

#include "options.h"
#include "solve.h"

namespace bvp::cli {

// A solve that found no solution (Newton failed, or the problem has no
// unique one): its one message.
void reportFailure(const Report& r);

// How the ends where the equation is singular were treated, or why one
// could not be (then nothing was solved).
void reportEnds(const Report& r, bool nonlinear);

// The lines after the output: the coarse-grid warning, the estimate, the
// grids solved (--verbose), the tolerance met, the true error, and what
// was not finite or not met.
void reportOutcome(const Options& o, const Result& result);

// A tolerance alone: with --verbose, the order and mesh chosen and why,
// and each one tried before the one printed (`after` false, before the
// other lines); after them, when none met the tolerance, what was tried and
// what limit, if any, would help (`after` true).
void reportChoice(const Options& o, const Report& r, bool after);

// --continue: with --verbose, every value solved or tried and its Newton
// iterations.
void reportSteps(const Options& o, const Continuation& c);

// --continue that could not pass a value: the last one reached.
void reportFold(const Options& o, const Continuation& c);
// With --at, the estimate at the points printed, the interpolant's own
// error included.
void reportAt(const Options& o, const Sampled& s);

// "--tol 1e-06", "--rtol 1e-05" or both, as asked.
std::string tolerancesAsked(const Options& o);

} // namespace bvp::cli
