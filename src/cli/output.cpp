// The solution in the formats of --format: the line, the table with its
// "#" line, CSV and JSON, with the nodes as the decimals the user wrote.
#include "output.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <numeric>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace bvp::cli {

namespace {

// Formats into a buffer and writes it in large pieces. to_chars with a
// precision gives exactly what printf's "%.*f" and "%.*e" give (the C++
// standard defines it so), at a fraction of the cost, which matters for
// tables of millions of rows.
class Writer {
public:
    explicit Writer(std::FILE* out) : out(out) {}
    ~Writer() { flush(); }
    void text(const char* s, size_t n) {
        if (used + n > capacity) flush();
        if (n > capacity) {
            std::fwrite(s, 1, n, out);
            return;
        }
        std::memcpy(buf.get() + used, s, n);
        used += n;
    }
    void text(const std::string& s) { text(s.data(), s.size()); }
    void fixed(double v, int digits) { put(v, std::chars_format::fixed, digits); }
    void scientific(double v, int digits) { put(v, std::chars_format::scientific, digits); }
    void shortest(double v) {
        if (std::isnan(v)) return text("nan", 3);
        if (used + longest > capacity) flush();
        used = std::to_chars(buf.get() + used, buf.get() + capacity, v).ptr - buf.get();
    }
    // A JSON number that reads back as the same double; JSON has no NaN or
    // infinity, so those are null.
    void json(double v) {
        if (std::isfinite(v)) shortest(v);
        else text("null", 4);
    }
    void flush() {
        if (used) std::fwrite(buf.get(), 1, used, out);
        used = 0;
    }

private:
    // Room for any one number: a fixed-format double has at most 309 digits
    // before the point and 17 after it here.
    static const size_t longest = 400;
    void put(double v, std::chars_format f, int digits) {
        // A NaN's sign bit is whatever the arithmetic left (0/0 sets it on
        // x86, a folded constant does not), so it differs between builds
        // and means nothing: every NaN is "nan".
        if (std::isnan(v)) return text("nan", 3);
        if (used + longest > capacity) flush();
        used = std::to_chars(buf.get() + used, buf.get() + capacity, v, f, digits).ptr - buf.get();
    }
    std::FILE* out;
    // On the heap: the program runs in a small stack.
    static const size_t capacity = 1 << 16;
    std::unique_ptr<char[]> buf{new char[capacity]};
    size_t used = 0;
};

// A JSON string: quotes, backslashes and control bytes escaped, and bytes
// of 0x80 and above as \u00XX (a formula is bytes, not always UTF-8), so
// that the document is valid whatever the formula holds.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A scalar problem's conditions anywhere and breaks, when it has them.
std::string anywhereJson(const Options& o) {
    std::string s;
    for (size_t k = 0; k < o.conds.size(); ++k) s += (k == 0 ? ", \"conds\": [" : ", ") + jsonString(o.conds[k]);
    if (!o.conds.empty()) s += "]";
    for (size_t k = 0; k < o.breaks.size(); ++k) s += (k == 0 ? ", \"breaks\": [" : ", ") + shortest(o.breaks[k]);
    if (!o.breaks.empty()) s += "]";
    return s;
}

std::string jsonEnd(EndCondition e) {
    char buf[160];
    auto num = [](double v) { return shortest(v); };
    if (e.p == 1 && e.q == 0) std::snprintf(buf, sizeof buf, "{\"value\": %s}", num(e.r).c_str());
    else if (e.p == 0 && e.q == 1) std::snprintf(buf, sizeof buf, "{\"slope\": %s}", num(e.r).c_str());
    else
        std::snprintf(buf, sizeof buf, "{\"robin\": {\"p\": %s, \"q\": %s, \"r\": %s}}", num(e.p).c_str(),
                      num(e.q).c_str(), num(e.r).c_str());
    return buf;
}

} // namespace

std::string jsonQuoted(const std::string& s) { return jsonString(s); }

