// What the options ask for together: the ones that cannot go together or
// need another, --eig's, a problem of one's own, and the interval as the
// solver will check it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "output.h"
#include "parsing.h"
#include "eigen.h"
#include "solve.h"

namespace bvp::cli::parsing {

// Points of --at lie in the interval, whichever way it runs.
void checkPoints(const Options& o) {
    double lo = std::fmin(o.lb, o.rb), hi = std::fmax(o.lb, o.rb);
    for (double t : o.at)
        if (!(t >= lo && t <= hi))
            throw UsageError{"--at: " + shortest(t) + " is outside the interval [" + shortest(lo) + ", " +
                             shortest(hi) + "]"};
}

// What --eig, -P, -Q, -W and --periodic allow with the other options.
void checkEigen(Options& o) {
    if (o.sturmGiven && !o.eig) throw UsageError{"-P, -Q and -W pose the eigenvalue problem and need --eig"};
    if (o.eig && (o.linearGiven || o.fGiven))
        throw UsageError{"--eig poses -(p*y')' + q*y = lambda*w*y (-P, -Q, -W) and cannot be given with -a, -b, -c, -d or -f"};
    if (o.eig && o.system())
        throw UsageError{"--eig poses -(p*y')' + q*y = lambda*w*y (-P, -Q, -W) and cannot be given with --eq"};
    if (o.periodic && o.system())
        throw UsageError{"--periodic joins the ends of a scalar problem; --eq takes its "
                         "conditions as --left and --right formulas"};
    if (o.eig && (o.guessGiven || o.continueGiven || o.derivative))
        throw UsageError{std::string("--eig solves a linear problem for its eigenvalues: ") +
                         (o.guessGiven ? "--guess" : o.continueGiven ? "--continue" : "--derivative") +
                         " does not apply"};
    if (o.eig && (!o.conds.empty() || !o.breaks.empty()))
        throw UsageError{std::string("--eig takes the end conditions of -(p*y')' + q*y = lambda*w*y only: ") +
                         (o.conds.empty() ? "--break" : "--cond") + " does not apply"};
    if (o.adaptive) throw UsageError{std::string(o.eig ? "--eig" : "--periodic") + " needs a uniform --mesh"};
    if (o.periodic && (o.leftGiven || o.rightGiven))
        throw UsageError{"--periodic is the condition at both ends and cannot be given with --lvalue, --lslope, --lrobin, --rvalue, --rslope or --rrobin"};
    if (o.periodic && !o.eig && o.points < 2) throw UsageError{"--periodic needs at least 2 --points"};
    if (o.eig && !(o.lb < o.rb)) throw UsageError{"--eig needs --lb below --rb"};
    if (o.eig && (o.estimate || o.exactGiven || o.order != 2 || !o.plot.empty()))
        throw UsageError{"--eig estimates every eigenvalue itself: --estimate, --order, --exact and --plot do not apply"};
    if (o.eig) {
        EigenSettings work;
        work.first = o.eigFirst;
        work.last = o.eigLast;
        work.points = o.pointsGiven ? o.points : 0;
        if (work.work() > EigenSettings::workLimit) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.0f", work.work());
            throw UsageError{"--eig: " + std::to_string(o.eigLast - o.eigFirst + 1) + " eigenvalues on a first grid of " +
                             std::to_string(work.points ? uint64_t(work.points) + 1 : uint64_t(work.work() / (o.eigLast - o.eigFirst + 1))) +
                             " intervals is " + buf +
                             " of work, more than one run takes (20100000, as the first 2000 on their 8004: some 8 s on one core); "
                             "ask for fewer at a time (--eig I:J), or fewer --points"};
        }
    }
    if (o.periodic) o.left = o.right = EndCondition::joined();
    if (o.eig) {
        // The homogeneous form of the conditions given; a value of 0 where none is.
        o.left = o.leftGiven && !o.periodic ? EndCondition{o.left.p, o.left.q, 0} : o.periodic ? o.left : EndCondition::value(0);
        o.right = o.rightGiven && !o.periodic ? EndCondition{o.right.p, o.right.q, 0} : o.periodic ? o.right : EndCondition::value(0);
    }
}

