#!/usr/bin/python3
"""Runs two builds of bvp side by side on the same command lines and reports
every command line whose output differs: standard output, standard error,
exit status and the bytes of every file the run writes.

    compare_builds.py OLD_BVP NEW_BVP [--seed N] [--random N]
                      [--python OLD_PYDIR NEW_PYDIR] [-v]

The command lines come from the argument vectors of the C++ tests, from the
`$ bvp ...` lines of the READMEs, from a seeded generator of random problems
(and some malformed ones), and, with --python, from small programs that use
the Python module. Exit status 0 when nothing differs, 1 when something does,
2 when the comparison itself could not be made.

Only the standard library is used, so that it runs under /usr/bin/python3 on
a bare machine.
"""
import argparse
import concurrent.futures
import difflib
import hashlib
import math
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent


# ---------------------------------------------------------------------------
# What one command line is, and how it is shown.
# ---------------------------------------------------------------------------

class Case:
    """One command line (argv as bytes) or one Python program, and where it came from."""

    def __init__(self, source, where, argv=None, code=None, limits=None):
        self.source = source      # 'tests', 'readme', 'random' or 'python'
        self.where = where        # file:line, or a generator's label
        self.argv = argv          # list of bytes, without the program's name
        self.code = code          # Python source, for source 'python'
        self.limits = limits or {}  # ulimit letter -> value, as a README line asks


def show_arg(a):
    """A shell word for one argument: bytes that a terminal would act on are
    escaped, and very long arguments are cut, so that a report stays readable."""
    cut = b""
    if len(a) > 120:
        cut, a = b"...(%d bytes)" % len(a), a[:100]
    try:
        text = a.decode("utf-8")
        if all(ch.isprintable() for ch in text):
            if "'" in text and not any(ch in text for ch in '"$`\\!'):
                return '"' + text + '"' + cut.decode()  # y'' reads better in double quotes
            return shlex.quote(text) + cut.decode()
    except UnicodeDecodeError:
        pass
    out = []
    for byte in a:
        ch = chr(byte)
        if ch == "'" or ch == "\\":
            out.append("\\" + ch)
        elif 32 <= byte < 127:
            out.append(ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        else:
            out.append("\\x%02x" % byte)
    return "$'" + "".join(out) + "'" + cut.decode()


def show_argv(argv):
    return " ".join(["bvp"] + [show_arg(a) for a in argv])


# ---------------------------------------------------------------------------
# The options bvp takes, so that file names can be found among its arguments.
# ---------------------------------------------------------------------------

# Options that take a value (the next argument, or after '=' for long ones);
# the others are flags. A value is never mistaken for an option's name, so
# that "-a --plot" keeps --plot as a's formula, as bvp itself reads it.
VALUED = ["-a", "-b", "-c", "-d", "-f", "-p", "-P", "-Q", "-W", "--guess", "--eq", "--left", "--right",
          "--unknown", "--param", "--continue", "--lb", "--rb", "--lvalue", "--lslope", "--lrobin",
          "--rvalue", "--rslope", "--rrobin", "--points", "--digits", "--format", "--output", "--plot",
          "--plot-x", "--at", "--tol", "--rtol", "--order", "--exact", "--max-points", "--mesh", "--eig"]
FLAGS = ["--table", "--derivative", "--estimate", "--verbose", "--periodic", "-h", "--help", "--version"]
FILE_OPTIONS = ("--output", "--plot")
LONG = [o for o in VALUED + FLAGS if o.startswith("--")]


def long_option(name):
    """The long option a (possibly shortened) name stands for, or None."""
    if name in LONG:
        return name
    hits = [o for o in LONG if o.startswith(name)]
    return hits[0] if len(hits) == 1 else None


def localise_files(argv):
    """The arguments with every file that --output or --plot names made
    relative, so that each run writes into its own folder under the same
    name, and the messages that quote a name read the same for both builds.
    Devices (/dev/null, /dev/stdout, /dev/full) stay as they are."""
    def local(path):
        if not path.startswith(b"/") or path.startswith(b"/dev/"):
            return path
        parent = os.path.dirname(path) or b"/"
        # A folder that exists stands for the run's own folder; one that does
        # not stays missing, so that "cannot write" still comes out.
        return os.path.basename(path) if os.path.isdir(parent) else path.lstrip(b"/")

    out = list(argv)
    i = 0
    while i < len(out):
        a = out[i]
        if a == b"--":
            break
        if a.startswith(b"--"):
            name, eq, value = a.partition(b"=")
            full = long_option(name.decode("latin-1"))
            if full in FILE_OPTIONS:
                if eq:
                    out[i] = name + b"=" + local(value)
                elif i + 1 < len(out):
                    k = i + 2 if out[i + 1] == b"--" and i + 2 < len(out) else i + 1
                    out[k] = local(out[k])
                    i = k
            elif full in VALUED and not eq:
                i += 1
        elif a.decode("latin-1") in VALUED:
            i += 1
        i += 1
    return out


# ---------------------------------------------------------------------------
# Source 1: the argument vectors of the C++ tests.
#
# The tests hold command lines as C++ initializer lists of string literals,
# often put together with small helpers (with(), withBuiltIn(), repeat()) and
# named constants. A tokenizer with exact string-literal decoding and a small
# evaluator of that subset of C++ recover them; whatever lies outside the
# subset (a value computed at run time, a loop over something not literal) is
# skipped and counted, never guessed.
# ---------------------------------------------------------------------------

class Tok:
    __slots__ = ("kind", "val", "line")

    def __init__(self, kind, val, line):
        self.kind, self.val, self.line = kind, val, line

    def __repr__(self):
        return "%s:%r" % (self.kind, self.val)


SIMPLE_ESCAPES = {"n": 10, "t": 9, "r": 13, "a": 7, "b": 8, "f": 12, "v": 11, "\\": 92, "'": 39, '"': 34,
                  "?": 63, "e": 27}
PUNCT3 = ("...", "<<=", ">>=", "->*")
PUNCT2 = ("::", "->", "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=",
          "++", "--", "<<", ".*")
ID_RE = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
NUM_RE = re.compile(r"\.?[0-9](?:[eEpP][+-]|[A-Za-z0-9_.']|)*")


class CppError(Exception):
    pass


def decode_literal(text, i, line):
    """Decodes the body of a narrow string or character literal from text[i]
    (just past the opening quote) to the closing quote; returns (bytes, next
    index). The source was read as Latin-1, so every character is one byte of
    the file: UTF-8 text in a literal stays the bytes it is in the file."""
    quote = text[i - 1]
    out = bytearray()
    while True:
        if i >= len(text) or text[i] == "\n":
            raise CppError("line %d: unterminated literal" % line)
        ch = text[i]
        if ch == quote:
            return bytes(out), i + 1
        if ch != "\\":
            out.append(ord(ch))
            i += 1
            continue
        esc = text[i + 1]
        if esc in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[esc])
            i += 2
        elif esc in "01234567":
            j = i + 1
            while j < len(text) and j < i + 4 and text[j] in "01234567":
                j += 1
            out.append(int(text[i + 1:j], 8) & 0xFF)
            i = j
        elif esc == "x":
            j = i + 2
            while j < len(text) and text[j] in "0123456789abcdefABCDEF":
                j += 1
            if j == i + 2:
                raise CppError("line %d: \\x without digits" % line)
            value = int(text[i + 2:j], 16)
            if value > 0xFF:
                raise CppError("line %d: \\x escape out of range for a narrow string" % line)
            out.append(value)
            i = j
        elif esc in "uU":
            n = 4 if esc == "u" else 8
            out += chr(int(text[i + 2:i + 2 + n], 16)).encode("utf-8")
            i += 2 + n
        elif esc == "\n":  # a line continuation inside a literal
            i += 2
        else:
            raise CppError("line %d: unknown escape \\%s" % (line, esc))


def tokenize(text):
    """The tokens of one C++ file, with the branches of #if that a plain build
    takes (no macro is defined: the tests' sanitizer branches drop out)."""
    toks = []
    i, line, n = 0, 1, len(text)
    active = []  # one entry per open #if: is this branch taken, was one taken
    at_line_start = True
    while i < n:
        ch = text[i]
        if ch == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if ch in " \t\r\f\v":
            i += 1
            continue
        if at_line_start and ch == "#":
            j = i
            while True:
                k = text.find("\n", j)
                k = n if k < 0 else k
                if text[k - 1:k] == "\\":
                    j = k + 1
                    continue
                break
            directive = text[i + 1:k].strip()
            word = directive.split(None, 1)[0] if directive else ""
            rest = directive[len(word):].strip()
            if word in ("if", "ifdef", "ifndef"):
                taken = {"ifdef": False, "ifndef": True}.get(word, rest not in ("0", "false"))
                active.append([taken, taken])
            elif word == "elif" and active:
                take = not active[-1][1] and rest not in ("0", "false")
                active[-1] = [take, active[-1][1] or take]
            elif word == "else" and active:
                active[-1] = [not active[-1][1], True]
            elif word == "endif" and active:
                active.pop()
            line += text.count("\n", i, k)
            i = k
            continue
        at_line_start = False
        skipping = any(not a[0] for a in active)
        if text.startswith("//", i):
            k = text.find("\n", i)
            i = n if k < 0 else k
            continue
        if text.startswith("/*", i):
            k = text.find("*/", i + 2)
            k = n if k < 0 else k + 2
            line += text.count("\n", i, k)
            i = k
            continue
        m = ID_RE.match(text, i)
        if m:
            word = m.group(0)
            j = m.end()
            # Literal prefixes: u8"", u"", U"", L"", R"()" and their mixtures.
            if j < n and text[j] in "\"'" and word in ("u8", "u", "U", "L", "R", "u8R", "uR", "UR", "LR"):
                if word.endswith("R") and text[j] == '"':
                    close_paren = text.index("(", j)
                    delim = text[j + 1:close_paren]
                    end = text.index(")" + delim + '"', close_paren)
                    body = text[close_paren + 1:end]
                    if not skipping:
                        toks.append(Tok("str", body.encode("latin-1"), line))
                    line += body.count("\n")
                    i = end + len(delim) + 2
                    continue
                if word not in ("u8",):
                    raise CppError("line %d: wide literal %s" % (line, word))
                i = j
                continue
            if not skipping:
                toks.append(Tok("id", word, line))
            i = j
            continue
        if ch == '"' or ch == "'":
            value, i = decode_literal(text, i + 1, line)
            if not skipping:
                if ch == '"':
                    toks.append(Tok("str", value, line))
                else:
                    toks.append(Tok("chr", value[0] if len(value) == 1 else int.from_bytes(value, "big"), line))
            continue
        m = NUM_RE.match(text, i)
        if m and (ch.isdigit() or (ch == "." and i + 1 < n and text[i + 1].isdigit())):
            if not skipping:
                toks.append(Tok("num", m.group(0), line))
            i = m.end()
            continue
        for p in PUNCT3 + PUNCT2:
            if text.startswith(p, i):
                break
        else:
            p = ch
        if not skipping:
            toks.append(Tok("op", p, line))
        i += len(p)
    return toks


def shortest(v):
    """What the tests' shortest() makes of a double: the fewest digits that
    read back as v, in fixed or scientific notation, whichever is shorter
    (fixed on a tie), the exponent with at least two digits."""
    if v != v:
        return "nan" if math.copysign(1, v) > 0 else "-nan"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    if v == 0:
        return "-0" if math.copysign(1, v) < 0 else "0"
    sign = "-" if v < 0 else ""
    r = repr(abs(v))
    mant, _, ex = r.partition("e")
    intpart, _, frac = mant.partition(".")
    if ex:
        digits = (intpart + frac).rstrip("0")
        e10 = int(ex)
    else:
        both = intpart + frac
        lead = len(both) - len(both.lstrip("0"))
        digits = both.lstrip("0").rstrip("0")
        e10 = len(intpart) - 1 - lead
    sci = digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "e" + ("+" if e10 >= 0 else "-") + \
        "%02d" % abs(e10)
    if e10 >= len(digits) - 1:
        fixed = str(int(abs(v)))  # an integer value: its exact digits
    elif e10 >= 0:
        fixed = digits[:e10 + 1] + "." + digits[e10 + 1:]
    else:
        fixed = "0." + "0" * (-e10 - 1) + digits
    return sign + (fixed if len(fixed) <= len(sci) else sci)


class Skip(Exception):
    """An expression outside what is evaluated here; its command line is skipped."""


class NeedBinding(Exception):
    """The value depends on a range-for variable not bound yet."""

    def __init__(self, decl):
        super().__init__(decl.name)
        self.decl = decl


class Decl:
    def __init__(self, kind, name, pos, scope, type_toks=(), init=None, array=False, extra=None):
        self.kind = kind          # 'var', 'param', 'loop', 'func', 'struct'
        self.name = name
        self.pos = pos            # token index from which it is visible
        self.scope = scope        # (open, close) token indices of the braces holding it
        self.type = " ".join(t for t in type_toks if t not in ("const", "static", "constexpr", "&", "*", "inline"))
        self.type = self.type.replace(" :: ", "::").replace(" < ", "<").replace(" > ", ">").replace(" ,", ",")
        self.type = re.sub(r"\s*([<>])\s*", r"\1", self.type)
        self.init = init          # (start, end) token range of the initializer
        self.array = array
        self.extra = extra or {}


