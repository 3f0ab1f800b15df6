#include "plot.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "tape.h"

namespace bvp::cli {

namespace {

std::string xml(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 allows no control characters; bytes of 0x80 and above
            // need not be UTF-8, so they are shown as '?'.
            out += c < 0x20 || c >= 0x7f ? '?' : static_cast<char>(c);
        }
    }
    return out;
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Round-number ticks over [lo, hi]: steps of 1, 2 or 5 times a power of 10,
// about `count` of them.
std::vector<double> ticks(double lo, double hi, int count) {
    std::vector<double> t;
    double span = hi - lo;
    if (!(span > 0) || !std::isfinite(span)) return {lo};
    double raw = span / count, p = std::pow(10.0, std::floor(std::log10(raw)));
    double step = raw / p < 1.5 ? p : raw / p < 3.5 ? 2 * p : raw / p < 7.5 ? 5 * p : 10 * p;
    // Where the step is below half an ulp of the values (a flat curve's
    // range, an interval far from 0) adding it changes nothing: the steps
    // taken are counted (a round step gives at most 1.5 count + 1 ticks),
    // and a value is not repeated.
    const int most = 2 * count + 2;
    double v = std::ceil(lo / step) * step;
    for (int k = 0; k < most && v <= hi + step * 1e-9; ++k, v += step) {
        double tick = std::fabs(v) < step * 1e-9 ? 0 : v;
        // The first multiple can round to below lo, out of the panel.
        if (tick >= lo - step * 1e-9 && (t.empty() || tick != t.back())) t.push_back(tick);
    }
    // A range only a few ulps wide may hold no multiple of its step.
    if (t.empty()) t.push_back(lo + span / 2);
    return t;
}

std::string label(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// A panel: a rectangle of pixels and the ranges it shows.
struct Panel {
    double left, top, width, height;
    double x0, x1, y0, y1;
    bool logarithmic = false;
    // --plot-x log: each half of the panel shows the distance from its end
    // on a log scale, from decade d0 at the lower end (e0 at the upper) to
    // d1 at the middle, so that a layer at either end opens up.
    bool logX = false;
    double d0 = 0, e0 = 0, d1 = 1;
    double px(double x) const {
        if (!logX) return left + (x - x0) / (x1 - x0) * width;
        double near = x - x0, far = x1 - x;
        auto part = [&](double distance, double from) {
            double t = (std::log10(distance) - from) / (d1 - from);
            return distance > 0 ? std::fmin(1.0, std::fmax(0.0, t)) : 0.0;
        };
        return left + (near <= far ? part(near, d0) / 2 : 1 - part(far, e0) / 2) * width;
    }
    double py(double y) const {
        double v = logarithmic ? std::log10(y) : y;
        return top + height - (v - y0) / (y1 - y0) * height;
    }
};

// The points of a curve as drawn: every point when there are few, else
// the first, least, greatest and last of each pixel column, in order.
// Points that are not finite (or not positive on a logarithmic panel)
// break it into pieces.
template <class X, class Y>
std::vector<std::vector<std::pair<double, double>>> trace(const Panel& p, unsigned n, X xs, Y ys) {
    std::vector<std::vector<std::pair<double, double>>> pieces(1);
    auto usable = [&](double y) { return std::isfinite(y) && (!p.logarithmic || y > 0); };
    auto add = [&](double x, double y) { pieces.back().push_back({p.px(x), p.py(y)}); };
    auto cut = [&] {
        if (!pieces.back().empty()) pieces.emplace_back();
    };
    if (n <= 2 * static_cast<unsigned>(p.width)) {
        for (unsigned i = 0; i < n; ++i) {
            if (usable(ys(i))) add(xs(i), ys(i));
            else cut();
        }
        return pieces;
    }
    long column = -1;
    unsigned first = 0, least = 0, most = 0, last = 0;
    bool any = false;
    auto emit = [&] {
        if (!any) return;
        unsigned order[4] = {first, least, most, last};
        std::sort(order + 1, order + 3);
        for (int k = 0; k < 4; ++k)
            if (k == 0 || order[k] != order[k - 1]) add(xs(order[k]), ys(order[k]));
        any = false;
    };
    for (unsigned i = 0; i < n; ++i) {
        double y = ys(i);
        if (!usable(y)) {
            emit();
            cut();
            continue;
        }
        long c = static_cast<long>(std::floor(p.px(xs(i))));
        if (c != column) {
            emit();
            column = c;
            first = least = most = i;
            any = true;
        }
        if (y < ys(least)) least = i;
        if (y > ys(most)) most = i;
        last = i;
    }
    emit();
    return pieces;
}

void polyline(std::FILE* out, const std::vector<std::vector<std::pair<double, double>>>& pieces, const char* style) {
    for (const auto& piece : pieces) {
        if (piece.empty()) continue;
        std::fprintf(out, "<polyline %s points=\"", style);
        for (size_t k = 0; k < piece.size(); ++k)
            std::fprintf(out, "%s%s,%s", k ? " " : "", num(piece[k].first).c_str(), num(piece[k].second).c_str());
        std::fputs("\"/>\n", out);
    }
}

void axes(std::FILE* out, const Panel& p, const std::string& yName) {
    std::fprintf(out, "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"none\" stroke=\"#444\"/>\n",
                 num(p.left).c_str(), num(p.top).c_str(), num(p.width).c_str(), num(p.height).c_str());
    // On a folded log axis the ticks are decades of the distance from the
    // nearer end, labelled as such, and the middle.
    std::vector<std::pair<double, std::string>> xs;
    if (p.logX) {
        for (int side = 0; side < 2; ++side) {
            double from = side ? p.e0 : p.d0, every = std::ceil((p.d1 - from) / 4);
            for (double e = std::ceil(from / every) * every; e < p.d1 - 0.25; e += every)
                xs.push_back({side ? p.x1 - std::pow(10.0, e) : p.x0 + std::pow(10.0, e), "1e" + label(e)});
        }
        xs.push_back({p.x0 + (p.x1 - p.x0) / 2, label(p.x0 + (p.x1 - p.x0) / 2)});
    } else {
        for (double t : ticks(p.x0, p.x1, 8)) xs.push_back({t, label(t)});
    }
    for (const auto& [t, text] : xs) {
        double x = p.px(t);
        std::fprintf(out, "<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" stroke=\"#ddd\"/>\n", num(x).c_str(),
                     num(p.top).c_str(), num(x).c_str(), num(p.top + p.height).c_str());
        std::fprintf(out, "<text x=\"%s\" y=\"%s\" text-anchor=\"middle\">%s</text>\n", num(x).c_str(),
                     num(p.top + p.height + 16).c_str(), xml(text).c_str());
    }
    std::vector<double> ys;
    if (p.logarithmic) {
        // A decade a tick, or every second, third ... so that at most about
        // eight are labelled.
        double every = std::ceil((p.y1 - p.y0) / 8);
        for (double e = std::ceil(p.y0 / every) * every; e <= p.y1; e += every) ys.push_back(e);
    }
    else
        ys = ticks(p.y0, p.y1, 6);
    for (double t : ys) {
        double y = p.top + p.height - (t - p.y0) / (p.y1 - p.y0) * p.height;
        std::fprintf(out, "<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" stroke=\"#ddd\"/>\n", num(p.left).c_str(),
                     num(y).c_str(), num(p.left + p.width).c_str(), num(y).c_str());
        std::string text = p.logarithmic ? "1e" + label(t) : label(t);
        std::fprintf(out, "<text x=\"%s\" y=\"%s\" text-anchor=\"end\">%s</text>\n", num(p.left - 6).c_str(),
                     num(y + 4).c_str(), xml(text).c_str());
    }
    std::fprintf(out, "<text x=\"%s\" y=\"%s\" text-anchor=\"middle\" transform=\"rotate(-90 %s %s)\">%s</text>\n",
                 num(p.left - 55).c_str(), num(p.top + p.height / 2).c_str(), num(p.left - 55).c_str(),
                 num(p.top + p.height / 2).c_str(), xml(yName).c_str());
}

// The range of the finite (and, for a logarithm, positive) values, widened
// a little; a flat curve gets a range around its value.
void range(const std::vector<const std::vector<double>*>& sets, bool logarithmic, double& lo, double& hi) {
    lo = INFINITY;
    hi = -INFINITY;
    for (const auto* s : sets)
        for (double v : *s)
            if (std::isfinite(v) && (!logarithmic || v > 0)) {
                double w = logarithmic ? std::log10(v) : v;
                lo = std::fmin(lo, w);
                hi = std::fmax(hi, w);
            }
    if (!(lo <= hi)) lo = 0, hi = 1;
    if (logarithmic) {
        lo = std::floor(lo);
        hi = std::ceil(hi);
        if (hi == lo) hi = lo + 1;
        return;
    }
    double pad = (hi - lo) * 0.05;
    if (!(pad > 0)) pad = std::fmax(std::fabs(hi) * 0.05, 0.5);
    lo -= pad;
    hi += pad;
}

// The decades of the error panel: up to the largest error, down to the
// smallest that is above the rounding level `level` (values at or below it
// are noise, and one at a value end would stretch the axis over a dozen
// empty decades), but at most `decades` below the top. Returns whether
// some value lies below the axis, to be drawn on its lower edge.
bool errorRange(const std::vector<const std::vector<double>*>& sets, double level, int decades, double& lo,
                double& hi) {
    double most = 0, least = INFINITY, smallest = INFINITY;
    for (const auto* s : sets)
        for (double v : *s)
            if (std::isfinite(v) && v > 0) {
                most = std::fmax(most, v);
                smallest = std::fmin(smallest, v);
                if (v > level) least = std::fmin(least, v);
            }
    if (!(most > 0)) {
        lo = 0, hi = 1;
        return false;
    }
    hi = std::ceil(std::log10(most));
    lo = std::isfinite(least) ? std::floor(std::log10(least)) : hi - 1;
    lo = std::fmax(lo, hi - decades);
    if (hi == lo) lo = hi - 1;
    return smallest < std::pow(10.0, lo);
}

// A row of legend entries, each a sample of its line and its name, ending
// at `right` on the baseline `y`: above a panel, never on its data.
struct Entry {
    std::string name, style;
    bool tick = false;  // a mark across the axis rather than a line
};

void legend(std::FILE* out, double right, double y, const std::vector<Entry>& entries) {
    // About 6.5 pixels a character at 12 px sans-serif.
    double width = 0;
    for (const Entry& e : entries) width += 30 + 6.5 * e.name.size() + 18;
    double x = right - width + 18;
    for (const Entry& e : entries) {
        if (e.tick)
            std::fprintf(out, "<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" %s/>\n", num(x + 12).c_str(),
                         num(y - 10).c_str(), num(x + 12).c_str(), num(y + 1).c_str(), e.style.c_str());
        else
            std::fprintf(out, "<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" %s/>\n", num(x).c_str(), num(y - 4).c_str(),
                         num(x + 24).c_str(), num(y - 4).c_str(), e.style.c_str());
        std::fprintf(out, "<text x=\"%s\" y=\"%s\" fill=\"#333\">%s</text>\n", num(x + 30).c_str(), num(y).c_str(),
                     xml(e.name).c_str());
        x += 30 + 6.5 * e.name.size() + 18;
    }
}

// --plot-x log: each half of the panel from a decade below its node
// nearest to the end (or twelve below the half interval, at most) to the
// middle.
template <class X>
void foldLogX(Panel& p, unsigned n, X xs) {
    double half = (p.x1 - p.x0) / 2, nearest[2] = {half, half};
    for (unsigned i = 0; i < n; ++i) {
        double below = xs(i) - p.x0, above = p.x1 - xs(i);
        if (below > 0 && below <= above) nearest[0] = std::fmin(nearest[0], below);
        if (above > 0 && above < below) nearest[1] = std::fmin(nearest[1], above);
    }
    p.logX = true;
    p.d1 = std::log10(half);
    p.d0 = std::fmax(std::floor(std::log10(nearest[0])) - 1, std::floor(p.d1) - 12);
    p.e0 = std::fmax(std::floor(std::log10(nearest[1])) - 1, std::floor(p.d1) - 12);
}

// A known solution f at `samples` points of panel p, evenly spaced in its
// own x (on a folded log axis, in order of x from the lower end; the
// curve's nodes xs may run either way), into fx and fy.
template <class X>
void sampleExact(const Panel& p, Func* f, unsigned n, X xs, unsigned samples, std::vector<double>& fx,
                 std::vector<double>& fy) {
    fx.resize(samples);
    fy.resize(samples);
    double a = p.logX ? p.x0 : xs(0), b = p.logX ? p.x1 : xs(n - 1);
    for (unsigned k = 0; k < samples; ++k) {
        double t = static_cast<double>(k) / (samples - 1);
        if (p.logX) {
            // t to the distance from the nearer end, as px() maps it back.
            double u = t <= 0.5 ? 2 * t : 2 * (1 - t), from = t <= 0.5 ? p.d0 : p.e0;
            double d = std::pow(10.0, from + u * (p.d1 - from));
            fx[k] = t <= 0.5 ? a + d : b - d;
        } else {
            fx[k] = a + (b - a) * t;
        }
    }
    fx[0] = a;
    fx[samples - 1] = b;
    detail::Tape tape;
    int slot = tape.add(f);
    detail::overPoints(tape, 0, samples, [&](uint64_t k) { return fx[k]; }, [&](uint64_t k0, unsigned m) {
        std::copy_n(tape.values(slot), m, fy.begin() + static_cast<long>(k0));
        return true;
    });
}

// A mesh's nodes as ticks up from the lower edge of panel p, one a half
// pixel at most.
template <class X>
void meshTicks(std::FILE* out, const Panel& p, unsigned n, X xs, const char* style) {
    std::fprintf(out, "<path %s fill=\"none\" d=\"", style);
    long last = -1;
    for (unsigned i = 0; i < n; ++i) {
        double x = p.px(xs(i));
        long at = std::lround(x * 2);
        if (at == last) continue;
        last = at;
        std::fprintf(out, "M%s %sv-7", num(x).c_str(), num(p.top + p.height).c_str());
    }
    std::fputs("\"/>\n", out);
}

const char* const breakStyle = "fill=\"none\" stroke=\"#999\" stroke-width=\"1\" stroke-dasharray=\"3 3\"";

// Each break as a dashed line across the panel: the values on either side
// of it are the pieces' own.
void breakLines(std::FILE* out, const Panel& p, const std::vector<double>& breaks) {
    for (double b : breaks) {
        const double x = p.px(b);
        if (!std::isfinite(x) || x < p.left || x > p.left + p.width) continue;
        std::fprintf(out, "<path d=\"M%s %sv%s\" %s/>\n", num(x).c_str(), num(p.top).c_str(), num(p.height).c_str(),
                     breakStyle);
    }
}

// The panel of the errors (placed by the caller) with its legend: the
// estimate and the true error, where they are given, on ten decades at
// most above the rounding level of the values.
template <class X>
void drawErrors(std::FILE* out, Panel err, const Results& r, unsigned n, X xs, const char* estimateName,
                const char* trueName) {
    err.logarithmic = true;
    std::vector<const std::vector<double>*> errs;
    if (r.estimate) errs.push_back(r.estimate);
    if (r.trueError) errs.push_back(r.trueError);
    const int decades = 10;
    double level = 100 * DBL_EPSILON * r.v.largestMagnitude();
    bool clipped = errorRange(errs, level, decades, err.y0, err.y1);
    double floor = std::pow(10.0, err.y0);
    std::fputs("<g id=\"error\">\n", out);
    axes(out, err, "error");
    const char* trueStyle = "fill=\"none\" stroke=\"#d62728\" stroke-width=\"1.5\"";
    const char* estimateStyle = "fill=\"none\" stroke=\"#2ca02c\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"";
    // Below the axis means at the rounding level, or far below the
    // largest error: drawn on the lower edge.
    auto onAxis = [&](const std::vector<double>& e) {
        return [&e, floor](unsigned i) { return e[i] > 0 && e[i] < floor ? floor : e[i]; };
    };
    if (r.trueError) polyline(out, trace(err, n, xs, onAxis(*r.trueError)), trueStyle);
    if (r.estimate) polyline(out, trace(err, n, xs, onAxis(*r.estimate)), estimateStyle);
    std::fputs("</g>\n", out);
    std::vector<Entry> errorEntries;
    if (r.estimate) errorEntries.push_back({estimateName, estimateStyle});
    if (r.trueError) errorEntries.push_back({trueName, trueStyle});
    legend(out, err.left + err.width, err.top - 8, errorEntries);
    if (clipped)
        std::fprintf(out, "<text x=\"%s\" y=\"%s\" fill=\"#555\">errors below 1e%s drawn on the lower edge</text>\n",
                     num(err.left).c_str(), num(err.top - 8).c_str(), label(err.y0).c_str());
}

// The name of the x axis at the foot of a picture `total` high, under
// panels like p: x, or the distances from the two ends of a folded x.
void nameX(std::FILE* out, const Panel& p, double total) {
    if (p.logX) {
        std::string from = "distance from x = " + label(p.x0) + " (log)";
        std::string to = "distance from x = " + label(p.x1) + " (log)";
        std::fprintf(out, "<text x=\"%s\" y=\"%s\" text-anchor=\"middle\" fill=\"#888\">%s</text>\n",
                     num(p.left + p.width / 4).c_str(), num(total - 8).c_str(), xml(from).c_str());
        std::fprintf(out, "<text x=\"%s\" y=\"%s\" text-anchor=\"middle\" fill=\"#888\">%s</text>\n",
                     num(p.left + 3 * p.width / 4).c_str(), num(total - 8).c_str(), xml(to).c_str());
    } else {
        std::fprintf(out, "<text x=\"%s\" y=\"%s\" text-anchor=\"middle\" fill=\"#888\">x</text>\n",
                     num(p.left + p.width / 2).c_str(), num(total - 8).c_str());
    }
}

} // namespace

void writePlot(std::FILE* out, const Results& r, Func* exact) {
    const Values& v = r.v;
    unsigned n = v.nodes();
    auto xs = [&](unsigned i) { return v.x(i); };
    auto ys = [&](unsigned i) { return v.y()[i]; };
    bool errorPanel = r.estimate || r.trueError;
    const double left = 80, top = 80, width = plotWidth, height = plotHeight, gap = 84;
    double total = top + height + 64 + (errorPanel ? gap + height / 2 : 0);
    Panel sol{left, top, width, height, std::fmin(xs(0), xs(n - 1)), std::fmax(xs(0), xs(n - 1)), 0, 1};
    if (r.o.plotLogX) foldLogX(sol, n, xs);
    // The exact solution is smooth and known everywhere: drawn from two
    // points a pixel column, evenly spaced in the panel's own x.
    const unsigned samples = 2 * plotWidth + 1;
    std::vector<double> exactXs, exactYs;
    if (exact) sampleExact(sol, exact, n, xs, samples, exactXs, exactYs);

    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%d\" height=\"%d\" "
                 "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                 static_cast<int>(left + width + 30), static_cast<int>(total), static_cast<int>(left + width + 30),
                 static_cast<int>(total));
    std::string title = posedEquation(r.o);
    if (title.size() > 130) title = title.substr(0, 127) + "...";
    std::fprintf(out, "<text x=\"%s\" y=\"24\" font-size=\"13\">%s</text>\n", num(left).c_str(), xml(title).c_str());
    std::fprintf(out, "<text x=\"%s\" y=\"42\" fill=\"#555\">%s; %u interior points%s%s</text>\n",
                 num(left).c_str(), xml(describeConditions(r.o)).c_str(),
                 v.points(), v.adaptive() ? " of an adaptive mesh" : "",
                 r.o.order > 2 ? (", order " + std::to_string(r.o.order)).c_str() : "");

