"""The Python module: solutions against known ones, the interpolant, every
end kind, the nonlinear form, errors, statuses, memory and threads."""
import math
import os
import re
import resource
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import bvp

HALF_PI = math.pi / 2


def sine(**kw):
    """y'' + y = 0 on [0, pi/2], y(0) = 0, y(pi/2) = 1: y = sin x."""
    args = dict(b="0", c="1", lb=0.0, rb=HALF_PI, left=bvp.value(0.0), right=bvp.value(1.0))
    args.update(kw)
    return bvp.solve(**args)


def test_sine_to_1e_10_in_truth():
    s = sine(tol=1e-10, order=6)
    assert s.status == 0 and s.success, s.message
    assert s.x[0] == 0.0 and s.x[-1] == HALF_PI
    assert np.max(np.abs(s.y - np.sin(s.x))) <= 1e-10
    assert s.estimated_error <= 1e-10
    assert np.max(np.abs(s.yp - np.cos(s.x))) <= 1e-8
    assert s.estimate is not None and s.estimate.shape == s.x.shape
    assert s.niter == 0 and s.grids[0] == 4


def test_sol_between_nodes():
    s = sine(points=99, order=4, estimate=True)
    mid = (s.x[:-1] + s.x[1:]) / 2
    # Between the nodes the interpolant is as good as the values at them.
    at_nodes = np.max(np.abs(s.y - np.sin(s.x)))
    assert np.max(np.abs(s.sol(mid) - np.sin(mid))) <= 2 * at_nodes + 1e-12
    assert s.sol(0.3) == pytest.approx(math.sin(0.3), abs=1e-8)
    assert np.array_equal(s.sol(s.x), s.y)
    assert math.isnan(s.sol(-0.1)) and math.isnan(s.sol(HALF_PI + 0.1))
    assert s.observed_order == pytest.approx(4, abs=0.3)
    assert s.sol(np.zeros((2, 3))).shape == (2, 3)


def test_a_tolerance_holds_for_sol_everywhere():
    # The built-in problem, whose nine points at order 8 meet 1e-6 at the
    # nodes while the interpolant between them is 1e-5 off.
    b, c, d = "-2/(1+2*x)", "-12/(1+2*x)^2", "(1+3*x)/(1+2*x)**2"
    u = lambda x: 1 + 2 * x
    exact = lambda x: (583 * u(x) ** 3 + 3345875 / u(x)) / 167616 - 3 * u(x) / 32 + 1 / 24
    t = np.linspace(2.0, 6.0, 4001)
    for tol in (1e-6, 1e-9):
        s = bvp.solve(b=b, c=c, d=d, lb=2.0, rb=6.0, left=bvp.value(4.0), right=bvp.value(8.0), tol=tol)
        assert s.success, s.message
        error = np.abs(s.sol(t) - exact(t))
        assert np.max(error) <= tol
        # Never below the truth, beyond the rounding of the values.
        assert np.all(error <= s.sol_error(t) + 1e-13)
    assert math.isnan(sine(points=9).sol_error(0.3))


@pytest.mark.parametrize(
    "left, right",
    [
        (bvp.value(0.0), bvp.value(math.sin(1.0))),
        (bvp.slope(1.0), bvp.value(math.sin(1.0))),
        (bvp.value(0.0), bvp.slope(math.cos(1.0))),
        (bvp.robin(2.0, 3.0, 3.0), bvp.value(math.sin(1.0))),  # 2 y + 3 y' = 3 at 0
        (bvp.value(0.0), bvp.robin(1.0, -1.0, math.sin(1.0) - math.cos(1.0))),
    ],
    ids=["value-value", "slope-value", "value-slope", "robin-value", "value-robin"],
)
def test_every_end_kind(left, right):
    s = bvp.solve(b="0", c="1", lb=0.0, rb=1.0, left=left, right=right, tol=1e-8, order=4, exact="sin(x)")
    assert s.success, s.message
    assert s.true_error <= 1e-8
    assert s.true_errors.shape == s.x.shape
    # Where an end gives the slope, y' there is what it gives.
    if left.q != 0:
        assert s.yp[0] == pytest.approx((left.r - left.p * s.y[0]) / left.q, rel=1e-15)