class Folder:
    """A test's temporary folder: in a comparison run it is the run's own folder."""


class Init:
    """A braced initializer list, its items evaluated only when asked for, so that
    a table row's expected output (which may use helpers not evaluated here)
    does not stop its arguments from being read."""

    def __init__(self, ev, ranges, env, struct=None):
        self.ev, self.ranges, self.env, self.struct = ev, ranges, env, struct
        self.cache = {}

    def __len__(self):
        return len(self.ranges)

    def item(self, k):
        if k not in self.cache:
            s, e = self.ranges[k]
            self.cache[k] = self.ev.eval_range(s, e, self.env)
        return self.cache[k]

    def items(self):
        return [self.item(k) for k in range(len(self.ranges))]


class Row:
    """A table row bound to a loop variable whose struct type is known."""

    def __init__(self, init, struct):
        self.init, self.struct = init, struct


TEMPLATES = {"vector", "pair", "array", "initializer_list", "map", "set", "tuple", "optional", "unique_ptr",
             "function"}
KEYWORDS = {"return", "case", "else", "do", "new", "delete", "throw", "goto", "sizeof", "using", "namespace",
            "typedef", "struct", "class", "enum", "public", "private", "protected", "operator", "template",
            "typename", "if", "for", "while", "switch", "catch", "try", "co_return", "default", "break",
            "continue", "static_assert", "decltype", "alignas", "true", "false", "nullptr", "this"}
MUTATORS = {"insert", "push_back", "emplace_back", "erase", "pop_back", "clear", "resize", "assign", "append",
            "swap", "replace", "emplace", "push_front", "reserve"}
MATH = {"sin": math.sin, "cos": math.cos, "tan": math.tan, "exp": math.exp, "log": math.log, "sqrt": math.sqrt,
        "tanh": math.tanh, "cosh": math.cosh, "sinh": math.sinh, "erf": math.erf, "erfc": math.erfc,
        "fabs": math.fabs, "atan": math.atan, "asin": math.asin, "acos": math.acos, "log2": math.log2,
        "log10": math.log10, "pow": math.pow, "abs": abs, "atan2": math.atan2, "cbrt": lambda v: math.copysign(
            abs(v) ** (1 / 3), v)}
CONSTANTS = {"M_PI": math.pi, "M_E": math.e}


def with_built_in(args):
    """What the tests' withBuiltIn() adds: the built-in problem's pieces that the
    arguments do not give."""
    def has(names):
        return any(a == n or a.startswith(n + b"=") for a in args for n in names)
    args = list(args)
    linear = has([b"-a", b"-b", b"-c", b"-d"])
    if linear and not has([b"-b"]):
        args += [b"-b", b"-2/(1+2*x)"]
    if linear and not has([b"-c"]):
        args += [b"-c", b"-12/(1+2*x)^2"]
    if linear and not has([b"-d"]):
        args += [b"-d", b"(1+3*x)/(1+2*x)**2"]
    if not has([b"--lb"]):
        args += [b"--lb", b"2"]
    if not has([b"--rb"]):
        args += [b"--rb", b"6"]
    if not has([b"--lvalue", b"--lslope", b"--lrobin"]):
        args += [b"--lvalue", b"4"]
    if not has([b"--rvalue", b"--rslope", b"--rrobin"]):
        args += [b"--rvalue", b"8"]
    return args


class CppFile:
    """One test file: its tokens, its bracket structure and its declarations."""

    def __init__(self, path, shared_structs):
        self.path = path
        self.name = os.path.basename(path)
        self.toks = tokenize(Path(path).read_bytes().decode("latin-1"))
        self.shared_structs = shared_structs
        self.match, self.parent = {}, {}
        stack = []
        for k, t in enumerate(self.toks):
            if t.kind != "op":
                continue
            if t.val in "([{":
                self.parent[k] = stack[-1] if stack else None
                stack.append(k)
            elif t.val in ")]}":
                if not stack:
                    raise CppError("%s:%d: unbalanced %s" % (self.name, t.line, t.val))
                o = stack.pop()
                self.match[o], self.match[k] = k, o
        if stack:
            raise CppError("%s: unbalanced brackets" % self.name)
        self.encl = [None] * len(self.toks)  # innermost '{' holding each token
        cur = []
        for k, t in enumerate(self.toks):
            if t.kind == "op" and t.val == "}":
                cur.pop()
            self.encl[k] = cur[-1] if cur else None
            if t.kind == "op" and t.val == "{":
                cur.append(k)
        self.kind = {}
        for k, t in enumerate(self.toks):
            if t.kind == "op" and t.val == "{":
                self.kind[k] = self.brace_kind(k)
        self.decls = {}
        self.scan_declarations()
        self.mutated = {}
        self.scan_mutations()

    # -- structure --------------------------------------------------------

    def tv(self, k):
        return self.toks[k].val if 0 <= k < len(self.toks) else None

    def brace_kind(self, k):
        p, p2 = self.tv(k - 1), self.tv(k - 2)
        if p == "namespace" or p2 == "namespace" or (self.toks[k - 1].kind == "str" and p2 == "extern"):
            return "namespace"
        j = k - 1
        while self.tv(j) in ("const", "override", "noexcept", "mutable", "final"):
            j -= 1
        if self.tv(j) == ")":
            before = self.tv(self.match[j] - 1)
            return "block" if before in ("if", "for", "while", "switch", "catch") else "func"
        # struct NAME {, struct NAME : base {, struct {
        for back in range(1, 6):
            if self.tv(k - back) in ("struct", "class", "union", "enum"):
                return "class"
            if self.tv(k - back) in (";", "{", "}", "=", "(", ","):
                break
        if p in ("=", ",", "(", "{", "return") or self.toks[k - 1].kind == "id" or p in (">", "]"):
            return "init"
        return "block"

    def scope_of(self, k):
        """The braces a declaration at k belongs to; a namespace's members stay
        visible after it closes (the tests keep their helpers in one)."""
        o = self.encl[k]
        while o is not None and self.kind[o] == "namespace":
            o = self.encl[o]
        return (o, self.match[o]) if o is not None else (-1, len(self.toks))

    def top_function(self, k):
        """The outermost function body (a TEST or a helper) holding token k."""
        o, best = self.encl[k], None
        while o is not None:
            if self.kind[o] == "func":
                best = o
            o = self.encl[o]
        return best

    def split_commas(self, s, e):
        """The comma-separated items of tokens [s, e), brackets and templates kept whole."""
        items, start, k, angle = [], s, s, 0
        while k < e:
            t = self.toks[k]
            if t.kind == "op" and t.val in "([{":
                k = self.match[k] + 1
                continue
            if t.kind == "op" and t.val == "<" and self.tv(k - 1) in TEMPLATES:
                angle += 1
            elif t.kind == "op" and t.val == ">" and angle:
                angle -= 1
            elif t.kind == "op" and t.val == "," and not angle:
                items.append((start, k))
                start = k + 1
            k += 1
        if start < e:
            items.append((start, e))
        return items

    def statement_end(self, k):
        """The index of the ';' or top-level ',' that ends an initializer starting at k."""
        angle = 0
        while k < len(self.toks):
            t = self.toks[k]
            if t.kind == "op" and t.val in "([{":
                k = self.match[k] + 1
                continue
            if t.kind == "op" and t.val in (";", ")", "}", "]"):
                return k
            if t.kind == "op" and t.val == "<" and self.tv(k - 1) in TEMPLATES:
                angle += 1
            elif t.kind == "op" and t.val == ">" and angle:
                angle -= 1
            elif t.kind == "op" and t.val == "," and not angle:
                return k
            k += 1
        return k

    def type_before(self, k):
        """The type tokens that end just before token k (a declaration's name)."""
        out, j, angle = [], k - 1, 0
        while j >= 0:
            t = self.toks[j]
            if t.kind == "op" and t.val == ">":
                angle += 1
            elif t.kind == "op" and t.val == "<":
                if not angle:
                    break
                angle -= 1
            elif t.kind == "op" and t.val == "," and not angle:
                break
            elif t.kind == "op" and t.val in (";", "{", "}", "(", ")", "=", "[", "]") and not angle:
                break
            elif t.kind not in ("id", "op") or (t.kind == "id" and t.val in KEYWORDS - {"const"}):
                if angle:
                    return []  # a comparison, not a template's brackets
                break
            out.append(t.val)
            j -= 1
        return list(reversed(out))

    # -- declarations -----------------------------------------------------

    def add(self, d):
        self.decls.setdefault(d.name, []).append(d)

    def params_of(self, open_paren, body_open):
        """Registers a function's or lambda's parameters, which shadow outer names."""
        close = self.match[open_paren]
        names = []
        for s, e in self.split_commas(open_paren + 1, close):
            j = e - 1
            eq = [k for k in range(s, e) if self.tv(k) == "=" and self.toks[k].kind == "op"]
            if eq:
                j = eq[0] - 1
            if j >= s and self.toks[j].kind == "id" and j > s:
                names.append(self.toks[j].val)
                self.add(Decl("param", self.toks[j].val, body_open, (body_open, self.match[body_open])))
            elif not (e - s == 1 and self.tv(s) == "void"):
                names.append(None)
        return names

    def scan_declarations(self):
        toks = self.toks
        for k, t in enumerate(toks):
            if t.kind == "op" and t.val == "{" and self.kind[k] == "func":
                # The parameter list before the body, and the function's own name.
                j = k - 1
                while self.tv(j) in ("const", "override", "noexcept", "mutable", "final"):
                    j -= 1
                op = self.match[j]
                params = self.params_of(op, k)
                if self.toks[op - 1].kind == "id" and self.tv(op - 1) not in KEYWORDS:
                    name = self.tv(op - 1)
                    rtype = self.type_before(op - 1)
                    if rtype and self.tv(op - 2) != "." and self.kind.get(self.encl[k] if self.encl[k] is not None
                                                                          else -1, "namespace") != "func":
                        self.add(Decl("func", name, op - 1, self.scope_of(op - 1), rtype,
                                      extra={"params": params, "body": (k, self.match[k])}))
                elif self.tv(op - 1) == "]":
                    # A lambda: registered under the name it is given (auto name = [...](...) {...}).
                    lb = self.match[op - 1]
                    if self.tv(lb - 1) == "=" and self.toks[lb - 2].kind == "id":
                        self.add(Decl("func", self.tv(lb - 2), lb - 2, self.scope_of(lb - 2), ["auto"],
                                      extra={"params": params, "body": (k, self.match[k])}))
            if t.kind == "op" and t.val == "{" and self.kind[k] == "class":
                self.scan_struct(k)
            if t.kind == "id" and t.val == "for" and self.tv(k + 1) == "(":
                self.scan_range_for(k)
            if t.kind != "id" or t.val in KEYWORDS:
                continue
            nxt = self.tv(k + 1)
            prev = toks[k - 1] if k else None
            if prev is None or not (prev.kind == "id" and prev.val not in KEYWORDS or prev.val in (">", "*", "&")):
                continue
            if prev.kind == "op" and prev.val == ">" and self.type_before(k) == []:
                continue
            array = False
            j = k + 1
            if nxt == "[":
                array = True
                j = self.match[k + 1] + 1
            if self.tv(j) == "=" and toks[j].kind == "op" and self.tv(j + 1) != "[":
                end = self.statement_end(j + 1)
                tt = self.type_before(k)
                if not tt:
                    continue
                self.add(Decl("var", t.val, k, self.scope_of(k), tt, (j + 1, end), array))
                # More declarators of the same type: "std::string a = ..., b = ...;"
                while self.tv(end) == "," and toks[end + 1].kind == "id" and self.tv(end + 2) == "=":
                    name_at = end + 1
                    end2 = self.statement_end(end + 3)
                    self.add(Decl("var", toks[name_at].val, name_at, self.scope_of(name_at), tt,
                                  (end + 3, end2), False))
                    end = end2
            elif self.tv(j) == "{" and self.kind.get(j) == "init":
                tt = self.type_before(k)
                if tt:
                    self.add(Decl("var", t.val, k, self.scope_of(k), tt, (j, self.match[j] + 1), array))
            elif self.tv(j) in (";", ","):
                tt = self.type_before(k)
                if tt and self.encl[k] is not None and self.kind[self.encl[k]] in ("func", "block"):
                    self.add(Decl("var", t.val, k, self.scope_of(k), tt, None, array))
            elif self.tv(j) == "(" and self.type_before(k)[-3:] == ["std", "::", "string"] and \
                    self.encl[k] is not None and self.kind[self.encl[k]] in ("func", "block"):
                # std::string name(254, 'n'): a constructor's arguments.
                self.add(Decl("var", t.val, k, self.scope_of(k), ["std", "::", "string"], (k + 1, j), False,
                              extra={"ctor": (j + 1, self.match[j])}))

    def scan_struct(self, k):
        """A struct's fields in order, for rows read through a loop variable, and a
        declarator after it (struct Case {...} cases[] = {...};)."""
        j = k - 1
        while self.tv(j) not in ("struct", "class", "union", "enum"):
            j -= 1
        name = self.tv(j + 1) if self.toks[j + 1].kind == "id" else "<struct at %d>" % k
        fields = []
        close = self.match[k]
        s = k + 1
        while s < close:
            e = s
            while e < close and self.tv(e) != ";":
                if self.tv(e) in ("(", "{", "[") and self.toks[e].kind == "op":
                    if self.tv(e) == "(":
                        break
                    e = self.match[e] + 1
                    continue
                e += 1
            if e < close and self.tv(e) == "(":
                # A method or constructor: skip past its body or its ';'.
                e2 = self.match[e] + 1
                while e2 < close and self.tv(e2) not in (";", "{"):
                    e2 += 1
                s = (self.match[e2] + 1) if self.tv(e2) == "{" else e2 + 1
                continue
            for a, b in self.split_commas(s, e):
                cut = b
                for q in range(a, b):
                    if self.tv(q) in ("=", "{", "[") and self.toks[q].kind == "op":
                        cut = q
                        break
                if cut - 1 >= a and self.toks[cut - 1].kind == "id":
                    fields.append((self.tv(cut - 1), " ".join(self.toks[q].val for q in range(a, cut - 1)
                                                                if self.toks[q].kind in ("id", "op"))))
            s = e + 1
        if name:
            self.add(Decl("struct", name, j + 1, self.scope_of(j + 1), extra={"fields": fields}))
        # A declarator right after the closing brace.
        d = close + 1
        if self.toks[d].kind == "id":
            array = self.tv(d + 1) == "["
            j = self.match[d + 1] + 1 if array else d + 1
            if self.tv(j) == "=":
                end = self.statement_end(j + 1)
                dd = Decl("var", self.tv(d), d, self.scope_of(d), [name], (j + 1, end), array)
                self.add(dd)

    def scan_range_for(self, k):
        op = k + 1
        cp = self.match[op]
        colon = None
        q = op + 1
        while q < cp:
            if self.tv(q) in ("(", "[", "{") and self.toks[q].kind == "op":
                q = self.match[q] + 1
                continue
            if self.tv(q) == ":" and self.toks[q].kind == "op":
                colon = q
                break
            if self.tv(q) == ";":
                return
            q += 1
        if colon is None:
            return
        v = colon - 1
        if self.tv(v) == "]":
            return  # a structured binding: its names are not read here
        while self.tv(v) in ("&", "*") and v > op:
            v -= 1
        if self.toks[v].kind != "id":
            return  # structured bindings and the like
        body = cp + 1
        if self.tv(body) == "{":
            scope = (body, self.match[body])
        else:
            scope = (cp, self.statement_end(body))
        self.add(Decl("loop", self.tv(v), cp, scope, self.type_before(v), (colon + 1, cp)))

    def visible(self, name, at):
        """The declaration of name that is in force at token index at."""
        best = None
        for d in self.decls.get(name, ()):
            if d.kind == "struct" or d.pos > at and d.kind != "func":
                continue
            if not (d.scope[0] < at < d.scope[1] or (d.kind == "func" and d.scope[0] == -1)):
                continue
            if best is None or d.scope[0] > best.scope[0] or (d.scope[0] == best.scope[0] and d.pos > best.pos):
                best = d
        return best

    def struct_named(self, name, at):
        best = None
        for d in self.decls.get(name, ()):
            if d.kind != "struct" or not (d.scope[0] < at < d.scope[1] or d.scope[0] == -1):
                continue
            if best is None or d.scope[0] > best.scope[0]:
                best = d
        if best is None and name in self.shared_structs:
            return self.shared_structs[name]
        return best

    def scan_mutations(self):
        """Declarations whose value changes after it is given (x.insert(...),
        x = ..., ++x): their initializer is not what a run sees, so runs that
        use them are skipped."""
        toks = self.toks
        decl_at = {d.pos for ds in self.decls.values() for d in ds if d.kind == "var"}
        for k, t in enumerate(toks):
            if t.kind != "id" or k in decl_at:
                continue
            prev, j = self.tv(k - 1), k + 1
            if prev in (".", "->", "::"):
                continue
            if self.tv(j) == "[" and toks[j].kind == "op":
                j = self.match[j] + 1
            if self.tv(j) == "." and toks[j + 1].kind == "id" and self.tv(j + 2) == ".":
                j += 2  # a field of a row: c.args.insert(...)
            elif self.tv(j) == "." and toks[j + 1].kind == "id" and self.tv(j + 2) in ("=", "+="):
                j += 2
            hit = (self.tv(j) in ("=", "+=", "-=", "*=", "/=") and toks[j].kind == "op") or \
                (self.tv(j) == "." and self.tv(j + 1) in MUTATORS) or \
                (self.tv(j) in ("++", "--")) or prev in ("++", "--")
            if hit:
                d = self.visible(t.val, k)
                if d is not None:
                    self.mutated.setdefault(id(d), k)  # where it first changes


