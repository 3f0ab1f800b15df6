/*
 * Tests the formula parser from text to tree and from text to error record. Most tests go through
 * tryParse, which runs a new Parser with stderr captured and returns the tree, the error fields
 * and the parser's final state together in a Parsed. Tables of formulas then drive the checks:
 * values are compared exactly, groupings against a fully bracketed twin, and failures by message,
 * position and kind. The remaining tests look at node types, at formulas as deep or long as the
 * limits admit, and at a parse that follows a failed one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "parser.h"

using namespace bvp;

namespace {

const double inf = std::numeric_limits<double>::infinity();

// Parses with stderr captured: parsing prints nothing, and the record's
// line is the diagnostic the command line shows.
struct Parsed {
    // Stays null when the parse throws, which is how the tests tell a failure from a success.
    Func* f = nullptr;
    std::string msg;
    uint32_t position = 0;
    ParseErrorKind kind{};
    std::string err;   // what parsing printed
    std::string line;  // the record's diagnostic line
    Parser parser;     // the state the parse left
};

// gtest allows one stderr capture at a time, so a parseException is caught between the two capture
// calls and the capture ends on both paths.
Parsed tryParse(const std::string& text) {
    Parsed p;
    testing::internal::CaptureStderr();
    try {
        p.f = p.parser.parse(text);
    } catch (const parseException& e) {
        p.msg = e.msg;
        p.position = e.position;
        p.kind = e.kind;
        // Called while stderr is still captured: if line() printed instead of just returning text,
        // p.err would show it.
        p.line = e.line();
    }
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

struct ValueCase {
    const char* text;
    double x;
    double value;
};

// A sign binds tighter than a power, so "-2^2" is (-2)^2 = 4. Powers group from the right, 2^(3^2)
// = 2^9 = 512, while "-" and "/" group from the left, (8/4)/2 = 1. Division by zero is no error
// and follows IEEE: 1/0 is inf.
const ValueCase valueCases[] = {
    {"-2/(1+2*x)", 0.5, -1},
    {"(1+3*x)/(1+2*x)**2", 1, 4.0 / 9},
    {"-12/(1+2*x)^2", 1, -12.0 / 9},
    {"2^3^2", 0, 512},
    {"2**3", 0, 8},
    {"2-3-4", 0, -5},
    {"8/4/2", 0, 1},
    {"2*3^2", 0, 18},
    {"1+2*3", 0, 7},
    {"-2^2", 0, 4},
    {"-x^2", 3, 9},
    {"--x", 3, 3},
    {"---x", 3, -3},
    {"2*-3", 0, -6},
    {"2--3", 0, 5},
    {"2^-1", 0, 0.5},
    {" 1 + 2 ", 0, 3},
    {"\t1\n+\n2\t", 0, 3},
    {"1.25", 0, 1.25},
    {"0.5", 0, 0.5},
    {"0", 0, 0},
    {"10", 0, 10},
    {"0.1", 0, 0.1},
    {"123456789.987654321", 0, 123456789.987654321},
    {"((x))", 7, 7},
    {"x*x-x", 4, 12},
    {"1/0", 0, inf},
    {"-1/0", 0, -inf},
};

// The table is taken by reference to an array of N rows, so its length comes from its type and a
// new row needs no count changed.
template <size_t N>
void expectValues(const ValueCase (&cases)[N]) {
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = tryParse(c.text);
        // Guards the calls through p.f below. A failed ASSERT leaves expectValues, so the rows
        // after a formula that does not parse are not checked.
        ASSERT_NE(p.f, nullptr) << p.err;
        // Exact equality, with no tolerance: an expected value that is not a plain number has to
        // be written with the same double operations in the same order as the formula.
        EXPECT_EQ(p.f->calc(c.x), c.value);
        EXPECT_EQ(p.err, "");
        // The parser must have consumed the whole text, trailing blanks included: " 1 + 2 " ends
        // at position 7.
        EXPECT_EQ(p.parser.parsePosition, std::string(c.text).size());
        EXPECT_EQ(p.parser.bracketsLevel, 0u);
    }
}

TEST(Parser, Values) { expectValues(valueCases); }

// A function without brackets takes just the operand next to it, sign included, and binds tighter
// than any operator. So "sin x^2" is (sin x)^2, "sin 2*x" at x = 3 is sin(2)*3, and "2^sqrt 4" is
// 2^2 = 4.
const ValueCase functionCases[] = {
    {"sqrt(x+1)", 3, 2},
    {"abs(-5)", 0, 5},
    {"abs -5", 0, 5},
    {"abs x", -2.5, 2.5},
    {"sin x^2", 2, std::pow(std::sin(2.0), 2)},
    {"sin 2*x", 3, std::sin(2.0) * 3},
    {"sin(2*x)", 3, std::sin(6.0)},
    {"exp ln x", 2, std::exp(std::log(2.0))},
    {"-cos 0", 0, -1},
    {"-sin x", 1, -std::sin(1.0)},
    {"sin -x", 1, std::sin(-1.0)},
    {"sin sin x", 1, std::sin(std::sin(1.0))},
    {"tg(0)", 0, 0},
    {"tg x", 1, std::sin(1.0) / std::cos(1.0)},
    {"ctg 0", 0, inf},
    {"ctg x", 1, std::cos(1.0) / std::sin(1.0)},
    {"ln 0", 0, -inf},
    {"exp x", 0, 1},
    {"2^sqrt 4", 0, 4},
    {"x*exp(x)-ln(x)/2", 1.5, 1.5 * std::exp(1.5) - std::log(1.5) / 2},
    {"sqrt\t(\nx)", 9, 3},
};

TEST(Parser, FunctionValues) {
    expectValues(functionCases);
    // NaN is unequal even to itself, so these two cannot be rows of the table, which compares with
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(tryParse("sqrt(-1)").f->calc(0)));
    EXPECT_TRUE(std::isnan(tryParse("ln(-1)").f->calc(0)));
}

TEST(Parser, GroupingMatchesExplicitBrackets) {
    const std::pair<const char*, const char*> cases[] = {
        {"2^3^2", "2^(3^2)"},   {"8/4/2", "(8/4)/2"},     {"2-3-4", "(2-3)-4"},
        {"x-x*x", "x-(x*x)"},   {"x/x*3", "(x/x)*3"},     {"x*x^3", "x*(x^3)"},
        {"-x^2", "(-x)^2"},     {"sin x^2", "(sin(x))^2"}, {"sin 2*x", "(sin(2))*x"},
    {"-sin x", "-(sin(x))"}, {"ln x/2", "(ln(x))/2"}, {"exp -x", "exp(-x)"},     {"x^-x^2", "x^((-x)^2)"}, {"3-x+x", "(3-x)+x"},
        {"x**2**0.5", "x^(2^0.5)"},
    };
    for (auto& [text, bracketed] : cases) {
        SCOPED_TRACE(text);
        Func* f = tryParse(text).f;
        Func* g = tryParse(bracketed).f;
        ASSERT_TRUE(f && g);
        // The points are positive so that logarithms and fractional powers stay real. A NaN on
        // both sides would fail the comparison although the groupings agree.
        for (double x : {0.5, 1.7, 3.0}) EXPECT_EQ(f->calc(x), g->calc(x));
    }
}

TEST(Parser, SignFoldsIntoTheConstant) {
    // '-2^2' is (-2)^2 because the sign belongs to the number, and makes no
    // Negate node; before a name or bracket it does.
    Func* f = tryParse("-2").f;
    // The cast gives null for any other node type, so it checks the type as well as reaching the
    // value.
    auto* c = dynamic_cast<Const*>(f);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->v, -2);
    EXPECT_NE(dynamic_cast<Negate*>(tryParse("-x").f), nullptr);
    EXPECT_NE(dynamic_cast<Negate*>(tryParse("-(2)").f), nullptr);
}

// Equal values do not prove equal trees, so this walks the nodes. The root is the operation
// applied last: "/" holds the constant -2 on the left and the bracket's Add on the right, whose
// own right side is the Mult.
TEST(Parser, BuildsTheDocumentedTree) {
    auto* d = dynamic_cast<Divide*>(tryParse("-2/(1+2*x)").f);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dynamic_cast<Const*>(d->left)->v, -2);
    auto* sum = dynamic_cast<Add*>(d->right);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(dynamic_cast<Const*>(sum->left)->v, 1);
    auto* product = dynamic_cast<Mult*>(sum->right);
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(dynamic_cast<Const*>(product->left)->v, 2);
    EXPECT_NE(dynamic_cast<Var*>(product->right), nullptr);

    // "**" makes the same Power node as "^" and binds tighter than "/", so the Power sits below
    // the Divide as its right operand.
    auto* q = dynamic_cast<Divide*>(tryParse("(1+3*x)/(1+2*x)**2").f);
    ASSERT_NE(q, nullptr);
    auto* p = dynamic_cast<Power*>(q->right);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(dynamic_cast<Const*>(p->right)->v, 2);
}

// The text is a std::string and not a char pointer because one row holds a zero byte, at which a C
// string would end.
struct ErrorCase {
    std::string text;
    std::string msg;
    uint32_t position;
};

const ErrorCase errorCases[] = {
    {"", "Unexpexted end of expression", 0},
    {"2+", "Unexpexted end of expression", 0},
    {"2*(3-", "Unexpexted end of expression", 0},
    {"---", "Unexpexted end of expression", 0},
    {"05", "Number can't contain following zeroes", 0},
    {"1+007", "Number can't contain following zeroes", 2},
    {"1.", "There must be at least one digit after point", 2},
    {"1.x", "There must be at least one digit after point", 2},
    {"y", "Undefined function/variable y", 0},
    {"2*abc+1", "Undefined function/variable abc", 2},
    {"(1+2", "Can't find closing bracket for bracket", 0},
    {"1+((2)", "Can't find closing bracket for bracket", 2},
    {"- 2", "Expression expected", 1},
    {".5", "Expression expected", 0},
    {"X", "Expression expected", 0},
    {"2*/3", "Expression expected", 2},
    {")", "Expression expected", 0},
    {"()", "Expression expected", 1},
    {"1\r", "Expexted binary operation", 1},
    {"1e5", "Expexted binary operation", 1},
    {"1 2", "Expexted binary operation", 2},
    {"x2", "Expexted binary operation", 1},
    {"1+2)", "Expexted binary operation", 3},
    {"x_1", "Expexted binary operation", 1},
    {"2++3", "Undefined binary operation:'++'", 1},
    {"2***3", "Undefined binary operation:'***'", 1},
    {"2^^3", "Undefined binary operation:'^^'", 1},
    {"2//3", "Undefined binary operation:'//'", 1},
    // Raised whatever the priority: here inside the right operand of "*".
    {"1*2++3", "Undefined binary operation:'++'", 3},
    // Bytes of 0x80 and above and control characters belong to no class.
    {"\x80", "Expression expected", 0},
    {"x\xff", "Expexted binary operation", 1},
    {"1+\xc3\xa9", "Expression expected", 2},
    {"x\x1b[0m", "Expexted binary operation", 1},
    {"\x7f", "Expression expected", 0},
    {std::string("x+\0", 3), "Expression expected", 2},
    {"\v1", "Expression expected", 0},
    {"sinx", "Undefined function/variable sinx", 0},
    {"2+cosx", "Undefined function/variable cosx", 2},
    {"tan(x)", "Undefined function/variable tan", 0},
    {"Sin(x)", "Expression expected", 0},
    {"sin", "Unexpexted end of expression", 0},
    {"1+sqrt ", "Unexpexted end of expression", 0},
    {"sin )", "Expression expected", 4},
    {"(sin)", "Expression expected", 4},
    {"sin(x", "Can't find closing bracket for bracket", 3},
};

