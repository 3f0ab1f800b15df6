// What bvp writes: the solution in its formats, and files that appear
// whole or not at all.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "accuracy.h"
#include "options.h"

namespace bvp::cli {

// What a system's output holds besides the nodes: a column for each
// unknown and derivative, the problem as the "#" line and the JSON give
// it, and the constants found.
struct SystemOutput {
    // A column: the solution's own array where it has one (a million
    // points of it are megabytes not to copy), else values of its own.
    struct Series {
        std::string name;
        std::vector<double> own;
        const std::vector<double>* of = nullptr;
        const std::vector<double>& values() const { return of ? *of : own; }
    };
    std::vector<Series> series;
    std::string posed;        // for the "#" line
    std::string problemJson;  // the JSON's "problem" object
    std::string constantsJson;  // the JSON's "constants" object; empty: none
};

// The solution and what is known of its accuracy, for every format.
struct Results {
    const Options& o;
    const Problem& p;
    const Values& v;
    int digits;
    const std::vector<double>* estimate = nullptr;  // a column when asked for
    const std::vector<double>* trueError = nullptr;
    double worstEstimate = NAN, order = NAN, worstTrueError = NAN;
    // y' (--derivative) and its estimate: a column each, one value a row.
    const std::vector<double>* slope = nullptr;
    const std::vector<double>* slopeEstimate = nullptr;
    double worstSlopeEstimate = NAN;
    // --at: the rows are these points instead of the nodes, y is taken
    // from `values`, and the columns above hold one value a point.
    const std::vector<double>* at = nullptr;
    const std::vector<double>* values = nullptr;
    size_t rows() const { return at ? at->size() : v.nodes(); }
    const SystemOutput* system = nullptr;  // a system's columns instead of y
    // An infinite end: the part of the interval solved.
    double solvedFrom = NAN, solvedTo = NAN;
    bool cutoffSettled = true;
};

// The part an infinite end's cut-offs solved, into `r` (nothing where no
// end is infinite).
void setSolvedPart(Results& r, const Options& o, double cutoff, bool settled);

// The formats of --format: the values on one line (as the built-in run
// prints them), the table with its "#" line, RFC 4180 CSV with a header,
// and one JSON object with the problem as posed.
void writeLine(std::FILE* out, const Results& r);
void writeTable(std::FILE* out, const Results& r);
void writeCsv(std::FILE* out, const Results& r);
void writeJson(std::FILE* out, const Results& r);

// What --format asks for, with its rules: the table instead of the line
// with an adaptive mesh, and after --tol or --rtol past `lineMost` values
// unless the line was asked for by name.
const unsigned lineMost = 1000;
void writeSolution(std::FILE* out, const Results& r);

// Text as a JSON string, quoted and escaped.
std::string jsonQuoted(const std::string& s);

// The equation as posed, for titles: "a(x)y'' + ... with a = 1, b = ...".
std::string posedEquation(const Options& o);

// Whether two names are one file to write: the same device and inode, or,
// for a file still to be made, the same path once links and folders are
// resolved. Devices and pipes never count (each write goes through).
bool sameFile(const std::string& a, const std::string& b);

// A file written into a temporary one beside it and renamed over it on
// commit, so that a failed or interrupted run never leaves a truncated
// file, and an existing one stays as it was unless the run succeeds.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile() { abandon(); }
    // Creates the temporary file; on failure returns false with the reason
    // ("Permission denied") in `error`.
    bool open(const std::string& path, std::string& error);
    std::FILE* stream() const { return file; }
    // Flushes, syncs and renames; false with the reason on failure (a full
    // disk), the temporary file then removed.
    bool commit(std::string& error);
    void abandon();

private:
    std::string path, temporary, dir, pattern;
    bool unnamed = false;  // an O_TMPFILE file, named on commit
    std::FILE* file = nullptr;
};

} // namespace bvp::cli