class Evaluator:
    """Evaluates the subset of C++ that the tests build command lines with."""

    def __init__(self, f):
        self.f = f
        self.toks = f.toks
        self.func_cache = {}

    def text(self, s, e):
        return " ".join(str(self.toks[k].val) for k in range(s, min(e, s + 12)))

    def eval_range(self, s, e, env):
        if s >= e:
            raise Skip("an empty expression")
        v, k = self.sum(s, e, env)
        if k != e:
            raise Skip("'%s' is more than this evaluator reads" % self.text(s, e))
        return v

    def sum(self, k, e, env):
        v, k = self.product(k, e, env)
        while k < e and self.toks[k].kind == "op" and self.toks[k].val in ("+", "-"):
            op = self.toks[k].val
            w, k = self.product(k + 1, e, env)
            v = self.arith(op, v, w)
        return v, k

    def product(self, k, e, env):
        v, k = self.unary(k, e, env)
        while k < e and self.toks[k].kind == "op" and self.toks[k].val in ("*", "/", "%"):
            op = self.toks[k].val
            w, k = self.unary(k + 1, e, env)
            v = self.arith(op, v, w)
        return v, k

    def arith(self, op, v, w):
        if op == "/" and isinstance(v, Folder):
            if isinstance(w, bytes):
                return w
            raise Skip("a folder joined with something not literal")
        if isinstance(v, bool) or isinstance(w, bool):
            raise Skip("arithmetic on booleans")
        if op == "+" and isinstance(v, bytes) and isinstance(w, bytes):
            return v + w
        if isinstance(v, (int, float)) and isinstance(w, (int, float)):
            if op == "+":
                return v + w
            if op == "-":
                return v - w
            if op == "*":
                return v * w
            if op == "/":
                if isinstance(v, int) and isinstance(w, int):
                    q = abs(v) // abs(w)
                    return q if (v >= 0) == (w >= 0) else -q
                return v / w
            if op == "%" and isinstance(v, int) and isinstance(w, int):
                return int(math.fmod(v, w))
        raise Skip("'%s' on values this evaluator does not combine" % op)

    def unary(self, k, e, env):
        t = self.toks[k]
        if t.kind == "op" and t.val in ("-", "+"):
            v, k = self.unary(k + 1, e, env)
            if not isinstance(v, (int, float)) or isinstance(v, bool):
                raise Skip("a sign on something not a number")
            return (-v if t.val == "-" else v), k
        if t.kind == "op" and t.val in ("!", "~", "*", "&"):
            raise Skip("operator %s" % t.val)
        return self.postfix(k, e, env)

    def number(self, text):
        s = text.replace("'", "")
        low = s.lower()
        if low.startswith("0x"):
            return int(low.rstrip("ul"), 16)
        if re.fullmatch(r"[0-9]+[uUlL]*", s):
            digits = s.rstrip("uUlL")
            return int(digits, 8) if len(digits) > 1 and digits.startswith("0") else int(digits)
        return float(low.rstrip("fl"))

    def postfix(self, k, e, env):
        t = self.toks[k]
        if t.kind == "str":
            v = b""
            while k < e and self.toks[k].kind == "str":
                v += self.toks[k].val
                k += 1
            return v, k
        if t.kind == "num":
            return self.number(t.val), k + 1
        if t.kind == "chr":
            return t.val, k + 1
        if t.kind == "op" and t.val == "{":
            close = self.f.match[k]
            return Init(self, self.f.split_commas(k + 1, close), env), close + 1
        if t.kind == "op" and t.val == "(":
            close = self.f.match[k]
            return self.eval_range(k + 1, close, env), close + 1
        if t.kind != "id":
            raise Skip("'%s' is more than this evaluator reads" % t.val)
        # A possibly qualified name, with template arguments skipped.
        start = k
        pieces = [t.val]
        k += 1
        while k + 1 < e and self.toks[k].val == "::" and self.toks[k + 1].kind == "id":
            pieces.append(self.toks[k + 1].val)
            k += 2
        name = "::".join(pieces)
        if k < e and self.toks[k].val == "<" and pieces[-1] in TEMPLATES:
            depth = 0
            while k < e:
                if self.toks[k].val == "<":
                    depth += 1
                elif self.toks[k].val == ">":
                    depth -= 1
                    if depth == 0:
                        k += 1
                        break
                k += 1
            if k < e and self.toks[k].val == "{":
                close = self.f.match[k]
                v = Init(self, self.f.split_commas(k + 1, close), env)
                return self.members(v, close + 1, e, env)
            raise Skip("a template type %s used as a value" % name)
        if k < e and self.toks[k].val == "(":
            close = self.f.match[k]
            args = self.f.split_commas(k + 1, close)
            v = self.call(name, start, args, env)
            return self.members(v, close + 1, e, env)
        if name in ("true", "false"):
            return name == "true", k
        if name in CONSTANTS:
            return CONSTANTS[name], k
        return self.members(self.lookup(name, start, env), k, e, env)

    def members(self, v, k, e, env):
        while k < e and self.toks[k].val in (".", "->", "["):
            if self.toks[k].val == "[":
                close = self.f.match[k]
                idx = self.eval_range(k + 1, close, env)
                if isinstance(v, Init) and isinstance(idx, int) and 0 <= idx < len(v):
                    v = v.item(idx)
                elif isinstance(v, bytes) and isinstance(idx, int) and 0 <= idx < len(v):
                    v = v[idx]
                else:
                    raise Skip("an index this evaluator cannot take")
                k = close + 1
                continue
            member = self.toks[k + 1].val
            k += 2
            if k < e and self.toks[k].val == "(":
                close = self.f.match[k]
                if close != k + 1:
                    raise Skip("method %s with arguments" % member)
                k = close + 1
                if member == "c_str" and isinstance(v, bytes):
                    continue
                if member == "size" and isinstance(v, (bytes, Init)):
                    v = len(v)
                    continue
                raise Skip("method %s()" % member)
            if isinstance(v, Folder) and member == "path":
                v = b"."
                continue
            if isinstance(v, Row):
                fields = [f for f, _ in v.struct.extra["fields"]]
                if member not in fields:
                    raise Skip("a field %s that its struct does not have" % member)
                idx = fields.index(member)
                if idx >= len(v.init):
                    raise Skip("a field %s left to its default" % member)
                v = v.init.item(idx)
                continue
            raise Skip("the field %s of a value of unknown type" % member)
        return v, k

    def as_argv(self, v):
        if isinstance(v, Init):
            v = v.items()
        if isinstance(v, list) and all(isinstance(a, bytes) for a in v):
            return list(v)
        raise Skip("an argument list that is not strings")

    def call(self, name, at, args, env):
        short = name.split("::")[-1]
        if name in ("std::string", "string") or name == "std::string_view":
            vals = [self.eval_range(s, e, env) for s, e in args]
            if len(vals) == 1 and isinstance(vals[0], bytes):
                return vals[0]
            if len(vals) == 2 and isinstance(vals[0], int) and isinstance(vals[1], int):
                return bytes([vals[1] & 0xFF]) * vals[0]
            if not vals:
                return b""
            raise Skip("a std::string built from something else")
        if name in ("std::to_string", "to_string"):
            v = self.eval_range(*args[0], env)
            if isinstance(v, int) and not isinstance(v, bool):
                return str(v).encode()
            raise Skip("std::to_string of something not an integer")
        if short in MATH and (name.startswith("std::") or self.f.visible(name, at) is None):
            vals = [self.eval_range(s, e, env) for s, e in args]
            if not all(isinstance(x, (int, float)) for x in vals):
                raise Skip("%s of something not a number" % name)
            return MATH[short](*[float(x) for x in vals])
        if name == "withBuiltIn":
            return with_built_in(self.as_argv(self.eval_range(*args[0], env)))
        if name == "with" and len(args) == 2 and self.f.visible(name, at) is None:
            # The tests' shared with() (run.h): the first list, then the second.
            a = self.as_argv(self.eval_range(*args[0], env))
            b = self.as_argv(self.eval_range(*args[1], env))
            return a + b
        if name == "shortest":
            v = self.eval_range(*args[0], env)
            if isinstance(v, (int, float)) and not isinstance(v, bool):
                return shortest(float(v)).encode()
            raise Skip("shortest() of something not a number")
        d = self.f.visible(name, at)
        if d is None or d.kind != "func":
            if d is not None and d.kind in ("param", "loop"):
                raise Skip("a call through %s, a %s" % (name, "parameter" if d.kind == "param" else "loop value"))
            raise Skip("a call to %s(), not evaluated here" % name)
        params = d.extra["params"]
        body = d.extra["body"]
        if name == "with" and len(params) == 2 and len(args) == 2 and \
                any(self.toks[q].val == "insert" for q in range(*body)):
            # The tests' with(): the first list, then the second.
            a = self.as_argv(self.eval_range(*args[0], env))
            b = self.as_argv(self.eval_range(*args[1], env))
            return a + b
        if name == "repeat" and len(params) == 2 and len(args) == 2:
            s = self.eval_range(*args[0], env)
            n = self.eval_range(*args[1], env)
            if isinstance(s, bytes) and isinstance(n, int):
                return s * n
            raise Skip("repeat() of something not literal")
        if len(params) != len(args) or None in params:
            raise Skip("a call to %s() with arguments it is not written for" % name)
        # A helper that declares some values and returns one, evaluated with
        # its parameters bound to the arguments.
        s = body[0]
        rs, end = self.function_return(d, name)
        inner = dict(env)
        for pname, (a, b) in zip(params, args):
            pd = [x for x in self.f.decls[pname] if x.kind == "param" and x.scope[0] == s][-1]
            inner[id(pd)] = self.eval_range(a, b, env)
        v = self.eval_range(rs, end, inner)
        if isinstance(v, Init):
            v.struct = self.element_struct(d.type, False, d.pos)
        return v

    def function_return(self, d, name):
        """The expression a function returns, when its body is declarations and
        one return statement, with no branch or loop that could change it."""
        s, e = d.extra["body"]
        found, k = None, s + 1
        while k < e:
            t = self.toks[k]
            if t.kind == "op" and t.val in "([{":
                k = self.f.match[k] + 1
                continue
            if t.kind == "id" and t.val in ("if", "for", "while", "switch", "do", "goto", "try"):
                raise Skip("%s() branches or loops" % name)
            if t.kind == "id" and t.val == "return":
                if found is not None:
                    raise Skip("%s() returns in more than one place" % name)
                found = k
            k += 1
        if found is None:
            raise Skip("%s() returns nothing" % name)
        end = self.f.statement_end(found + 1)
        if self.toks[end].val != ";":
            raise Skip("%s() returns something this evaluator does not read" % name)
        return found + 1, end

    def element_struct(self, type_text, array, at):
        """The struct of a table's rows, from the table's declared type."""
        t = type_text
        if not array:
            m = re.fullmatch(r"std::vector<(.*)>", t)
            if not m:
                return None
            t = m.group(1)
        return self.f.struct_named(t.split("::")[-1], at) if re.fullmatch(r"[\w:]+|<struct at \d+>", t) else None

    def lookup(self, name, at, env):
        d = self.f.visible(name, at)
        if d is None:
            raise Skip("%s, defined elsewhere" % name)
        if id(d) in env:
            return env[id(d)]
        if d.kind == "loop":
            raise NeedBinding(d)
        if d.kind == "param":
            raise Skip("%s, a parameter" % name)
        if d.kind == "func":
            raise Skip("%s, a function used as a value" % name)
        if id(d) in self.f.mutated:
            raise Skip("%s, changed after it is declared" % name)
        if d.init is None:
            if d.type.split("::")[-1] == "Folder":
                return Folder()
            raise Skip("%s, declared without a value" % name)
        if "ctor" in d.extra:
            a, b = d.extra["ctor"]
            return self.call("std::string", d.pos, self.f.split_commas(a, b), env)
        v = self.eval_range(d.init[0], d.init[1], env)
        if isinstance(v, Init) and v.struct is None:
            v.struct = self.element_struct(d.type, d.array, d.pos)
        return v

    def loop_values(self, d, env):
        """The values a range-for variable takes, bound as the loop binds them."""
        s, e = d.init
        v = self.eval_range(s, e, env)
        if isinstance(v, bytes) or not isinstance(v, Init):
            raise Skip("a loop over something not a list")
        struct = None
        own = d.type.split("::")[-1] if d.type else ""
        if own and own != "auto":
            struct = self.f.struct_named(own, d.pos)
        struct = struct or v.struct
        out = []
        for k in range(len(v)):
            item = v.item(k)
            if isinstance(item, Init) and struct is not None:
                item = Row(item, struct)
            out.append(item)
        return out

    def expand(self, fn, env, budget=256, misses=None):
        """Every (bindings, value) of fn over the loops whose variables it uses.
        A pass of a loop that cannot be read is left out and its reason kept
        in misses; with no misses list, any such pass skips the whole."""
        try:
            return [(env, fn(env))]
        except Skip as why:
            if misses is None or not env:
                raise
            misses.append(str(why))
            return []
        except NeedBinding as nb:
            if id(nb.decl) in self.f.mutated:
                raise Skip("%s, a loop value changed in the loop" % nb.decl.name)
            out = []
            # The bindings the loop's own range needed stay with each value, so
            # that an inner loop over a row's field keeps to that row.
            for outer, values in self.expand(lambda en: self.loop_values(nb.decl, en), env, budget, misses):
                for value in values:
                    inner = dict(outer)
                    inner[id(nb.decl)] = value
                    out.extend(self.expand(fn, inner, budget, misses))
                    if len(out) > budget:
                        raise Skip("more than %d runs from one loop" % budget)
            return out