    std::vector<double> solutionRange{INFINITY, -INFINITY};
    for (unsigned i = 0; i < n; ++i)
        if (std::isfinite(ys(i))) {
            solutionRange[0] = std::fmin(solutionRange[0], ys(i));
            solutionRange[1] = std::fmax(solutionRange[1], ys(i));
        }
    std::vector<const std::vector<double>*> sets{&solutionRange};
    if (exact) sets.push_back(&exactYs);
    range(sets, false, sol.y0, sol.y1);
    std::fprintf(out,
                 "<g id=\"solution\" data-x0=\"%s\" data-x1=\"%s\" data-px0=\"%s\" data-px1=\"%s\" data-y0=\"%s\" "
                 "data-y1=\"%s\" data-py0=\"%s\" data-py1=\"%s\"%s>\n",
                 shortest(sol.x0).c_str(), shortest(sol.x1).c_str(), num(sol.left).c_str(),
                 num(sol.left + sol.width).c_str(), shortest(sol.y0).c_str(), shortest(sol.y1).c_str(),
                 num(sol.top + sol.height).c_str(), num(sol.top).c_str(),
                 sol.logX ? (" data-xscale=\"log\" data-d0=\"" + shortest(sol.d0) + "\" data-e0=\"" +
                             shortest(sol.e0) + "\" data-d1=\"" + shortest(sol.d1) + "\"").c_str()
                          : "");
    axes(out, sol, "y");
    const char* solutionStyle = "fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"2\"";
    const char* exactStyle = "fill=\"none\" stroke=\"#d62728\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"";
    const char* meshStyle = "stroke=\"#444\" stroke-width=\"1\"";
    polyline(out, trace(sol, n, xs, ys), solutionStyle);
    // The exact curve on top, dashed, so that where the two agree both show.
    if (exact)
        polyline(out, trace(sol, samples, [&](unsigned k) { return exactXs[k]; }, [&](unsigned k) { return exactYs[k]; }),
                 exactStyle);
    // An adaptive mesh's nodes as ticks up from the lower edge, below the
    // curve's padding: where they crowd, the mesh resolved a layer.
    if (v.mesh.given()) meshTicks(out, sol, n, xs, meshStyle);
    breakLines(out, sol, r.o.breaks);
    // The end conditions: a mark at each end, and what it is below the axis,
    // off the data (beside conditions anywhere, an end may have none).
    for (int end = 0; end < 2; ++end) {
        unsigned i = end ? n - 1 : 0;
        double cx = sol.px(xs(i));
        const EndCondition& c = end ? r.o.right : r.o.left;
        double at = end ? r.o.rb : r.o.lb;
        if (std::isfinite(ys(i)))
            std::fprintf(out, "<circle cx=\"%s\" cy=\"%s\" r=\"4\" fill=\"#1f5fbf\"/>\n", num(cx).c_str(),
                         num(sol.py(ys(i))).c_str());
        bool leftSide = cx < sol.left + sol.width / 2;
        std::fprintf(out, "<text x=\"%s\" y=\"%s\" text-anchor=\"%s\" fill=\"#1f5fbf\">%s</text>\n",
                     num(leftSide ? sol.left : sol.left + sol.width).c_str(), num(sol.top + sol.height + 34).c_str(),
                     leftSide ? "start" : "end",
                     xml((end ? r.o.rightGiven : r.o.leftGiven) || r.o.conds.empty() ? describe(c, at)
                                                                                   : "nothing at x = " + shortest(at))
                         .c_str());
    }
    std::fputs("</g>\n", out);
    std::vector<Entry> entries{{"solution", solutionStyle}};
    if (exact) entries.push_back({"exact", exactStyle});
    if (v.mesh.given()) entries.push_back({"mesh nodes", meshStyle, true});
    if (!r.o.breaks.empty()) entries.push_back({"break", breakStyle, true});
    legend(out, left + width, top - 8, entries);

