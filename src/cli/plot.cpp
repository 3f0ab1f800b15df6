#include "plot.h"

#include <algorithm>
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
    double px(double x) const { return left + (x - x0) / (x1 - x0) * width; }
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
    for (double t : ticks(p.x0, p.x1, 8)) {
        double x = p.px(t);
        std::fprintf(out, "<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" stroke=\"#ddd\"/>\n", num(x).c_str(),
                     num(p.top).c_str(), num(x).c_str(), num(p.top + p.height).c_str());
        std::fprintf(out, "<text x=\"%s\" y=\"%s\" text-anchor=\"middle\">%s</text>\n", num(x).c_str(),
                     num(p.top + p.height + 16).c_str(), xml(label(t)).c_str());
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

} // namespace

void writePlot(std::FILE* out, const Results& r, Func* exact) {
    const Values& v = r.v;
    unsigned n = v.nodes();
    auto xs = [&](unsigned i) { return v.x(r.p, i); };
    auto ys = [&](unsigned i) { return v.y()[i]; };
    // The exact solution is smooth and known everywhere: drawn from two
    // points a pixel column, not from every node.
    const unsigned samples = 2 * plotWidth + 1;
    std::vector<double> exactXs, exactYs;
    if (exact) {
        exactXs.resize(samples);
        exactYs.resize(samples);
        double a = xs(0), b = xs(n - 1);
        for (unsigned k = 0; k < samples; ++k) exactXs[k] = k + 1 == samples ? b : a + (b - a) * k / (samples - 1);
        Tape tape;
        int slot = tape.add(exact);
        overPoints(tape, 0, samples, [&](uint64_t k) { return exactXs[k]; }, [&](uint64_t k0, unsigned m) {
            std::copy_n(tape.values(slot), m, exactYs.begin() + static_cast<long>(k0));
            return true;
        });
    }
    bool errorPanel = r.estimate || r.trueError;
    const double left = 80, top = 60, width = plotWidth, height = plotHeight, gap = 60;
    double total = top + height + 50 + (errorPanel ? gap + height / 2 : 0);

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
    std::fprintf(out, "<text x=\"%s\" y=\"42\" fill=\"#555\">%s, %s; %u interior points%s%s</text>\n",
                 num(left).c_str(), xml(describe(r.o.left, r.o.lb)).c_str(), xml(describe(r.o.right, r.o.rb)).c_str(),
                 v.points, v.mesh ? " of an adaptive mesh" : "",
                 r.o.order > 2 ? (", order " + std::to_string(r.o.order)).c_str() : "");

    Panel sol{left, top, width, height, std::fmin(xs(0), xs(n - 1)), std::fmax(xs(0), xs(n - 1)), 0, 1};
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
                 "data-y1=\"%s\" data-py0=\"%s\" data-py1=\"%s\">\n",
                 shortest(sol.x0).c_str(), shortest(sol.x1).c_str(), num(sol.left).c_str(),
                 num(sol.left + sol.width).c_str(), shortest(sol.y0).c_str(), shortest(sol.y1).c_str(),
                 num(sol.top + sol.height).c_str(), num(sol.top).c_str());
    axes(out, sol, "y");
    if (exact)
        polyline(out, trace(sol, samples, [&](unsigned k) { return exactXs[k]; }, [&](unsigned k) { return exactYs[k]; }),
                 "fill=\"none\" stroke=\"#d62728\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"");
    polyline(out, trace(sol, n, xs, ys), "fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"2\"");
    // The end conditions, at the ends.
    for (int end = 0; end < 2; ++end) {
        unsigned i = end ? n - 1 : 0;
        if (!std::isfinite(ys(i))) continue;
        double cx = sol.px(xs(i)), cy = sol.py(ys(i));
        const EndCondition& c = end ? r.o.right : r.o.left;
        double at = end ? r.o.rb : r.o.lb;
        std::fprintf(out, "<circle cx=\"%s\" cy=\"%s\" r=\"4\" fill=\"#1f5fbf\"/>\n", num(cx).c_str(), num(cy).c_str());
        bool leftSide = cx < sol.left + sol.width / 2;
        std::fprintf(out, "<text x=\"%s\" y=\"%s\" text-anchor=\"%s\">%s</text>\n",
                     num(cx + (leftSide ? 8 : -8)).c_str(), num(cy + (cy < top + 20 ? 16 : -8)).c_str(),
                     leftSide ? "start" : "end", xml(describe(c, at)).c_str());
    }
    std::fputs("</g>\n", out);
    // The legend.
    std::fprintf(out, "<text x=\"%s\" y=\"%s\" fill=\"#1f5fbf\">solution</text>\n", num(left + width - 150).c_str(),
                 num(top + 16).c_str());
    if (exact)
        std::fprintf(out, "<text x=\"%s\" y=\"%s\" fill=\"#d62728\">exact</text>\n", num(left + width - 70).c_str(),
                     num(top + 16).c_str());

    if (errorPanel) {
        Panel err{left, top + height + gap, width, height / 2, sol.x0, sol.x1, 0, 1, true};
        std::vector<const std::vector<double>*> errs;
        if (r.estimate) errs.push_back(r.estimate);
        if (r.trueError) errs.push_back(r.trueError);
        range(errs, true, err.y0, err.y1);
        std::fputs("<g id=\"error\">\n", out);
        axes(out, err, "error");
        if (r.trueError)
            polyline(out, trace(err, n, xs, [&](unsigned i) { return (*r.trueError)[i]; }),
                     "fill=\"none\" stroke=\"#d62728\" stroke-width=\"1.5\"");
        if (r.estimate)
            polyline(out, trace(err, n, xs, [&](unsigned i) { return (*r.estimate)[i]; }),
                     "fill=\"none\" stroke=\"#2ca02c\" stroke-width=\"1.5\"");
        std::fprintf(out, "<text x=\"%s\" y=\"%s\">%s%s</text>\n", num(left + 8).c_str(), num(err.top + 16).c_str(),
                     r.estimate ? "<tspan fill=\"#2ca02c\">estimated error</tspan> " : "",
                     r.trueError ? "<tspan fill=\"#d62728\">true error</tspan>" : "");
        std::fputs("</g>\n", out);
    }
    std::fputs("<text x=\"50%\" y=\"99%\" text-anchor=\"middle\" fill=\"#888\">x</text>\n</svg>\n", out);
}

} // namespace bvp::cli
