// Runs the built bvp binary and captures what it prints and how it exits.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "solve.h"

// What a usage error ends with.
inline const std::string hint = "Try 'bvp --help' for more information.\n";

// The bytes of a file, empty when it cannot be read.
std::string slurp(const std::string& path);

// args with more after them.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more);

struct Outcome {
    std::string out;
    std::string err;
    int status;  // exit status, or 128 + signal number when killed
};

// A problem of one's own takes nothing from the built-in one: these
// arguments with the built-in problem's pieces that they do not give
// (b, c and d when a coefficient is given, the interval, both ends).
std::vector<std::string> withBuiltIn(std::vector<std::string> args);

// Runs bvp with the arguments as they stand (no shell, so any byte reaches
// it). A non-empty `shell` is run by /bin/sh first, in the same process,
// for example "ulimit -s 1024".
Outcome runBvp(const std::vector<std::string>& args, const std::string& shell = "");

// The numbers that bvp reports on standard error; NaN where a line is absent.
struct Figures {
    double estimate = NAN, order = NAN, trueError = NAN, tolEstimate = NAN;
    unsigned tolPoints = 0;
};
Figures readReport(const std::string& err);

// The solve that a run of bvp with these arguments makes (a scalar problem,
// without --continue), made through the library: its numbers are the
// report's own, not read back from what the run prints.
bvp::Result solveLike(const std::vector<std::string>& args);

// A whole run of the binary and what it must give: the standard output
// ("*" takes any), the standard error (exactly, or, when it starts with '*',
// containing the rest) and the exit status.
struct Expected {
    std::vector<std::string> args;
    std::string out, err;
    int status;
};
void expectRun(const Expected& e);