def is_command(argv, named_args):
    """Whether a list of strings reads as a whole command line: a table's args
    field always does; any other list must start with an option (or be empty),
    so that lists of formulas or of names are left alone."""
    return named_args or not argv or argv[0].startswith(b"-")


def test_cases(verbose_notes):
    """The command lines of tests/*.cpp, in file order, each once."""
    shared = {}
    header = REPO / "tests" / "run.h"
    if header.exists():
        hf = CppFile(str(header), {})
        for ds in hf.decls.values():
            for d in ds:
                if d.kind == "struct" or (d.kind == "var" and d.init is not None):
                    d.scope = (-1, 1 << 30)
                    shared[d.name] = d
    cases, skipped, seen = [], [], set()

    def add(f, at, argv):
        key = tuple(argv)
        if key in seen:
            return
        seen.add(key)
        cases.append(Case("tests", "%s:%d" % (f.name, f.toks[at].line), argv=argv))

    def skip(f, at, why):
        skipped.append("%s:%d: %s" % (f.name, f.toks[at].line, why))

    for path in sorted((REPO / "tests").glob("*.cpp")):
        if path.name == "run.cpp":
            continue  # the runner itself, whose runBvp is a definition, not a run
        f = CppFile(str(path), shared)
        ev = Evaluator(f)
        toks = f.toks
        # Function bodies that run bvp under a shell prefix (ulimit, exec >):
        # a table or list declared in one of them is meant for that shell.
        shelled = set()
        calls = []
        direct = {}
        for k, t in enumerate(toks):
            if t.kind == "id" and t.val in ("runBvp", "parseOptions") and f.tv(k + 1) == "(" and \
                    f.tv(k - 1) not in (".", "->") and not (toks[k - 1].kind == "id" and
                                                            toks[k - 1].val not in ("return",)):
                args = f.split_commas(k + 2, f.match[k + 1])
                calls.append((k, t.val, args))
                # A named list that a run takes as it stands (runBvp(args),
                # runBvp(beam())); other named lists are pieces that the runs
                # add to, and those runs are read where they are made.
                if args:
                    a, b = args[0]
                    if toks[a].kind == "id" and (b == a + 1 or (b == a + 3 and f.tv(a + 1) == "(")):
                        d = f.visible(toks[a].val, a)
                        if d is not None:
                            direct.setdefault(id(d), a)
                if t.val == "runBvp" and len(args) > 1:
                    try:
                        shell = [v for _, v in ev.expand(lambda env, a=args[1]: ev.eval_range(a[0], a[1], env), {})]
                        if all(s == b"" for s in shell):
                            continue
                    except (Skip, NeedBinding):
                        pass
                    top = f.top_function(k)
                    if top is not None:
                        shelled.add(top)
        order = []
        for k, name, args in calls:
            order.append((k, "call", (name, args)))
        for ds in f.decls.values():
            for d in ds:
                if d.kind == "var" and d.init is not None and "ctor" not in d.extra:
                    order.append((d.pos, "decl", d))
                elif d.kind == "func" and not d.extra["params"] and d.type != "auto":
                    order.append((d.pos, "func", d))
        order.sort(key=lambda x: x[0])
        for k, what, item in order:
            try:
                if what == "call":
                    name, args = item
                    if not args:
                        continue
                    if name == "runBvp" and len(args) > 1:
                        shell = [v for _, v in ev.expand(lambda env, a=args[1]: ev.eval_range(a[0], a[1], env), {})]
                        if not all(s == b"" for s in shell):
                            skip(f, k, "run under a shell prefix (%s)" % shell[0].decode("latin-1")[:40])
                            continue
                    misses = []
                    values = ev.expand(lambda env, a=args[0]: ev.as_argv(ev.eval_range(a[0], a[1], env)), {},
                                       misses=misses)
                    for _, argv in values:
                        add(f, k, argv)
                    if misses:
                        skip(f, k, "%d of %d loop passes: %s" % (len(misses), len(misses) + len(values), misses[0]))
                    continue
                d = item
                top = f.top_function(k)
                if what == "func":
                    kind = d.type
                    array = False
                    if kind != "std::vector<std::string>" and not kind.startswith("std::vector<"):
                        continue
                    rng = None
                else:
                    kind = d.type
                    rng = d.init
                    array = d.array
                argv_type = "std::vector<std::string>"
                elem = None
                if kind == argv_type and not array:
                    shape = "argv"
                    # Run as it stands, before anything is added to it.
                    if id(d) not in direct or direct[id(d)] > f.mutated.get(id(d), len(toks)):
                        continue
                elif (kind == argv_type and array) or kind == "std::vector<" + argv_type + ">":
                    shape = "argvs"
                else:
                    elem = ev.element_struct(kind, array, d.pos)
                    if elem is None or "args" not in [n for n, _ in elem.extra["fields"]]:
                        continue
                    shape = "rows"
                if top is not None and top in shelled:
                    skip(f, k, "%s, a list for runs under a shell prefix" % d.name)
                    continue
                # A list inside a loop is read for every pass.
                if rng is None:
                    rng = ev.function_return(d, d.name)
                def read(env, rng=rng, shape=shape, elem=elem, k=k):
                    """The command lines of one pass: (where, argv or the reason it is skipped)."""
                    value = ev.eval_range(rng[0], rng[1], env)
                    if shape == "argv":
                        return [(k, ev.as_argv(value))]
                    if not isinstance(value, Init):
                        raise Skip("a table that is not a list")
                    idx = [n for n, _ in elem.extra["fields"]].index("args") if shape == "rows" else None
                    out = []
                    for r in range(len(value)):
                        at = value.ranges[r][0]
                        try:
                            item_v = value.item(r)
                            if shape == "rows":
                                if not isinstance(item_v, Init) or idx >= len(item_v):
                                    raise Skip("a row without its args")
                                out.append((at, ev.as_argv(item_v.item(idx))))
                            else:
                                out.append((at, ev.as_argv(item_v)))
                        except Skip as why:
                            out.append((at, Skip(str(why))))
                        except NeedBinding as nb:
                            out.append((at, Skip("%s, a loop value not read here" % nb.decl.name)))
                    return out

                for _, found in ev.expand(read, {}):
                    for at, argv in found:
                        if isinstance(argv, Skip):
                            skip(f, at, str(argv))
                        elif is_command(argv, shape == "rows"):
                            add(f, at, argv)
            except Skip as why:
                skip(f, k, str(why))
            except NeedBinding as nb:
                skip(f, k, "%s, a loop value not read here" % nb.decl.name)
    verbose_notes.extend(skipped)
    return cases, len(skipped)


# ---------------------------------------------------------------------------
# Source 2: the `$ bvp ...` lines of the READMEs.
# ---------------------------------------------------------------------------

class ShellSkip(Exception):
    pass


