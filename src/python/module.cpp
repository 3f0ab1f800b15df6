// The Python face of the solver: bvp.solve with a keyword for each of the
// command line's solving options, returning the solution as numpy arrays,
// an interpolant, and what the report says of its accuracy.
#include "shared.h"

using namespace bvp_python;

PYBIND11_MODULE(bvp, m) {
    m.doc() = "Two-point boundary-value problems by finite differences, with error estimates.";
    // Running out of memory is the one failure the solver throws: as
    // Python's MemoryError, with what could not be had.
    py::register_exception_translator([](std::exception_ptr e) {
        try {
            if (e) std::rethrow_exception(e);
        } catch (const bvp::GridOutOfMemory& oom) {
            PyErr_SetString(PyExc_MemoryError, ("out of memory: " + std::to_string(oom.points) +
                                                " grid points need at least " + shortest(oom.bytes) + " bytes")
                                                   .c_str());
        } catch (const bvp::RefiningOutOfMemory& oom) {
            PyErr_SetString(PyExc_MemoryError,
                            ("out of memory while refining the " + std::string(oom.mesh ? "mesh" : "grid") +
                             ", after solving on " + std::to_string(oom.points) + " points; a smaller max_points bounds it")
                                .c_str());
        }
    });
    static py::exception<bvp::parseException> formulaError(m, "FormulaError", PyExc_ValueError);
    formulaErrorType = formulaError;
    formulaError.doc() = "A formula with an error: .keyword, .formula, .position (byte), .parser_message, and .hint "
                         "(the usual slip it looks like, or empty).";

    bindEnds(m);
    bindSolution(m);
    bindEigenvalues(m);
    bindSystemSolution(m);
    bindSolve(m);
}
