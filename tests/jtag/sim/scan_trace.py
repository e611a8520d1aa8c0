#!/usr/bin/env python3
"""The scans a JTAG program shifts, as whole-chain bit strings.

    scan_trace.py svf PROGRAM.svf
    scan_trace.py stapl PROGRAM.jam ACTION [PROCEDURE ...]

prints one line per scan or wait, the same way for both languages, so that
two programs that program a device identically print the same lines:

    IR <tdi>
    DR <tdi> <expected> <mask>
    WAIT <microseconds>

Bits are written in the order they are shifted (the first bit shifted, the
one that ends nearest TDO, first), as "0"/"1"; <expected> holds "x" where
<mask> is 0, and both are "-" for a scan that compares nothing. Pads (SVF
HIR/TIR/HDR/TDR, STAPL PREIR/POSTIR/PREDR/POSTDR) are part of the scan.

The STAPL side is a small interpreter written from JESD71 for the subset of
the language the templates use (declarations, LET, IF, FOR/NEXT, CALL,
GOTO, EXIT, PRINT, the scan and wait statements); every compare passes.
An ACTION's RECOMMENDED procedures run, OPTIONAL ones only when named.
Anything it does not know is an error (exit 2), never a guess.
"""
import functools
import re
import sys


class Fault(Exception):
    pass


TO_TEXT = bytes.maketrans(b"\x00\x01", b"01")
TO_BITS = bytes.maketrans(b"01", b"\x00\x01")


def text_of(bits):
    return bytes(bits).translate(TO_TEXT).decode()


def emit(out, kind, tdi, expected=None, mask=None):
    """Bits are bytearrays of 0 and 1, the first shifted first."""
    tdi_s = text_of(tdi)
    if expected is None or not any(mask):
        out.append("DR %s - -" % tdi_s if kind == "DR" else "IR " + tdi_s)
        return
    exp_s = "".join(("1" if e else "0") if m else "x" for e, m in zip(expected, mask))
    out.append("%s %s %s %s" % (kind, tdi_s, exp_s, text_of(mask)))


# ---------------------------------------------------------------- SVF

def hex_bits(text, n):
    """SVF hexadecimal (most significant digit first) as n bits, bit 0 first."""
    text = re.sub(r"\s", "", text)
    value = int(text, 16) if text else 0
    if value >> n:
        raise Fault("hexadecimal longer than %d bits" % n)
    return bytearray(format(value, "0%db" % n)[::-1].encode().translate(TO_BITS)) if n else bytearray()