def sh_lex(cmd, variables):
    """Splits a shell line into words and operators, as sh would: quotes removed,
    $NAME expanded (not inside single quotes), operators kept apart."""
    out, cur, i, n = [], None, 0, len(cmd)

    def flush():
        nonlocal cur
        if cur is not None:
            out.append(("word", cur))
            cur = None

    def var_at(i):
        m = re.match(r"\$(?:\{(\w+)\}|(\w+))", cmd[i:])
        if not m:
            raise ShellSkip("a $ expansion this reader does not know")
        name = m.group(1) or m.group(2)
        if name not in variables:
            raise ShellSkip("the variable $%s, never set" % name)
        return variables[name], i + m.end()

    while i < n:
        ch = cmd[i]
        if ch in " \t":
            flush()
            i += 1
        elif ch == "'":
            j = cmd.find("'", i + 1)
            if j < 0:
                raise ShellSkip("an unclosed quote")
            cur = (cur or "") + cmd[i + 1:j]
            i = j + 1
        elif ch == '"':
            i += 1
            buf = ""
            while i < n and cmd[i] != '"':
                if cmd[i] == "\\" and i + 1 < n and cmd[i + 1] in '"\\$`':
                    buf += cmd[i + 1]
                    i += 2
                elif cmd[i] == "$":
                    value, i = var_at(i)
                    buf += value
                elif cmd[i] == "`":
                    raise ShellSkip("a command substitution")
                else:
                    buf += cmd[i]
                    i += 1
            if i >= n:
                raise ShellSkip("an unclosed quote")
            cur = (cur or "") + buf
            i += 1
        elif ch == "\\":
            cur = (cur or "") + cmd[i + 1:i + 2]
            i += 2
        elif ch == "$":
            value, i = var_at(i)
            if re.search(r"\s", value):
                raise ShellSkip("an unquoted expansion that would be split")
            cur = (cur or "") + value
        elif ch == "`":
            raise ShellSkip("a command substitution")
        elif ch in "|&;<>()":
            fd = None
            if ch in "<>" and cur is not None and cur.isdigit():
                fd, cur = cur, None
            flush()
            m = re.match(r"\|\||&&|;;|>>|>&|<&|&>|[|&;<>()]", cmd[i:])
            op = m.group(0)
            i += len(op)
            out.append(("op", (fd or "") + op))
        elif ch == "#" and cur is None:
            break
        else:
            cur = (cur or "") + ch
            i += 1
    flush()
    return out


def readme_commands(line, variables):
    """The bvp runs one README line asks for: [(argv as str list, limits)].
    A redirection or a filter after a pipe only rearranges what bvp writes,
    and bvp's own streams are compared byte for byte, so they are dropped;
    a subshell's ulimit is kept as the run's own limit."""
    m = re.fullmatch(r"for (\w+) in ([^;]*); do (.*); done", line.strip())
    if m:
        runs = []
        for value in sh_lex(m.group(2), variables):
            if value[0] != "word":
                raise ShellSkip("a for loop over something not words")
            runs += readme_commands(m.group(3), dict(variables, **{m.group(1): value[1]}))
        return runs
    toks = sh_lex(line, variables)
    limits = {}
    if toks and toks[0] == ("op", "("):
        if toks[-1] != ("op", ")"):
            raise ShellSkip("a subshell with something after it")
        toks = toks[1:-1]
    # Commands separated by ';': ulimit ones set the limits of the next bvp.
    runs, command = [], []
    for t in toks + [("op", ";")]:
        if t[0] == "op" and t[1] in (";", "&&"):
            if command:
                words = [w for kind, w in command if kind == "word"]
                if words and words[0] == "ulimit":
                    if len(words) != 3 or words[1] not in ("-v", "-s", "-t", "-f") or not words[2].isdigit():
                        raise ShellSkip("a ulimit this reader does not emulate")
                    limits[words[1][1]] = words[2]
                elif re.fullmatch(r"\w+=.*", words[0] if words else "") and len(words) == 1:
                    name, value = words[0].split("=", 1)
                    variables[name] = value
                else:
                    runs.append((command_argv(command), dict(limits)))
            command = []
        else:
            command.append(t)
    return runs


def command_argv(command):
    """The arguments of one pipeline's first command, bvp, without its redirections."""
    words, k = [], 0
    while k < len(command):
        kind, w = command[k]
        if kind == "op":
            if w == "|":
                break  # what follows only filters bvp's streams
            if w in (">", ">>", "2>", "2>>", "1>", "&>"):
                k += 2  # the file is bvp's stdout or stderr, compared as a stream
                continue
            if w in ("2>&1", "1>&2", ">&"):
                k += 2 if w == ">&" else 1
                continue
            if w.endswith(">&"):
                k += 2
                continue
            raise ShellSkip("the shell operator %s" % w)
        words.append(w)
        k += 1
    if not words or not (words[0] == "bvp" or words[0].endswith("/bvp")):
        raise ShellSkip("a command that is not bvp")
    return words[1:]


def readme_cases(verbose_notes):
    cases, skipped = [], 0
    for name in ("README.md", "bench/README.md"):
        path = REPO / name
        if not path.exists():
            verbose_notes.append("%s: not found" % name)
            continue
        lines = path.read_text(encoding="utf-8").split("\n")
        if not any(re.match(r"\s*\$ ", line) for line in lines):
            verbose_notes.append("%s: no '$ bvp' lines" % name)
        variables = {}
        i = 0
        while i < len(lines):
            line = lines[i]
            i += 1
            m = re.match(r"\s*\$ (.*)$", line)
            if not m:
                continue
            cmd = m.group(1)
            first = i
            while cmd.endswith("\\") and i < len(lines):
                cmd = cmd[:-1] + " " + lines[i].strip()
                i += 1
            try:
                for argv, limits in readme_commands(cmd, variables):
                    cases.append(Case("readme", "%s:%d" % (name, first),
                                      argv=[a.encode("utf-8") for a in argv], limits=limits))
            except ShellSkip as why:
                skipped += 1
                verbose_notes.append("%s:%d: %s: %s" % (name, first, why, cmd[:80]))
    return cases, skipped


# ---------------------------------------------------------------------------
# Source 3: random command lines from a seeded generator.
#
# Most are problems that solve in a fraction of a second (moderate --points,
# tolerances from 1e-4 to 1e-10), spread over every form the program takes
# and every way of printing; about one in seven is spoilt on purpose so that
# the error paths are compared too.
# ---------------------------------------------------------------------------

def f2s(v):
    """A number as a command line gives it: the digits that read back exactly."""
    r = repr(float(v))
    return r[:-2] if r.endswith(".0") else r