std::string posedEquation(const Options& o) {
    std::string params;
    for (const Param& p : o.params) params += (params.empty() ? "; " : ", ") + p.name + " = " + shortest(p.value);
    if (o.fGiven) return "y'' = f(x, y, y') with f = " + printable(o.f) + params;
    return "a(x)y'' + b(x)y' + c(x)y = d(x) with a = " + printable(o.a) + ", b = " + printable(o.b) +
           ", c = " + printable(o.c) + ", d = " + printable(o.d) + params;
}

void writeLine(std::FILE* out, const Results& r) {
    Writer w(out);
    // A system: a line for every column, in the table's order.
    if (r.system) {
        for (const SystemOutput::Series& s : r.system->series) {
            for (size_t i = 0; i < s.values().size(); ++i) {
                if (i > 0) w.text(", ", 2);
                w.fixed(s.values()[i], r.digits);
            }
            w.text("\n", 1);
        }
        return;
    }
    // y, and y' on a line of its own.
    for (int line = 0; line < (r.slope ? 2 : 1); ++line) {
        const std::vector<double>* column = line == 0 ? r.values : r.slope;
        for (size_t i = 0; i < r.rows(); ++i) {
            if (i > 0) w.text(", ", 2);
            w.fixed(column ? (*column)[i] : r.v.y()[i], r.digits);
        }
        w.text("\n", 1);
    }
}