def test_nonlinear_form():
    # y'' = y^2 - sin(x)^2 - sin(x) is solved by y = sin x.
    posed = dict(f="y*y - sin(x)^2 - sin(x)", guess="x", lb=0.0, rb=2.0, left=bvp.value(0.0),
                 right=bvp.value(math.sin(2.0)))
    s = bvp.solve(**posed, points=31, tol=1e-9, order=4, exact="sin(x)")
    assert s.success, s.message
    assert s.true_error <= 1e-9
    assert s.niter > 0
    # niter counts every grid solved: the first one's iterations, taken from
    # the guess as they would be alone, and at least one on each finer grid.
    assert len(s.grids) > 2
    assert s.niter >= bvp.solve(**posed, points=s.grids[0]).niter + len(s.grids) - 1


def test_the_language_of_formulas_and_params():
    # The layer of eps*y'' + x*y' = 0, written with erf, a parameter and pi.
    s = bvp.solve(a="eps", b="x", lb=-1.0, rb=1.0, left=bvp.value(-1.0), right=bvp.value(1.0), mesh="adaptive",
                  tol=1e-6, params={"eps": 1e-3}, exact="erf(x/sqrt(2*eps))")
    assert s.success, s.message
    assert s.true_error <= 1e-6
    s = sine(c="pi^2/4", rb=1.0, tol=1e-9, order=6, exact="sin(pi*x/2)")
    assert s.true_error <= 1e-9
    with pytest.raises(ValueError, match="already a name"):
        sine(params={"pi": 3.0})


def test_formula_error_with_its_position():
    with pytest.raises(bvp.FormulaError) as e:
        bvp.solve(b="x*/3", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0))
    assert isinstance(e.value, ValueError)
    assert e.value.keyword == "b" and e.value.position == 2
    assert e.value.parser_message == "Expression expected"
    assert "b: Expression expected at byte 2" in str(e.value)
    with pytest.raises(bvp.FormulaError) as e:
        bvp.solve(f="y+z", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0))
    assert e.value.keyword == "f" and e.value.position == 2


@pytest.mark.parametrize(
    "kw, words",
    [
        (dict(lb=1.0, rb=1.0), "the interval is empty"),
        (dict(order=3), "order 3 is not 2, 4, 6 or 8"),
        (dict(points=50, max_points=10), "points 50 is more than max_points 10"),
        (dict(mesh="fine"), "mesh 'fine'"),
        (dict(left=bvp.robin(0.0, 0.0, 1.0)), "does not involve y"),
    ],
)
def test_bad_settings_raise_value_error(kw, words):
    args = dict(lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0))
    args.update(kw)
    with pytest.raises(ValueError, match=words):
        bvp.solve(**args)


@pytest.mark.parametrize(
    "kw, words",
    [
        (dict(f="y", a="2"), "a cannot be given with f"),
        (dict(f="y", d="x"), "d cannot be given with f"),
        (dict(eqs=["u'' = u"], c="1"), "c cannot be given with eqs"),
        (dict(eqs=["u'' = u"], f="y"), "f cannot be given with eqs"),
        (dict(eqs=["u'' = u"], guess="x"), "guess cannot be given with eqs"),
        (dict(eqs=["u'' = u"], derivative=True), "derivative cannot be given with eqs"),
        (dict(guesses=["u = x"]), "guesses belongs to a system"),
        (dict(unknowns={"k": 1.0}), "unknowns belongs to a system"),
    ],
)
def test_keywords_the_form_has_no_use_for_raise_type_error(kw, words):
    args = dict(lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(1.0))
    if "eqs" in kw:
        args.update(left=["u = 0"], right=["u = 1"])
    args.update(kw)
    with pytest.raises(TypeError, match=words):
        bvp.solve(**args)
    # A coefficient given as its default is still given.
    with pytest.raises(TypeError, match="a cannot be given with f"):
        bvp.solve(f="y", a="1", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(1.0))