# Exact solutions with their derivatives, as formula texts and as Python
# functions, for manufactured problems (d made from the chosen y).
EXACT = [
    ("sin(x)", "cos(x)", "-sin(x)", math.sin, math.cos),
    ("exp(x)", "exp(x)", "exp(x)", math.exp, math.exp),
    ("x^3", "3*x^2", "6*x", lambda x: x ** 3, lambda x: 3 * x * x),
    ("cos(2*x)", "-2*sin(2*x)", "-4*cos(2*x)", lambda x: math.cos(2 * x), lambda x: -2 * math.sin(2 * x)),
    ("ln(2+x)", "1/(2+x)", "-1/(2+x)^2", lambda x: math.log(2 + x), lambda x: 1 / (2 + x)),
    ("x*exp(-x)", "(1-x)*exp(-x)", "(x-2)*exp(-x)", lambda x: x * math.exp(-x), lambda x: (1 - x) * math.exp(-x)),
    ("1/(3+x)", "-1/(3+x)^2", "2/(3+x)^3", lambda x: 1 / (3 + x), lambda x: -1 / (3 + x) ** 2),
    ("atan(x)", "1/(1+x^2)", "-2*x/(1+x^2)^2", math.atan, lambda x: 1 / (1 + x * x)),
]
A_POOL = ["1", "2", "1+x^2", "2+sin(x)", "exp(x/4)", "0.5", "1+0.1*x", "cosh(x/3)"]
B_POOL = ["0", "0", "1", "x", "-x", "cos(x)", "0.5*x^2", "-2/(3+x)", "atan(x)"]
C_POOL = ["0", "0", "-1", "-2", "-(1+x^2)", "-exp(x/5)", "-x^2", "1", "-4"]
D_POOL = ["0", "1", "x", "sin(x)", "exp(-x)", "-1", "x^2-1", "erf(x)", "sqrt(2+x)", "tanh(3*x)"]
INTERVALS = [(0, 1), (0, 2), (-1, 1), (1, 0), (2, 6), (0.5, 3), (0, 3.141592653589793), (-1, 0.5)]
TOLS = ["1e-4", "1e-5", "1e-6", "1e-7", "1e-8", "1e-9", "1e-10"]
BAD_NUMBERS = ["abc", "1e", "nan", "inf", "", "0x10", " 1", "1e999", "5x", "1,5", "--", "-"]
BAD_FORMULAS = ["sin(", "x*/3", "1+", "y+1", "\xff", "x\x1b[31m", "(((x", "foo(x)", "2^^3", "1e999*x", ")",
                "x y", "sqrt()", "dy", "", "é"]


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def pick(self, seq):
        return self.r.choice(seq)

    def chance(self, p):
        return self.r.random() < p

    def ends(self, lb, rb, y=None, y1=None):
        """A condition at each end: from the exact solution when there is one."""
        out = []
        for side, x in (("l", lb), ("r", rb)):
            kind = self.r.choices(["value", "slope", "robin"], [6, 2, 2])[0]
            if y is None:
                v, s = self.r.choice([0, 1, -1, 2, 0.5, 4]), self.r.choice([0, 1, -1])
            else:
                v, s = y(x), y1(x)
            if kind == "value":
                out += ["--%svalue" % side, f2s(v)]
            elif kind == "slope":
                out += ["--%sslope" % side, f2s(s)]
            else:
                p, q = self.pick([1, 2, 3]), self.pick([1, -1, 0.5, 2])
                out += ["--%srobin" % side, "%s,%s,%s" % (f2s(p), f2s(q), f2s(p * v + q * s))]
        return out

    def accuracy(self, adaptive_ok=True, points=None, tols=TOLS):
        """How the solution is refined: a plain grid, an estimate, or a tolerance."""
        r = self.r.random()
        out = []
        if r < 0.35:
            out += ["--points", points or self.pick(["0", "1", "2", "3", "4", "5", "9", "10", "19", "31", "50",
                                                    "99", "200", "1000"])]
            if self.chance(0.3):
                out += ["--order", self.pick(["2", "4", "6", "8"])]
        elif r < 0.55:
            out += ["--estimate", "--points", points or self.pick(["3", "4", "9", "19", "39", "100"])]
            if self.chance(0.4):
                out += ["--order", self.pick(["2", "4", "6", "8"])]
        else:
            order = self.pick(["2", "4", "6", "8"]) if self.chance(0.5) else None
            mesh = self.r.choices([None, "uniform", "adaptive"], [5, 2, 3])[0] if adaptive_ok else None
            # Order 2 (asked for, or kept because a mesh was given) needs about
            # 1e7 points for 1e-9: tight tolerances go with higher orders, so
            # that a run stays well under a second and a few MB.
            pool = tols[:3] if order == "2" or (order is None and mesh is not None) else tols
            tol = self.pick(pool)
            out += [self.pick(["--tol", "--tol", "--rtol"]), tol]
            if self.chance(0.15):
                out += ["--tol" if out[0] == "--rtol" else "--rtol", self.pick(pool[:4])]
            if order:
                out += ["--order", order]
            if mesh:
                out += ["--mesh", mesh]
                if mesh == "adaptive" and self.chance(0.5):
                    out += ["--points", self.pick(["31", "40", "63"])]
            elif self.chance(0.3):
                out += ["--points", self.pick(["4", "9", "15", "31"])]
            if self.chance(0.1):
                out += ["--max-points", self.pick(["50", "200", "1000", "100000"])]
            elif float(tol) < 1e-7 and self.chance(0.8):
                out += ["--max-points", "1000000"]
        return out

    def printing(self, scalar=True, lb=0.0, rb=1.0, derivative_ok=True):
        """How and where it is printed."""
        out = []
        fmt = self.r.choices(["line", "table", "csv", "json", "--table", None], [2, 2, 2, 2, 1, 6])[0]
        if fmt == "--table":
            out.append("--table")
        elif fmt:
            out += ["--format", self.pick([fmt, fmt, fmt.upper(), fmt.capitalize()])]
        if self.chance(0.3):
            out += ["--digits", str(self.r.randint(0, 17))]
        if scalar and derivative_ok and self.chance(0.1):
            out.append("--derivative")
        if scalar and self.chance(0.08):
            lo, hi = min(lb, rb), max(lb, rb)
            xs = sorted(lo + (hi - lo) * self.r.random() for _ in range(self.r.randint(1, 3)))
            out += ["--at", ",".join(f2s(round(x, 3)) for x in xs)]
        if self.chance(0.1):
            out += ["--output", self.pick(["out.txt", "sol.csv", "result.json"])]
        if self.chance(0.12):
            out += ["--plot", self.pick(["plot.svg", "p.svg"])]
            if self.chance(0.3):
                out += ["--plot-x", self.pick(["log", "linear", "LOG"])]
        if self.chance(0.1):
            out.append("--verbose")
        return out

    def shuffle_pairs(self, args):
        """Options in another order now and then: the order of options must not matter
        to the output, and it is another path through the reader."""
        if not self.chance(0.2):
            return args
        groups, k = [], 0
        while k < len(args):
            if args[k] in VALUED and k + 1 < len(args):
                groups.append(args[k:k + 2])
                k += 2
            else:
                groups.append(args[k:k + 1])
                k += 1
        self.r.shuffle(groups)
        return [a for g in groups for a in g]

    def linear(self):
        lb, rb = self.pick(INTERVALS)
        a, b, c = self.pick(A_POOL), self.pick(B_POOL), self.pick(C_POOL)
        args = []
        if self.chance(0.6):
            y, y1, y2, fy, fy1 = self.pick(EXACT)
            d = "(%s)*(%s)+(%s)*(%s)+(%s)*(%s)" % (a, y2, b, y1, c, y)
            ends = self.ends(lb, rb, fy, fy1)
            if self.chance(0.5):
                args += ["--exact", y]
        else:
            d = self.pick(D_POOL)
            ends = self.ends(lb, rb)
        coeffs = []
        for name, v, default in (("-a", a, "1"), ("-b", b, "0"), ("-c", c, "0"), ("-d", d, "0")):
            if v != default or self.chance(0.3):
                coeffs += [name, v]
        if not coeffs:
            coeffs = ["-d", "0"]
        if self.chance(0.1):
            coeffs = ["-p", "k=%s" % self.pick(["1", "2", "0.5"])] + \
                [w.replace("x^2", "k*x^2") if i % 2 else w for i, w in enumerate(coeffs)]
        return coeffs + ["--lb", f2s(lb), "--rb", f2s(rb)] + ends + args + self.accuracy() + \
            self.printing(True, lb, rb)

    def layer(self):
        eps = self.pick(["0.1", "0.01", "0.001", "0.0001"])
        if self.chance(0.5):
            head = ["-a", eps]
        else:
            head = ["-p", "eps=" + eps, "-a", "eps"]
        # b keeps one sign: where it turns (eps*y'' - x*y' on [-1, 1]) the
        # adaptive mesh takes 15 s and more, which is not what these runs are for.
        lb = "-1" if self.chance(0.3) else "0"
        head += ["-b", self.pick(["1", "2"] if lb == "-1" else ["1", "2", "1+x"]), "-c", self.pick(["0", "-1"]),
                 "--lb", lb, "--rb", "1", "--lvalue", self.pick(["0", "1"]), "--rvalue", self.pick(["1", "2"])]
        acc = ["--mesh", "adaptive"] + (["--tol", self.pick(TOLS[:5])] if self.chance(0.6) else [])
        if self.chance(0.4):
            acc += ["--order", self.pick(["2", "4", "6"])]
        if self.chance(0.2):
            acc = ["--tol", self.pick(TOLS[:4])]
        # (No --derivative: y' of a layer is as steep as 1/eps, and holding a
        # tolerance for it takes seconds.)
        return head + acc + self.printing(True, derivative_ok=False)

    def built_in(self):
        args = []
        for opt, values in (("--lb", ["0", "1", "2", "-0.25"]), ("--rb", ["5", "6", "7", "3"]),
                            ("--lvalue", ["4", "0", "-1"]), ("--rvalue", ["8", "1"]),
                            ("--points", ["0", "1", "4", "9", "100", "1000"]),
                            ("--lslope", ["0", "1"]), ("--rrobin", ["1,1,1", "5,1,100"])):
            if self.chance(0.25):
                args += [opt, self.pick(values)]
        if self.chance(0.3):
            args += ["--exact", "(583*(1+2*x)^3+3345875/(1+2*x))/167616-3*(1+2*x)/32+1/24"]
        if self.chance(0.4):
            args += self.accuracy(points=self.pick(["4", "9", "40"]))
        return args + self.printing(True, 2, 6)

    def nonlinear(self):
        lam = self.pick(["0.5", "1", "2", "3.5"])
        forms = [
            (["-f", "-l*exp(y)", "-p", "l=" + lam], (0, 1), ["--lvalue", "0", "--rvalue", "0"],
             ["16*x*(1-x)", "0", "x*(1-x)"]),
            (["-f", "-1*exp y"], (0, 1), ["--lvalue", "0", "--rvalue", "0"], ["16*x*(1-x)"]),
            (["-f", "y^3 - 1"], (0, 1), ["--lvalue", "0", "--rvalue", self.pick(["0", "1", "2"])], ["x"]),
            (["-f", "-sin(y)"], (0, 2), ["--lvalue", "0", "--rvalue", "1"], ["x/2"]),
            (["-f", "y*dy"], (0, 1), ["--lvalue", "0", "--rvalue", "1"], ["x"]),
            (["-f", "5*sinh(5*y)"], (0, 1), ["--lvalue", "0", "--rvalue", "1"], ["x^2"]),
            (["-f", "(1-dy^2)/eps", "-p", "eps=" + self.pick(["0.5", "0.1", "0.05"])], (0, 1),
             ["--lvalue", "1.2", "--rvalue", "1.1"], ["1"]),
            (["-f", "y^2 - sin(x)^2 - sin(x)", "--exact", "sin(x)"], (0, 2),
             ["--lvalue", "0", "--rvalue", f2s(math.sin(2.0))], ["x"]),
            (["-f", "-1*exp(-2*y)", "--exact", "ln(1+x)"], (0, 1), ["--lslope", "1", "--rvalue",
                                                                    f2s(math.log(2.0))], ["x"]),
            (["-f", "-2/x*dy - y^5"], (0, 1), ["--lslope", "0", "--rvalue", "0.8660254037844386"], ["1"]),
            (["-f", "y + y^3 + dy - 2*sin(x) - sin(x)^3 - cos(x)"], (0, 6.283185307179586), ["--periodic"],
             ["sin(x)"]),
            (["-f", "x*y + dy^2"], (-1, 1), ["--lrobin", "1,1,0", "--rvalue", "0.5"], ["0"]),
            (["-f", "-4*exp(y)"], (0, 1), ["--lvalue", "0", "--rvalue", "0"], ["0"]),
        ]
        head, (lb, rb), ends, guesses = self.pick(forms)
        args = list(head) + ["--lb", f2s(lb), "--rb", f2s(rb)] + ends
        if self.chance(0.25):
            args += ["--guess", self.pick(guesses)]
        if head[1] == "-l*exp(y)" and self.chance(0.3):
            args = ["-f", "-l*exp(y)", "--continue", "l=%s:%s" % self.pick([("1", "3"), ("0.5", "3.4"),
                                                                               ("1", "4"), ("3", "1")])] + args[4:]
        points = self.pick(["9", "31"]) if "--periodic" in ends else None
        # A continuation re-solves at every step: continued runs keep to looser
        # tolerances, so that a run stays well under a second. (Troesch's
        # y'' = k sinh(ky) continued to k = 5 takes from 10 s to minutes, and
        # is left out.)
        tols = TOLS[:2] if "--continue" in args else TOLS
        return args + self.accuracy(points=points, tols=tols) + self.printing(True, lb, rb)

    def system(self):
        forms = [
            (["--eq", "u'' = -v", "--eq", "v'' = u", "--left", "u = 0", "--left", "v = 1", "--right", "u = 1",
              "--right", "v = 0"], (0, 1), []),
            (["--eq", "u' = v", "--eq", "v' = -u", "--left", "u = 0", "--right", "u = 1"], (0, 1),
             ["u = sin(x)/sin(1)"]),
            (["--eq", "u' = v", "--eq", "v' = u", "--left", "u = 1", "--left", "v = 0"], (0, 1),
             ["u = cosh(x)", "v = sinh(x)"]),
            (["--eq", "u'' = -k*u", "--unknown", "k=8", "--left", "u = 0", "--left", "u' = 1", "--right",
              "u = 0"], (0, 1), ["u = sin(pi*x)/pi"]),
            (["--eq", "w'''' = 1", "--left", "w = 0", "--left", "w' = 0", "--right", "w = 0", "--right",
              "w' = 0"], (0, 1), ["w = x^2*(1-x)^2/24"]),
            (["--eq", "w'''' = 1", "--left", "w = 0", "--left", "w'' = 0", "--right", "w = 0", "--right",
              "w'' = 0"], (0, 1), []),
            (["--eq", "y'' = y^2 - 1", "--left", "y = 0", "--right", "y' = 0"], (0, 1), []),
            (["--eq", "y'' = -(lambda - 10*cos(2*x))*y", "--unknown", "lambda=15", "--left", "y' = 0", "--left",
              "y = 1", "--right", "y' = 0", "--guess", "y = cos(4*x)"], (0, "pi"), []),
            (["--eq", "f''' = -f*f''/2", "--left", "f = 0", "--left", "f' = 0", "--right", "f' = 1"], (0, 10),
             []),
            (["--eq", "u'' = 1e4*u", "--left", "u = 1", "--right", "u = 0"], (0, 1), ["u = exp(-100*x)"]),
            (["--eq", "y'' = k*sinh(k*y)", "--left", "y = 0", "--right", "y = 1", "--continue",
              "k=1:%s" % self.pick(["2", "3"])], (0, 1), []),
            (["--eq", "u'' = -(pi^2)*u", "--left", "u = 0", "--right", "u = 0"], (0, 1), []),
            (["--eq", "u'' = x*u + v", "--eq", "v' = u", "--left", "u = 1", "--left", "v = 0", "--right",
              "u' = 0"], (0, 1), []),
        ]
        head, (lb, rb), exact = self.pick(forms)
        args = list(head) + ["--lb", str(lb), "--rb", str(rb)]
        if exact and self.chance(0.5):
            args += ["--exact", self.pick(exact)]
        r = self.r.random()
        if r < 0.35:
            args += ["--points", self.pick(["1", "3", "9", "20", "50"])]
            if self.chance(0.3):
                args += ["--order", self.pick(["2", "4", "6"])]
        elif r < 0.5:
            args += ["--estimate", "--points", self.pick(["9", "19", "40"])]
        else:
            order = self.pick(["2", "4", "6", "8"]) if self.chance(0.4) else None
            mesh = self.pick(["uniform", "adaptive"]) if self.chance(0.3) else None
            pool = TOLS[:3] if order == "2" or (order is None and mesh) else \
                TOLS[:4] if "--continue" in head else TOLS[:6]
            args += [self.pick(["--tol", "--rtol"]), self.pick(pool)]
            if order:
                args += ["--order", order]
            if mesh:
                args += ["--mesh", mesh]
        return args + self.printing(False)

    def eigen(self):
        which = self.pick([str(self.r.randint(1, 6)), "%d:%d" % (lambda i: (i, i + self.r.randint(0, 2)))(
            self.r.randint(0, 3))])
        args = ["--eig", which]
        interval = self.pick([(0, 3.141592653589793), (0, 1), (1, 2), (0, 6.283185307179586)])
        for opt, pool in (("-P", ["1+x", "2+cos(x)", "x", "exp(x)"]), ("-Q", ["2*cos(2*x)", "x", "1", "-1"]),
                          ("-W", ["1+x", "x", "2"])):
            if self.chance(0.3):
                args += [opt, self.pick(pool)]
        args += ["--lb", f2s(interval[0]), "--rb", f2s(interval[1])]
        r = self.r.random()
        if r < 0.2:
            args.append("--periodic")
        elif r < 0.5:
            args += self.pick([["--lslope", "0"], ["--rslope", "0"], ["--lrobin", "1,1,0"],
                               ["--lslope", "0", "--rrobin", "2,1,0"]])
        if self.chance(0.5):
            args += [self.pick(["--tol", "--rtol"]), self.pick(TOLS[:6])]
        if self.chance(0.3):
            args += ["--points", self.pick(["9", "20", "50"])]
        return args + self.printing(False)

    def malformed(self):
        """A valid command spoilt in one place."""
        base = self.pick([self.linear, self.nonlinear, self.system, self.eigen, self.built_in])()
        r = self.r.randint(0, 9)
        numeric = {"--lb", "--rb", "--lvalue", "--rvalue", "--lslope", "--rslope", "--points", "--digits", "--tol",
                   "--rtol", "--max-points", "--order", "--at"}
        formula = {"-a", "-b", "-c", "-d", "-f", "--exact", "--guess", "--eq", "--left", "--right", "-P", "-Q",
                   "-W"}
        spots = [k for k in range(len(base) - 1) if base[k] in numeric]
        fspots = [k for k in range(len(base) - 1) if base[k] in formula]
        if r <= 2 and spots:
            base[self.pick(spots) + 1] = self.pick(BAD_NUMBERS)
        elif r <= 4 and fspots:
            k = self.pick(fspots) + 1
            bad = self.pick(BAD_FORMULAS)
            base[k] = bad if base[k - 1] not in ("--eq", "--left", "--right") else base[k].split("=")[0] + "= " + bad
        elif r == 5:
            k = self.r.randrange(len(base) + 1)
            base[k:k] = [self.pick(["--frobnicate", "-x", "points", "--lb=", "--table=1", "--po", "--o", "-"])]
        elif r == 6:
            drop = [k for k in range(len(base) - 1) if base[k] in ("--lb", "--rb", "--lvalue", "--rvalue",
                                                                   "--left", "--right", "--lslope", "--rslope")]
            if drop:
                k = self.pick(drop)
                del base[k:k + 2]
        elif r == 7:
            base += self.pick([["--points", "-1"], ["--digits", "18"], ["--order", "3"], ["--mesh", "fine"],
                               ["--format", "xml"], ["--plot-x", "ln"], ["--eig", "0"], ["--eig", "3:2"],
                               ["--at", "99"], ["--continue", "l=1"], ["--unknown", "k"], ["-p", "K=1"],
                               ["--tol", "0"], ["--tol", "-1"], ["--max-points", "10", "--points", "50"],
                               ["--lrobin", "0,0,1"], ["--periodic", "--points", "1"], ["-P", "x"]])
        elif r == 8:
            base.append(self.pick(["--lb", "-b", "--output", "--plot", "--eq", "--eig"]))
        else:
            base += ["--output", self.pick(["no/such/folder/out.txt", "."]), "--plot", "p.svg"]
        return base

    def command(self):
        kind = self.r.choices(["linear", "layer", "built_in", "nonlinear", "system", "eigen", "malformed"],
                              [26, 6, 8, 17, 15, 11, 17])[0]
        return kind, self.shuffle_pairs(getattr(self, kind)())