    if (errorPanel) {
        Panel err = sol;
        err.top = top + height + gap;
        err.height = height / 2;
        drawErrors(out, err, r, n, xs, "estimated error", "true error");
    }
    nameX(out, sol, total);
    std::fputs("</svg>\n", out);
}

void writeSystemPlot(std::FILE* out, const Results& r, const std::vector<Func*>& exact) {
    const Values& v = r.v;
    const SystemOutput& system = *r.system;
    const unsigned n = v.nodes();
    auto xs = [&](unsigned i) { return v.x(i); };
    std::vector<size_t> shown;
    for (size_t k = 0; k < system.series.size(); ++k)
        if (system.series[k].name.find('\'') == std::string::npos) shown.push_back(k);
    const bool errorPanel = r.estimate || r.trueError;
    // One unknown takes the whole height of one equation's panel; more
    // share it, each with room for its ticks.
    const double left = 80, top = 80, width = plotWidth, gap = 84;
    const double height = shown.size() <= 1 ? plotHeight : std::fmax(160.0, plotHeight * 0.6);
    const double between = 48;
    double below = top + double(shown.size()) * height + double(shown.size() - 1) * between;
    double total = below + 64 + (errorPanel ? gap + plotHeight / 2 : 0);
    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%d\" height=\"%d\" "
                 "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                 static_cast<int>(left + width + 30), static_cast<int>(total), static_cast<int>(left + width + 30),
                 static_cast<int>(total));
    std::string title = system.posed;
    if (title.size() > 130) title = title.substr(0, 127) + "...";
    std::fprintf(out, "<text x=\"%s\" y=\"24\" font-size=\"13\">%s</text>\n", num(left).c_str(), xml(title).c_str());
    std::fprintf(out, "<text x=\"%s\" y=\"42\" fill=\"#555\">%u interior points%s%s</text>\n", num(left).c_str(),
                 v.points(), v.adaptive() ? " of an adaptive mesh" : "",
                 r.o.order > 2 ? (", order " + std::to_string(r.o.order)).c_str() : "");
    const char* colours[] = {"#1f5fbf", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#17becf"};
    const char* exactStyle = "fill=\"none\" stroke=\"#d62728\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"";
    const char* meshStyle = "stroke=\"#444\" stroke-width=\"1\"";
    const double x0 = std::fmin(xs(0), xs(n - 1)), x1 = std::fmax(xs(0), xs(n - 1));
    const unsigned samples = 2 * plotWidth + 1;
    // --plot-x log folds x as one equation's picture does, the same for
    // every panel.
    Panel shape{left, top, width, height, x0, x1, 0, 1};
    if (r.o.plotLogX) foldLogX(shape, n, xs);
    for (size_t s = 0; s < shown.size(); ++s) {
        const SystemOutput::Series& series = system.series[shown[s]];
        Func* known = shown[s] < exact.size() ? exact[shown[s]] : nullptr;
        Panel p = shape;
        p.top = top + double(s) * (height + between);
        std::vector<double> exactXs, exactYs;
        if (known) sampleExact(p, known, n, xs, samples, exactXs, exactYs);
        std::vector<const std::vector<double>*> sets{&series.values()};
        if (known) sets.push_back(&exactYs);
        range(sets, false, p.y0, p.y1);
        std::fprintf(out,
                     "<g id=\"unknown-%s\" data-x0=\"%s\" data-x1=\"%s\" data-px0=\"%s\" data-px1=\"%s\" "
                     "data-y0=\"%s\" data-y1=\"%s\" data-py0=\"%s\" data-py1=\"%s\"%s>\n",
                     xml(series.name).c_str(), shortest(p.x0).c_str(), shortest(p.x1).c_str(), num(p.left).c_str(),
                     num(p.left + p.width).c_str(), shortest(p.y0).c_str(), shortest(p.y1).c_str(),
                     num(p.top + p.height).c_str(), num(p.top).c_str(),
                     p.logX ? (" data-xscale=\"log\" data-d0=\"" + shortest(p.d0) + "\" data-e0=\"" + shortest(p.e0) +
                               "\" data-d1=\"" + shortest(p.d1) + "\"").c_str()
                            : "");
        axes(out, p, series.name);
        std::string style = std::string("fill=\"none\" stroke=\"") + colours[s % 6] + "\" stroke-width=\"2\"";
        polyline(out, trace(p, n, xs, [&](unsigned i) { return series.values()[i]; }), style.c_str());
        if (known)
            polyline(out, trace(p, samples, [&](unsigned k) { return exactXs[k]; }, [&](unsigned k) { return exactYs[k]; }),
                     exactStyle);
        if (v.mesh.given()) meshTicks(out, p, n, xs, meshStyle);
        breakLines(out, p, r.o.breaks);
        std::fputs("</g>\n", out);
        std::vector<Entry> entries{{series.name, style}};
        if (known) entries.push_back({"exact " + series.name, exactStyle});
        if (v.mesh.given() && s == 0) entries.push_back({"mesh nodes", meshStyle, true});
        if (!r.o.breaks.empty() && s == 0) entries.push_back({"break", breakStyle, true});
        legend(out, left + width, p.top - 8, entries);
    }
    if (errorPanel) {
        Panel err = shape;
        err.top = below + gap;
        err.height = plotHeight / 2;
        drawErrors(out, err, r, n, xs, "estimated error (worst component)", "true error (worst unknown)");
    }
    nameX(out, shape, total);
    std::fputs("</svg>\n", out);
}

} // namespace bvp::cli
