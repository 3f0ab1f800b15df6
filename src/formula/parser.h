// Formula parser: text in x to a graph of expression nodes.
//
// A hand-written recursive-descent parser with operator priorities. Every
// syntax error prints one diagnostic line on stderr ("<message> at <pos>")
// the moment its record is made, then throws the record by value.
//
// The cursor and bracket depth are module state, reset only by parse(), so
// parsing is not re-entrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "func.h"

namespace bvp {

struct parseException {
    std::string msg;
    uint32_t position;
    parseException(std::string msg, uint32_t position);
    void message() const;
};

// Limits that keep parsing and evaluation within a small stack: the parser
// recurses once per nesting level, and calc once per level of the tree, so
// both are bounded, and the length bounds everything else.
const uint32_t maxFormulaLength = 65536;  // bytes
const uint32_t maxNesting = 256;          // parser levels: brackets, arguments, operands
const uint32_t maxTreeDepth = 10000;      // nodes on the longest path from the root

extern uint32_t parsePosition;
extern uint32_t bracketsLevel;
extern const char* const operations;
extern const char* const spaces;

Func* parse(const std::string& s);

// A name that a formula may use besides the function names, and the node it
// stands for; a null node is a new Var (x) at every use. parse(s) takes the
// table {"x"}; a caller may give its own, which must not contain function
// names (they are tried first).
struct Variable {
    std::string name;
    Func* node;
};
Func* parse(const std::string& s, const std::vector<Variable>& variables);

Func* parseString(const std::string& expression, int priority);
Func* parseOneValue(const std::string& expression);
int parseBinaryOperation(const std::string& expression, int priority);
void skipSpaces(const std::string& expression);
bool inRange(char c, const char* s, unsigned len);

} // namespace bvp
