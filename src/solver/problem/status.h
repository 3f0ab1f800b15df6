// How a solve ended, for every kind of problem. The faces word it (the
// command line also maps it to its exit statuses, in one place).
#pragma once

namespace bvp {

enum class Status {
    solved,           // and the tolerance met, if one was asked for
    notTreated,       // the problem cannot be treated as posed: a singular end
                      // without a limit form; for eigenvalues, p or w not
                      // positive, or grids too coarse for the indices
    notFinite,        // no finite solution, or no unique one
    toleranceNotMet,  // the best solution found is kept
    newtonFailed,     // Newton's method failed on some grid
    exactNotFinite,   // the exact solution given, or its error, is not finite at a node
    cancelled,        // Settings::cancel said to stop: nothing else is reported
};

// The status's name as written here ("solved", "toleranceNotMet", ...).
const char* statusName(Status s);

} // namespace bvp
