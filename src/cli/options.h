// The command line's options as a problem description, and the words
// every part of the command line shares.
#pragma once

#include <string>
#include <vector>

#include "solve.h"

namespace bvp::cli {

// The largest --points (1.6 GB of the solver's arrays); --table writes
// about 25 bytes a point.
const unsigned maxPoints = mostPoints;
const int maxDigits = 17;

enum class Format { line, table, csv, json };

// A named constant of --param.
struct Param {
    std::string name;
    double value;
};

struct Options {
    // What the program solves when no coefficient is given; once one is,
    // the others are a = 1, b = c = d = 0, and the interval and both ends
    // must be given too.
    std::string a = "1";
    std::string b = "-2/(1+2*x)";
    std::string c = "-12/(1+2*x)^2";
    std::string d = "(1+3*x)/(1+2*x)**2";
    bool aGiven = false, bGiven = false, cGiven = false, dGiven = false;
    bool linearGiven = false;  // any of -a -b -c -d
    std::string posedBy;       // the first of -a -b -c -d -f given
    std::string f;             // y'' = f(x, y, dy), when fGiven
    bool fGiven = false;
    std::string guess;
    bool guessGiven = false;
    double lb = 2;
    double rb = 6;
    // As given: a value, a slope, or P, Q, R as written (the solver normalises them).
    EndCondition left = EndCondition::value(4);
    EndCondition right = EndCondition::value(8);
    bool lbGiven = false, rbGiven = false, leftGiven = false, rightGiven = false;
    // What a problem of the user's own lacks, as a usage error's message;
    // empty when nothing.
    std::string missing;
    // --param, in the order first given; a name given again keeps its place
    // and takes the last value.
    std::vector<Param> params;
    // --continue NAME=FROM:TO
    bool continueGiven = false;
    std::string continueName;
    double continueFrom = 0, continueTo = 0;
    unsigned points = 4;
    int digits = 3;
    bool digitsGiven = false;
    int order = 2;  // 2, 4, 6 or 8: the order of the printed values
    bool orderGiven = false, meshGiven = false;  // without either, --tol chooses them
    bool table = false;  // --table, the same as --format table
    Format format = Format::line;
    bool formatGiven = false;  // --format or --table: then --tol keeps the line
    std::string output;  // --output FILE: instead of standard output
    std::string plot;    // --plot FILE: an SVG picture as well
    bool plotLogX = false;   // --plot-x log: x on a log scale from the nearer end
    bool plotXGiven = false;
    bool estimate = false;
    bool derivative = false;     // --derivative: y' as well
    std::vector<double> at;      // --at X[,X...]: the points printed instead of the nodes
    bool verbose = false;
    bool adaptive = false;  // --mesh adaptive
    double tol = 0;   // 0: no tolerance asked for
    double rtol = 0;  // 0: no relative tolerance asked for
    bool refine() const { return tol > 0 || rtol > 0; }
    // With an adaptive mesh and no tolerance given.
    static constexpr double adaptiveTol = Settings::adaptiveTol;
    unsigned maxPointsUsed = maxPoints;  // the most points any grid may have
    std::string exact;
    bool exactGiven = false;
    // A system: --eq, --left, --right, --unknown NAME=GUESS, and every
    // --guess and --exact ("u = FORMULA"), in the order given.
    std::vector<std::string> eqs, lefts, rights, guesses, exacts;
    std::vector<std::pair<std::string, double>> unknowns;
    // --cond, --break, and an end given as an --unknown's name (--rb T):
    // the end is then that constant's guess until it is found.
    std::vector<std::string> conds;
    std::vector<double> breaks;
    std::string lbName, rbName;
    bool eqAhead = false;  // some argument is --eq: a name may be an end
    bool system() const { return !eqs.empty(); }
    bool help = false;
    bool version = false;
    // --eig: the eigenvalues with index eigFirst .. eigLast of
    // -(p y')' + q y = lambda w y; -P, -Q, -W give p, q and w.
    bool eig = false;
    unsigned eigFirst = 0, eigLast = 0;
    std::string P = "1", Q = "0", W = "1";
    bool sturmGiven = false;  // any of -P -Q -W
    bool periodic = false;    // --periodic
    bool pointsGiven = false;
};

// A command line that cannot be run; `message` follows "bvp: ".
struct UsageError {
    std::string message;
};

// The settings the options ask for.
Settings settingsOf(const Options& o);

// The condition as the "#" line of a table states it: "y(0) = 1",
// "y'(0) = 1" or "2*y(0) + 3*y'(0) = 1".
std::string describe(EndCondition end, double x);

// Both ends' conditions as the "#" line states them ("nothing at x = 0"
// for one not given beside --cond), then the conditions anywhere and the
// breaks ("; and y(0.3) = 1; breaks at x = 0.5").
std::string describeConditions(const Options& o);

// The interval asked for, an infinite end open: "[0, 1]", "[0, inf)",
// "(-inf, inf)".
std::string intervalAsked(const Options& o);

// The bytes as they can be shown on a terminal: printable ASCII as it is,
// blank, tab and line feed as a blank, every other byte as '?', one
// character a byte, so that positions stay where they were.
std::string printable(const std::string& bytes);

// Shortest text that reads back as the same double ("2.8", "1e-07").
std::string shortest(double v);

} // namespace bvp::cli