def svf_trace(path):
    text = open(path).read()
    text = re.sub(r"(!|//)[^\n]*", "", text)
    out = []
    freq = None
    pads = {k: {"len": 0, "TDI": bytearray(), "TDO": None, "MASK": bytearray()} for k in ("HIR", "TIR", "HDR", "TDR")}
    sticky = {"SIR": {}, "SDR": {}}
    for stmt in text.split(";"):
        words = stmt.split(None, 1)
        if not words:
            continue
        cmd = words[0].upper()
        rest = words[1] if len(words) > 1 else ""
        if cmd == "FREQUENCY":
            freq = float(rest.split()[0])
            continue
        if cmd in ("TRST", "ENDDR", "ENDIR", "STATE"):
            continue
        if cmd == "RUNTEST":
            m = re.search(r"(\d+)\s+TCK", rest, re.I)
            if m:
                if not freq:
                    raise Fault("RUNTEST in clocks without FREQUENCY")
                out.append("WAIT %d" % round(int(m.group(1)) * 1e6 / freq))
                continue
            m = re.search(r"([0-9.Ee+-]+)\s+SEC", rest, re.I)
            if not m:
                raise Fault("RUNTEST without a count: " + rest)
            out.append("WAIT %d" % round(float(m.group(1)) * 1e6))
            continue
        if cmd in pads or cmd in sticky:
            n = int(rest.split()[0])
            fields = dict((k.upper(), v) for k, v in re.findall(r"(TDI|TDO|MASK|SMASK)\s*\(([^)]*)\)", rest, re.I))
            if cmd in pads:
                p = pads[cmd]
                p["len"] = n
                p["TDI"] = hex_bits(fields.get("TDI", ""), n)
                p["TDO"] = hex_bits(fields["TDO"], n) if "TDO" in fields else None
                p["MASK"] = hex_bits(fields["MASK"], n) if "MASK" in fields else bytearray([1]) * n
                continue
            s = sticky[cmd]
            if s.get("len") != n:
                s.clear()
                s["len"] = n
            tdi = hex_bits(fields["TDI"], n) if "TDI" in fields else s.get("TDI")
            if tdi is None:
                raise Fault("%s without TDI" % cmd)
            s["TDI"] = tdi
            if "MASK" in fields:
                s["MASK"] = hex_bits(fields["MASK"], n)
            tdo = hex_bits(fields["TDO"], n) if "TDO" in fields else None
            mask = s.get("MASK", bytearray([1]) * n)
            head, tail = (pads["HIR"], pads["TIR"]) if cmd == "SIR" else (pads["HDR"], pads["TDR"])
            kind = "IR" if cmd == "SIR" else "DR"

            def part(p, use_tdo):
                if p["len"] == 0:
                    return bytearray(), bytearray(), bytearray()
                if use_tdo and p["TDO"] is not None:
                    return p["TDI"], p["TDO"], p["MASK"]
                return p["TDI"], bytearray(p["len"]), bytearray(p["len"])

            use = tdo is not None
            h = part(head, use)
            t = part(tail, use)
            bits = h[0] + tdi + t[0]
            if use:
                emit(out, kind, bits, h[1] + tdo + t[1], h[2] + mask + t[2])
            else:
                emit(out, kind, bits)
            continue
        raise Fault("unknown SVF statement " + cmd)
    return out


# ---------------------------------------------------------------- STAPL

TOKEN = re.compile(r"\s*(?:(\d+)|([A-Za-z_][A-Za-z0-9_]*\$?)|(\.\.|<<|>>|==|!=|<=|>=|&&|\|\||[-+*/%&|^~!<>()\[\],=])|(\"[^\"]*\"))")


@functools.lru_cache(maxsize=None)
def tokenize(text):
    tokens = []
    at = 0
    text = text.strip()
    while at < len(text):
        m = TOKEN.match(text, at)
        if not m or m.end() == at:
            raise Fault("cannot read: " + text[at:at + 40])
        at = m.end()
        if m.group(1) is not None:
            tokens.append(("num", int(m.group(1))))
        elif m.group(2) is not None:
            tokens.append(("name", m.group(2)))
        elif m.group(3) is not None:
            tokens.append(("op", m.group(3)))
        else:
            tokens.append(("str", m.group(4)[1:-1]))
        while at < len(text) and text[at].isspace():
            at += 1
    return tuple(tokens)


def to32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


class Slice:
    def __init__(self, bits):
        self.bits = bits