// The kind a caller switches on, from the message it goes with.
ParseErrorKind kindOf(const std::string& msg) {
    // Prefixes suffice because some messages end in text from the formula. The two that begin with
    // "Undefined" need their second word to be told apart.
    const std::pair<const char*, ParseErrorKind> kinds[] = {
        {"Unexpexted end", ParseErrorKind::endOfExpression},
        {"Number can't", ParseErrorKind::leadingZero},
        {"There must be", ParseErrorKind::digitAfterPoint},
        {"Undefined function", ParseErrorKind::undefinedName},
        {"Can't find", ParseErrorKind::closingBracket},
        {"Expression expected", ParseErrorKind::expressionExpected},
        {"Expexted binary", ParseErrorKind::operationExpected},
        {"Undefined binary", ParseErrorKind::undefinedOperation},
    };
    for (const auto& [prefix, kind] : kinds)
        if (msg.rfind(prefix, 0) == 0) return kind;
    // ADD_FAILURE does not leave the function, so a value must still be returned. It is a kind
    // that no prefix above maps to.
    ADD_FAILURE() << "no kind for " << msg;
    return ParseErrorKind::tooLong;
}

TEST(Parser, ErrorsWithPositionsKindsAndOneDiagnosticLine) {
    // The checks in this loop are all EXPECTs, so one wrong row does not hide the rows after it.
    for (const ErrorCase& c : errorCases) {
        SCOPED_TRACE("'" + c.text + "'");
        Parsed p = tryParse(c.text);
        EXPECT_EQ(p.f, nullptr);
        EXPECT_EQ(p.msg, c.msg);
        EXPECT_EQ(p.position, c.position);
        EXPECT_EQ(p.kind, kindOf(c.msg));
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(p.line, c.msg + " at " + std::to_string(c.position) + "\n");
    }
}

