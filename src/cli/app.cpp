#include "app.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "cli.h"
#include "output.h"
#include "plot.h"
#include "report.h"
#include "solve.h"
#include "derive.h"
#include "formulas.h"
#include "tape.h"
#include "eigen_cli.h"
#include "system_cli.h"

namespace bvp::cli {

#ifndef BVP_VERSION
#define BVP_VERSION "unknown"
#endif

namespace {

// An exact solution that does not meet a given end condition (beyond
// rounding) is not the solution of the problem posed: say so.
void checkExactAtEnds(const Problem& p) {
    for (const EndMiss& miss : exactMissesEnds(p)) {
        EndCondition posed = miss.end == 0 ? p.left : p.right;
        double at = miss.end == 0 ? p.lb : p.rb;
        EndCondition got = posed;
        got.r = miss.gives;
        std::fprintf(stderr,
                     "bvp: warning: --exact gives %s where the problem poses %s: it does not solve "
                     "the problem as posed\n",
                     describe(got, at).c_str(), describe(posed, at).c_str());
    }
}

// A path as a message shows it: quoted, and safe for a terminal.
std::string quotedPath(const std::string& path) { return "'" + printable(path) + "'"; }

// Bytes as "1526 MiB", "39 KiB" or "120 bytes".
std::string size(double bytes) {
    char buf[64];
    if (bytes >= 1024.0 * 1024.0) std::snprintf(buf, sizeof buf, "%.0f MiB", bytes / (1024.0 * 1024.0));
    else if (bytes >= 1024.0) std::snprintf(buf, sizeof buf, "%.0f KiB", bytes / 1024.0);
    else std::snprintf(buf, sizeof buf, "%.0f bytes", bytes);
    return buf;
}

// What --at prints, held while it is written.
struct AtPoints {
    Sampled sampled;
    std::vector<double> trueError;
};

// Points the results at the --at points: the interpolant's values there,
// their estimates (the interpolant's error included) and the true error,
// which `at` holds.
void atPoints(const Options& o, const Problem& p, const Result& result, Results& results, AtPoints& at) {
    at.sampled = sample(result, o.at);
    const Sampled& s = at.sampled;
    results.at = &o.at;
    results.values = &s.y;
    if (results.slope) results.slope = &s.yp;
    bool estimated = !s.estimate.empty();
    results.estimate = results.estimate && estimated ? &s.estimate : nullptr;
    results.slopeEstimate = results.slopeEstimate && !s.slopeEstimate.empty() ? &s.slopeEstimate : nullptr;
    if (estimated) results.worstEstimate = detail::largest(s.estimate);
    if (results.slope && !s.slopeEstimate.empty()) results.worstSlopeEstimate = detail::largest(s.slopeEstimate);
    if (p.exact) {
        detail::Tape tape;
        int exact = tape.add(p.exact);
        for (size_t i = 0; i < o.at.size(); ++i) {
            double t = o.at[i];
            tape.evaluate(&t, 1);
            at.trueError.push_back(std::fabs(s.y[i] - tape.values(exact)[0]));
        }
        results.trueError = &at.trueError;
        results.worstTrueError = detail::largest(at.trueError);
    }
}

// Solves, writes the solution and says how it went; `printed` is set once
// a solution has been written (whatever the status), so that its files are
// kept.
int solveAndReport(const Options& o, const Problem& p, const SystemProblem* asSystem, Const* continued,
                   std::FILE* out, std::FILE* plot, bool& printed) {
    Continuation path;
    if (asSystem && continued) {
        SystemContinuation c = continuation(*asSystem, settingsOf(o), continued, o.continueFrom, o.continueTo);
        path.result = scalarOf(std::move(c.result));
        path.reached = c.reached;
        path.folded = c.folded;
        path.steps = c.steps;
    } else if (asSystem) {
        path.result = scalarOf(solve(*asSystem, settingsOf(o)));
    } else if (continued) {
        path = continuation(p, settingsOf(o), continued, o.continueFrom, o.continueTo);
    } else {
        path.result = solve(p, settingsOf(o));
    }
    const Result& result = path.result;
    const Report& r = result.report;
    if (continued) reportSteps(o, path);
    // What a tolerance alone chose is what the output and messages name.
    Options shown = o;
    if (r.choice.why != Choice::none) {
        shown.order = r.choice.order;
        shown.adaptive = r.choice.adaptive;
    }
    reportChoice(shown, r, false);
    reportEnds(r, o.fGiven);
    if (r.failure != Report::Failure::none) {
        reportFailure(r);
        return exitCodeOf(r.status);
    }
    const Values& g = result.solution.values;
    // Enough digits to show the tolerance, unless --digits says otherwise.
    int digits = o.digits;
    if (r.refined && !o.digitsGiven) {
        double t = detail::targetFor({o.tol, o.rtol, o.maxPointsUsed}, g);
        if (std::isfinite(t) && t > 0)
            digits = std::min(maxDigits, std::max(digits, 1 + static_cast<int>(std::ceil(-std::log10(t) - 1e-9))));
    }
    // The parameters as solved: a continuation's where it ended.
    for (Param& q : shown.params)
        if (continued && q.name == o.continueName) q.value = path.reached;
    Results results{shown, p, g, digits, o.estimate && r.estimated ? &r.estimate : nullptr,
                    p.exact ? &r.trueError : nullptr};
    // Known whenever an estimate was made, --estimate or not.
    results.worstEstimate = r.estimated ? r.worstEstimate : NAN;
    results.order = r.order;
    results.worstTrueError = r.worstTrueError;
    // The picture is of the nodes, whatever is printed.
    if (r.cutoffs > 0) setSolvedPart(results, o, r.cutoff, !r.cutoffUnsettled);
    Results pictured = results;
    if (o.derivative) {
        results.slope = &result.solution.yp;
        results.slopeEstimate = results.estimate && !r.slopeEstimate.empty() ? &r.slopeEstimate : nullptr;
        results.worstSlopeEstimate = r.worstSlopeEstimate;
    }
    AtPoints at;
    if (!o.at.empty()) atPoints(o, p, result, results, at);
    writeSolution(out, results);
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "bvp: cannot write the output: %s\n", std::strerror(errno));
        return exitResources;
    }
    if (plot) writePlot(plot, pictured, p.exact);
    printed = true;
    reportOutcome(shown, result);
    reportChoice(shown, r, true);
    if (!o.at.empty() && r.estimated) reportAt(o, at.sampled);
    if (continued && path.folded) {
        reportFold(o, path);
        return exitNewton;
    }
    return exitCodeOf(r.status);
}