class Machine:
    def __init__(self, text):
        self.globals = {}
        self.frames = []
        self.stmts = []
        self.labels = {}
        self.procs = {}
        self.actions = {}
        self.out = []
        self.pre = {"PREIR": [], "POSTIR": [], "PREDR": [], "POSTDR": []}
        self.parse(text)

    # ---- reading the program
    def parse(self, text):
        # Comments (a quote outside a string runs to the end of the line).
        clean = []
        for line in text.split("\n"):
            in_str = False
            for i, c in enumerate(line):
                if c == '"':
                    in_str = not in_str
                elif c == "'" and not in_str:
                    line = line[:i]
                    break
            clean.append(line)
        text = "\n".join(clean)
        parts = []
        cur = []
        in_str = False
        for c in text:
            if c == '"':
                in_str = not in_str
            if c == ";" and not in_str:
                parts.append("".join(cur))
                cur = []
            else:
                cur.append(c)
        if "".join(cur).strip():
            raise Fault("text after the last statement")
        proc = None
        for raw in parts:
            s = raw.strip()
            m = re.match(r"^([A-Za-z_][A-Za-z0-9_]*)\s*:(?!=)\s*(.*)$", s, re.S)
            if m and m.group(1).upper() not in ("NOTE", "ACTION"):
                self.labels[(proc, m.group(1))] = len(self.stmts)
                s = m.group(2).strip()
            word = s.split(None, 1)[0].upper() if s else ""
            if word == "PROCEDURE":
                name = s.split()[1]
                proc = name
                self.procs[name] = len(self.stmts) + 1
            elif word == "ENDPROC":
                proc = None
            elif word == "ACTION":
                m = re.match(r"ACTION\s+(\w+)(?:\s+\"[^\"]*\")?\s*=\s*(.*)$", s, re.S)
                items = []
                for item in m.group(2).split(","):
                    w = item.split()
                    items.append((w[0], w[1].upper() if len(w) > 1 else ""))
                self.actions[m.group(1)] = items
            self.stmts.append((proc, s))

    # ---- values
    def frame_of(self, name):
        for f in reversed(self.frames[-1:]):
            if name in f:
                return f
        if name in self.globals:
            return self.globals
        raise Fault("undeclared " + name)

    def expr(self, tokens):
        self.toks = tokens
        self.at = 0
        v = self.e_or()
        if self.at != len(self.toks):
            raise Fault("junk in expression: %r" % (self.toks[self.at:],))
        return v

    def peek(self):
        return self.toks[self.at] if self.at < len(self.toks) else (None, None)

    def take(self, op=None):
        t = self.peek()
        if op is not None and t != ("op", op):
            raise Fault("expected %s, found %r" % (op, t))
        self.at += 1
        return t

    def binary(self, ops, nxt, fn):
        v = nxt()
        while self.peek()[0] == "op" and self.peek()[1] in ops:
            op = self.take()[1]
            v = fn(op, v, nxt())
        return v

    def e_or(self):
        return self.binary(("||",), self.e_and, lambda o, a, b: int(bool(self.num(a)) or bool(self.num(b))))

    def e_and(self):
        return self.binary(("&&",), self.e_bor, lambda o, a, b: int(bool(self.num(a)) and bool(self.num(b))))

    def e_bor(self):
        return self.binary(("|",), self.e_xor, lambda o, a, b: to32(self.num(a) | self.num(b)))

    def e_xor(self):
        return self.binary(("^",), self.e_band, lambda o, a, b: to32(self.num(a) ^ self.num(b)))

    def e_band(self):
        return self.binary(("&",), self.e_eq, lambda o, a, b: to32(self.num(a) & self.num(b)))

    def e_eq(self):
        return self.binary(("==", "!="), self.e_rel,
                           lambda o, a, b: int((self.num(a) == self.num(b)) == (o == "==")))

    def e_rel(self):
        ops = {"<": lambda a, b: a < b, ">": lambda a, b: a > b, "<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b}
        return self.binary(tuple(ops), self.e_shift, lambda o, a, b: int(ops[o](self.num(a), self.num(b))))

    def e_shift(self):
        def f(o, a, b):
            a, b = self.num(a), self.num(b)
            if b < 0 or b > 31:
                raise Fault("shift by %d" % b)
            return to32(a << b) if o == "<<" else to32(a >> b)
        return self.binary(("<<", ">>"), self.e_add, f)

    def e_add(self):
        return self.binary(("+", "-"), self.e_mul,
                           lambda o, a, b: to32(self.num(a) + self.num(b) if o == "+" else self.num(a) - self.num(b)))

    def e_mul(self):
        def f(o, a, b):
            a, b = self.num(a), self.num(b)
            if o == "*":
                return to32(a * b)
            if b == 0:
                raise Fault("division by zero")
            q = abs(a) // abs(b) * (1 if (a < 0) == (b < 0) else -1)
            return to32(q) if o == "/" else to32(a - q * b)
        return self.binary(("*", "/", "%"), self.e_unary, f)

    def e_unary(self):
        t = self.peek()
        if t == ("op", "!"):
            self.take()
            return int(not self.num(self.e_unary()))
        if t == ("op", "~"):
            self.take()
            return to32(~self.num(self.e_unary()))
        if t == ("op", "-"):
            self.take()
            return to32(-self.num(self.e_unary()))
        return self.e_primary()

    def num(self, v):
        if isinstance(v, Slice):
            raise Fault("array slice used as a number")
        return v

    def e_primary(self):
        t = self.take()
        if t[0] == "num":
            return t[1]
        if t == ("op", "("):
            v = self.e_or()
            self.take(")")
            return v
        if t[0] != "name":
            raise Fault("unexpected %r" % (t,))
        name = t[1]
        if name in ("BOOL", "INT") and self.peek() == ("op", "("):
            self.take("(")
            v = self.e_or()
            self.take(")")
            if name == "BOOL":
                return int(bool(self.num(v)))
            if isinstance(v, Slice):
                return to32(sum(b << i for i, b in enumerate(v.bits)))
            return v
        if self.peek() == ("op", "["):
            self.take("[")
            hi = self.num(self.e_or())
            if self.peek() == ("op", ".."):
                self.take()
                lo = self.num(self.e_or())
                self.take("]")
                return Slice(self.read_slice(name, hi, lo))
            self.take("]")
            arr = self.frame_of(name)[name]
            if not isinstance(arr, (list, bytearray)):
                raise Fault(name + " is not an array")
            if not 0 <= hi < len(arr):
                raise Fault("%s[%d] outside %d" % (name, hi, len(arr)))
            return arr[hi]
        v = self.frame_of(name)[name]
        if isinstance(v, (list, bytearray)):
            raise Fault(name + " is an array")
        return v

    def read_slice(self, name, hi, lo):
        arr = self.frame_of(name)[name]
        if not isinstance(arr, (list, bytearray)):
            raise Fault(name + " is not an array")
        if hi < lo or lo < 0 or hi >= len(arr):
            raise Fault("%s[%d .. %d] outside %d" % (name, hi, lo, len(arr)))
        return arr[lo:hi + 1]

    def bits_of(self, text):
        v = self.expr(tokenize(text))
        if not isinstance(v, Slice):
            raise Fault("not an array slice: " + text)
        return v.bits

    # ---- declarations
    def declare(self, s, frame):
        m = re.match(r"(INTEGER|BOOLEAN)\s+(\w+)\s*(?:\[([^\]]*)\])?\s*(?:=\s*(.*))?$", s, re.S)
        if not m:
            raise Fault("declaration: " + s[:60])
        kind, name, size, init = m.groups()
        if size is None:
            frame[name] = self.expr(tokenize(init)) if init else 0
            return
        n = self.expr(tokenize(size))
        if init is None:
            frame[name] = bytearray(n) if kind == "BOOLEAN" else [0] * n
            return
        init = init.strip()
        if kind == "BOOLEAN" and init.startswith("$"):
            digits = re.sub(r"\s", "", init[1:])
            if len(digits) != (n + 3) // 4:
                raise Fault("%s: %d digits for %d bits" % (name, len(digits), n))
            frame[name] = hex_bits(digits, n)
        elif kind == "BOOLEAN" and init.startswith("@"):
            data = aca_decode(six_bit(re.sub(r"\s", "", init[1:])))
            if len(data) != (n + 7) // 8:
                raise Fault("%s: %d bytes for %d bits" % (name, len(data), n))
            value = int.from_bytes(data, "little")
            frame[name] = bytearray(format(value, "0%db" % (len(data) * 8))[::-1][:n].encode().translate(TO_BITS))
        else:
            values = [self.expr(tokenize(v)) for v in init.split(",")]
            if len(values) != n:
                raise Fault("%s: %d values for %d" % (name, len(values), n))
            frame[name] = bytearray(values) if kind == "BOOLEAN" else values

    # ---- running
    def run(self, action, optional):
        if action not in self.actions:
            raise Fault("no action " + action)
        # The data blocks' declarations, in order.
        in_data = False
        for proc, s in self.stmts:
            word = s.split(None, 1)[0].upper() if s else ""
            if word == "DATA":
                in_data = True
            elif word == "ENDDATA":
                in_data = False
            elif in_data and word in ("INTEGER", "BOOLEAN"):
                self.declare(s, self.globals)
        self.exit_code = None
        for name, flag in self.actions[action]:
            if flag == "OPTIONAL" and name not in optional:
                continue
            self.call(name)
            if self.exit_code is not None:
                break
        return self.exit_code or 0

    def call(self, name):
        if name not in self.procs:
            raise Fault("no procedure " + name)
        self.frames.append({})
        try:
            self.body(name, self.procs[name])
        finally:
            self.frames.pop()

    def body(self, proc, pc):
        loops = []
        steps = 0
        while True:
            steps += 1
            if steps > 50_000_000:
                raise Fault("runs too long")
            owner, s = self.stmts[pc]
            if owner != proc:
                return
            word = s.split(None, 1)[0].upper() if s else ""
            if word == "ENDPROC":
                return
            nxt = self.do(proc, s, pc, loops)
            if nxt == "return" or self.exit_code is not None:
                return
            pc = nxt if nxt is not None else pc + 1

    def do(self, proc, s, pc, loops):
        if not s:
            return None
        word = s.split(None, 1)[0].upper()
        rest = s[len(word):].strip()
        frame = self.frames[-1]
        if word in ("INTEGER", "BOOLEAN"):
            self.declare(s, frame)
        elif word == "LET":
            self.let(rest)
        elif word == "IF":
            m = re.match(r"(.*?)\bTHEN\b(.*)$", rest, re.S)
            if not m:
                raise Fault("IF without THEN")
            if self.expr(tokenize(m.group(1))):
                return self.do(proc, m.group(2).strip(), pc, loops)
        elif word == "FOR":
            m = re.match(r"(\w+)\s*=\s*(.*?)\bTO\b(.*?)(?:\bSTEP\b(.*))?$", rest, re.S)
            var, a, b, step = m.groups()
            start, end = self.expr(tokenize(a)), self.expr(tokenize(b))
            step = self.expr(tokenize(step)) if step else 1
            if (step > 0 and start > end) or (step < 0 and start < end):
                raise Fault("FOR %s from %d to %d runs no times" % (var, start, end))
            self.frame_of(var)[var] = start
            loops.append((var, end, step, pc + 1))
        elif word == "NEXT":
            if not loops or loops[-1][0] != rest:
                raise Fault("NEXT %s without FOR" % rest)
            var, end, step, top = loops[-1]
            f = self.frame_of(var)
            f[var] += step
            if (step > 0 and f[var] <= end) or (step < 0 and f[var] >= end):
                return top
            loops.pop()
        elif word == "CALL":
            self.call(rest)
        elif word == "GOTO":
            key = (proc, rest)
            if key not in self.labels:
                raise Fault("no label " + rest)
            if loops:
                raise Fault("GOTO inside a FOR loop")
            return self.labels[key]
        elif word == "EXIT":
            self.exit_code = self.expr(tokenize(rest))
            return "return"
        elif word == "PRINT":
            pass
        elif word == "WAIT":
            m = re.match(r"(?:IDLE\s*,)?\s*(.*?)\s+USEC\s*(?:,\s*IDLE)?$", rest, re.S)
            if not m:
                raise Fault("WAIT: " + rest)
            self.out.append("WAIT %d" % self.expr(tokenize(m.group(1))))
        elif word == "STATE":
            pass
        elif word in self.pre:
            args = split_args(rest)
            n = self.expr(tokenize(args[0]))
            bits = self.bits_of(args[1]) if len(args) > 1 else bytearray(n)
            if len(bits) != n:
                raise Fault("%s of %d bits given %d" % (word, n, len(bits)))
            self.pre[word] = bits
        elif word in ("IRSCAN", "DRSCAN"):
            self.scan(word, rest)
        else:
            raise Fault("statement not read here: " + s[:60])
        return None

    def let(self, rest):
        m = re.match(r"(\w+)\s*(?:\[(.*?)\])?\s*=(?!=)\s*(.*)$", rest, re.S)
        name, index, value = m.groups()
        f = self.frame_of(name)
        v = self.expr(tokenize(value))
        if index is None:
            if isinstance(v, Slice) or isinstance(f[name], (list, bytearray)):
                raise Fault("LET of an array")
            f[name] = v
            return
        arr = f[name]
        if ".." in index:
            hi, lo = (self.expr(tokenize(x)) for x in index.split(".."))
            if not isinstance(v, Slice) or len(v.bits) != hi - lo + 1 or lo < 0 or hi >= len(arr) or hi < lo:
                raise Fault("LET %s[%d..%d] of a wrong value" % (name, hi, lo))
            arr[lo:hi + 1] = v.bits
            return
        i = self.expr(tokenize(index))
        if not 0 <= i < len(arr):
            raise Fault("%s[%d] outside %d" % (name, i, len(arr)))
        v = self.num(v)
        if isinstance(arr, bytearray) and v not in (0, 1):
            raise Fault("%s[%d] of a Boolean array given %d" % (name, i, v))
        arr[i] = v

    def scan(self, word, rest):
        args = split_args(rest)
        n = self.expr(tokenize(args[0]))
        tdi = self.bits_of(args[1])
        if len(tdi) != n:
            raise Fault("%s of %d bits given %d" % (word, n, len(tdi)))
        expected = mask = None
        i = 2
        while i < len(args):
            a = args[i].strip()
            if a.upper().startswith("COMPARE"):
                expected = self.bits_of(a[7:])
                mask = self.bits_of(args[i + 1])
                var = args[i + 2].strip()
                self.frame_of(var)[var] = 1
                i += 3
            elif a.upper().startswith("CAPTURE"):
                target = a[7:].strip()
                m = re.match(r"(\w+)\s*\[(.*)\]$", target)
                hi, lo = (self.expr(tokenize(x)) for x in m.group(2).split(".."))
                self.frame_of(m.group(1))[m.group(1)][lo:hi + 1] = bytearray(hi - lo + 1)
                i += 1
            else:
                raise Fault("scan argument " + a)
        head, tail = (self.pre["PREIR"], self.pre["POSTIR"]) if word == "IRSCAN" else (self.pre["PREDR"],
                                                                                     self.pre["POSTDR"])
        kind = "IR" if word == "IRSCAN" else "DR"
        if expected is None:
            emit(self.out, kind, head + tdi + tail)
        else:
            z = lambda b: bytearray(len(b))
            emit(self.out, kind, head + tdi + tail, z(head) + expected + z(tail), z(head) + mask + z(tail))


def split_args(text):
    out, cur, depth, in_str = [], [], 0, False
    for c in text:
        if c == '"':
            in_str = not in_str
        if not in_str and c in "([":
            depth += 1
        if not in_str and c in ")]":
            depth -= 1
        if c == "," and depth == 0 and not in_str:
            out.append("".join(cur).strip())
            cur = []
        else:
            cur.append(c)
    out.append("".join(cur).strip())
    return out


def six_bit(text):
    alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@"
    bits = []
    for c in text:
        v = alphabet.index(c)
        bits.extend((v >> i) & 1 for i in range(6))
    data = bytearray((len(bits) + 7) // 8)
    for i, b in enumerate(bits):
        data[i // 8] |= b << (i % 8)
    return bytes(data)


def aca_decode(stream):
    pos = [0]

    def take(n):
        v = 0
        for i in range(n):
            v |= ((stream[pos[0] // 8] >> (pos[0] % 8)) & 1) << i
            pos[0] += 1
        return v
    length = take(32)
    out = bytearray()
    while len(out) < length:
        if take(1) == 0:
            for _ in range(3):
                b = take(8)
                if len(out) < length:
                    out.append(b)
        else:
            limit = min(len(out), 8191)
            distance = take(max(1, limit.bit_length()))
            count = take(8)
            start = len(out) - distance
            for i in range(count):
                out.append(out[start + i])
    return bytes(out)


def main():
    try:
        if sys.argv[1] == "svf":
            lines = svf_trace(sys.argv[2])
        else:
            m = Machine(open(sys.argv[2]).read())
            code = m.run(sys.argv[3], set(sys.argv[4:]))
            lines = m.out + (["EXIT %d" % code] if code else [])
    except Fault as f:
        print("fault: %s" % f, file=sys.stderr)
        return 2
    sys.stdout.write("".join(line + "\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
