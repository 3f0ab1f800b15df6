// The command line of bvp: its arguments read into options, and the help.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace bvp::cli {

// Reads the arguments after the program's name. Throws UsageError.
Options parseOptions(const std::vector<std::string>& args);

std::string helpText();

} // namespace bvp::cli
