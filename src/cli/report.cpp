/*
 * Turns the outcome of a solve into messages on stderr, each beginning with "bvp: ", and leaves
 * the results it reads unchanged. reportFailure explains a solve that gave no solution, by
 * Newton's method, a singular problem or a pole, while reportOutcome takes a finished result and
 * prints warnings, estimates and the reason a tolerance was missed, in a fixed order with early
 * returns. reportChoice serves two moments, before and after the outcome, selected by its flag.
 * The remaining functions cover the --at points and the continuation steps. Many messages are
 * built from fragments, so a line is often begun by one call and ended with its newline by a later
 * one.
 */
#include "report.h"

#include "exit.h"
#include "accuracy.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

namespace bvp::cli {

namespace {

// Four significant digits, for numbers joined into a std::string; direct fprintf calls use the
// same %.3e, so both kinds of message look alike. The longest finite result, such as -1.234e-308,
// fits the buffer easily.
std::string scientific(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3e", v);
    return buf;
}

// Needs r.failed to point at the grid that failed, since it is dereferenced before the kind is
// looked at. The infinite sensitivity is tested before the general sensitive case, because the
// latter prints the sensitivity times DBL_EPSILON as a number: 1e16 gives about 2 times the
// solution's size, while infinity would give no useful figure. A sensitivity that is not positive
// in the report is replaced by the one kept in the grid's sweep.
void reportSingular(const Report& r) {
    const Grid& g = *r.failed;
    if (r.singular == Singular::constant)
        std::fprintf(stderr,
                     "bvp: the problem as posed has no unique solution: both ends give slopes and "
                     "c(x) is 0, so a constant added to a solution gives another one (or there is "
                     "none at all); give a value or a Robin condition at one end\n");
    else if (r.singular == Singular::sensitive && std::isinf(r.sensitivity))
        std::fprintf(stderr,
                     "bvp: the problem as posed has no unique solution, or is too close to one "
                     "that has none: on %u points the elimination with interchanges finds a pivot "
                     "negligible against its row, so the rounding of the equations alone can change "
                     "its solution without bound, and none of its digits is determined; some non-zero "
                     "y nearly solves the equation with d = 0 and these end conditions\n",
                     g.points());
    else if (r.singular == Singular::sensitive)
        std::fprintf(stderr,
                     "bvp: the problem as posed has no unique solution, or is too close to one "
                     "that has none: on %u points the rounding of the equations alone can change "
                     "its solution by about %.0e times its size, so none of its digits is "
                     "determined; some non-zero y nearly solves the equation with d = 0 and these "
                     "end conditions\n",
                     g.points(), (r.sensitivity > 0 ? r.sensitivity : g.sweep.sensitivity) * DBL_EPSILON);
    else if (r.singular == Singular::growing)
        std::fprintf(stderr,
                     "bvp: the problem as posed has no unique solution, or is too close to one that has none: "
                     "from %u points to the grid with half the step, the inverse of its equations grows %.3g "
                     "times faster than a well-posed problem's does, so some non-zero y solves the equation "
                     "with d = 0 and these end conditions, or nearly does\n",
                     g.points(), r.inverseGrowth);
    else
        std::fprintf(stderr,
                     "bvp: the problem as posed has no unique solution, or is too close to one "
                     "that has none: on %u points the sweep's pivot at x = %s is negligible "
                     "against its row, so some non-zero y solves the equation with d = 0 and "
                     "these end conditions, or nearly does\n",
                     g.points(), shortest(r.singularX).c_str());
}

// The switch picks a first reason from the way the iteration ended; two later tests may replace
// it, and the last one to apply wins. So a solution found on a finer grid overrides the others, as
// it shows that the number of points is at fault and not the problem. A converged outcome prints
// nothing.
void reportNewton(const Grid& g) {
    const NewtonOutcome& n = g.newton;
    std::string why;
    switch (n.how) {
    case NewtonEnd::converged: return;
    case NewtonEnd::notFinite:
        // At an end from the first iterate on: the equations are singular
        // there, which no guess changes.
        if (n.iterations == 0 && (n.notFiniteX == g.mesh.left() || n.notFiniteX == g.mesh.right()))
            why = "the equations are not finite at the end x = " + shortest(n.notFiniteX) +
                  " from the start (a coefficient singular there, as 2/x is at 0), which no --guess changes: a "
                  "system is not taken in a limit form at a singular end; pose a second-order equation with -a, "
                  "-b, -c, -d or -f, whose singular ends bvp treats, or start the interval off the singularity";
        else
            why = "a value is not finite (f or its derivatives are undefined at the iterate, or it "
                  "overflowed); try another --guess";
        break;
    // A singular Jacobian before any iteration, with the start taken from a guess, says something
    // about that guess only. After an iteration, or without a guess, the iterate itself is where
    // the equations degenerate, so the wording turns to the problem.
    case NewtonEnd::singular:
        if (n.iterations == 0 && n.fromGuess)
            why = "the Jacobian at the guesses is singular, so the first correction is not determined; that is "
                  "the guesses', not the problem's (a straight guess leaves a length or an integral condition "
                  "blind to the shape): give a --guess with the solution's shape";
        else
            why = "the Jacobian is singular, so the correction is not determined; the problem may have "
                  "no unique solution near this iterate; try another --guess";
        break;
    // This text and the next case's are provisional: if the last residual is at most 1e-8 of the
    // first, say 2e-9 after starting at 1, the check after the switch replaces them with the
    // explanation of a nearly singular linearised problem.
    case NewtonEnd::noDescent:
        why = "no fraction of the correction reduces the residual; the problem may have no "
              "solution, or none near the guess; try another --guess";
        break;
    case NewtonEnd::iterations:
        why = "it did not converge";
        break;
    }
    // A residual that fell by eight orders and more was on its way to a
    // solution: where the corrections then stop shrinking fast, the
    // linearised problem is singular or nearly so there, not the problem
    // without a solution.
    if ((n.how == NewtonEnd::noDescent || n.how == NewtonEnd::iterations) && n.residual <= 1e-8 * n.firstResidual)
        why = "the residual fell from " + scientific(n.firstResidual) +
              ", but the corrections no longer shrink as Newton's method's do: the linearised problem is "
              "singular or nearly so at this solution (a fold or a bifurcation of the solutions, or a solution "
              "that is not isolated), where the method converges slowly or not at all";
    // The problem has a solution on a finer grid: these few points are what
    // has none, not the problem.
    if (g.finerSolved)
        why = "a grid of 32 intervals or more has a solution, these few points none near it; use more --points";
    std::fprintf(stderr,
                 "bvp: Newton's method failed on %u points after %u iterations (last residual "
                 "%.3e, last correction %.3e): %s\n",
                 g.points(), n.iterations, n.residual, n.correction, why.c_str());
}

// ", and 1.234e-09 in y'" after an estimate, with --derivative.
std::string ofSlope(const Options& o, const Report& r) {
    // Empty unless --derivative was given and slope estimates exist, so callers can append the
    // result to a sentence without a test of their own.
    if (!o.derivative || r.slopeEstimate.empty()) return "";
    return ", and " + scientific(r.worstSlopeEstimate) + " in y'";
}

} // namespace

// Prints one line in up to three pieces; the newline comes with the last, so nothing else may
// write to stderr between them. Without estimates at the points there is no line at all.
void reportAt(const Options& o, const Sampled& s) {
    if (s.estimate.empty()) return;
    std::fprintf(stderr, "bvp: at the --at points the estimated error is at most %s",
                 scientific(detail::largest(s.estimate)).c_str());
    if (o.derivative && !s.slopeEstimate.empty())
        std::fprintf(stderr, ", and %s in y'", scientific(detail::largest(s.slopeEstimate)).c_str());
    std::fprintf(stderr, " (the interpolant's own error included)\n");
}

// The tolerances as the user would type them, used as the subject of later sentences. With both
// given they are joined by " and "; one that is not positive counts as not asked for, and with
// neither the string is empty.
std::string tolerancesAsked(const Options& o) {
    std::string s;
    if (o.tol > 0) s = "--tol " + shortest(o.tol);
    if (o.rtol > 0) s += (s.empty() ? "" : " and ") + std::string("--rtol ") + shortest(o.rtol);
    return s;
}

namespace {

// Choice holds an oscillation's scale as the wavelength divided by this, so the messages multiply
// by it to name a wavelength.
const double twoPi = 6.283185307179586;

// Gives for instance "order 4 on an adaptive mesh", worded to stand both as the object of "chose"
// and as the subject of "did not meet".
std::string method(const Choice::Attempt& a) {
    return "order " + std::to_string(a.order) + (a.adaptive ? " on an adaptive mesh" : " on a uniform grid");
}

// Why a refinement stopped short of the tolerance, in a few words.
std::string shortStop(const Choice::Attempt& a) {
    switch (a.stop) {
    case Refined::maxPoints: return "the next grid would pass --max-points";
    case Refined::stalled: return "the estimate stopped falling";
    case Refined::unsettled: return "the solutions did not settle";
    // Several flags may explain an unreachable tolerance, and the first that holds is named:
    // rounding of the values, then steps that can shrink no further, then a slow rate. Expected
    // rounding on the finer grid is what remains when none is set.
    case Refined::unreachable:
        return a.belowValues ? "below the values' own rounding"
               : a.floor     ? "the steps where the error is largest can shrink no further"
               : a.slow      ? "the estimate falls far slower than the order"
                             : "rounding would come first";
    // Stops that have no phrase of their own are shown by the exit code that belongs to the
    // attempt's status.
    default: return "status " + std::to_string(exitCodeOf(a.status));
    }
}

} // namespace

// With after false it explains, under --verbose only, why a method was chosen and which attempts
// were given up for the next one. With after true it ignores --verbose and speaks only if the
// tolerance was missed by two or more attempts. Nothing is printed if no choice was made.
void reportChoice(const Options& o, const Report& r, bool after) {
    const Choice& c = r.choice;
    // The test for an empty list is what allows attempts[0] to be read below.
    if (c.why == Choice::none || c.attempts.empty()) return;
    const std::string asked = tolerancesAsked(o);
    if (!after) {
        if (!o.verbose) return;
        const Choice::Attempt& first = c.attempts[0];
        // Names what the scale was measured from. The equations of a system are tested first, then
        // a nonlinear f, and linear coefficients are the remaining case; the phrase is the subject
        // of "set a scale of" in the messages below.
        const char* coefficients = !o.eqs.empty() ? "the eigenvalues of the equations' Jacobian along Newton's start"
                                   : o.fGiven     ? "df/dy' and df/dy along Newton's start"
                                                  : "the coefficients";
        // What was given is kept: only the rest was chosen.
        std::string chose = o.orderGiven ? (first.adaptive ? "an adaptive mesh" : "a uniform grid")
                            : o.meshGiven ? "order " + std::to_string(first.order)
                                          : method(first);
        // An option the user fixed moves from the chosen part to this "with" part. With --order 4
        // given, the line reads "with --order 4 chose an adaptive mesh", so it does not claim to
        // have chosen the order.
        std::string with = o.orderGiven ? " with --order " + std::to_string(o.order)
                           : o.meshGiven ? std::string(" with --mesh ") + (o.adaptive ? "adaptive" : "uniform")
                                         : "";
        // Ends in a colon without a newline; the case taken in the switch below must complete the
        // sentence and end the line.
        std::fprintf(stderr, "bvp: %s%s chose %s: ", asked.c_str(), with.c_str(), chose.c_str());
        switch (c.why) {
        case Choice::none: break;
        case Choice::periodic: std::fprintf(stderr, "periodic ends take a uniform grid\n"); break;
        case Choice::smooth:
            // NaN marks coefficients that give no scale, for which neither the length nor its
            // fraction of the interval could be printed.
            if (std::isnan(c.scale))
                std::fprintf(stderr, "%s set no scale of their own, ", coefficients);
            else
                std::fprintf(stderr, "%s set no scale shorter than %.3g, %.2g of the interval, ", coefficients, c.scale,
                             c.scale / c.length);
            if (first.adaptive)
                std::fprintf(stderr, "where an adaptive mesh, met on its first mesh when it and its halving agree, "
                                     "needs the fewest grids\n");
            else
                std::fprintf(stderr, "where extrapolation on halvings of the step needs the fewest points\n");
            break;
        case Choice::layer:
            std::fprintf(stderr,
                         "%s set a scale of %.3g, %.2g of the interval: a layer, which an adaptive mesh resolves "
                         "where it lies\n",
                         coefficients, c.scale, c.scale / c.length);
            break;
        // For a scale of 0.01 on an interval of length 1 the wavelength is 2 pi times 0.01,
        // printed as 0.0628, and 1 / 0.0628 gives 16 waves over the interval.
        case Choice::oscillation:
            std::fprintf(stderr,
                         "%s set a wavelength of %.3g (%.0f over the interval) throughout, whose phase a uniform "
                         "grid at a high order keeps on the fewest points\n",
                         coefficients, twoPi * c.scale, c.length / (twoPi * c.scale));
            break;
        }
        // Stops one short of the end because each line names the attempt that followed; the last
        // attempt has no successor, and its result is left to the other reports. Written as k + 1
        // < size, the bound also needs no subtraction from an unsigned size.
        for (size_t k = 0; k + 1 < c.attempts.size(); ++k) {
            const Choice::Attempt& a = c.attempts[k];
            std::fprintf(stderr, "bvp: %s did not meet %s (%s", method(a).c_str(), asked.c_str(), shortStop(a).c_str());
            // An attempt that ended before it had an estimate holds a value that is not finite,
            // and then only the reason for stopping stands in the brackets.
            if (std::isfinite(a.estimate)) std::fprintf(stderr, "; estimated error %.3e on %u points", a.estimate, a.points);
            std::fprintf(stderr, "), so %s was tried\n", method(c.attempts[k + 1]).c_str());
        }
        return;
    }
    // A single attempt that missed the tolerance gets no summary here, as there is nothing to
    // compare it with.
    if (r.status != Status::toleranceNotMet || c.attempts.size() < 2) return;
    // Nothing tried met it: say what was, and the one limit that can help.
    bool limited = false;
    std::string tried;
    // Joins the attempts as a list in prose: with three, the separators are nothing, a comma and "
    // and ", giving "A (why), B (why) and C (why)". On the way it notes whether one of them was
    // stopped by the limit on points.
    for (size_t k = 0; k < c.attempts.size(); ++k) {
        const Choice::Attempt& a = c.attempts[k];
        limited = limited || a.stop == Refined::maxPoints;
        tried += (k == 0 ? "" : k + 1 == c.attempts.size() ? " and " : ", ") + method(a) + " (" + shortStop(a) + ")";
    }
    // c.printed is the index of the attempt whose solution was output, which need not be the last.
    // The advice on --max-points appears only if that limit stopped an attempt and the limit in
    // use is still below mostPoints, so that there is room to raise it.
    std::fprintf(stderr, "bvp: %s is met by none of the methods tried, %s; printed %s%s\n", asked.c_str(),
                 tried.c_str(), method(c.attempts[c.printed]).c_str(),
                 limited && o.maxPointsUsed < mostPoints ? "; a larger --max-points may meet it" : "");
}

// One line for each step in the order taken, failed ones included, so the log shows where the
// continuation had to go back. Newton's count is added only for a nonlinear problem.
void reportSteps(const Options& o, const Continuation& c) {
    if (!o.verbose) return;
    for (const ContinuationStep& step : c.steps) {
        std::fprintf(stderr, "bvp: continuation: %s = %s %s", o.continueName.c_str(), shortest(step.value).c_str(),
                     step.solved ? "solved" : "failed");
        if (o.fGiven) std::fprintf(stderr, " (%u Newton iterations on the first grid)", step.iterations);
        std::fputc('\n', stderr);
    }
}

// Printed without regard to --verbose, because the output then belongs to the parameter value
// c.reached and not to the o.continueTo that was asked for.
void reportFold(const Options& o, const Continuation& c) {
    const char* name = o.continueName.c_str();
    std::fprintf(stderr,
                 "bvp: --continue %s: Newton's method failed at every value past %s = %s, down to steps of a "
                 "millionth of the way to %s: a fold of the solutions, or a turn the steps cannot pass; "
                 "printed the solution at %s = %s\n",
                 name, name, shortest(c.reached).c_str(), shortest(o.continueTo).c_str(), name,
                 shortest(c.reached).c_str());
}

// Only the first two kinds read r.failed, so it must be set for them; an interior pole is
// described by poleOf and poleX alone. A failure of another kind prints nothing.
void reportFailure(const Report& r) {
    if (r.failure == Report::Failure::newton) reportNewton(*r.failed);
    else if (r.failure == Report::Failure::singular) reportSingular(r);
    else if (r.failure == Report::Failure::interiorPole)
        std::fprintf(stderr,
                     "bvp: %s(x) is not finite, or has a pole, at x = %s inside the interval: the difference "
                     "equations cannot cross it; solve on each side of it, with the conditions that hold there\n",
                     r.poleOf, shortest(r.poleX).c_str());
}

namespace {

// The estimate and the observed order, as --estimate asks.
void reportEstimate(const Options& o, const Report& r) {
    // Leaves the line open: the observed order, or the reason there is none, closes it at the end
    // of the function.
    std::fprintf(stderr, "bvp: estimated error at most %.3e%s", r.worstEstimate, ofSlope(o, r).c_str());
    const char* noOrder = nullptr;
    // A known order leaves noOrder null, which selects the number below. At order 2 the observed
    // order rests on a third grid with a quarter of the step, at higher orders on one more
    // halving, hence two wordings for the same cause.
    switch (r.noOrder) {
    case NoOrder::known: break;
    case NoOrder::pastMaxPoints:
        noOrder = o.order == 2 ? "a quarter of the step would need more points than --max-points"
                               : "one more halving of the step would need more points than --max-points";
        break;
    case NoOrder::notFinite:
        noOrder = o.order == 2 ? "the solution with a quarter of the step is not finite"
                               : "the solution on the finest grid is not finite";
        break;
    case NoOrder::rounding: noOrder = "the grids agree to rounding"; break;
    }
    if (noOrder)
        std::fprintf(stderr, " (observed order unknown: %s)\n", noOrder);
    else
        std::fprintf(stderr, " (observed order %.2f)\n", r.order);
}

// Every mesh and grid solved, as --verbose asks.
void reportGrids(const Options& o, const Report& r) {
    const bool nonlinear = o.fGiven;
    // Adaptive meshes are listed first and with their estimates, then the grids solved. The two
    // lists are kept apart, so the lines do not show how the solves were interleaved.
    for (const auto& [points, e] : r.meshes)
        std::fprintf(stderr, "bvp: adaptive mesh of %u points: estimated error %.3e\n", points, e);
    for (const auto& [points, n] : r.grids) {
        if (nonlinear)
            std::fprintf(stderr, "bvp: solved on %u points: %u Newton iterations, residual %.3e, last correction %.3e\n",
                         points, n.iterations, n.residual, n.correction);
        else
            std::fprintf(stderr, "bvp: solved on %u points\n", points);
    }
}

// The tolerance met, on how many points and what mesh.
void reportMet(const Options& o, const Report& r, const Values& g, const std::string& asked) {
    std::fprintf(stderr, "bvp: %s met with %u points", asked.c_str(), g.points());
    if (g.adaptive()) {
        // The extremes start at infinity and 0 so that the first real step replaces both. Nodes 0,
        // 0.1, 0.1, 0.3 give steps from 0.1 to 0.2: the repeated node of a break is skipped, or
        // the least step would be 0. The absolute value allows nodes that run downwards.
        double least = INFINITY, most = 0;
        for (uint64_t i = 1; i < g.mesh.size(); ++i) {
            double h = std::fabs(g.mesh.x(i) - g.mesh.x(i - 1));
            if (h == 0) continue;  // a break's node from below and above
            least = std::fmin(least, h);
            most = std::fmax(most, h);
        }
        std::fprintf(stderr, " on an adaptive mesh (steps from %.3g to %.3g)", least, most);
    }
    std::fprintf(stderr, ": estimated error %.3e%s", r.worstEstimate, ofSlope(o, r).c_str());
    if (o.order > 2) std::fprintf(stderr, " (order %d)", o.order);
    std::fputc('\n', stderr);
}

// The true error against the exact solution, and where it is not finite.
void reportTrueError(const Report& r, const Values& g, const std::vector<double>& x) {
    // Whether at least one node has a finite true error. Only then is worstTrueAt used as an index
    // in the message about values that are not finite; with none finite there is no largest error
    // to name. The caller makes sure that trueError is not empty.
    bool any = r.exactNotFinite < r.trueError.size();
    if (r.exactNotFinite > 0)
        std::fprintf(stderr,
                     "bvp: the exact solution, or its difference from the solution, is not finite "
                     "at %u of %u grid nodes%s\n",
                     r.exactNotFinite, g.nodes(),
                     any ? (", elsewhere the true error is at most " + scientific(r.trueError[r.worstTrueAt]) +
                            " (at x = " + shortest(x[r.worstTrueAt]) + ")").c_str()
                         : "");
    else
        std::fprintf(stderr, "bvp: true error at most %.3e (at x = %s)\n", r.trueError[r.worstTrueAt],
                     shortest(x[r.worstTrueAt]).c_str());
}

// Why a refinement stopped short of the tolerance.
void reportStop(const Options& o, const Report& r, const Values& g, const std::string& asked) {
    // How rounding grows with refinement, worded for the two messages that weigh it against the
    // tolerance.
    const char* grows = g.roundingPower == 2 ? "the square of the points" : "the points";
    std::string at = o.order > 2 ? " at order " + std::to_string(o.order) : "";
    // The reasons that return at once have nothing to add here: a met tolerance either has its own
    // line or was qualified by another message. Elsewhere lastEstimate and lastPoints describe the
    // last grid tried, while g and worstEstimate describe the solution printed, which may come
    // from an earlier one.
    switch (r.stop) {
    case Refined::met:
    case Refined::singular:
    case Refined::newtonFailed:
        return;
    case Refined::fineNotFinite:
        std::fprintf(stderr, "bvp: %s not met: the solution with half the step, on %u points, is not finite\n",
                     asked.c_str(), r.finePoints);
        return;
    case Refined::maxPoints:
        // Without an estimate worstEstimate has no meaning, so this message must come first and
        // leave it out.
        if (!r.estimated) {
            std::fprintf(stderr,
                         "bvp: %s not met within %u points%s: no mesh could be estimated within them; "
                         "printed the solution on %u points, without an estimate\n",
                         asked.c_str(), o.maxPointsUsed, at.c_str(), g.points());
            return;
        }
        std::fprintf(stderr,
                     "bvp: %s not met within %u points%s: printed the solution with the smallest "
                     "estimated error, on %u points, with estimated error %.3e%s\n",
                     asked.c_str(), o.maxPointsUsed, at.c_str(), g.points(), r.worstEstimate, ofSlope(o, r).c_str());
        return;
    case Refined::stalled:
        std::fprintf(stderr,
                     "bvp: %s is below what this problem reaches%s: the estimated error stopped "
                     "falling as the %s (%.3e on %u points), so rounding or a "
                     "singularity has taken over; printed the solution with the smallest estimated "
                     "error, on %u points, with estimated error %.3e%s (at this level rounding makes "
                     "the estimate itself uncertain)\n",
                     asked.c_str(), at.c_str(), g.adaptive() ? "mesh was refined" : "step was halved",
                     r.lastEstimate, r.lastPoints, g.points(), r.worstEstimate, ofSlope(o, r).c_str());
        return;
    // One stop with several causes, told apart by which fields are finite. The order matters:
    // steps at the limit of the doubles, then rounding of the values, then an adaptive mesh, then
    // a measured slow rate, and last a grid that converges as it should but would need too many
    // points. An adaptive mesh is tested before the rate because the texts after it speak of
    // halving a uniform step.
    case Refined::unreachable:
        if (std::isfinite(r.floorAt))
            std::fprintf(stderr,
                         "bvp: %s not met%s: the mesh's steps at x = %.17g are already as short as its "
                         "nodes' doubles can tell apart, and the estimated error no longer halves a round "
                         "(%.3e on %u points), as where y' is unbounded at an end: no finer grading reaches "
                         "the tolerance; printed the solution with the smallest estimated error, on %u "
                         "points, with estimated error %.3e (at the slowest rate such an end shows, 2^(1/4) "
                         "a halving, where the order's rate would say several times less)\n",
                         asked.c_str(), at.c_str(), r.floorAt, r.lastEstimate, r.lastPoints, g.points(),
                         r.worstEstimate);
        else if (std::isfinite(r.valuesRounding))
            std::fprintf(stderr,
                         "bvp: %s is below what this problem reaches%s: rounding alone leaves about %.1e in "
                         "values of this size (estimated error %.3e on %u points, %s); printed the solution "
                         "with the smallest estimated error, on %u points, with estimated error %.3e\n",
                         asked.c_str(), at.c_str(), r.valuesRounding, r.lastEstimate, r.lastPoints,
                         g.adaptive() ? "and a finer mesh has only more" : "falling as the step is halved",
                         g.points(), r.worstEstimate);
        else if (g.adaptive())
            std::fprintf(stderr,
                         "bvp: %s not met%s: the estimated error did not fall on the last mesh (%.3e on %u "
                         "points), and the next mesh, of %.0f points, is where rounding, which grows about as "
                         "%s, can leave about %.1e; stopped rather than refine that "
                         "far; printed the solution with the smallest estimated error, on %u points, with "
                         "estimated error %.3e\n",
                         asked.c_str(), at.c_str(), r.lastEstimate, r.lastPoints, r.neededPoints, grows,
                         r.roundingThere, g.points(), r.worstEstimate);
        else if (std::isfinite(r.rate)) {
            // Within --max-points the grid stopped for a rate that a mesh
            // graded towards the end would beat by far (the rate check of
            // three agreeing grids); past it, for the points alone.
            const bool within = r.neededPoints <= o.maxPointsUsed;
            // The rate is an exponent of two, turned into a factor by exp2: a rate of 0.25 prints
            // as 1.2-fold for each halving, where second order would give fourfold.
            std::fprintf(stderr,
                         "bvp: %s not met%s: the estimated error falls only %.2g-fold as the step is halved "
                         "(%.3e on %u points), far slower than the order%s, and would reach the tolerance only "
                         "on about %.1e points, %s; stopped rather than refine that far; printed the solution "
                         "with the smallest estimated error, on %u points, with estimated error %.3e\n",
                         asked.c_str(), at.c_str(), std::exp2(r.rate), r.lastEstimate, r.lastPoints,
                         within ? ", as where y' is unbounded at an end"
                                : " (a singularity, or a feature the grid does not resolve)",
                         r.neededPoints,
                         within ? "where a mesh graded towards that end (--mesh adaptive) needs far fewer"
                                : "far past --max-points",
                         g.points(), r.worstEstimate);
        }
        else
            std::fprintf(stderr,
                         "bvp: %s not met%s: the estimated error falls as it should as the step is halved "
                         "(%.3e on %u points), but would reach the tolerance only on about %.1e points, "
                         "where rounding, which grows about as %s, can leave about "
                         "%.1e; stopped rather than refine that far; printed the solution with the smallest "
                         "estimated error, on %u points, with estimated error %.3e\n",
                         asked.c_str(), at.c_str(), r.lastEstimate, r.lastPoints, r.neededPoints, grows,
                         r.roundingThere, g.points(), r.worstEstimate);
        return;
    // Shows the last two estimates side by side, so that the user can see the error failing to
    // fall from one grid to the next.
    case Refined::unsettled:
        std::fprintf(stderr,
                     "bvp: %s not met: the grid solutions do not settle as the %s "
                     "(estimated error %.3e on %u points, then %.3e on %u), so the problem may "
                     "have no solution, a singularity, or features far finer than the grid; "
                     "printed the solution with the smallest estimated error, on %u points, with "
                     "estimated error %.3e%s\n",
                     asked.c_str(), g.adaptive() ? "mesh is refined" : "step is halved", r.previousEstimate,
                     r.previousPoints, r.lastEstimate, r.lastPoints,
                     g.points(), r.worstEstimate, ofSlope(o, r).c_str());
        return;
    case Refined::estimateNotFinite:
        std::fprintf(stderr,
                     "bvp: %s not met: the estimated error on %u points is not finite (the values "
                     "are too large for their differences to be doubles)\n",
                     asked.c_str(), r.lastPoints);
        return;
    }
}

// An infinite end: where it was taken, and what the last cut-off changed.
void reportCutoff(const Options& o, const Report& r) {
    // Rebuilds the interval really solved. If both ends are infinite, one size serves both sides,
    // so a cut-off of 20 gives [-20, 20]. With one infinite end the cut-off keeps its sign and
    // replaces that end only: 0 to infinity becomes [0, 20].
    const double L = std::fabs(r.cutoff);
    const double from = std::isinf(o.lb) ? (std::isinf(o.rb) ? -L : r.cutoff) : o.lb;
    const double to = std::isinf(o.rb) ? (std::isinf(o.lb) ? L : r.cutoff) : o.rb;
    const std::string solved = "[" + shortest(from) + ", " + shortest(to) + "]";
    const std::string asked = intervalAsked(o);
    // With no finite change between two cut-offs there is no figure to report, so only the
    // interval used is named. An unsettled cut-off is excluded here because it has its own
    // explanation below.
    if (!std::isfinite(r.truncation) && !r.cutoffUnsettled) {
        std::fprintf(stderr, "bvp: %s was cut off at %s for the solve above, which is where it stopped\n",
                     asked.c_str(), solved.c_str());
        return;
    }
    if (r.cutoffUnsettled) {
        std::fprintf(stderr,
                     "bvp: %s could not be cut off within the tolerance: on %s, after %u cut-offs each twice the "
                     "last, the solution still changed by %.3e, more than half of it; the output is that of %s\n",
                     asked.c_str(), solved.c_str(), r.cutoffs, r.truncation, solved.c_str());
        return;
    }
    std::fprintf(stderr,
                 "bvp: %s was solved on %s, the cut-off doubled until the solution on the part both solved changed "
                 "by %.3e, which the estimate includes; the output covers %s\n",
                 asked.c_str(), solved.c_str(), r.truncation, solved.c_str());
}

} // namespace

// The order is part of the design: warnings and measurements come first and may appear together,
// then the reasons for a poor result, of which at most one is given, since each returns. Causes
// that make the later ones meaningless, such as values that are not finite, are tested earlier.
void reportOutcome(const Options& o, const Result& result) {
    const Report& r = result.report;
    const Values& g = result.solution.values;
    const std::vector<double>& x = result.solution.x;
    const bool refining = r.refined;
    const bool nonlinear = o.fGiven;

    // The two wordings are the same test: for a nonlinear problem df/dy' takes the place of b/a,
    // so h*|b| > 2*|a| becomes h*|df/dy'| > 2.
    if (r.coarse)
        std::fprintf(stderr,
                     "bvp: warning: at x = %s the grid is too coarse for the y' term "
                     "(%s) and the solution may oscillate; use more --points\n",
                     shortest(r.coarseX).c_str(),
                     nonlinear ? "h*|df/dy'| > 2 at the solution" : "h*|b(x)| > 2*|a(x)|");
    if (o.estimate && r.estimated) reportEstimate(o, r);
    if (o.verbose) reportGrids(o, r);
    std::string asked = tolerancesAsked(o);
    // Meeting the estimate at the nodes is not enough to claim success: rounding, the values
    // between nodes or an unsettled cut-off can each spoil it. In those cases this line is
    // withheld, and a message below explains why.
    if (refining && r.stop == Refined::met && !r.roundingDecides && !r.betweenShort && !r.cutoffUnsettled)
        reportMet(o, r, g, asked);
    if (r.cutoffs > 0) reportCutoff(o, r);
    if (!r.trueError.empty()) reportTrueError(r, g, x);

    // Nothing after this applies to a solution with infinite or undefined values, hence the
    // return. Sound coefficients rule out the usual causes and leave overflow, so the two texts
    // send the user to different places.
    if (r.notFinite > 0) {
        if (r.coefficientsSound)
            std::fprintf(stderr,
                         "bvp: the solution is not finite at %u of %u grid nodes, although a(x) is not 0 "
                         "and every coefficient is finite at them: the values overflowed, so the "
                         "solution, or the elimination on the way to it, is beyond what doubles "
                         "hold\n",
                         r.notFinite, g.nodes());
        else
            std::fprintf(stderr,
                         "bvp: the solution is not finite at %u of %u grid nodes; usually a(x) is 0 "
                         "somewhere, or a coefficient is infinite or undefined (division by zero, "
                         "ln or sqrt out of its domain)\n",
                         r.notFinite, g.nodes());
        return;
    }
    if (r.status == Status::exactNotFinite) return;
    // --estimate without a tolerance: there is no refinement to explain, only the missing
    // estimate. It comes after the test for values that are not finite, so the half step is blamed
    // only when the printed solution itself is finite.
    if (o.estimate && !refining && !r.estimated) {
        std::fprintf(stderr,
                     "bvp: the error cannot be estimated: the solution with half the step, on %u "
                     "points, is not finite\n",
                     r.halfPoints);
        return;
    }
    if (!refining) return;
    // Tested before the reasons for stopping, because where rounding sets the limit, more points
    // or another mesh would be wrong advice.
    if (r.roundingDecides) {
        // Digits below the rounding's reach are not the problem's.
        double reach = r.roundingReach > 0 ? r.roundingReach : r.sensitivity * DBL_EPSILON * g.largestMagnitude();
        // A well-conditioned problem: what decides is the rounding that
        // refined values of this size keep on any problem, not the problem.
        if (r.ownCondition <= 10) {
            // The reach is the one recorded, or else sensitivity times DBL_EPSILON times the
            // largest value: a sensitivity of 1e10 and values up to 1 give about 2e-06. With a
            // condition of at most 10 that loss comes from the size of the values, and calling the
            // problem ill-conditioned would mislead.
            std::fprintf(stderr,
                         "bvp: %s not met: the estimated error is %.3e on %u points, but values of this size keep "
                         "rounding of up to about %.0e, which no estimate sees below; the problem itself is well "
                         "conditioned; printed the solution, whose digits are determined to about that\n",
                         asked.c_str(), r.worstEstimate, g.points(), reach);
            return;
        }
        std::fprintf(stderr,
                     "bvp: %s not met: the estimated error is %.3e on %u points, but the problem is so "
                     "ill-conditioned that the rounding of its equations alone can change the solution by "
                     "about %.0e; printed the solution, whose digits are determined to about that\n",
                     asked.c_str(), r.worstEstimate, g.points(), reach);
        return;
    }
    // Here the nodes do meet the tolerance, so r.stop may well say met and reportStop would then
    // print nothing; the miss between the nodes has to be told before it is called.
    if (r.betweenShort) {
        std::fprintf(stderr,
                     "bvp: %s not met within %u points at the --at points: the nodes meet it (estimated error "
                     "%.3e on %u points), but between them the interpolant's values do not (estimated error "
                     "%.3e there, the interpolant's own error included), and twice the points would pass "
                     "--max-points or not be met at the nodes; printed the solution on %u points\n",
                     asked.c_str(), o.maxPointsUsed, r.worstEstimate, g.points(), r.betweenEstimate, g.points());
        return;
    }
    // Reached for an ordinary refinement, including one that met its tolerance, for which
    // reportStop prints nothing.
    reportStop(o, r, g, asked);
}

} // namespace bvp::cli
