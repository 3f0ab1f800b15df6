// What must hold for every input, checked by the fuzz targets and by the
// test that replays the corpus and every input that ever failed. A broken
// invariant aborts, so that the fuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The bytes as one formula: either a tree whose evaluation matches the fast
// path at a few points, or one diagnostic line with a position within the
// text, showing no byte that could drive a terminal.
void checkFormula(const uint8_t* data, size_t size);

// The bytes as command-line arguments separated by NUL bytes, run through
// the program (with grids kept small): a documented exit status, and
// standard error that shows no byte that could drive a terminal.
void checkCommandLine(const uint8_t* data, size_t size);

// The --max-points that a command line is run with: the last one it gives
// (any unique prefix, with = or as the next argument) where that is a whole
// number up to 4000, so that small limits (a mesh never estimated, an
// estimate cut short) are reached; else 4000, which keeps every run small.
std::string maxPointsFor(const std::vector<std::string>& args);