// Options that cannot go together, or that need another.
void checkCombinations(const Options& o) {
    // One would replace the other: only the picture would be left.
    if (!o.output.empty() && !o.plot.empty() && sameFile(o.output, o.plot))
        throw UsageError{"--output " + quoted(o.output) + " and --plot " + quoted(o.plot) +
                         " are the same file; give each its own"};
    if (o.fGiven && o.linearGiven)
        throw UsageError{"-f poses y'' = f(x, y, dy) and cannot be given with -a, -b, -c or -d"};
    if (o.system()) {
        if (o.fGiven || o.linearGiven)
            throw UsageError{"--eq poses a system of its own and cannot be given with -a, -b, -c, -d or -f"};
        if (o.leftGiven || o.rightGiven)
            throw UsageError{"--eq takes its conditions as --left and --right formulas (--left \"u = 0\"), not "
                             "--lvalue, --lslope, --lrobin or their rb forms"};
        std::vector<std::string> missing;
        if (!o.lbGiven) missing.push_back("--lb");
        if (!o.rbGiven) missing.push_back("--rb");
        if (!missing.empty())
            throw UsageError{"--eq poses a problem of its own, which takes nothing from the built-in one: give " +
                             missing[0] + (missing.size() > 1 ? " and " + missing[1] : "")};
    } else if (!o.lefts.empty() || !o.rights.empty() || !o.unknowns.empty() ||
               ((!o.conds.empty() || !o.breaks.empty()) && !o.fGiven && !o.linearGiven) || !o.lbName.empty() ||
               !o.rbName.empty()) {
        const char* which = !o.lefts.empty()    ? "--left"
                            : !o.rights.empty() ? "--right"
                            : !o.unknowns.empty() ? "--unknown"
                            : !o.conds.empty()  ? "--cond"
                            : !o.breaks.empty() ? "--break"
                            : !o.lbName.empty() ? "--lb NAME"
                                                : "--rb NAME";
        throw UsageError{std::string(which) + " belongs to a system and needs --eq (--eq \"u'' = FORMULA\")"};
    }
    if (o.system() && (!o.lbName.empty() || !o.rbName.empty())) {
        if (!o.lbName.empty() && !o.rbName.empty())
            throw UsageError{"--lb " + o.lbName + " and --rb " + o.rbName + ": one end at most may be unknown"};
        const std::string& end = o.lbName.empty() ? o.rbName : o.lbName;
        const char* option = o.lbName.empty() ? "--rb" : "--lb";
        auto u = std::find_if(o.unknowns.begin(), o.unknowns.end(), [&](const auto& c) { return c.first == end; });
        if (u == o.unknowns.end())
            throw UsageError{std::string(option) + " " + end + ": " + end +
                             " is not a number, nor an unknown constant: an unknown end needs its guess (--unknown " +
                             end + "=GUESS)"};
    }
    // Solved as a system of y and y', whose estimate at a node covers both
    // against one tolerance: an rtol against max|y| for y and max|y'| for
    // y' at once is not to be had.
    if (!o.system() && (!o.conds.empty() || !o.breaks.empty()) && o.derivative && o.rtol > 0)
        throw UsageError{"--derivative with --rtol holds y' against max|y'|, which a problem with --cond or --break "
                         "cannot (it holds y and y' to one tolerance): give --tol"};
    if (o.periodic && (!o.conds.empty() || !o.breaks.empty()))
        throw UsageError{std::string(o.conds.empty() ? "--break" : "--cond") +
                         " cannot be given with --periodic; link the ends by conditions instead (--cond \"y(lb) = "
                         "y(rb)\" --cond \"y'(lb) = y'(rb)\")"};
    if (o.guessGiven && !o.fGiven && !o.system())
        throw UsageError{"--guess is the start of Newton's method and needs -f"};
}

