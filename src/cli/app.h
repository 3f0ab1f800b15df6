// What bvp does with its command line: read it, solve, print, and say what
// went wrong. main only sets up the streams and calls this.
#pragma once

#include <string>
#include <vector>

#include "exit.h"

namespace bvp::cli {

// args are the arguments after the program's name; returns the exit status.
int bvpMain(const std::vector<std::string>& args);

} // namespace bvp::cli
