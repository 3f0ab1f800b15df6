// Formula parser: text in x to a graph of expression nodes.
//
// A hand-written recursive-descent parser with operator priorities. A
// syntax error is thrown as a parseException: its kind, the byte where it
// lies and the message text. Nothing is printed here; the caller shows the
// record's line ("<message> at <pos>") with message().
//
// A Parser holds the cursor and bracket depth of one parse, so parses on
// different Parser objects (or threads) do not meet.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "func.h"

namespace bvp {

enum class ParseErrorKind {
    endOfExpression,      // "Unexpexted end of expression"
    leadingZero,          // "Number can't contain following zeroes"
    digitAfterPoint,      // "There must be at least one digit after point"
    undefinedName,        // "Undefined function/variable <name>"
    closingBracket,       // "Can't find closing bracket for bracket"
    expressionExpected,   // "Expression expected"
    operationExpected,    // "Expexted binary operation"
    undefinedOperation,   // "Undefined binary operation:'<op>'"
    tooLong,              // past maxFormulaLength
    tooNested,            // past maxNesting
    tooDeep,              // past maxTreeDepth
    exponentDigits,       // "There must be at least one digit in the exponent"
    numberRange,          // "Number is beyond the range of doubles"
};

// A std::exception, so that a caller's catch of those catches it too; what()
// is the message without its position.
struct parseException : std::exception {
    std::string msg;
    uint32_t position;
    ParseErrorKind kind = ParseErrorKind::expressionExpected;
    parseException(std::string msg, uint32_t position, ParseErrorKind kind = ParseErrorKind::expressionExpected);
    const char* what() const noexcept override { return msg.c_str(); }
    // "<msg> at <position>" and a line feed: the diagnostic line.
    std::string line() const;
    // Prints line() on stderr.
    void message() const;
};

// Limits that keep parsing and evaluation within a small stack: the parser
// recurses once per nesting level, and calc once per level of the tree, so
// both are bounded, and the length bounds everything else.
const uint32_t maxFormulaLength = 65536;  // bytes
const uint32_t maxNesting = 256;          // parser levels: brackets, arguments, operands
const uint32_t maxTreeDepth = 10000;      // nodes on the longest path from the root

// A name that a formula may use besides the function names, and the node it
// stands for; a null node is a new Var (x) at every use. With `function`
// set, the name is a function instead: it takes an operand as the built-in
// names do ('sinh x', 'sinh(x)') and makes its node. parse(s) takes the
// table {"x"}; a caller may give its own, which must not contain function
// names (they are tried first).
struct Variable {
    std::string name;
    Func* node;
    Func* (*function)(Func* argument) = nullptr;
};

// One parse's state. parse() resets it, so one Parser may parse many
// formulas one after another; after a successful parse parsePosition is the
// text's length and bracketsLevel 0, after an error they are where it arose.
struct Parser {
    uint32_t parsePosition = 0;
    uint32_t bracketsLevel = 0;
    // Whether a number may end in a decimal exponent ("1e-3", "2.5E+8");
    // plain parse() reads none, so that '1e5' is an error there.
    bool exponents = false;
    // Whether a name may end in primes ("u'", "w'''"), the derivatives of
    // an unknown in the equations of a system; plain parse() reads none.
    bool primes = false;

    Func* parse(const std::string& s);
    Func* parse(const std::string& s, const std::vector<Variable>& variables);

    Func* parseString(const std::string& expression, int priority);
    Func* parseOneValue(const std::string& expression);
    int parseBinaryOperation(const std::string& expression, int priority);
    void skipSpaces(const std::string& expression);

private:
    // How many parseString calls are active, and the depth of the tree that
    // the latest parseString or parseOneValue returned.
    uint32_t nestingLevel = 0;
    uint32_t treeDepth = 0;
    const std::vector<Variable>* variables = nullptr;

    bool at(const std::string& s, char c) const;
    bool atDigit(const std::string& s) const;
    double parseNumber(const std::string& expression);
    void deepen(uint32_t depth, uint32_t position);
};

extern const char* const operations;  // "-+*/^": the characters that start an operator
extern const char* const spaces;      // " \t\n": white space

// A parse on a Parser of its own.
Func* parse(const std::string& s);
Func* parse(const std::string& s, const std::vector<Variable>& variables);

bool inRange(char c, const char* s, unsigned len);

} // namespace bvp