@pytest.mark.parametrize(
    "kw, error, words",
    [
        (dict(lb=float("nan")), ValueError, "lb must be a finite number, not nan"),
        (dict(lb=float("inf")), ValueError, r"an infinite end needs lb below rb \(-inf as lb, inf as rb\)"),
        (dict(left=3.0), TypeError, r"left takes an end condition .*, not float"),
        (dict(right="x"), TypeError, r"right takes an end condition .*, not str"),
        (dict(exact=3), TypeError, "exact takes a formula text, not int"),
        (dict(params={"k": 1.0}, continuation=("k", 1)), TypeError, r"continuation takes \(name, from, to\)"),
        (dict(eqs=["u'' = u"], left="u = 0", right=["u = 1"]), TypeError, "left takes a list of condition texts"),
        # What the signature itself refuses, by name, where pybind11 said
        # "incompatible function arguments" and listed them all.
        (dict(tol="a"), TypeError, r"^solve\(\): tol takes a number, not str$"),
        (dict(points=-3), TypeError, r"points takes a whole number from 0 to 4294967295, not -3"),
        (dict(order="x"), TypeError, r"order takes a whole number, not str"),
        (dict(params={"k": "1"}), TypeError, r"params takes a dict of names to numbers"),
        (dict(eqs="u'' = u"), TypeError, r"eqs takes a list of texts or None, not str"),
        (dict(tolerance=1e-6), TypeError, r"solve\(\) got an unexpected keyword argument 'tolerance'"),
    ],
)
def test_values_of_the_wrong_kind_name_their_keyword(kw, error, words):
    args = dict(lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(1.0))
    args.update(kw)
    with pytest.raises(error, match=words):
        bvp.solve(**args)
    with pytest.raises(ValueError, match="lb must be a finite number"):
        bvp.eig(k=3, lb=float("nan"), rb=1.0)
    with pytest.raises(TypeError, match=r"^eig\(\): p takes a text, not int$"):
        bvp.eig(k=3, p=1, lb=0.0, rb=1.0)
    # Values that only need converting still are: ints for the floats.
    assert bvp.solve(lb=0, rb=1, left=bvp.value(0), right=bvp.value(1)).success
    assert bvp.eig(k=1, lb=0, rb=3).success


@pytest.mark.parametrize(
    "kw, hint",
    [
        (dict(b="sinx"), "a function and its operand need a blank or brackets: sin x or sin(x)"),
        (dict(b="Sin(x)"), "names are lower case (x, sin, exp)"),
        (dict(b="k*x"), "a constant of your own is given with params={'k': VALUE}"),
        (dict(f="y' + y"), "y' is written dy: y'' = f(x, y, dy)"),
        (dict(b="1+x"), None),
    ],
)
def test_formula_errors_carry_the_command_lines_hints(kw, hint):
    args = dict(lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(1.0))
    args.update(kw)
    if hint is None:
        assert bvp.solve(**args).success
        return
    with pytest.raises(bvp.FormulaError) as raised:
        bvp.solve(**args)
    assert raised.value.hint == hint
    assert str(raised.value).endswith(f"(hint: {hint})")


def test_a_systems_sol_meets_the_tolerance_between_the_nodes():
    t = np.linspace(0.0, 1.5, 301)
    for tol in (1e-8, 1e-10):
        s = bvp.solve(eqs=["u'' = -u"], left=["u = 0"], right=["u = 1"], lb=0.0, rb=1.5, tol=tol)
        assert s.success, s.message
        assert np.max(np.abs(s.sol(t)[0] - np.sin(t) / np.sin(1.5))) <= tol


def test_a_system_singular_at_an_end_says_so():
    s = bvp.solve(eqs=["u'' = -2/x*u' - u"], left=["u' = 0"], right=["u = 0.5"], lb=0.0, rb=1.0, tol=1e-6)
    assert s.status == 6 and "the equations are not finite at the end x = 0" in s.message, s.message