namespace {

// Products of decimal mantissas of up to 17 digits, scaled to a common
// exponent, and a node count; GCC and Clang have had the type for long.
__extension__ typedef __int128 Wide;

// A decimal as text: digits * 10^exponent, at most 17 digits.
struct Decimal {
    long long digits = 0;
    int exponent = 0;
};

// Reads what to_chars writes ("-0.30000000000000004", "1e-07", "25").
bool readDecimal(const char* s, const char* end, Decimal& d) {
    bool negative = s < end && *s == '-';
    if (negative) ++s;
    int count = 0;
    bool point = false;
    for (; s < end && ((*s >= '0' && *s <= '9') || *s == '.'); ++s) {
        if (*s == '.') {
            point = true;
            continue;
        }
        if (d.digits == 0 && *s == '0') {
            if (point) --d.exponent;
            continue;
        }
        if (++count > 17) return false;
        d.digits = d.digits * 10 + (*s - '0');
        if (point) --d.exponent;
    }
    if (s < end && *s == 'e') d.exponent += std::atoi(s + 1);
    if (negative) d.digits = -d.digits;
    return true;
}

// The nodes of a uniform grid as the decimals the user would write. A node
// is lb + i*(rb - lb)/(N + 1) of the decimals given; where that is a short
// decimal (0.3), it is printed as such rather than as the double that
// lb + i*h rounds to (0.30000000000000004), which no awk '$1 == 0.3' and no
// eye finds. The decimal is printed only when it is the node exactly, has
// at most 15 digits (so it reads back as one double, whose shortest text is
// itself) and that double is the computed node up to the rounding of
// lb + i*h; otherwise the shortest text that reads back as the computed
// node. Nodes of an adaptive mesh are no such decimals.
class NodeText {
public:
    NodeText(const Problem& p, const Values& v) : v(v) {
        char buf[32];
        auto lb = std::to_chars(buf, buf + sizeof buf, p.lb);
        bool ok = readDecimal(buf, lb.ptr, left);
        auto rb = std::to_chars(buf, buf + sizeof buf, p.rb);
        uniform = !v.mesh.given() && ok && readDecimal(buf, rb.ptr, right);
        // lb + i*D/M is a terminating decimal when M, without its factors
        // 2 and 5, divides i*D: then only every `period`-th node can be a
        // short decimal, and the others are settled by one remainder (a
        // grid of a million intervals on [2, 6] has none but its ends).
        unsigned long long m = static_cast<unsigned long long>(v.points()) + 1;
        for (unsigned f : {2u, 5u})
            while (m % f == 0) m /= f;
        period = m;
        if (uniform) {
            Decimal none;
            if (!common(none, lowest)) uniform = false;
            else {
                Wide d = scaled(right) - scaled(left);
                unsigned long long rest = static_cast<unsigned long long>((d < 0 ? -d : d) % static_cast<Wide>(m));
                period = m / std::gcd(rest, m);
            }
        }
    }
    // The text of node i in buf, which has room for 32 bytes; returns its end.
    char* write(unsigned i, char* buf) {
        double x = v.x(i);
        char* end = std::to_chars(buf, buf + 32, x).ptr;
        if (!uniform || i % period != 0 || significant(buf, end) <= 15) return end;
        char candidate[32];
        char* c = std::to_chars(candidate, candidate + sizeof candidate, x, std::chars_format::general, 15).ptr;
        Decimal d;
        // The candidate is x to 15 digits, within 5e-16 |x| of it, which is
        // inside the rounding of lb + i*h: the node exactly, it is the
        // computed node up to that rounding.
        if (!readDecimal(candidate, c, d) || !exact(d, i)) return end;
        std::memcpy(buf, candidate, static_cast<size_t>(c - candidate));
        return buf + (c - candidate);
    }

private:
    static int significant(const char* s, const char* end) {
        int n = 0;
        bool leading = true;
        for (; s < end && *s != 'e'; ++s)
            if (*s >= '0' && *s <= '9') {
                if (*s != '0') leading = false;
                if (!leading) ++n;
            }
        return n;
    }
    // Whether d is lb + i*(rb - lb)/M exactly: (d - lb)*M = i*(rb - lb),
    // in integers at the smallest of the exponents.
    bool exact(const Decimal& d, unsigned i) {
        if (!common(d, lowest)) return false;
        Wide M = static_cast<Wide>(v.points()) + 1;
        return (scaled(d) - scaled(left)) * M == static_cast<Wide>(i) * (scaled(right) - scaled(left));
    }
    // The smallest exponent of d, lb and rb (zeros have none) in `low`;
    // false when they lie more than twelve decades apart, where the
    // products need more than 127 bits (such nodes keep their shortest text).
    bool common(const Decimal& d, int& low) const {
        low = INT32_MAX;
        int high = INT32_MIN;
        for (const Decimal* e : {&d, &left, &right})
            if (e->digits != 0) low = std::min(low, e->exponent), high = std::max(high, e->exponent);
        if (low == INT32_MAX) low = 0;
        return high == INT32_MIN || high - low <= 12;
    }
    Wide scaled(const Decimal& e) const {
        Wide w = e.digits;
        for (int k = lowest; k < e.exponent && e.digits != 0; ++k) w *= 10;
        return w;
    }
    const Values& v;
    Decimal left, right;
    bool uniform;
    unsigned long long period = 1;
    int lowest = 0;  // the exponent at which exact() compares
};

enum class Kind { node, value, error };

// A column of the table, CSV and JSON: its names there and its numbers.
// Nodes are x; values are the solution's (y, and whatever else is solved
// for at the nodes), printed with --digits in the table and in full for
// the programs that read CSV and JSON; errors have four digits, which is
// what an estimate holds.
struct Column {
    const char *table, *csv, *json;
    Kind kind;
    const std::vector<double>* numbers;  // null for x and y
};

std::vector<Column> columnsOf(const Results& r) {
    std::vector<Column> c{{"x", "x", "x", Kind::node, nullptr}};
    if (r.system) {
        for (const SystemOutput::Series& s : r.system->series)
            c.push_back({s.name.c_str(), s.name.c_str(), s.name.c_str(), Kind::value, &s.values()});
    } else {
        c.push_back({"y", "y", "y", Kind::value, r.values});
        if (r.slope) c.push_back({"y'", "yp", "yp", Kind::value, r.slope});
    }
    if (r.estimate) c.push_back({"estimated_error", "estimate", "estimate", Kind::error, r.estimate});
    if (r.slope && r.slopeEstimate)
        c.push_back({"estimated_error_y'", "yp_estimate", "yp_estimate", Kind::error, r.slopeEstimate});
    if (r.trueError) c.push_back({"true_error", "error", "error", Kind::error, r.trueError});
    return c;
}

enum class Sheet { table, csv, json };

void cell(Writer& w, const Results& r, NodeText& nodes, const Column& c, unsigned i, Sheet f) {
    if (c.kind == Kind::node) {
        // A point of --at as the shortest text of the double it was read as:
        // what the user wrote, where that is short.
        if (r.at) return w.shortest((*r.at)[i]);
        char buf[32];
        return w.text(buf, static_cast<size_t>(nodes.write(i, buf) - buf));
    }
    double v = c.numbers ? (*c.numbers)[i] : r.v.y()[i];
    // JSON has no NaN or infinity: null.
    if (f == Sheet::json && !std::isfinite(v)) return w.text("null", 4);
    switch (c.kind) {
    case Kind::node: break;
    case Kind::value:
        if (f == Sheet::table || r.o.digitsGiven) return w.fixed(v, r.digits);
        return w.shortest(v);
    case Kind::error:
        if (f == Sheet::json) return w.shortest(v);
        return w.scientific(v, 3);
    }
}

// One row a node, for the table and CSV.
void writeRows(Writer& w, const Results& r, Sheet f) {
    std::vector<Column> columns = columnsOf(r);
    NodeText nodes(r.p, r.v);
    const char separator = f == Sheet::csv ? ',' : ' ';
    for (unsigned i = 0; i < r.rows(); ++i) {
        for (size_t k = 0; k < columns.size(); ++k) {
            if (k > 0) w.text(&separator, 1);
            cell(w, r, nodes, columns[k], i, f);
        }
        if (f == Sheet::csv) w.text("\r\n", 2);
        else w.text("\n", 1);
    }
}

} // namespace

