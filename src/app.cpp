/*
 * Runs the program from its arguments to an exit status. Options are parsed first, then the four
 * coefficient formulas, then the system is solved and printed, and each stage that fails writes
 * its reason to stderr and returns its own status. The solution is printed before it is checked
 * for infinite or NaN values, so a run that ends with exitNotFinite has still shown its numbers.
 */
#include "app.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli.h"
#include "fdm.h"
#include "parser.h"

#ifndef BVP_VERSION
// Must be a string literal, because --version joins it to "bvp " by literal concatenation.
#define BVP_VERSION "unknown"
#endif

namespace {

// The formula with a caret under byte `position`; a long formula is cut to
// a window around it, marked with "...".
void showCaret(const std::string& formula, uint32_t position) {
    const size_t width = 72, before = 36;
    size_t start = 0, end = formula.size();
    if (end > width) {
        // An error at byte 100 of a 200-byte formula shows bytes 64 to 135, which puts the caret
        // at column 36 + 3 = 39, the 3 being the leading dots. Near the start the test avoids an
        // unsigned wrap below zero.
        start = position > before ? position - before : 0;
        end = std::min(formula.size(), start + width);
    }
    std::string line = (start > 0 ? "..." : "") + printable(formula.substr(start, end - start)) +
                       (end < formula.size() ? "..." : "");
    size_t caret = position - start + (start > 0 ? 3 : 0);
    std::fprintf(stderr, "  %s\n  %s^\n", line.c_str(), std::string(caret, ' ').c_str());
}

// Parses one coefficient; on an error the parser has printed its line, and
// this adds which option it was and where. Returns null on an error.
Func* parseOption(const char* option, const std::string& formula) {
    try {
        return parse(formula);
    } catch (const parseException& e) {
        std::fprintf(stderr, "bvp: %s: the formula has an error at byte %u:\n", option, e.position);
        showCaret(formula, e.position);
        return nullptr;
    }
}

void printTable(const Options& o, const double* y) {
    std::printf("# a(x)y'' + b(x)y' + c(x)y = d(x) with a = %s, b = %s, c = %s, d = %s; "
                "y(%s) = %s, y(%s) = %s; %u interior points; columns: x y\n",
                printable(o.a).c_str(), printable(o.b).c_str(), printable(o.c).c_str(),
                printable(o.d).c_str(), shortest(o.lb).c_str(), shortest(o.lvalue).c_str(),
                shortest(o.rb).c_str(), shortest(o.rvalue).c_str(), o.points);
    uint32_t M = o.points + 1;
    double step = (o.rb - o.lb) / static_cast<double>(M);
    for (uint32_t i = 0; i <= M; ++i) {
        // The nodes where fdm evaluated the coefficients; the last is rb itself.
        double x = i == M ? o.rb : o.lb + static_cast<double>(i) * step;
        // to_chars writes no terminator, so one byte is held back for it. The shortest form that
        // reads back as the same double fits easily.
        char xs[32];
        *std::to_chars(xs, xs + sizeof xs - 1, x).ptr = '\0';
        std::printf("%s %.*f\n", xs, o.digits, y[i]);
    }
}

int usage(const std::string& message) {
    std::fprintf(stderr, "bvp: %s\nTry 'bvp --help' for more information.\n", message.c_str());
    return exitUsage;
}

} // namespace

int bvpMain(const std::vector<std::string>& args) {
    Options o;
    try {
        o = parseOptions(args);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    if (o.help) {
        std::fputs(helpText().c_str(), stdout);
        return exitSuccess;
    }
    if (o.version) {
        std::puts("bvp " BVP_VERSION);
        return exitSuccess;
    }

    // Each formula is parsed only if the one before it succeeded, so the user sees one error at a
    // time and a null fd stands for a failure in any of the four.
    Func* fa = o.aGiven ? parseOption("-a", o.a) : new Const(1.0);
    Func* fb = fa ? parseOption("-b", o.b) : nullptr;
    Func* fc = fb ? parseOption("-c", o.c) : nullptr;
    Func* fd = fc ? parseOption("-d", o.d) : nullptr;
    if (!fd) return exitFormula;

    double* y;
    unsigned nodes = o.points + 2;
    try {
        y = fdm(fa, fb, fc, fd, o.lb, o.rb, o.lvalue, o.rvalue, o.points);
    } catch (const std::bad_alloc&) {
        // The estimate counts the solver's two arrays, of nodes and nodes - 1 doubles: 4 points
        // make 6 nodes and 11 doubles.
        std::fprintf(stderr, "bvp: out of memory: %u grid points need %.0f MiB\n", o.points,
                     (2.0 * nodes - 1) * sizeof(double) / (1024.0 * 1024.0));
        return exitResources;
    }

    if (o.table) {
        printTable(o, y);
    } else {
        // With 6 digits this builds "%0.6f".
        std::string format = "%0." + std::to_string(o.digits) + "f";
        _display(y, nodes, format.c_str(), ", ");
    }
    // Output is buffered, so a full disk may only show up when it is flushed; ferror also catches
    // a write that failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "bvp: cannot write the output: %s\n", std::strerror(errno));
        return exitResources;
    }

    unsigned notFinite = 0;
    for (unsigned i = 0; i < nodes; ++i)
        if (!std::isfinite(y[i])) ++notFinite;
    if (notFinite > 0) {
        std::fprintf(stderr,
                     "bvp: the solution is not finite at %u of %u grid nodes; usually a(x) is 0 "
                     "somewhere, or a coefficient is infinite or undefined (division by zero, "
                     "ln or sqrt out of its domain)\n",
                     notFinite, nodes);
        return exitNotFinite;
    }
    return exitSuccess;
}