def test_a_systems_formula_errors_carry_them_too():
    with pytest.raises(ValueError, match=re.escape("(hint: a function and its operand need a blank or brackets")):
        bvp.solve(eqs=["u'' = sinx"], left=["u = 0"], right=["u = 1"], lb=0.0, rb=1.0)


def test_numbers_in_reprs_and_messages_read_back_as_the_same_double():
    # 0.1 + 0.2 is 0.30000000000000004, which needs all 17 digits.
    x = 0.1 + 0.2
    for end in (bvp.value(x), bvp.slope(x), bvp.robin(x, 1.0, x)):
        back = eval(repr(end), {"bvp": bvp})
        assert (back.p, back.q, back.r) == (end.p, end.q, end.r), repr(end)
    with pytest.raises(ValueError, match=re.escape("lb and rb are both 0.30000000000000004:")):
        bvp.solve(lb=x, rb=x, left=bvp.value(0.0), right=bvp.value(0.0))


def test_tolerance_alone_chooses_the_order_and_the_mesh():
    smooth = sine(tol=1e-10)
    assert smooth.success, smooth.message
    assert (smooth.order, smooth.mesh) == (8, "uniform")
    assert np.max(np.abs(smooth.y - np.sin(smooth.x))) <= 1e-10
    assert smooth.x.size < 100
    # 1e-4 y'' + y' = 1, y(0) = y(1) = 0: a layer at x = 0.
    layer = bvp.solve(a="1e-4", b="1", d="1", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0),
                      tol=1e-8, exact="x-(1-exp(-x/1e-4))/(1-exp(-1/1e-4))")
    assert layer.success, layer.message
    assert (layer.order, layer.mesh) == (6, "adaptive")
    assert layer.true_error <= 1e-8 and layer.x.size < 2000
    # What is given is done as given; one of the two given is kept, and
    # the other chosen.
    given = sine(tol=1e-10, order=6, mesh="uniform")
    assert given.order is None and given.mesh is None
    assert given.grids[0] == 4 and given.success
    order = sine(tol=1e-10, order=6)
    assert (order.order, order.mesh) == (6, "uniform") and order.success
    mesh = bvp.solve(a="1e-4", b="1", d="1", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0),
                     tol=1e-8, mesh="adaptive", exact="x-(1-exp(-x/1e-4))/(1-exp(-1/1e-4))")
    assert (mesh.order, mesh.mesh) == (6, "adaptive") and mesh.true_error <= 1e-8


def test_tolerance_not_met_is_status_4_with_the_best_solution():
    s = sine(tol=1e-12, max_points=1000, order=2)
    assert s.status == 4 and not s.success
    assert "max_points 1000" in s.message
    assert s.x.size > 0 and np.max(np.abs(s.y - np.sin(s.x))) < 1e-5


def test_failures_are_statuses():
    # Both ends give slopes and c = 0: any constant can be added.
    s = bvp.solve(b="0", c="0", d="0", lb=0.0, rb=1.0, left=bvp.slope(1.0), right=bvp.slope(1.0))
    assert s.status == 3 and s.x.size == 0 and "no unique solution" in s.message
    s = bvp.solve(f="-4*exp(y)", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0), points=31)
    assert s.status == 6 and "Newton" in s.message