// A problem of the user's own: the coefficients not given are 1 and 0,
// and what it still lacks (the interval, a condition at each end) is kept
// in o.missing to be said once the formulas are read; false then.
bool completeOwnProblem(Options& o) {
    // A problem of the user's own takes nothing from the built-in one.
    if (o.linearGiven || o.fGiven) {
        if (!o.aGiven) o.a = "1";
        if (!o.bGiven) o.b = "0";
        if (!o.cGiven) o.c = "0";
        if (!o.dGiven) o.d = "0";
        std::vector<std::string> missing;
        if (!o.lbGiven) missing.push_back("--lb");
        if (!o.rbGiven) missing.push_back("--rb");
        // With --cond, the conditions may lie anywhere: their count is
        // checked once they are read.
        const bool anywhere = !o.conds.empty();
        if (!o.leftGiven && !o.periodic && !anywhere)
            missing.push_back("a condition at lb (--lvalue, --lslope or --lrobin)");
        if (!o.rightGiven && !o.periodic && !anywhere)
            missing.push_back("a condition at rb (--rvalue, --rslope or --rrobin)");
        for (size_t k = 0; k < missing.size(); ++k)
            o.missing += (k == 0 ? "" : k + 1 == missing.size() ? " and " : ", ") + missing[k];
        // Said once the formulas are read, so that an error in one of them
        // is shown first; the interval cannot be checked without its ends.
        if (!o.missing.empty()) {
            o.missing = o.posedBy + " poses a problem of its own, which takes nothing from the built-in one: give " +
                        o.missing;
            return false;
        }
    }
    return true;
}

// What the solver checks before it solves, worded with the options.
void checkInterval(const Options& o) {
    if (std::isinf(o.lb) || std::isinf(o.rb)) {
        if (o.periodic) throw UsageError{"--periodic joins two finite ends; an infinite end cannot be joined"};
        if (!(o.lb < o.rb)) throw UsageError{"an infinite end needs --lb below --rb (-inf as lb, inf as rb)"};
        if (!o.lbName.empty() || !o.rbName.empty())
            throw UsageError{"an infinite end and an unknown end cannot be given together"};
        return;  // each cut-off is checked as it is solved
    }
    Problem interval{nullptr, nullptr, nullptr, nullptr, o.lb, o.rb, o.left, o.right};
    Check c = check(interval, settingsOf(o));
    std::string ends = "--lb " + shortest(o.lb) + " and --rb " + shortest(o.rb);
    switch (c.code) {
    case Check::ok:
    case Check::badOrder:      // the option is refused as it is read
    case Check::badTolerance:
    case Check::periodicGrid:  // worded by checkEigen
        break;
    case Check::emptyInterval:
        throw UsageError{"--lb and --rb are both " + shortest(o.lb) + ": the interval is empty"};
    case Check::intervalTooLong:
        throw UsageError{ends + ": the interval is too long for doubles"};
    case Check::stepTooLong:
        throw UsageError{ends + " with --points " + std::to_string(o.points) + ": the step " + shortest(c.step) +
                         " is too long, its square is not a finite double; use more --points or a shorter interval"};
    case Check::pointsOverMax:
        throw UsageError{"--points " + std::to_string(o.points) + " is more than --max-points " +
                         std::to_string(o.maxPointsUsed)};
    case Check::stepTooShort:
        throw UsageError{ends + ": the step can be as short as " + shortest(c.step) + " on " +
                         std::to_string(c.finest) +
                         " points, and its square is below the normal doubles; use a longer interval (rescale x)"};
    case Check::finestOverMax: {
        std::string what = o.estimate ? "--estimate" : o.tol > 0 ? "--tol" : o.rtol > 0 ? "--rtol" : "--order";
        if (o.order > 2 && what != "--order") what += " at --order " + std::to_string(o.order);
        else if (what == "--order") what += " " + std::to_string(o.order);
        throw UsageError{what + " with --points " + std::to_string(o.points) + " needs " +
                         std::to_string(c.finest) + " points on its finest grid, more than --max-points " +
                         std::to_string(o.maxPointsUsed)};
    }
    }
}

} // namespace bvp::cli::parsing