void setSolvedPart(Results& r, const Options& o, double cutoff, bool settled) {
    if (!std::isinf(o.lb) && !std::isinf(o.rb)) return;
    const double L = std::fabs(cutoff);
    r.solvedFrom = std::isinf(o.lb) ? (std::isinf(o.rb) ? -L : cutoff) : o.lb;
    r.solvedTo = std::isinf(o.rb) ? (std::isinf(o.lb) ? L : cutoff) : o.rb;
    r.cutoffSettled = settled;
}

namespace {

// "[0, 64] of [0, inf)", the part an infinite end's cut-offs solved.
std::string solvedPart(const Results& r) {
    const Options& o = r.o;
    return "[" + shortest(r.solvedFrom) + ", " + shortest(r.solvedTo) + "] of " + intervalAsked(o) +
           (r.cutoffSettled ? "" : ", not settled");
}

// A JSON number, or the string "inf" or "-inf", which JSON has no number for.
std::string jsonEndValue(double v) { return std::isinf(v) ? "\"" + shortest(v) + "\"" : shortest(v); }

} // namespace

void writeTable(std::FILE* out, const Results& r) {
    std::string names;
    for (const Column& c : columnsOf(r)) names += std::string(" ") + c.table;
    if (r.system)
        std::fprintf(out, "# %s; %u interior points%s%s; columns:%s\n", r.system->posed.c_str(), r.v.points(),
                     r.v.adaptive() ? " of an adaptive mesh" : "", r.at ? ", interpolated at the --at points" : "",
                     names.c_str());
    else
    std::fprintf(out, "# %s; %s; %u interior points%s%s; columns:%s\n", posedEquation(r.o).c_str(),
                 describeConditions(r.o).c_str(), r.v.points(),
                 r.v.adaptive() ? " of an adaptive mesh" : "", r.at ? ", interpolated at the --at points" : "",
                 names.c_str());
    if (std::isfinite(r.solvedFrom)) std::fprintf(out, "# solved on %s\n", solvedPart(r).c_str());
    Writer w(out);
    writeRows(w, r, Sheet::table);
}

void writeCsv(std::FILE* out, const Results& r) {
    Writer w(out);
    std::string header;
    for (const Column& c : columnsOf(r)) header += (header.empty() ? "" : ",") + std::string(c.csv);
    if (std::isfinite(r.solvedFrom)) w.text("# solved on " + solvedPart(r) + "\r\n");
    w.text(header + "\r\n");
    writeRows(w, r, Sheet::csv);
}