def random_cases(seed, count):
    g = Gen(seed)
    cases = []
    for k in range(count):
        kind, argv = g.command()
        cases.append(Case("random", "random #%d (%s)" % (k, kind), argv=[a.encode("utf-8") for a in argv]))
    return cases


# ---------------------------------------------------------------------------
# Source 4: programs that use the Python module.
#
# Each prints what a caller sees: reprs, every number at full precision
# (repr of a float), statuses, messages and the errors raised. Objects
# without a repr of their own are not printed whole, since the default repr
# holds an address that changes from run to run.
# ---------------------------------------------------------------------------

PY_PRELUDE = r'''
import math, sys
import numpy as np
import bvp

def full(v):
    if v is None:
        return "None"
    if isinstance(v, np.ndarray):
        return "[" + ", ".join(repr(float(t)) for t in v.ravel()) + "] shape=" + repr(v.shape)
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, (list, tuple)):
        return "[" + ", ".join(full(t) for t in v) + "]"
    return repr(v)

def show(s, label="solution"):
    print(label, repr(s) if isinstance(s, bvp.Solution) else type(s).__name__)
    for name in ("status", "success", "message", "estimated_error", "observed_order", "niter", "grids",
                 "order", "mesh", "true_error", "yp_estimated_error", "names", "p", "p_names", "p_errors",
                 "x", "y", "yp", "estimate", "true_errors", "yp_estimate", "sensitivity", "inverse_growth"):
        if hasattr(s, name):
            try:
                print(" ", name, full(getattr(s, name)))
            except Exception as e:
                print(" ", name, "raises", type(e).__name__, e)

def show_eig(r):
    for name in ("status", "success", "values", "estimates", "met", "index", "x", "functions", "singular_ends"):
        print(" ", name, full(getattr(r, name)))

def attempt(fn):
    try:
        return fn()
    except bvp.FormulaError as e:
        print("FormulaError", str(e), repr(e.keyword), repr(e.formula), repr(e.position), repr(e.parser_message))
    except Exception as e:
        print(type(e).__name__, str(e))
'''

PY_SNIPPETS = [
    # The built-in problem through the module.
    '''show(bvp.solve(b="-2/(1+2*x)", c="-12/(1+2*x)^2", d="(1+3*x)/(1+2*x)**2", lb=2.0, rb=6.0,
               left=bvp.value(4.0), right=bvp.value(8.0)))''',
    '''show(bvp.solve(b="-2/(1+2*x)", c="-12/(1+2*x)^2", d="(1+3*x)/(1+2*x)**2", lb=2.0, rb=6.0,
               left=bvp.value(4.0), right=bvp.value(8.0), points=50, estimate=True))''',
    '''s = bvp.solve(b="0", c="1", lb=0.0, rb=math.pi/2, left=bvp.value(0.0), right=bvp.value(1.0), tol=1e-10, order=6)
show(s)
print(full(s.sol(0.3)), full(s.sol(0.3, nu=1)), full(s.sol(-0.1)))
t = np.linspace(0.01, 1.5, 7)
print(full(s.sol(t)), full(s.sol(t, nu=1)), full(s.sol_error(t)), full(s.sol_error(t, nu=1)))''',
    '''s = bvp.solve(b="0", c="1", lb=0.0, rb=math.pi/2, left=bvp.value(0.0), right=bvp.value(1.0), tol=1e-10)
show(s)''',
    '''for left, right in [(bvp.value(0.0), bvp.value(math.sin(1.0))), (bvp.slope(1.0), bvp.value(math.sin(1.0))),
                    (bvp.value(0.0), bvp.slope(math.cos(1.0))), (bvp.robin(2.0, 3.0, 3.0), bvp.value(math.sin(1.0))),
                    (bvp.value(0.0), bvp.robin(1.0, -1.0, math.sin(1.0) - math.cos(1.0)))]:
    print(repr(left), repr(right), full(left.p), full(left.q), full(left.r))
    show(bvp.solve(b="0", c="1", lb=0.0, rb=1.0, left=left, right=right, tol=1e-8, order=4, exact="sin(x)"))''',
    '''show(bvp.solve(f="y*y - sin(x)^2 - sin(x)", guess="x", lb=0.0, rb=2.0, left=bvp.value(0.0),
               right=bvp.value(math.sin(2.0)), points=31, tol=1e-9, order=4, exact="sin(x)"))''',
    '''show(bvp.solve(a="eps", b="x", lb=-1.0, rb=1.0, left=bvp.value(-1.0), right=bvp.value(1.0), mesh="adaptive",
               tol=1e-6, params={"eps": 1e-3}, exact="erf(x/sqrt(2*eps))"))''',
    '''attempt(lambda: bvp.solve(b="0", c="1", lb=0.0, rb=1.0, left=bvp.value(0), right=bvp.value(1), params={"pi": 3.0}))
attempt(lambda: bvp.solve(b="x*/3", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0)))
attempt(lambda: bvp.solve(f="y+z", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0)))
attempt(lambda: bvp.solve(d="sin(", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0)))
attempt(lambda: bvp.solve(a="\\xff", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0)))''',
    '''for kw in [dict(lb=1.0, rb=1.0), dict(order=3), dict(points=50, max_points=10), dict(mesh="fine"),
           dict(left=bvp.robin(0.0, 0.0, 1.0)), dict(tol=-1.0), dict(rtol=-1.0), dict(lb=float("nan")),
           dict(params={"K": 1.0}), dict(params={"x": 1.0}), dict(exact="sin(")]:
    # (A value of the wrong type is left out: its TypeError quotes the whole
    # signature, which grows when the module gains a keyword.)
    args = dict(lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0))
    args.update(kw)
    print(sorted(kw))
    attempt(lambda: show(bvp.solve(**args)))''',
    '''layer = bvp.solve(a="1e-4", b="1", d="1", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0),
                  tol=1e-8, exact="x-(1-exp(-x/1e-4))/(1-exp(-1/1e-4))")
show(layer)''',
    '''show(bvp.solve(b="0", c="1", lb=0.0, rb=math.pi/2, left=bvp.value(0.0), right=bvp.value(1.0), tol=1e-12,
               max_points=1000, order=2))''',
    '''show(bvp.solve(b="0", c="0", d="0", lb=0.0, rb=1.0, left=bvp.slope(1.0), right=bvp.slope(1.0)))
show(bvp.solve(f="-4*exp(y)", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0), points=31))''',
    '''s = bvp.solve(b="0", c="1", lb=0.0, rb=math.pi/2, left=bvp.value(0.0), right=bvp.value(1.0), tol=1e-9,
              order=4, derivative=True)
show(s)
t = np.linspace(0.01, 1.5, 9)
print(full(s.sol(t, nu=1)), full(s.sol_error(s.x)), full(s.sol_error(t)))
attempt(lambda: s.sol(0.5, nu=2))''',
    '''for kw in [dict(k=6, lb=0.0, rb=math.pi), dict(k=5, q="2*cos(2*x)", lb=0.0, rb=math.pi, tol=1e-10),
           dict(k=5, q="2", lb=0.0, rb=2 * math.pi, periodic=True, tol=1e-10),
           dict(first=2, last=3, p="x", w="x", lb=0.0, rb=1.0, tol=1e-8),
           dict(k=2, lb=0.0, rb=math.pi, left=bvp.slope(0), right=bvp.slope(0)),
           dict(k=3, p="1+x", w="2", lb=0.0, rb=1.0, functions=False, points=20)]:
    print(sorted(kw))
    show_eig(bvp.eig(**kw))''',
    '''attempt(lambda: bvp.eig(k=2, p="x-1", lb=0.0, rb=2.0))
attempt(lambda: bvp.eig(k=2, q="2*", lb=0.0, rb=1.0))
attempt(lambda: bvp.eig(k=0, lb=0.0, rb=1.0))
attempt(lambda: bvp.eig(first=3, last=2, lb=0.0, rb=1.0))
attempt(lambda: bvp.eig(k=2, lb=1.0, rb=0.0))''',
    '''show(bvp.solve(eqs=["u'' = -k*u"], unknowns={"k": 8.0}, left=["u = 0", "u' = 1"], right=["u = 0"],
               guesses=["u = x*(1-x)"], exact=["u = sin(pi*x)/pi"], lb=0.0, rb=1.0, tol=1e-10, order=6))''',
    '''show(bvp.solve(eqs=["u'' = 1e6*u"], left=["u = 1"], right=["u = 0"], exact=["u = exp(-1000*x)"],
               lb=0.0, rb=1.0, tol=1e-8, order=6, mesh="adaptive"))''',
    '''layer = dict(eqs=["u'' = 1e6*u"], left=["u = 1"], right=["u = 0"], exact=["u = exp(-1000*x)"], lb=0.0, rb=1.0,
             tol=1e-8)
show(bvp.solve(**layer))''',
    '''attempt(lambda: bvp.solve(eqs=["u'' = 0"], left=["u = 0"], right=[], lb=0.0, rb=1.0))
attempt(lambda: bvp.solve(eqs=["u'' = 0", "u' = 1"], left=["u = 0"], right=["u = 1"], lb=0.0, rb=1.0))
attempt(lambda: bvp.solve(eqs=["u'' = v"], left=["u = 0"], right=["u = 1"], lb=0.0, rb=1.0))
attempt(lambda: bvp.solve(eqs=["u'' = 0"], left=["u = 2*x"], right=["u = 1"], lb=0.0, rb=1.0))''',
    """show(bvp.solve(eqs=["w'''' = 1"], left=["w = 0", "w' = 0"], right=["w = 0", "w' = 0"], lb=0.0, rb=1.0,
               points=3))
show(bvp.solve(eqs=["w'''' = 1"], left=["w = 0", "w' = 0"], right=["w = 0", "w' = 0"], lb=0.0, rb=1.0,
               tol=1e-10))""",

    """show(bvp.solve(eqs=["f''' = -f*f''/2"], left=["f = 0", "f' = 0"], right=["f' = 1"], lb=0.0, rb=10.0,
               tol=1e-8, order=6))""",

    '''show(bvp.solve(eqs=["u' = v", "v' = u"], left=["u = 1", "v = 0"], right=[], lb=0.0, rb=1.0, points=3,
               estimate=True, exact=["v = sinh(x)"]))''',
    '''for lam in (0.5, 1.0, 2.0, 3.0, 3.6):
    show(bvp.solve(f="-l*exp(y)", params={"l": lam}, lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0),
                   points=31, tol=1e-8), "lambda %r" % lam)''',
    '''show(bvp.solve(f="-1*exp(y)", guess="16*x*(1-x)", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0),
               points=9))''',
    '''show(bvp.solve(f="10*sinh(10*y)", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(1.0), tol=1e-8,
               mesh="adaptive"))''',
    '''for order in (2, 4, 6, 8):
    for mesh in ("uniform", "adaptive"):
        show(bvp.solve(a="1", b="x", c="-x", d="exp(x)", exact="exp(x)", lb=0.0, rb=1.0, left=bvp.value(1.0),
                       right=bvp.value(math.e), tol=1e-9, order=order, mesh=mesh), "order %d %s" % (order, mesh))''',
    '''show(bvp.solve(a="0", b="0", c="0", d="1", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0), points=2))
show(bvp.solve(d="ln(x-0.5)", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0), points=3))
show(bvp.solve(d="1", exact="ln(x-3)", lb=0.0, rb=1.0, left=bvp.value(0.0), right=bvp.value(0.0), points=3))''',
    '''print(repr(bvp.value(1.5)), repr(bvp.slope(-2.0)), repr(bvp.robin(1.0, 2.0, 3.0)), repr(bvp.value(0.1)))
attempt(lambda: bvp.robin(0.0, 0.0, 1.0))
attempt(lambda: print(repr(bvp.value(float("inf")))))
attempt(lambda: print(repr(bvp.value(1e-300))))''',
    '''show(bvp.solve(b="-2/(1+2*x)", c="-12/(1+2*x)^2", d="(1+3*x)/(1+2*x)**2", lb=2.0, rb=6.0,
               left=bvp.value(4.0), right=bvp.value(8.0), rtol=1e-9, derivative=True))
show(bvp.solve(b="-2/(1+2*x)", c="-12/(1+2*x)^2", d="(1+3*x)/(1+2*x)**2", lb=2.0, rb=6.0,
               left=bvp.value(4.0), right=bvp.value(8.0), rtol=1e-6, tol=1e-7, order=8, mesh="uniform"))''',
    '''show(bvp.solve(a="1+x^2", b="abs(x-0.5)", d="1/(x-0.3)", lb=0.0, rb=1.0, left=bvp.robin(-1.0, 1.0, 0.0),
               right=bvp.value(100.0), tol=1e-6, order=4))''',
    '''show(bvp.solve(b="0", c="-1", d="-2*cos(x)", lb=0.0, rb=2 * math.pi, left=bvp.value(1.0), right=bvp.value(1.0),
               points=3))
show(bvp.solve(eqs=["y'' = -(lambda - 10*cos(2*x))*y"], unknowns={"lambda": 15.0}, left=["y' = 0", "y = 1"],
               right=["y' = 0"], guesses=["y = cos(4*x)"], lb=0.0, rb=math.pi, tol=1e-10, order=6))''',
    '''show(bvp.solve(f="-2/x*dy - y^5", lb=0.0, rb=1.0, left=bvp.slope(0.0), right=bvp.value(0.8660254037844386),
               tol=1e-8, order=4, exact="(1+x^2/3)^(-1/2)"))
show(bvp.solve(a="x", b="1", d="1", lb=0.0, rb=1.0, left=bvp.slope(0.0), right=bvp.value(1.0)))''',
]