std::string repeat(const std::string& s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

// The deepest formulas that the limits admit parse and evaluate correctly.
TEST(Parser, FormulasAtTheLimitsKeepTheirValues) {
    // Applies sin 255 times to 2, innermost first, as the nested formula below does, so the
    // results can be compared exactly.
    double sines = 2;
    for (int i = 0; i < 255; ++i) sines = std::sin(sines);
    EXPECT_EQ(tryParse(repeat("sin ", 255) + "x").f->calc(2), sines);
    EXPECT_EQ(tryParse(repeat("(", 255) + "x" + repeat(")", 255)).f->calc(2.5), 2.5);
    // Powers group from the right, so the chain of ones collapses to 1 and the value is 1.5^1.
    EXPECT_EQ(tryParse("x" + repeat("^1", 255)).f->calc(1.5), 1.5);
    // One x and maxTreeDepth - 1 more make maxTreeDepth terms. Sums of 0.5 are exact in binary, so
    // equality holds.
    EXPECT_EQ(tryParse("x" + repeat("+x", maxTreeDepth - 1)).f->calc(0.5), maxTreeDepth * 0.5);
    // Trailing blanks count towards the length: this text is exactly maxFormulaLength bytes.
    EXPECT_EQ(tryParse("x" + std::string(maxFormulaLength - 1, ' ')).f->calc(7), 7);
    // An odd number of negations leaves the sign turned, hence -3.
    EXPECT_EQ(tryParse(repeat("-(", 127) + "x" + repeat(")", 127)).f->calc(3), -3);
}

// Building the record must stay silent, since callers decide whether to show it; message() is what
// writes. Each step has its own capture, so the output can be laid to one of them.
TEST(Parser, RecordPrintsItsLineOnlyWhenAsked) {
    testing::internal::CaptureStderr();
    parseException e("Expression expected", 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    e.message();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Expression expected at 4\n");
}

// Each tryParse uses a new Parser, so the two brackets left open by the first formula could upset
// the later ones only through state that parsers share.
TEST(Parser, GoodFormulaParsesAfterAFailureInsideBrackets) {
    EXPECT_EQ(tryParse("((1+").f, nullptr);
    Parsed p = tryParse("1+2)");  // a ')' at depth 0 must still be an error
    EXPECT_EQ(p.msg, "Expexted binary operation");
    Parsed q = tryParse("(x+1)*2");
    ASSERT_NE(q.f, nullptr);
    EXPECT_EQ(q.f->calc(1), 4);
}

} // namespace
