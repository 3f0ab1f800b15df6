// The solution as a picture: a standalone SVG 1.1 file.
#pragma once

#include <cstdio>
#include <vector>

#include "func.h"
#include "output.h"

namespace bvp::cli {

// Width and height of the solution's panel, in pixels; the error panel
// below it, when there is one, is half as high.
const int plotWidth = 800, plotHeight = 420;

// Draws the solution as one polyline over axes with round-number ticks,
// the end conditions marked at the ends, a title with the equation as
// posed; with `exact`, the exact solution as a second, dashed curve; with
// an estimate or an exact solution, a second panel with the errors on a
// logarithmic scale. A curve of more nodes than pixel columns is drawn by
// its minimum and maximum in each column (in the order they come), which
// looks the same and keeps the file small whatever the grid. Values that
// are not finite break the curve. Text is escaped for XML.
//
// The solution panel's <g> carries data-x0, data-x1 (the x at its left and
// right edges), data-px0 and data-px1 (their pixel columns), and data-y0,
// data-y1, data-py0, data-py1 likewise, so that a test can map pixels back
// to values.
void writePlot(std::FILE* out, const Results& r, Func* exact);

// A system's picture: a panel for every unknown (the series of r.system
// whose names have no '), one above the other, each with its own y range,
// its name on the axis and in a legend, and its exact solution dashed
// where exact[k] (one per series, null for none) is given; below them the
// error panel of the worst component, as for one equation. Each panel's
// <g id="unknown-NAME"> carries the data- attributes of writePlot's.
void writeSystemPlot(std::FILE* out, const Results& r, const std::vector<Func*>& exact);

} // namespace bvp::cli
