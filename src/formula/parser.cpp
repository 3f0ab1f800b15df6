#include "parser.h"

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace bvp {

const char* const operations = "-+*/^";
const char* const spaces = " \t\n";

parseException::parseException(std::string msg, uint32_t position, ParseErrorKind kind)
    : msg(std::move(msg)), position(position), kind(kind) {}

std::string parseException::line() const { return msg + " at " + std::to_string(position) + "\n"; }

void parseException::message() const { std::fputs(line().c_str(), stderr); }

namespace {

using K = ParseErrorKind;

[[noreturn]] void fail(std::string msg, uint32_t position, ParseErrorKind kind) {
    throw parseException(std::move(msg), position, kind);
}

const std::vector<Variable> xOnly = {{"x", nullptr}};

// Explicit byte ranges: bytes of 0x80 and above belong to no class.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return c >= 'a' && c <= 'z'; }

// The right operand of "-" and "+" admits only "/", "*" and power; that of
// "/" and "*" only power; that of power power again (-3 folds to 2), which
// makes power group to the right and the rest to the left.
const int rightPriority[] = {1, 1, 2, 2, -3};

Func* makeOperation(int type, Func* left, Func* right) {
    switch (type) {
    case 0: return node<Sub>(left, right);
    case 1: return node<Add>(left, right);
    case 2: return node<Divide>(left, right);
    case 3: return node<Mult>(left, right);
    default: return node<Power>(left, right);
    }
}

// Tried in this order, exactly and case-sensitively, before "x".
struct FunctionName {
    const char* name;
    Func* (*make)(Func* argument);
};

template <typename Node>
Func* makeNode(Func* argument) {
    return node<Node>(argument);
}

const FunctionName functionNames[] = {
    {"abs", makeNode<Abst>}, {"sqrt", makeNode<Sqrt>}, {"sin", makeNode<Sin>},
    {"cos", makeNode<Cos>},  {"tg", makeNode<Tg>},     {"ctg", makeNode<Ctg>},
    {"ln", makeNode<Ln>},    {"exp", makeNode<Exp>},
};

const FunctionName* findFunction(const std::string& name) {
    for (const FunctionName& fn : functionNames)
        if (name == fn.name) return &fn;
    return nullptr;
}

} // namespace

bool Parser::at(const std::string& s, char c) const {
    return parsePosition < s.size() && s[parsePosition] == c;
}

bool Parser::atDigit(const std::string& s) const {
    return parsePosition < s.size() && isDigit(s[parsePosition]);
}

void Parser::deepen(uint32_t depth, uint32_t position) {
    if (depth > maxTreeDepth)
        fail("Formula is deeper than " + std::to_string(maxTreeDepth) + " levels", position, K::tooDeep);
    treeDepth = depth;
}

// <number> = <digit>+ ["." <digit>+] [<exponent>], without leading zeroes;
// the exponent only where the caller allows one. The sign, if any, has
// already been read by the caller.
double Parser::parseNumber(const std::string& expression) {
    uint32_t startPosition = parsePosition;
    bool leadingZero = expression[parsePosition] == '0';
    ++parsePosition;
    if (leadingZero && atDigit(expression))
        fail("Number can't contain following zeroes", startPosition, K::leadingZero);
    while (atDigit(expression)) ++parsePosition;
    if (at(expression, '.')) {
        ++parsePosition;
        if (!atDigit(expression))
            fail("There must be at least one digit after point", parsePosition, K::digitAfterPoint);
        while (atDigit(expression)) ++parsePosition;
    }
    // <exponent> = ("e" | "E") ["+" | "-"] <digit>+
    if (exponents && (at(expression, 'e') || at(expression, 'E'))) {
        ++parsePosition;
        if (at(expression, '+') || at(expression, '-')) ++parsePosition;
        if (!atDigit(expression))
            fail("There must be at least one digit in the exponent", parsePosition, K::exponentDigits);
        while (atDigit(expression)) ++parsePosition;
    }
    // The literal is decimal digits only, so strtod reads it whole; it rounds
    // the decimal value once, where summing digit by digit would round at
    // every step. The program never sets a locale, so "." is the point.
    std::string literal = expression.substr(startPosition, parsePosition - startPosition);
    double v = std::strtod(literal.c_str(), nullptr);
    // Without an exponent no literal within the length limit leaves the
    // doubles; with one, 1e999 and 1e-999 would silently be inf and 0.
    if (exponents && (std::isinf(v) || (v == 0 && literal.find_first_of("123456789") < literal.find_first_of("eE"))))
        fail("Number is beyond the range of doubles", startPosition, K::numberRange);
    return v;
}

bool inRange(char c, const char* s, unsigned len) {
    for (unsigned i = 0; i < len; ++i)
        if (c == s[i]) return true;
    return false;
}

// <spaces> = {" " | "\t" | "\n"}; a carriage return is not white space.
void Parser::skipSpaces(const std::string& expression) {
    while (parsePosition < expression.size() && inRange(expression[parsePosition], spaces, 3))
        ++parsePosition;
}

Func* parse(const std::string& s) { return Parser().parse(s); }

Func* parse(const std::string& s, const std::vector<Variable>& names) { return Parser().parse(s, names); }

Func* Parser::parse(const std::string& s) { return parse(s, xOnly); }

Func* Parser::parse(const std::string& s, const std::vector<Variable>& names) {
    variables = &names;
    parsePosition = 0;
    bracketsLevel = 0;
    nestingLevel = 0;
    treeDepth = 0;
    if (s.size() > maxFormulaLength)
        fail("Formula is longer than " + std::to_string(maxFormulaLength) + " bytes",
             maxFormulaLength, K::tooLong);
    return parseString(s, 0);
}

// <formula at p> = <spaces> <operand> {<operator admitted at p> <formula at its right priority>}
Func* Parser::parseString(const std::string& expression, int priority) {
    skipSpaces(expression);
    if (++nestingLevel > maxNesting)
        fail("Formula is nested deeper than " + std::to_string(maxNesting) + " levels",
             parsePosition, K::tooNested);
    Func* result = parseOneValue(expression);
    uint32_t depth = treeDepth;
    while (parsePosition < expression.size() &&
           !(bracketsLevel != 0 && expression[parsePosition] == ')')) {
        uint32_t operatorPosition = parsePosition;
        int binaryOperationType = parseBinaryOperation(expression, priority);
        if (binaryOperationType < 0) break;
        Func* right = parseString(expression, rightPriority[binaryOperationType]);
        deepen(1 + std::max(depth, treeDepth), operatorPosition);
        depth = treeDepth;
        result = makeOperation(binaryOperationType, result, right);
    }
    treeDepth = depth;
    --nestingLevel;
    return result;
}

// <operator> = "-" | "+" | "/" | "*" | "**" | "^", then <spaces>. Returns its
// type, or -1 (cursor unmoved) when the priority leaves it to an outer level.
int Parser::parseBinaryOperation(const std::string& expression, int priority) {
    uint32_t startPosition = parsePosition;
    char c = expression[parsePosition];
    if (!inRange(c, operations, 5)) fail("Expexted binary operation", parsePosition, K::operationExpected);
    ++parsePosition;
    // A run of one character is one operator ("**", but also "++"); "-" never
    // runs, so "2--3" is a minus before a negative operand.
    if (c != '-')
        while (at(expression, c)) ++parsePosition;
    std::string operation = expression.substr(startPosition, parsePosition - startPosition);

    int result = -1;
    if (priority < 0) priority = ~priority;
    if (operation == "-") {
        if (priority <= 0) result = 0;
    } else if (operation == "+") {
        if (priority <= 0) result = 1;
    } else if (operation == "/") {
        if (priority <= 1) result = 2;
    } else if (operation == "*") {
        if (priority <= 1) result = 3;
    } else if (operation == "**" || operation == "^") {
        if (priority <= 2) result = 4;
    } else {
        fail("Undefined binary operation:'" + operation + "'", startPosition, K::undefinedOperation);
    }
    if (result < 0)
        parsePosition = startPosition;
    else
        skipSpaces(expression);
    return result;
}

// <operand> = {"-"} (<number> | "x" | <function> <formula at 4> | "(" <formula at 0> ")") <spaces>
// An odd number of signs before a number folds into the constant; before a
// name or a bracket it negates that operand alone, so '-x^2' is (-x)^2.
// A function's argument is parsed at priority 4, which admits no operator:
// application binds tighter than all of them ('sin x^2' is (sin x)^2).
Func* Parser::parseOneValue(const std::string& expression) {
    uint32_t operandPosition = parsePosition;
    bool unaryMinus = false;
    while (at(expression, '-')) {
        unaryMinus = !unaryMinus;
        ++parsePosition;
    }
    if (parsePosition >= expression.size()) fail("Unexpexted end of expression", 0, K::endOfExpression);

    Func* result;
    char c = expression[parsePosition];
    if (isDigit(c)) {
        double number = parseNumber(expression);
        result = node<Const>(unaryMinus ? -number : number);
        unaryMinus = false;
        treeDepth = 1;
    } else if (isLetter(c)) {
        uint32_t startPosition = parsePosition;
        while (parsePosition < expression.size() && isLetter(expression[parsePosition]))
            ++parsePosition;
        while (primes && parsePosition < expression.size() && expression[parsePosition] == '\'')
            ++parsePosition;
        std::string varFuncName = expression.substr(startPosition, parsePosition - startPosition);
        if (const FunctionName* fn = findFunction(varFuncName)) {
            result = fn->make(parseString(expression, 4));
            deepen(treeDepth + 1, startPosition);
        } else {
            const Variable* known = nullptr;
            for (const Variable& v : *variables)
                if (varFuncName == v.name) known = &v;
            if (!known) fail("Undefined function/variable " + varFuncName, startPosition, K::undefinedName);
            if (known->function) {
                result = known->function(parseString(expression, 4));
                deepen(treeDepth + 1, startPosition);
            } else {
                result = known->node ? known->node : node<Var>();
                treeDepth = 1;
            }
        }
    } else if (c == '(') {
        uint32_t bracketPosition = parsePosition;
        ++parsePosition;
        ++bracketsLevel;
        result = parseString(expression, 0);
        if (!at(expression, ')')) fail("Can't find closing bracket for bracket", bracketPosition, K::closingBracket);
        ++parsePosition;
        --bracketsLevel;
    } else {
        fail("Expression expected", parsePosition, K::expressionExpected);
    }
    skipSpaces(expression);
    if (!unaryMinus) return result;
    deepen(treeDepth + 1, operandPosition);
    return node<Negate>(result);
}

} // namespace bvp