def test_many_solves_do_not_grow():
    def once():
        bvp.solve(b="-2/(1+2*x)", c="-12/(1+2*x)^2", d="(1+3*x)/(1+2*x)**2", lb=2.0, rb=6.0,
                  left=bvp.value(4.0), right=bvp.value(8.0), points=50, estimate=True)

    for _ in range(300):
        once()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(5000):
        once()
    grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    # Each problem's nodes take a 64 KiB chunk: kept, 5000 would be 300 MiB.
    assert grown_kib < 16 * 1024


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.parametrize("problem", [
    dict(f="-l*exp(y)", left=bvp.value(0), right=bvp.value(0)),
    dict(eqs=["u'' = -l*exp(u)"], left=["u = 0"], right=["u = 0"]),
], ids=["scalar", "system"])
def test_many_continuations_keep_the_memory_of_one(problem):
    def once():
        s = bvp.solve(lb=0, rb=1, points=200, params={"l": 0.1}, continuation=("l", 0.1, 3.0), **problem)
        assert s.success and s.reached == 3.0 and not s.folded

    for k in range(1, 1001):
        once()
        if k == 10:
            tenth = resident_bytes()
    assert resident_bytes() - tenth < 1 << 20


def test_continuation_steps_a_parameter_of_params():
    s = bvp.solve(f="-l*exp(y)", lb=0, rb=1, left=bvp.value(0), right=bvp.value(0), points=2000,
                  params={"l": 0.1}, continuation=("l", 0.1, 3.0))
    # The lower branch at l = 3, from the closed form.
    assert s.reached == 3.0 and abs(s.sol(0.5) - 0.6401467) < 1e-6
    with pytest.raises(ValueError, match="continuation: k is not one of params"):
        bvp.solve(f="-l*exp(y)", lb=0, rb=1, left=bvp.value(0), right=bvp.value(0), params={"l": 1},
                  continuation=("k", 0.1, 3.0))


def test_threads_solve_side_by_side():
    def one(k):
        return sine(points=1000 + k, order=4).y[-2]

    alone = [one(k) for k in range(8)]
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(one, range(8)))
    assert together == alone


def test_docstrings():
    assert "releases the GIL" in bvp.solve.__doc__
    assert "interpolant" in bvp.Solution.__doc__


def test_derivative_and_its_estimate():
    s = sine(tol=1e-9, order=4, derivative=True)
    assert s.success, s.message
    assert np.max(np.abs(s.yp - np.cos(s.x))) <= 1e-9
    assert s.yp_estimate.shape == s.x.shape and s.yp_estimated_error <= 1e-9
    t = np.linspace(0.01, 1.5, 9)
    assert np.max(np.abs(s.sol(t, nu=1) - np.cos(t))) <= 1e-9
    assert np.array_equal(s.sol(s.x, nu=1), s.yp)
    assert np.array_equal(s.sol_error(s.x), s.estimate) and np.all(s.sol_error(t) > 0)
    assert np.array_equal(s.sol_error(s.x, nu=1), s.yp_estimate)
    assert sine(tol=1e-9, order=4).yp_estimate is None
    with pytest.raises(ValueError):
        s.sol(0.5, nu=2)
@pytest.mark.parametrize(
    "kw, expected, tol",
    [
        (dict(k=20, lb=0.0, rb=math.pi), [(n + 1) ** 2 for n in range(20)], 1e-10),
        (dict(k=5, q="2*cos(2*x)", lb=0.0, rb=math.pi),
         [-0.110248816992, 3.917024772998, 9.047739259809, 16.032970081406, 25.020840823290], 1e-10),
        (dict(k=5, q="2", lb=0.0, rb=2 * math.pi, periodic=True), [2, 3, 3, 6, 6], 1e-10),
        (dict(first=2, last=3, p="x", w="x", lb=0.0, rb=1.0), [74.88700679069973, 139.0402844264153], 1e-8),
    ],
    ids=["sine", "mathieu", "periodic", "bessel"],
)
def test_eig_by_index(kw, expected, tol):
    r = bvp.eig(tol=tol, **kw)
    assert r.success and all(r.met)
    assert np.max(np.abs(r.values - np.array(expected))) <= tol
    assert np.all(r.estimates <= tol)
    assert r.functions.shape == (len(expected), len(r.x))


