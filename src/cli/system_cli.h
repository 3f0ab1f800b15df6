// A system posed with --eq on the command line: read, checked, solved,
// written and reported.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "system.h"

namespace bvp::cli {

// Returns the exit status.
int runSystem(const Options& o);

// A scalar problem with --cond or --break as the system it is solved as;
// exitSuccess, or the exit status once what is wrong is said.
int posedWithConditions(const Options& o, const Problem& given,
                        const std::vector<std::pair<std::string, Func*>>& params, SystemProblem& p);

} // namespace bvp::cli
