/*
 * Takes a Sturm-Liouville eigenvalue problem from parsed options to an exit status. runEigen
 * builds the formulas, calls eigenvalues(), and stops at once on a fault, before an output file is
 * opened. Results go to stdout or the --output file as a plain list, a table, CSV or JSON, while
 * remarks on the ends, the cut-off and the tolerance go to stderr, so the output can be piped
 * cleanly. The end treatments and cut-offs in the solver's report drive most of the wording,
 * because the conditions the user gave are not the ones used at such ends.
 */
#include "eigen_cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "exit.h"
#include "eigen.h"
#include "formulas.h"
#include "output.h"
#include "report.h"

namespace bvp::cli {

namespace {

// One end's condition as the title shows it. Only the default case reads the condition the user
// gave; the other kinds replace it, so printing c there would describe something that was not
// solved.
std::string endText(const EigenEnd& e, const EndCondition& c, double x) {
    switch (e.kind) {
    case EigenEnd::periodic: return "periodic";
    case EigenEnd::singular: return "singular at " + shortest(x);
    case EigenEnd::principal: return "principal solution at " + shortest(x);
    case EigenEnd::infinite: return "y = 0 at the cut-off " + shortest(e.cutoff);
    default: return describe(c, x);
    }
}

// The table's first line, starting with "#" like the rest of its header so that only rows of
// numbers stand bare. Periodic ends are a condition on both ends together, so one phrase replaces
// the two end texts.
std::string title(const Options& o, const EigenResult& r) {
    return "# -(p*y')' + q*y = lambda*w*y with p = " + printable(o.P) + ", q = " + printable(o.Q) +
           ", w = " + printable(o.W) + " on [" + shortest(o.lb) + ", " + shortest(o.rb) + "]; " +
           (o.periodic ? std::string("periodic ends")
                       : endText(r.report.left, o.left, o.lb) + ", " + endText(r.report.right, o.right, o.rb));
}

// The distance to an end, to a power: "x^2", "(x + 1)^0", "(1 - x)^0.5".
std::string powerOf(double x, bool right, double r) {
    // Adding 0.0 turns a negative zero into a plain one, so the exponent reads "^0" and not "^-0".
    // The sign of x then picks the form that avoids a double sign: a left end at -1 gives "(x +
    // 1)", at 2 "(x - 2)".
    const std::string power = "^" + shortest(r + 0.0);
    if (x == 0) return (right ? "(-x)" : "x") + power;
    if (right) return "(" + shortest(x) + " - x)" + power;
    return (x > 0 ? "(x - " + shortest(x) : "(x + " + shortest(-x)) + ")" + power;
}

// A singular end's class and what was taken there.
void sayPrincipal(const EigenEnd& e, double x, bool right) {
    // Both solutions near the end are written as powers of the distance to it. When the two
    // exponents coincide they would name the same solution twice, so the second is then given with
    // its logarithm.
    const std::string at = shortest(x), one = powerOf(x, right, e.exponent), other = powerOf(x, right, e.other);
    const std::string solutions =
        e.exponent == e.other ? one + " and " + one + " times the logarithm of the distance" : one + " and " + other;
    // In the limit-circle case both solutions are square-integrable, so a choice had to be made
    // and is named; in the other case integrability itself leaves only the first.
    const std::string taken = e.cls == EigenEnd::limitCircle
                                  ? "both are square-integrable with w there, and the eigenfunctions are the "
                                    "principal solutions, like " + one + " (the Friedrichs condition)"
                                  : "only the first is square-integrable with w there, and the eigenfunctions are "
                                    "those solutions";
    std::fprintf(stderr,
                 "bvp: the end x = %s is %s, not oscillatory: its solutions behave like %s; %s, found on a grid "
                 "graded towards it like the power %d of the distance; the end condition there is not used\n",
                 at.c_str(), className(e.cls), solutions.c_str(), taken.c_str(), e.grading);
}

// An infinite end: where it was cut off, and whether that settled.
void sayCutoff(const Options& o, const EigenReport& r) {
    const bool left = r.left.kind == EigenEnd::infinite, right = r.right.kind == EigenEnd::infinite;
    if (!left && !right) return;
    // Only an infinite end takes its cut-off; a finite one keeps the bound asked for. On [0, inf)
    // cut off at 20 this gives [0, 20].
    const double from = left ? r.left.cutoff : o.lb, to = right ? r.right.cutoff : o.rb;
    const std::string solved = "[" + shortest(from) + ", " + shortest(to) + "]";
    const std::string asked = intervalAsked(o);
    // An unsettled cut-off is reported here but does not end the run: the values are still
    // written, and runEigen words its tolerance message to refer back to this one.
    if (!r.cutoffSettled) {
        std::fprintf(stderr,
                     "bvp: --eig: %s could not be cut off within the tolerance: after %u cut-offs, each half as long "
                     "again as the last, on %s some eigenvalue still changed by more than half of it (one that lies "
                     "in a continuous spectrum, or whose eigenfunction does not decay); the values are those of %s\n",
                     asked.c_str(), r.cutoffs, solved.c_str(), solved.c_str());
        return;
    }
    std::fprintf(stderr,
                 "bvp: --eig: %s was cut off at %s with y = 0 there, the cut-off grown by half until no eigenvalue "
                 "changed by more than half the tolerance, which the estimates include; the eigenfunctions cover %s\n",
                 asked.c_str(), solved.c_str(), solved.c_str());
    if (o.verbose)
        std::fprintf(stderr, "bvp: --eig: %u cut-offs solved; on the last one the values changed by at most %.3e\n",
                     r.cutoffs, r.truncation);
}

// Where p vanishes at an end, the limit form used there.
void sayTreatment(const EigenEnd& e, double x, bool right) {
    // A regular or infinite end gets no remark here; infinite ends are left to sayCutoff, which
    // speaks of both at once.
    if (e.kind == EigenEnd::principal) return sayPrincipal(e, x, right);
    if (e.kind != EigenEnd::singular) return;
    // The factor is order + 1 because y' = 0 at the end makes y'/distance tend to y''. With p = x
    // at 0 the order is 1: -(x*y')'/x = -y'' - y'/x, which tends to -2*y''.
    std::fprintf(stderr,
                 "bvp: p vanishes at the end x = %s (like |x - %s|^%d): there the equation is taken in its "
                 "limit form -%d*y'' + %s*y = lambda*%s*y (the limits of q/p and w/p), with y' = 0 implied; "
                 "the end condition there is not used\n",
                 shortest(x).c_str(), shortest(x).c_str(), e.order, e.order + 1, shortest(e.limitQ).c_str(),
                 shortest(e.limitW).c_str());
}

// Says why the solver gave up and picks the exit status: exitNotFinite where a value or the count
// leaves the finite doubles, exitUsage where the problem or its settings cannot be treated as
// given.
int fault(const Options& o, const EigenReport& r) {
    std::string at = shortest(r.faultX);
    switch (r.fault) {
    // The highest index asked for is the one named, since it needs the most points. --max-points
    // is suggested only when --points was not given.
    case EigenReport::Fault::tooFewPoints:
        std::fprintf(stderr, "bvp: --eig: %u points%s are too few for index %u; give more --points\n", o.points,
                     o.pointsGiven ? "" : " (or --max-points)", o.eigLast);
        return exitUsage;
    case EigenReport::Fault::pNotPositive:
        std::fprintf(stderr, "bvp: --eig: p(x) is not positive at x = %s: the problem is not of Sturm-Liouville form\n",
                     at.c_str());
        return exitUsage;
    case EigenReport::Fault::wNotPositive:
        std::fprintf(stderr, "bvp: --eig: w(x) is not positive at x = %s: the problem is not of Sturm-Liouville form\n",
                     at.c_str());
        return exitUsage;
    case EigenReport::Fault::notFinite:
        std::fprintf(stderr, "bvp: --eig: %s(x) is not finite at x = %s\n", r.coefficient, at.c_str());
        return exitNotFinite;
    case EigenReport::Fault::overflow:
        std::fprintf(stderr,
                     "bvp: --eig: counting the eigenvalues overflows the doubles on the way to them: p, q or w, "
                     "or the eigenvalues themselves, are of a size no step of the recurrence holds; scale the "
                     "problem (x, or the equation by a constant)\n");
        return exitNotFinite;
    case EigenReport::Fault::singularEnd: {
        // The end is found by exact comparison with o.lb; a fault at another x is described with
        // the right end's class.
        const EigenEnd& e = r.faultX == o.lb ? r.left : r.right;
        std::fprintf(stderr, "bvp: --eig: the end x = %s is singular in a way bvp cannot treat: it is %s: %s\n",
                     at.c_str(), className(e.cls), r.refused);
        return exitUsage;
    }
    default:
        std::fprintf(stderr, "bvp: --eig: the settings cannot be solved\n");
        return exitUsage;
    }
}

// An eigenvalue with `digits` decimals, or in exponent form where its
// integer part alone would take more than 15 digits, all past a double's
// own (-W 1e-300 makes them 1e300).
std::string eigenvalueText(double value, int digits) {
    char buf[400];
    const double size = std::fabs(value);
    // At 1e15 the integer part reaches 16 digits, so the exponent form takes over: 1e300 prints as
    // a short number instead of 301 digits. Infinities and NaN stay with "%f", which spells them
    // out as words.
    std::snprintf(buf, sizeof buf, size >= 1e15 && std::isfinite(size) ? "%.*e" : "%.*f", digits, value);
    return buf;
}

// The prefix is empty for the plain list and "# " inside a table, where these lines belong to the
// header.
void writeValues(std::FILE* out, const EigenResult& r, int digits, const char* prefix) {
    for (const Eigenvalue& v : r.values)
        std::fprintf(out, "%s%u  %s  %.1e%s\n", prefix, v.index, eigenvalueText(v.value, digits).c_str(), v.estimate,
                     v.met ? "" : "  not met");
}

// Writes values and functions in the format of o, at the points in r.x. Values and functions are
// matched by position, so r.values[k] must belong to r.functions[k], and each function needs an
// entry for every x. JSON returns early; CSV and the table share the rows at the end.
void writeFunctions(std::FILE* out, const Options& o, const EigenResult& r, int digits) {
    if (o.format == Format::json) {
        std::fprintf(out, "{\"eigenvalues\": [");
        for (size_t k = 0; k < r.values.size(); ++k) {
            const Eigenvalue& v = r.values[k];
            // Seventeen significant digits let a reader recover the exact double, so --digits has
            // no effect on JSON numbers.
            std::fprintf(out, "%s{\"index\": %u, \"lambda\": %.17g, \"estimate\": %.3e, \"met\": %s}", k ? ", " : "",
                         v.index, v.value, v.estimate, v.met ? "true" : "false");
        }
        std::fprintf(out, "]");
        const EigenReport& rep = r.report;
        if (rep.left.kind == EigenEnd::infinite || rep.right.kind == EigenEnd::infinite)
            std::fprintf(out, ",\n \"solved_on\": [%s, %s], \"cutoff_settled\": %s",
                         shortest(rep.left.kind == EigenEnd::infinite ? rep.left.cutoff : o.lb).c_str(),
                         shortest(rep.right.kind == EigenEnd::infinite ? rep.right.cutoff : o.rb).c_str(),
                         rep.cutoffSettled ? "true" : "false");
        // The "ends" key describes both ends as soon as either is principal or infinite. The break
        // after it keeps the key from being written twice when both are.
        for (const EigenEnd* e : {&rep.left, &rep.right})
            if (e->kind == EigenEnd::principal || e->kind == EigenEnd::infinite) {
                std::fprintf(out, ",\n \"ends\": [");
                for (const EigenEnd* f : {&rep.left, &rep.right})
                    std::fprintf(out, "%s{\"kind\": \"%s\", \"class\": \"%s\"}", f == &rep.left ? "" : ", ",
                                 kindName(f->kind), className(f->cls));
                std::fprintf(out, "]");
                break;
            }
        std::fprintf(out, ",\n \"x\": [");
        for (size_t i = 0; i < r.x.size(); ++i) std::fprintf(out, "%s%s", i ? ", " : "", shortest(r.x[i]).c_str());
        std::fprintf(out, "],\n \"functions\": [");
        for (size_t k = 0; k < r.functions.size(); ++k) {
            std::fprintf(out, "%s[", k ? ",\n   " : "");
            for (size_t i = 0; i < r.x.size(); ++i) std::fprintf(out, "%s%.17g", i ? ", " : "", r.functions[k][i]);
            std::fprintf(out, "]");
        }
        std::fprintf(out, "]}\n");
        return;
    }
    const bool csv = o.format == Format::csv;
    const char* sep = csv ? "," : " ";
    if (csv) {
        // One table: the eigenvalues and estimates in the first two rows
        // under their function's column; a cut-off's part first.
        const EigenReport& rep = r.report;
        // The remark appears only when an end was cut off, so other CSV output begins directly
        // with its column names.
        if (rep.left.kind == EigenEnd::infinite || rep.right.kind == EigenEnd::infinite)
            std::fprintf(out, "# solved on [%s, %s] of %s%s\n",
                         shortest(rep.left.kind == EigenEnd::infinite ? rep.left.cutoff : o.lb).c_str(),
                         shortest(rep.right.kind == EigenEnd::infinite ? rep.right.cutoff : o.rb).c_str(),
                         intervalAsked(o).c_str(), rep.cutoffSettled ? "" : ", not settled");
        std::fprintf(out, "x");
        for (const Eigenvalue& v : r.values) std::fprintf(out, ",y%u", v.index);
        std::fprintf(out, "\nlambda");
        for (const Eigenvalue& v : r.values) std::fprintf(out, ",%.17g", v.value);
        std::fprintf(out, "\nestimate");
        for (const Eigenvalue& v : r.values) std::fprintf(out, ",%.3e", v.estimate);
        std::fprintf(out, "\n");
    } else {
        std::fprintf(out, "%s\n# index lambda estimate\n", title(o, r).c_str());
        writeValues(out, r, digits, "# ");
        std::fprintf(out, "# eigenfunctions normalised to int w*y^2 = 1%s; columns: x",
                     o.at.empty() ? "" : ", interpolated at the --at points");
        for (const Eigenvalue& v : r.values) std::fprintf(out, " y%u", v.index);
        std::fprintf(out, "\n");
    }
    for (size_t i = 0; i < r.x.size(); ++i) {
        std::fprintf(out, "%s", shortest(r.x[i]).c_str());
        // At least 7 decimals whatever --digits says: 3 still prints 7, and 10 prints 10.
        for (const auto& f : r.functions) std::fprintf(out, "%s%.*f", sep, std::max(digits, 7), f[i]);
        std::fprintf(out, "\n");
    }
}

} // namespace

int runEigen(const Options& o) {
    std::vector<std::pair<std::string, Func*>> params;
    // Each parameter becomes a constant node under its name, which lets the three formulas refer
    // to it.
    for (const Param& c : o.params) params.push_back({c.name, node<Const>(c.value)});
    const std::vector<Variable> names = formulaNames(params);
    // Each formula is parsed only if the one before it succeeded, so a null anywhere carries
    // through to w and the single test below covers all three.
    Func* p = parseOption("-P", o.P, names);
    Func* q = p ? parseOption("-Q", o.Q, names) : nullptr;
    Func* w = q ? parseOption("-W", o.W, names) : nullptr;
    if (!w) return exitFormula;
    EigenProblem problem{p, q, w, o.lb, o.rb, o.left, o.right, o.periodic};
    EigenSettings s;
    s.first = o.eigFirst;
    s.last = o.eigLast;
    // Zero stands for no --points, so that the default in o.points is not taken for a grid the
    // user asked for.
    s.points = o.pointsGiven ? o.points : 0;
    s.tol = o.tol;
    s.rtol = o.rtol;
    s.maxPoints = o.maxPointsUsed;
    // The plain list needs eigenvalues only. Points given with --at need the functions in every
    // format, since they turn the list into a table below.
    s.functions = o.format != Format::line || !o.at.empty();
    EigenResult r = eigenvalues(problem, s);
    if (r.report.fault != EigenReport::Fault::none) return fault(o, r.report);
    sayTreatment(r.report.left, o.lb, false);
    sayTreatment(r.report.right, o.rb, true);
    sayCutoff(o, r.report);

    // The tolerance that sets the printed decimals: the absolute one if given, else the relative
    // one, else the solver's default.
    double target = o.refine() ? (o.tol > 0 ? o.tol : o.rtol) : EigenSettings::defaultTol;
    // One decimal more than the tolerance resolves, between 3 and maxDigits: 1e-6 gives 6 + 1 = 7,
    // and 0.1 gives 2, raised to 3. Taking off 1e-9 keeps a rounding error in the logarithm from
    // lifting an exact power of ten to the next digit.
    int digits = o.digitsGiven ? o.digits : std::min(maxDigits, std::max(3, 1 + static_cast<int>(std::ceil(-std::log10(target) - 1e-9))));
    AtomicFile file;
    std::string why;
    if (!o.output.empty() && !file.open(o.output, why)) {
        std::fprintf(stderr, "bvp: cannot write '%s': %s\n", printable(o.output).c_str(), why.c_str());
        return exitResources;
    }
    std::FILE* out = o.output.empty() ? stdout : file.stream();
    if (!o.at.empty()) {
        // The eigenfunctions at the --at points, between the nodes by the
        // cubic through the nearest four; the line of values alone would
        // leave them out, so it is the table.
        EigenResult shown = r;
        // Only the copy gets the new points. The interpolation below reads r, whose nodes and node
        // values must stay as solved.
        shown.x = o.at;
        shown.functions.assign(r.functions.size(), std::vector<double>(o.at.size()));
        for (size_t k = 0; k < r.functions.size(); ++k)
            for (size_t i = 0; i < o.at.size(); ++i) shown.functions[k][i] = r.at(k, o.at[i]);
        // The format is changed in a copy, so the caller's options stay as they were given.
        Options asTable = o;
        if (asTable.format == Format::line) asTable.format = Format::table;
        writeFunctions(out, asTable, shown, digits);
    } else if (o.format == Format::line) {
        writeValues(out, r, digits, "");
    } else {
        writeFunctions(out, o, r, digits);
    }
    // Buffered output may fail only when it is flushed, on a full disk for example, so the check
    // comes before any message about tolerances.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "bvp: cannot write the output: %s\n", std::strerror(errno));
        return exitResources;
    }
    std::string asked = o.refine() ? tolerancesAsked(o) : "--tol " + shortest(EigenSettings::defaultTol);
    if (o.verbose) {
        std::string grids;
        for (unsigned g : r.report.grids) grids += (grids.empty() ? "" : ", ") + std::to_string(g);
        std::fprintf(stderr, "bvp: grids solved: %s points\n", grids.c_str());
    }
    unsigned unmet = 0;
    std::string which;
    for (const Eigenvalue& v : r.values)
        if (!v.met) {
            ++unmet;
            // Only the first five indices are listed; the messages add ", ..." when there are
            // more.
            if (unmet <= 5) which += (which.empty() ? "" : ", ") + std::to_string(v.index);
        }
    // An unsettled cut-off is checked first, because a finer grid would not help there and the
    // advice on --max-points would mislead.
    if (unmet > 0 && !r.report.cutoffSettled) {
        std::fprintf(stderr,
                     "bvp: %s not met for %u of %zu eigenvalues (index %s%s): they still changed with the "
                     "cut-off, as said above; printed as the last cut-off gave them, each estimate with that "
                     "change\n",
                     asked.c_str(), unmet, r.values.size(), which.c_str(), unmet > 5 ? ", ..." : "");
        return exitTolerance;
    }
    if (unmet > 0) {
        std::fprintf(stderr,
                     "bvp: %s not met for %u of %zu eigenvalues (index %s%s): their estimates stopped "
                     "falling as the grids' expansion in h^2 predicts (a coefficient that jumps between nodes, "
                     "a singularity, rounding) or needed more than --max-points %u; printed with the "
                     "smallest estimate each had\n",
                     asked.c_str(), unmet, r.values.size(), which.c_str(), unmet > 5 ? ", ..." : "",
                     o.maxPointsUsed);
        return exitTolerance;
    }
    // Syncing, closing or renaming can still fail, so success is reported only after this. The
    // commit closes the stream, and out must not be used past it.
    if (!o.output.empty() && !file.commit(why)) {
        std::fprintf(stderr, "bvp: cannot write '%s': %s\n", printable(o.output).c_str(), why.c_str());
        return exitResources;
    }
    unsigned finest = 0;
    for (const Eigenvalue& v : r.values) finest = std::max(finest, v.points);
    // Without a tolerance asked for, a successful run adds no such line.
    if (o.refine())
        std::fprintf(stderr, "bvp: %s met for %zu eigenvalues with grids up to %u points\n", asked.c_str(),
                 r.values.size(), finest);
    return exitSuccess;
}

} // namespace bvp::cli