def test_eig_functions_and_errors():
    r = bvp.eig(k=2, lb=0.0, rb=math.pi, left=bvp.slope(0), right=bvp.slope(0))
    assert r.index == [0, 1]
    assert np.max(np.abs(r.functions[1] - math.sqrt(2 / math.pi) * np.cos(r.x))) <= 1e-4
    with pytest.raises(ValueError):
        bvp.eig(k=2, p="x-1", lb=0.0, rb=2.0)
    with pytest.raises(bvp.FormulaError):
        bvp.eig(k=2, q="2*", lb=0.0, rb=1.0)


def test_eig_on_infinite_and_singular_ends():
    # The oscillator on the whole line: 2k + 1, cut off where they settle.
    r = bvp.eig(k=5, q="x^2", lb=-math.inf, rb=math.inf, tol=1e-10)
    assert r.success
    np.testing.assert_allclose(r.values, [1, 3, 5, 7, 9], atol=1e-10)
    assert [e["kind"] for e in r.ends] == ["cut off", "cut off"]
    assert r.ends[1]["cutoff"] == -r.ends[0]["cutoff"] > 0
    assert r.x[0] == r.ends[0]["cutoff"] and r.x[-1] == r.ends[1]["cutoff"]
    # Legendre in its natural form: both ends limit circle, the bounded solutions taken.
    r = bvp.eig(k=4, p="1-x^2", lb=-1.0, rb=1.0, tol=1e-10)
    np.testing.assert_allclose(r.values, [0, 2, 6, 12], atol=1e-10)
    assert [(e["kind"], e["class"], e["exponent"]) for e in r.ends] == [("principal", "limit circle", 0.0)] * 2
    # The eigenfunctions are the Legendre polynomials, normalised and positive next to lb: -sqrt(3/2) x.
    np.testing.assert_allclose(r.functions[1], -math.sqrt(1.5) * r.x, atol=1e-4)
    with pytest.raises(ValueError, match="it is limit circle, oscillatory"):
        bvp.eig(k=2, p="x", q="-1/x", w="x", lb=0.0, rb=1.0)
    with pytest.raises(ValueError, match=r"an infinite end needs lb below rb"):
        bvp.eig(k=2, lb=math.inf, rb=1.0)


def test_a_system_with_a_constant():
    # u'' = -k u with u(0) = 0, u'(0) = 1, u(1) = 0: k = pi^2, u = sin(pi x)/pi.
    s = bvp.solve(eqs=["u'' = -k*u"], unknowns={"k": 8.0}, left=["u = 0", "u' = 1"], right=["u = 0"],
                  guesses=["u = x*(1-x)"], exact=["u = sin(pi*x)/pi"], lb=0.0, rb=1.0, tol=1e-10, order=6)
    assert s.success
    assert s.names == ["u", "u'"]
    assert s.y.shape == (2, len(s.x))
    assert s.p_names == ["k"]
    assert abs(s.p[0] - np.pi ** 2) < 1e-9
    assert s.true_error < 1e-10
    np.testing.assert_allclose(s.y[1], np.cos(np.pi * s.x), atol=1e-9)


def test_a_system_on_an_adaptive_mesh():
    # The layer exp(-1000 x): the nodes crowd near 0 and the tolerance holds in truth.
    s = bvp.solve(eqs=["u'' = 1e6*u"], left=["u = 1"], right=["u = 0"], exact=["u = exp(-1000*x)"],
                  lb=0.0, rb=1.0, tol=1e-8, order=6, mesh="adaptive")
    assert s.success
    assert s.true_error <= 1e-8
    steps = np.diff(s.x)
    assert steps.min() < steps.max() / 100
    assert np.count_nonzero(s.x < 0.05) > len(s.x) / 2


def test_a_system_with_tol_alone_chooses_its_order_and_mesh():
    # The layer exp(-1000 x) takes an adaptive mesh and meets tol in truth,
    # at order 6: the values between the nodes want the nodes their
    # interpolant needs, where order 6 meets tol at the nodes by far; an
    # order or a mesh given is kept, and nothing is said to be chosen.
    layer = dict(eqs=["u'' = 1e6*u"], left=["u = 1"], right=["u = 0"], exact=["u = exp(-1000*x)"],
                 lb=0.0, rb=1.0, tol=1e-8)
    s = bvp.solve(**layer)
    assert s.success
    assert (s.order, s.mesh) == (6, "adaptive")
    assert s.true_error <= 1e-8
    given = bvp.solve(**layer, order=4, mesh="adaptive")
    assert given.success
    assert (given.order, given.mesh) == (None, None)
    assert len(given.x) != len(s.x)