def python_cases():
    return [Case("python", "python #%d" % k, code=PY_PRELUDE + "\n" + s) for k, s in enumerate(PY_SNIPPETS)]


# ---------------------------------------------------------------------------
# Running and comparing.
# ---------------------------------------------------------------------------

class Outcome:
    def __init__(self, out=b"", err=b"", status=None, files=None, timed_out=False):
        self.out, self.err, self.status, self.files, self.timed_out = out, err, status, files or {}, timed_out
        self.elapsed = 0.0


def collect_files(folder):
    """Every file, link and folder a run left in its folder, by relative name."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            full = os.path.join(root, name)
            rel = os.path.relpath(full, folder)
            if os.path.islink(full):
                found[rel] = b"link -> " + os.readlink(full).encode("utf-8", "surrogateescape")
            elif os.path.isdir(full):
                found[rel] = b"folder"
            else:
                with open(full, "rb") as fh:
                    found[rel] = fh.read()
    return found


def run_process(argv, cwd, env, timeout):
    started = time.time()
    o = run_process_once(argv, cwd, env, timeout)
    o.elapsed = time.time() - started
    return o


def run_process_once(argv, cwd, env, timeout):
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
        return Outcome(out, err, proc.returncode if proc.returncode >= 0 else 128 - proc.returncode)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.communicate()
        return Outcome(timed_out=True)


class Runner:
    def __init__(self, work, bins, pydirs, timeout, memory_mb):
        self.work, self.bins, self.pydirs = work, bins, pydirs
        self.timeout, self.memory_mb = timeout, memory_mb

    def run(self, index, case, side):
        folder = os.path.join(self.work, "runs", "%05d-%s" % (index, side))
        os.makedirs(folder)
        env = {"PATH": os.path.dirname(self.bins[side]) + os.pathsep + "/usr/bin:/bin", "LC_ALL": "C",
               "HOME": folder, "TMPDIR": folder}
        try:
            if case.source == "python":
                env["PYTHONPATH"] = self.pydirs[side]
                env["PYTHONHASHSEED"] = "0"
                o = run_process(["/usr/bin/python3", "-c", case.code], folder, env, self.timeout)
                # The module's own folder differs between the builds; a traceback or
                # a module's __file__ would show it, and that is not a difference.
                for attr in ("out", "err"):
                    setattr(o, attr, getattr(o, attr).replace(self.pydirs[side].encode(), b"<PYDIR>"))
            else:
                limits = dict(case.limits)
                if self.memory_mb and "v" not in limits:
                    limits["v"] = str(self.memory_mb * 1024)
                # Through sh for the limits, and by the name bvp from PATH, so
                # that the program sees the same argv[0] in both builds.
                prefix = "".join("ulimit -%s %s; " % (k, v) for k, v in sorted(limits.items()))
                argv = [b"/bin/sh", b"-c", (prefix + 'exec bvp "$@"').encode(), b"bvp"] + localise_files(case.argv)
                o = run_process(argv, folder, env, self.timeout)
            o.files = collect_files(folder)
            return o
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def printable_line(line):
    text = line.decode("utf-8", "backslashreplace")
    text = "".join(ch if ch == "\t" or ch.isprintable() else "\\x%02x" % ord(ch) for ch in text.rstrip("\n"))
    return text if len(text) <= 240 else text[:240] + "...(%d characters)" % len(text)


def unified(a, b, label, max_lines=60):
    lines = list(difflib.diff_bytes(difflib.unified_diff, a.splitlines(True), b.splitlines(True),
                                    b"old " + label.encode(), b"new " + label.encode(), n=2))
    shown = [printable_line(x) for x in lines[:max_lines]]
    if len(lines) > max_lines:
        shown.append("... (%d more diff lines)" % (len(lines) - max_lines))
    if a.rstrip(b"\n") == b.rstrip(b"\n") or not lines:
        shown.append("(the streams differ only in line ends or trailing bytes: %d against %d bytes)" % (len(a),
                                                                                                       len(b)))
    return "\n".join("    " + x for x in shown)


def difference(old, new):
    """None when the runs agree; else what differs first, with a diff."""
    if old.timed_out or new.timed_out:
        if old.timed_out and new.timed_out:
            return None
        return "  only the %s build timed out" % ("old" if old.timed_out else "new")
    if old.status != new.status:
        head = "  exit status %s against %s" % (old.status, new.status)
        for label, a, b in (("stdout", old.out, new.out), ("stderr", old.err, new.err)):
            if a != b:
                return head + "\n  " + label + " differs too:\n" + unified(a, b, label)
        return head
    for label, a, b in (("stdout", old.out, new.out), ("stderr", old.err, new.err)):
        if a != b:
            return "  %s differs:\n%s" % (label, unified(a, b, label))
    names = sorted(set(old.files) | set(new.files))
    for name in names:
        a, b = old.files.get(name), new.files.get(name)
        if a is None or b is None:
            return "  the file %s is written by the %s build only" % (name, "new" if a is None else "old")
        if a != b:
            return "  the file %s differs:\n%s" % (name, unified(a, b, name))
    return None


def install(src, dest_dir, what):
    """A private copy of one build's binary or module folder, taken once, so that
    a rebuild during the comparison cannot mix two versions; a build folder that
    is being rebuilt may be missing or half-written for a moment, so it is
    retried until a copy runs."""
    deadline = time.time() + 180
    while True:
        try:
            if os.path.isdir(src):
                shutil.rmtree(dest_dir, ignore_errors=True)
                shutil.copytree(src, dest_dir)
                return dest_dir
            os.makedirs(dest_dir, exist_ok=True)
            dest = os.path.join(dest_dir, "bvp")
            shutil.copy2(src, dest)
            r = subprocess.run([dest, "--version"], capture_output=True, timeout=30)
            if r.returncode == 0:
                return dest
            problem = "exit status %d" % r.returncode
        except (OSError, subprocess.SubprocessError) as e:
            problem = str(e)
        if time.time() > deadline:
            sys.exit("compare_builds: cannot use the %s build %s: %s" % (what, src, problem))
        time.sleep(2)


def main():
    ap = argparse.ArgumentParser(description="Run two builds of bvp on the same command lines and report "
                                             "every difference in output, status or files written.")
    ap.add_argument("old", help="the reference build's bvp binary")
    ap.add_argument("new", help="the build under test's bvp binary")
    ap.add_argument("--seed", type=int, default=1, help="seed of the random command lines (default 1)")
    ap.add_argument("--random", type=int, default=600, metavar="N", help="random command lines (default 600)")
    ap.add_argument("--python", nargs=2, metavar=("OLD_PYDIR", "NEW_PYDIR"),
                    help="also compare programs that use the Python module from these folders")
    ap.add_argument("--jobs", type=int, default=2, help="runs at a time (default 2)")
    ap.add_argument("--timeout", type=float, default=60, help="seconds a run may take (default 60)")
    ap.add_argument("--memory", type=int, default=4096, metavar="MB",
                    help="address-space limit of each bvp run in MB (default 4096; 0: none)")
    ap.add_argument("-v", "--verbose", action="store_true", help="list what was skipped, and why")
    opts = ap.parse_args()
    started = time.time()

    work = tempfile.mkdtemp(prefix="bvp-compare-")
    try:
        bins = {"old": install(opts.old, os.path.join(work, "old"), "old"),
                "new": install(opts.new, os.path.join(work, "new"), "new")}
        pydirs = {}
        if opts.python:
            pydirs = {"old": install(opts.python[0], os.path.join(work, "py-old"), "old Python"),
                      "new": install(opts.python[1], os.path.join(work, "py-new"), "new Python")}

        notes = {"tests": [], "readme": []}
        cases, skipped = [], {}
        try:
            got, skipped["tests"] = test_cases(notes["tests"])
        except CppError as e:
            sys.exit("compare_builds: cannot read the tests: %s" % e)
        cases += got
        got, skipped["readme"] = readme_cases(notes["readme"])
        cases += got
        cases += random_cases(opts.seed, opts.random)
        if opts.python:
            cases += python_cases()

        # What was compared, for a report read after the build folder has been
        # rebuilt: the copies taken at the start are the builds compared.
        for side, src in (("old", opts.old), ("new", opts.new)):
            with open(bins[side], "rb") as fh:
                digest = hashlib.sha256(fh.read()).hexdigest()[:16]
            print("%s build: %s (sha256 %s...)" % (side, src, digest))
        runner = Runner(work, bins, pydirs, opts.timeout, opts.memory)
        results = {}
        differ = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
            futures = {}
            for i, case in enumerate(cases):
                for side in ("old", "new"):
                    futures[pool.submit(runner.run, i, case, side)] = (i, side)
            for fut in concurrent.futures.as_completed(futures):
                i, side = futures[fut]
                results.setdefault(i, {})[side] = fut.result()
                if len(results[i]) == 2:
                    d = difference(results[i]["old"], results[i]["new"])
                    both_timed_out = results[i]["old"].timed_out and results[i]["new"].timed_out
                    slowest = max(results[i]["old"].elapsed, results[i]["new"].elapsed)
                    results[i] = {"done": True, "timeout": both_timed_out, "elapsed": slowest}
                    if d:
                        differ.append((i, d))

        differ.sort()
        for i, d in differ:
            case = cases[i]
            print("DIFFERS (%s, %s):" % (case.source, case.where))
            if case.source == "python":
                print("  python3 -c <program %s>:" % case.where)
                print("\n".join("    | " + x for x in PY_SNIPPETS[int(case.where.split("#")[1])].split("\n")))
            else:
                limits = "".join("ulimit -%s %s; " % kv for kv in sorted(case.limits.items()))
                print("  " + limits + show_argv(case.argv))
            print(d)
            print()

        sources = ["tests", "readme", "random"] + (["python"] if opts.python else [])
        timeouts = [i for i, r in results.items() if r.get("timeout")]
        if opts.verbose:
            for src in ("tests", "readme"):
                for note in notes[src]:
                    print("skipped (%s): %s" % (src, note))
            for i in timeouts:
                print("timed out in both builds: %s: %s" % (cases[i].where, show_argv(cases[i].argv or [])))
            slow = sorted(results, key=lambda i: -results[i]["elapsed"])[:8]
            for i in slow:
                shown = show_argv(cases[i].argv) if cases[i].argv is not None else "python3 -c <program>"
                print("slow: %.2f s %s: %s" % (results[i]["elapsed"], cases[i].where, shown[:150]))
        per = []
        for src in sources:
            n = sum(1 for c in cases if c.source == src)
            m = sum(1 for i, _ in differ if cases[i].source == src)
            extra = ", %d skipped" % skipped[src] if src in skipped else ""
            per.append("%s %d (%d differ%s)" % (src, n, m, extra))
        print("%d command lines, %d differ: %s; %d timed out in both builds; %.1f s" % (
            len(cases), len(differ), ", ".join(per), len(timeouts), time.time() - started))
        return 1 if differ else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