int usage(const std::string& message) {
    std::fprintf(stderr, "bvp: %s\nTry 'bvp --help' for more information.\n", message.c_str());
    return exitUsage;
}

// The arrays grow with the grid, the evaluation with the formulas; the
// message names what was large.
int outOfMemory(const GridOutOfMemory& e) {
    if (e.evaluationBytes < e.bytes / 100)
        std::fprintf(stderr, "bvp: out of memory: %u grid points need at least %s\n", e.points, size(e.bytes).c_str());
    else
        std::fprintf(stderr,
                     "bvp: out of memory: %u grid points need at least %s, and evaluating the "
                     "formulas (%zu nodes) about %s more\n",
                     e.points, size(e.bytes).c_str(), e.nodes, size(e.evaluationBytes).c_str());
    return exitResources;
}

int outOfMemory(const RefiningOutOfMemory& e) {
    std::fprintf(stderr,
                 "bvp: out of memory while refining the %s, after solving on %s of %u points; a "
                 "smaller --max-points bounds it\n",
                 e.mesh ? "mesh" : "grid", e.mesh ? "a mesh" : "a grid", e.points);
    return exitResources;
}

int run(const std::vector<std::string>& args) {
    Options o;
    try {
        o = parseOptions(args);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    if (o.help || o.version) {
        std::fputs(o.help ? helpText().c_str() : "bvp " BVP_VERSION "\n", stdout);
        // Like every other output: a write that failed (a full disk, a
        // closed pipe) is an error.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "bvp: cannot write the %s: %s\n", o.help ? "help" : "version",
                         std::strerror(errno));
            return exitResources;
        }
        return exitSuccess;
    }
    if (o.eig) return runEigen(o);

    if (o.system()) {
        try {
            return runSystem(o);
        } catch (const GridOutOfMemory& e) {
            return outOfMemory(e);
        } catch (const RefiningOutOfMemory& e) {
            return outOfMemory(e);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "bvp: out of memory while solving the system\n");
            return exitResources;
        }
    }
    // Each parameter is one constant node that every formula shares, so
    // that a continuation sets it once for all of them.
    std::vector<std::pair<std::string, Func*>> params;
    Const* continued = nullptr;
    for (const Param& q : o.params) {
        Const* constant = node<Const>(q.value, true);
        params.push_back({q.name, constant});
        if (o.continueGiven && q.name == o.continueName) continued = constant;
    }
    const std::vector<Variable> names = formulaNames(params);
    Func *fa = nullptr, *fb = nullptr, *fc = nullptr, *fd = nullptr;
    Nonlinear nonlinear{};
    if (o.fGiven) {
        Func* y = node<Input>(0);
        Func* dy = node<Input>(1);
        Func* f = parseOption("-f", o.f, formulaNames(params, y, dy));
        if (!f) return exitFormula;
        nonlinear = {f, detail::derivative(f, y), detail::derivative(f, dy), nullptr};
        if (o.guessGiven && !(nonlinear.guess = parseOption("--guess", o.guess, names))) return exitFormula;
    } else {
        fa = o.aGiven ? parseOption("-a", o.a, names) : node<Const>(1.0);
        fb = fa ? parseOption("-b", o.b, names) : nullptr;
        fc = fb ? parseOption("-c", o.c, names) : nullptr;
        fd = fc ? parseOption("-d", o.d, names) : nullptr;
        if (!fd) return exitFormula;
    }

    Func* exact = nullptr;
    if (o.exactGiven && !(exact = parseOption("--exact", o.exact, names))) return exitFormula;

    if (!o.missing.empty()) return usage(o.missing);
    // A continuation in a parameter that no formula of the problem uses
    // would solve the same problem at every step.
    if (continued) {
        bool used = false;
        for (Func* f : {nonlinear.f, fa, fb, fc, fd}) used = used || (f && detail::dependsOn(f, continued));
        if (!used) return usage("--continue " + o.continueName + ": no formula of the problem uses " + o.continueName);
    }

    Problem p{fa, fb, fc, fd, o.lb, o.rb, o.left, o.right, o.fGiven ? &nonlinear : nullptr, exact};
    // Conditions anywhere make it a system of y and y'.
    SystemProblem asSystem;
    // Conditions anywhere and infinite ends make it a system of y and y'.
    const bool pieced = !o.conds.empty() || !o.breaks.empty() || std::isinf(o.lb) || std::isinf(o.rb);
    if (pieced)
        if (int status = posedWithConditions(o, p, params, asSystem)) return status;
    // The exact solution is that of the problem at the end of a continuation.
    if (continued) continued->v = o.continueTo;
    if (!pieced) checkExactAtEnds(p);
    // The files are made before solving, so that a folder that cannot be
    // written is said at once; they replace what was there only when the
    // run succeeds.
    AtomicFile output, picture;
    std::string why;
    if (!o.output.empty() && !output.open(o.output, why)) {
        std::fprintf(stderr, "bvp: cannot write %s: %s\n", quotedPath(o.output).c_str(), why.c_str());
        return exitResources;
    }
    if (!o.plot.empty() && !picture.open(o.plot, why)) {
        std::fprintf(stderr, "bvp: cannot write %s: %s\n", quotedPath(o.plot).c_str(), why.c_str());
        return exitResources;
    }
    try {
        // A run that printed a solution, even one that failed its
        // tolerance or is not finite everywhere (status 3, 4 or 7), writes
        // its files with what standard output would have had; one that
        // printed nothing leaves them as they were.
        bool printed = false;
        int status = solveAndReport(o, p, pieced ? &asSystem : nullptr, continued,
                                    o.output.empty() ? stdout : output.stream(),
                                    o.plot.empty() ? nullptr : picture.stream(), printed);
        if (status != exitSuccess && !printed) return status;
        for (auto [file, name] : {std::pair<AtomicFile*, const std::string*>{&output, &o.output}, {&picture, &o.plot}})
            if (!name->empty() && !file->commit(why)) {
                std::fprintf(stderr, "bvp: cannot write %s: %s\n", quotedPath(*name).c_str(), why.c_str());
                return exitResources;
            }
        return status;
    } catch (const GridOutOfMemory& e) {
        return outOfMemory(e);
    } catch (const RefiningOutOfMemory& e) {
        return outOfMemory(e);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "bvp: out of memory after solving, while estimating or writing the results\n");
        return exitResources;
    }
}

} // namespace

int bvpMain(const std::vector<std::string>& args) {
    try {
        return run(args);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "bvp: out of memory while reading the command line and the formulas\n");
        return exitResources;
    }
}

} // namespace bvp::cli
