// The steps of reading a command line, shared by its files: the option
// table and the words and numbers of the values (option_words.cpp), and
// what the options ask for together (option_checks.cpp). Each throws
// UsageError with the message as the user sees it.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace bvp::cli::parsing {

enum class Kind { flag, formula, number, robin, points, digits };

struct KnownOption {
    const char* name;
    Kind kind;
    const char* value;  // what the value is, for a message that misses it
};

const KnownOption* findOption(const std::string& name);
bool namesAnOption(const std::string& arg);

std::string quoted(const std::string& value);
std::string lowered(std::string s);
double readNumber(const std::string& name, const std::string& value);
unsigned readWhole(const std::string& name, const std::string& value, unsigned most);
double readEnd(const std::string& name, const std::string& value);
EndCondition readRobin(const std::string& name, const std::string& value);
void checkParamName(const std::string& option, const std::string& value, const std::string& name);
void setParam(Options& o, const std::string& name, double value);
std::vector<double> readPoints(const std::string& name, const std::string& value);
void readIndices(Options& o, const std::string& name, const std::string& value);

void checkPoints(const Options& o);
void checkEigen(Options& o);
void checkCombinations(const Options& o);
bool completeOwnProblem(Options& o);
void checkInterval(const Options& o);

} // namespace bvp::cli::parsing