@pytest.mark.parametrize("kw, message", [
    (dict(eqs=["u'' = -u", "u'' = 1"], left=["u = 0"], right=["u = 1"]),
     "eqs[1]: 'u'' = 1': the unknown u is named twice: eqs[0] gives its equation already at byte 0"),
    (dict(eqs=["l'' = 1"], left=["l = 0"], right=["l = 1"], params={"l": 1}),
     "eqs[0]: 'l'' = 1': l is one of params; an unknown needs a name of its own at byte 0"),
    (dict(eqs=["u'' = 1"], left=["v' = 0"], right=["u = 1"]),
     "left[0]: 'v' = 0': v is not an unknown: it has no equation (eqs: \"v'' = FORMULA\") at byte 0"),
])
def test_a_systems_texts_are_refused_in_the_keywords_words(kw, message):
    with pytest.raises(ValueError) as e:
        bvp.solve(lb=0, rb=1, **kw)
    assert str(e.value) == message
    assert "--" not in str(e.value)


def test_a_system_that_miscounts_its_conditions_is_refused():
    with pytest.raises(ValueError, match="needs 2 conditions but 1"):
        bvp.solve(eqs=["u'' = 0"], left=["u = 0"], right=[], lb=0.0, rb=1.0)


def test_memory_that_cannot_be_had_is_a_memory_error():
    # A grid of 10^8 points under an address-space limit of 1 GB, in a
    # process of its own so that the limit binds nothing else.
    import subprocess, sys
    code = (
        "import resource, bvp\n"
        "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n"
        "try:\n"
        "    bvp.solve(lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(1.0), points=100000000)\n"
        "except MemoryError as e:\n"
        "    print('MemoryError', e)\n"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert r.stdout.startswith("MemoryError out of memory"), (r.stdout, r.stderr)


def test_a_system_solution_says_what_it_is_and_gives_values_between_its_nodes():
    s = bvp.solve(eqs=["u'' = -u"], left=["u = 0"], right=["u = 1"], lb=0.0, rb=1.0, tol=1e-8)
    assert s.success and s.message.startswith("tolerance met with ")
    assert repr(s) == "<bvp.SystemSolution status=0: " + s.message + ">"
    assert s.estimate is not None and len(s.estimate) == len(s.x)
    assert max(s.estimate) == s.estimated_error
    # u = sin x / sin 1: u from u and u' (Hermite), u' from its nodes.
    t = np.linspace(0.0, 1.0, 37)
    values = s.sol(t)
    assert values.shape == (2, len(t))
    assert np.max(np.abs(values[0] - np.sin(t) / np.sin(1))) < 1e-8
    assert np.max(np.abs(values[1] - np.cos(t) / np.sin(1))) < 1e-6
    # At the nodes, the nodes' own values; a number gives one per component;
    # outside the interval, NaN.
    assert np.array_equal(s.sol(s.x), s.y)
    assert s.sol(0.5).shape == (2,)
    assert np.all(np.isnan(s.sol(1.5)))
    # Without an estimate, none per node.
    assert bvp.solve(eqs=["u'' = -u"], left=["u = 0"], right=["u = 1"], lb=0.0, rb=1.0).estimate is None


def test_eigenvalue_indices_have_the_command_lines_bound():
    # --eig takes indices below 1000000; so does bvp.eig, at once.
    for kw in (dict(k=1000001), dict(first=0, last=10**9)):
        with pytest.raises(ValueError, match="the indices must be below 1000000"):
            bvp.eig(lb=0.0, rb=1.0, **kw)
    # And no more work than one run takes.
    for kw in (dict(k=100000), dict(k=5, points=10**8)):
        with pytest.raises(ValueError, match="more work than one call takes"):
            bvp.eig(lb=0.0, rb=1.0, **kw)


def test_conditions_anywhere_pose_an_interface_and_a_periodic_orbit():
    # Heat through two layers, k = 1 and 2, the flux continuous at 0.5.
    heat = bvp.solve(eqs=["u'' = -1/(1+step(x-0.5))"], lb=0, rb=1, left=["u = 0"], right=["u = 0"],
                     breaks=[0.5], conds=["u'(0.5-) = 2*u'(0.5+)"], tol=1e-8)
    assert heat.success
    t = np.array([0.25, 0.75])
    exact = np.where(t < 0.5, 5 / 12 * t - t**2 / 2, 5 / 24 * t + 1 / 24 - t**2 / 4)
    assert np.max(np.abs(heat.sol(t)[0] - exact)) < 1e-8
    # The break's node twice: u' from below is twice u' from above.
    at = np.flatnonzero(heat.x == 0.5)
    assert len(at) == 2 and abs(heat.y[1][at[0]] - 2 * heat.y[1][at[1]]) < 1e-12
    # Van der Pol at mu = 1: the period is the right end, an unknown.
    orbit = bvp.solve(eqs=["u'' = (1-u^2)*u' - u"], lb=0, rb="period", unknowns={"period": 6.6},
                      left=["u' = 0"], conds=["u(lb) = u(rb)", "u'(lb) = u'(rb)"],
                      guesses=["u = 2*cos(2*pi*x/6.6)"], tol=1e-8)
    assert orbit.success
    assert abs(orbit.p[0] - 6.6632868593231) < 1e-8 and orbit.x[-1] == orbit.p[0]


@pytest.mark.parametrize("kw, error, message", [
    (dict(eqs=["u'' = 1"], left=["u = 0"], conds=["u(2) = 1"]), ValueError,
     "conds[0]: 'u(2) = 1': the point lies outside the interval [lb, rb] at byte 2"),
    (dict(eqs=["u'' = 1"], left=["u = 0"], right=["u = 0"], rb="t"), ValueError,
     "rb 't' is not one of unknowns: an unknown end needs its guess there"),
    (dict(a="1", left=bvp.value(0), right=bvp.value(0), conds=["y(0.5) = 1"]), ValueError,
     "the system needs 2 conditions but 3 are given (1 left, 1 right, 1 conds)"),
    (dict(d="1", conds=["y(0.5) = 1"]), ValueError,
     "the system needs 2 conditions but 1 are given (0 left, 0 right, 1 conds)"),
])
def test_conditions_anywhere_are_checked_before_solving(kw, error, message):
    with pytest.raises(error) as e:
        bvp.solve(lb=0, rb=kw.pop("rb", 1), **kw)
    assert str(e.value) == message


def test_a_scalar_problem_takes_conditions_anywhere_too():
    # y'' = 0 through y(0.3) = 1 and y(0.8) = 0, no end condition: a line.
    s = bvp.solve(d="0", lb=0, rb=1, conds=["y(0.3) = 1", "y(0.8) = 0"], points=3)
    assert s.success
    assert np.max(np.abs(np.asarray(s.y) - (1.6 - 2 * np.asarray(s.x)))) < 1e-14
    assert abs(s.sol(0.55) - 0.5) < 1e-14


def test_an_infinite_end_is_taken_as_far_as_the_solution_needs():
    # Blasius's f''(0) = 0.332057336215196, f'(inf) = 1.
    s = bvp.solve(eqs=["f''' = -f*f''/2"], left=["f = 0", "f' = 0"], right=["f' = 1"], lb=0, rb=float("inf"),
                  tol=1e-10)
    assert s.success
    assert abs(s.y[2][0] - 0.332057336215196) < 1e-10
    assert np.isfinite(s.x[-1]) and "the infinite end taken at x = " in s.message