void writeJson(std::FILE* out, const Results& r) {
    const Options& o = r.o;
    Writer w(out);
    w.text("{\n  \"problem\": {");
    if (r.system) {
        w.text(r.system->problemJson);
    } else if (o.fGiven) {
        w.text("\"f\": " + jsonString(o.f));
    } else {
        w.text("\"a\": " + jsonString(o.a) + ", \"b\": " + jsonString(o.b) + ", \"c\": " + jsonString(o.c) +
               ", \"d\": " + jsonString(o.d));
    }
    if (!o.params.empty()) {
        std::string params;
        for (const Param& p : o.params) params += (params.empty() ? "" : ", ") + jsonString(p.name) + ": " + shortest(p.value);
        w.text(", \"params\": {" + params + "}");
    }
    if (r.system) w.text(", \"lb\": " + jsonEndValue(o.lb) + ", \"rb\": " + jsonEndValue(o.rb) + ", \"points\": " +
                         std::to_string(r.v.points()) + ", \"order\": " + std::to_string(o.order) + ", \"mesh\": " +
                         (r.v.adaptive() ? "\"adaptive\"" : "\"uniform\"") + "},\n");
    else w.text(", \"lb\": " + jsonEndValue(o.lb) + ", \"rb\": " + jsonEndValue(o.rb) + ", \"left\": " +
           (o.leftGiven || o.conds.empty() ? jsonEnd(o.left) : "null") + ", \"right\": " +
           (o.rightGiven || o.conds.empty() ? jsonEnd(o.right) : "null") + anywhereJson(o) + ", \"points\": " + std::to_string(r.v.points()) +
           ", \"order\": " + std::to_string(o.order) + ", \"mesh\": " + (r.v.adaptive() ? "\"adaptive\"" : "\"uniform\"") +
           "},\n");
    NodeText nodes(r.p, r.v);
    for (const Column& c : columnsOf(r)) {
        w.text(std::string("  \"") + c.json + "\": [");
        for (unsigned i = 0; i < r.rows(); ++i) {
            if (i > 0) w.text(", ", 2);
            cell(w, r, nodes, c, i, Sheet::json);
        }
        w.text("],\n");
    }
    if (r.system && !r.system->constantsJson.empty()) w.text("  \"constants\": " + r.system->constantsJson + ",\n");
    if (std::isfinite(r.solvedFrom))
        w.text("  \"solved_on\": [" + shortest(r.solvedFrom) + ", " + shortest(r.solvedTo) + "], \"cutoff_settled\": " +
               (r.cutoffSettled ? "true" : "false") + ",\n");
    w.text("  \"figures\": {\"estimated_error\": ");
    w.json(r.worstEstimate);
    w.text(", \"observed_order\": ");
    w.json(r.order);
    if (r.slope) {
        w.text(", \"yp_estimated_error\": ");
        w.json(r.worstSlopeEstimate);
    }
    w.text(", \"true_error\": ");
    w.json(r.trueError ? r.worstTrueError : NAN);
    w.text("}\n}\n");
}

void writeSolution(std::FILE* out, const Results& r) {
    switch (r.o.format) {
    case cli::Format::csv: return writeCsv(out, r);
    case cli::Format::json: return writeJson(out, r);
    case cli::Format::table: return writeTable(out, r);
    case cli::Format::line:
        // An adaptive mesh's values mean little without their x; and a
        // tolerance can make thousands of values from a few points, which
        // are no line to read; nor are pieces between breaks and points
        // of conditions, which are nodes. Asked for by name, the line is
        // the line.
        if ((r.o.adaptive && !r.at) || (r.system && !r.o.formatGiven) ||
            (!r.o.formatGiven && !r.at && (!r.o.conds.empty() || !r.o.breaks.empty())) ||
            (r.o.refine() && !r.o.formatGiven && r.rows() > lineMost))
            return writeTable(out, r);
        return writeLine(out, r);
    }
}

} // namespace bvp::cli
