#!/usr/bin/env python3
"""Writes the pinned reading cases (tests/pinned/testdata/*.cases)
and fills in today's outcomes with pinned_gen.

    tests/pinned/pinned_cases.py build/dev/tests/pinned/pinned_gen

Each file is rewritten from the inputs listed here; add inputs here (or add a
case block to a file by hand and run "pinned_gen refresh FILE").
"""

import glob
import os
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(ROOT, "tests", "pinned", "testdata")


def quote(data: bytes) -> str:
    out = ['"']
    for b in data:
        c = chr(b)
        if c == '"':
            out.append('\\"')
        elif c == "\\":
            out.append("\\\\")
        elif c == "\n":
            out.append("\\n")
        elif c == "\r":
            out.append("\\r")
        elif c == "\t":
            out.append("\\t")
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append("\\x%02x" % b)
    out.append('"')
    return "".join(out)


def write(name, header, cases):
    """cases: (name, source line) pairs; outcomes come from pinned_gen."""
    path = os.path.join(OUT, name)
    with open(path, "w") as f:
        for line in header.strip().splitlines():
            f.write("# " + line + "\n" if line else "#\n")
        for case, source in cases:
            f.write("\ncase %s\n%s\n" % (case, source))
    return path


def literal(data: bytes) -> str:
    return "in " + quote(data)


# Small documents of each kind, damaged below at every position.
DB = (b'{"version":4,"process":{"p1":{"id":"p1","reference":"r\\u00e9f","config":'
      b'{"id":"p1","input":[{"id":"in","address":"rtsp://h/?a&b","options":'
      b'["-stimeout","5"]}],"output":[],"reconnect":true,'
      b'"limit_cpu_usage":1.5e1},"created_at":17,"order":"start"}},'
      b'"metadata":{"system":{"k":[1,-0.5,null,"\\u003c"]},"process":{"p1":null}}}')
CONFIG = (b'{"version":3,"id":"i","name":"n\\u00e9","log":{"level":"info","topics":'
          b'["a"],"max_lines":10},"host":{"name":["h"],"auto":true},'
          b'"api":{"read_only":false},"tls":{"enable":true}}')
VALUE = b'{"a":[1,2.5e-3,-0,true,false,null],"s":"x\\"\\\\\\/\\b\\f\\n\\r\\t\\u20ac\\ud83d\\ude00","o":{}}'
BASES = [("db", DB), ("config", CONFIG), ("value", VALUE)]

REPLACEMENTS = b'"\\}],:0e-\x00\xff\x80\t\n '


def injections():
    big = "1" * 350
    cases = []

    def add(name, text):
        # str cases are Unicode text, written as UTF-8.
        cases.append((name, literal(text if isinstance(text, bytes) else text.encode())))

    # Escapes and surrogates, as a value, a database string and a config string.
    strings = {
        "nul": "\\u0000", "lone-high": "\\ud800", "lone-low": "\\udc00",
        "pair": "\\ud83d\\ude00", "reversed": "\\ude00\\ud83d", "high-high": "\\ud800\\ud800",
        "high-bad-hex": "\\ud800\\u12x4", "high-then-text": "\\ud800x", "high-at-end": "a\\ud800",
        "html": "\\u003c\\u003e\\u0026\\u2028\\u2029", "bad-escape": "\\q", "short-u": "\\u12",
        "raw-tab": "\t", "raw-nl": "\n", "raw-nul": "\x00", "del": "\x7f",
    }
    for name, s in strings.items():
        add("string/%s/value" % name, '"%s"' % s)
        add("string/%s/db" % name, '{"version":4,"process":{"p":{"id":"%s"}}}' % s)
        add("string/%s/config" % name, '{"version":3,"name":"%s"}' % s)
    # Broken UTF-8 in values and keys.
    utf8 = {
        "ff": b"\xff", "80": b"\x80", "c3-end": b"\xc3", "overlong": b"\xc0\xaf",
        "e2-cut": b"\xe2\x82", "surrogate": b"\xed\xa0\x80", "above-max": b"\xf4\x90\x80\x80",
        "f8": b"\xf8\x88\x80\x80\x80", "ok-euro": b"\xe2\x82\xac", "mixed": b"a\xffb\xe2\x82\xacc\x80",
    }
    for name, b in utf8.items():
        add("utf8/%s/value" % name, b'"' + b + b'"')
        add("utf8/%s/key" % name, b'{"' + b + b'":1}')
        add("utf8/%s/db-key" % name, b'{"version":4,"process":{"' + b + b'":{"id":"x"}}}')
        add("utf8/%s/db-meta" % name, b'{"version":4,"metadata":{"system":{"k":"' + b + b'"}}}')
        add("utf8/%s/config-key" % name, b'{"version":3,"na' + b + b'me":"x"}')
    # Numbers: huge, long, near the limits, in number and string fields.
    numbers = {
        "big-int": big, "big-neg": "-" + big, "big-frac": big + "." + big,
        "big-exp": big + "e5", "frac-long": "0." + "3" * 350, "e308": "1e308",
        "e309": "1e309", "e-308": "2.2250738585072014e-308", "e-324": "5e-324",
        "e-400": "1e-400", "e400": "1e400", "max": "1.7976931348623157e308",
        "neg-zero": "-0", "neg-zero-frac": "-0.0", "zero-exp": "0e0", "u64-max": "18446744073709551615",
        "u64-over": "18446744073709551616", "i64-min": "-9223372036854775808",
        "i64-under": "-9223372036854775809", "frac-int": "1.0", "exp-int": "1e2", "lead-zero": "01",
        "dot-end": "1.", "exp-end": "1e", "plus": "+1", "minus-only": "-", "hex": "0x1f",
    }
    for name, n in numbers.items():
        add("number/%s/value" % name, "[%s]" % n)
        add("number/%s/db-version" % name, '{"version":%s}' % n)
        add("number/%s/db-created" % name, '{"version":4,"process":{"p":{"created_at":%s}}}' % n)
        add("number/%s/db-cpu" % name,
            '{"version":4,"process":{"p":{"config":{"limit_cpu_usage":%s}}}}' % n)
        add("number/%s/db-meta" % name, '{"version":4,"metadata":{"system":{"n":%s}}}' % n)
        add("number/%s/db-string-field" % name, '{"version":4,"process":{"p":{"id":%s}}}' % n)
        add("number/%s/config-int" % name, '{"version":3,"log":{"max_lines":%s}}' % n)
        add("number/%s/config-string" % name, '{"version":3,"name":%s}' % n)
        add("number/%s/as-string" % name, '{"version":4,"process":{"p":{"created_at":"%s"}}}' % n)
    # Keys that differ only in case, ASCII and beyond (Kelvin sign, long s).
    keys = {
        "upper": '"VERSION":4', "mixed": '"Version":4', "both-exact-last": '"VERSION":5,"version":4',
        "both-exact-first": '"version":4,"VERSION":5', "kelvin": '"version":4,"process":{"\u212aey":{}}',
        "kelvin-field": '"version":4,"process":{"p":{"id":"p","config":{"\u212aey":1}}}',
        "long-s": '"ver\u017fion":4', "long-s-field": '"version":4,"metadata":{"\u017fystem":{}}',
        "kelvin-ref": '"version":4,"process":{"p":{"reference":"x","REFERENCE":"y"}}',
        "dotless-i": '"vers\u0131on":4', "sharp-s": '"version":4,"process":{"\u00df":{},"ss":{}}',
    }
    # Folding onto a key of the configuration record: Kelvin sign for k,
    # long s for s, and the exact key after a folded one.
    add("keys/kelvin-token/config", '{"version":3,"rtmp":{"to\u212aen":"t"}}')
    add("keys/kelvin-check/config", '{"version":3,"update_chec\u212a":true}')
    add("keys/long-s-secret/config", '{"version":3,"api":{"auth":{"jwt":{"\u017fecret":"a","secret":"b"}}}}')
    add("keys/upper-then-exact/config", '{"version":3,"NAME":"a","name":"b","Name":"c"}')
    for name, body in keys.items():
        add("keys/%s/db" % name, "{%s}" % body)
        add("keys/%s/config" % name, ("{%s}" % body).replace('"version":4', '"version":3'))
    # Repeated keys at the top, in records and in maps.
    add("repeat/top", '{"version":4,"version":4,"process":{},"process":{"a":{"id":"a"}}}')
    add("repeat/map", '{"version":4,"process":{"a":{"id":"1"},"b":{},"a":{"id":"2"}}}')
    add("repeat/map-null", '{"version":4,"process":{"a":{"id":"1"},"a":null}}')
    add("repeat/meta", '{"version":4,"metadata":{"system":{"k":1,"k":[2]},"process":{"p":{"x":1},"p":{"y":2}}}}')
    add("repeat/record", '{"version":4,"process":{"a":{"id":"1","id":"2","config":{"id":"c"},"config":{"reconnect":true}}}}')
    add("repeat/config", '{"version":3,"name":"a","name":"b","log":{"level":"x"},"log":{"topics":["t"]}}')
    add("repeat/value", '{"a":1,"b":2,"a":3}')
    # Trailing content, BOM, line ends.
    for name, text in {
        "trailing-garbage": '{"version":4} x', "trailing-value": '{"version":4}{}',
        "trailing-space": '{"version":4} \n\t\r ', "trailing-nul": '{"version":4}\x00',
        "bom": '\ufeff{"version":4}', "empty": "", "space-only": " \n",
        "crlf": '{\r\n"version":\r\n4,\r\n"process":\r\n{"p":1}}',
        "cr-only": '{\r"version":4,\r"process":\r{"p":1}}', "lf-cr": '{\n\r"version":4\n\r,"process":1}',
        "mixed-ends": '{\n"version":4,\r\n"process":{\r"p":{"id":1}}}',
        "comment": '{"version":4 /* c */}', "single-quote": "{'version':4}",
        "nan": '{"version":4,"metadata":{"system":{"n":NaN}}}', "inf": '[Infinity]',
        "bare-word": "nul", "true-cut": "tru", "ctrl-in-key": '{"a\x01":1}',
    }.items():
        add("doc/%s" % name, text)
    # Type errors: the first one wins; a later syntax error wins over both.
    add("types/first-wins", '{"version":"4","process":{"p":{"id":1,"created_at":"x"}}}')
    add("types/order-in-record", '{"version":4,"process":{"p":{"created_at":"x","id":1}}}')
    add("types/syntax-after-type", '{"version":"4","process":{"p":{"id":1}},}')
    add("types/syntax-far-after", '{"version":"x","process":{"p":{"id":1}}}   ]')
    add("types/array-for-map", '{"version":4,"process":[]}')
    add("types/object-for-array", '{"version":4,"process":{"p":{"config":{"input":{}}}}}')
    add("types/null-everywhere", '{"version":null,"process":{"p":{"id":null,"config":null}},"metadata":null}')
    add("types/bool-for-string", '{"version":4,"process":{"p":{"id":true}}}')
    add("types/string-for-bool", '{"version":4,"process":{"p":{"config":{"reconnect":"true"}}}}')
    add("types/negative-unsigned", '{"version":-4}')
    add("types/float-for-int", '{"version":4.0}')
    add("types/config-bool", '{"version":3,"update_check":"yes","log":{"max_lines":"1"}}')
    add("types/config-list", '{"version":3,"host":{"name":"h"}}')
    add("types/config-then-syntax", '{"version":3,"host":{"name":"h"}')
    add("types/wrong-version", '{"version":3}')
    add("types/version-big", '{"version":99999999999999999999}')
    add("types/unknown-deep", '{"version":3,"api":{"auth":{"jwt":{"secret":"s","tokn":1}},"x":{}},"zz":[]}')
    return cases


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    gen = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    files = []

    seeds = sorted(glob.glob(os.path.join(ROOT, "fuzz", "seeds", "*", "*")))
    files.append(write("seeds.cases", "Every fuzz seed.", [
        ("seed/" + os.path.relpath(p, os.path.join(ROOT, "fuzz", "seeds")), literal(open(p, "rb").read()))
        for p in seeds]))

    testdata = sorted(p for p in glob.glob(os.path.join(ROOT, "**", "testdata", "**", "*.json"), recursive=True)
                      if "/build/" not in p and "/pinned/" not in p)
    files.append(write("testdata.cases", "The JSON files of the tree's testdata folders.", [
        ("file/" + os.path.relpath(p, ROOT), literal(open(p, "rb").read())) for p in testdata]))

    generated = []
    with tempfile.TemporaryDirectory() as tmp:
        for kind, seed, size in (("plain", 1, 0.004), ("plain", 2, 0.002),
                                 ("adversarial", 1, 0.004), ("adversarial", 3, 0.003)):
            out = os.path.join(tmp, "db.json")
            args = [sys.executable, os.path.join(ROOT, "bench", "gen_db.py"), "--size-mb", str(size),
                    "--seed", str(seed), "--out", out]
            if kind == "adversarial":
                args.append("--adversarial")
            subprocess.run(args, check=True)
            generated.append(("gen/%s-%d" % (kind, seed), literal(open(out, "rb").read())))
    files.append(write("generated.cases", "Small databases from bench/gen_db.py, plain and adversarial.",
                       generated))

    trunc = []
    for name, doc in BASES:
        trunc.append(("base/" + name, literal(doc)))
        trunc += [("trunc/%s/%d" % (name, n), "from base/%s trunc %d" % (name, n)) for n in range(len(doc))]
    files.append(write("truncated.cases", "Small documents cut short at every position.", trunc))

    repl = []
    for name, doc in BASES:
        repl.append(("base/" + name, literal(doc)))
        for b in REPLACEMENTS:
            repl += [("set/%s/%02x/%d" % (name, b, p), "from base/%s set %d %02x" % (name, p, b))
                     for p in range(len(doc)) if doc[p] != b]
    files.append(write("replaced.cases",
                       "Small documents with one byte replaced, at every position; a replacement\n"
                       "whose outcome matches its neighbours' is left out.", repl))

    files.append(write("injected.cases",
                       "Escapes, surrogates, broken UTF-8, numbers, key folding, repeated keys,\n"
                       "line ends and type errors, each as a value, a database and a configuration.",
                       injections()))

    nest = [("nest/%s/%d" % ("array" if c == "[" else "object", d), "gen nest %s %d" % (c, d))
            for c in "[{" for d in (9999, 10000, 10001)]
    files.append(write("nesting.cases", "Nesting at the depth limit.", nest))

    subprocess.run([gen, "refresh"] + [f for f in files if not f.endswith("replaced.cases")], check=True)
    subprocess.run([gen, "refresh", "--thin", os.path.join(OUT, "replaced.cases")], check=True)


if __name__ == "__main__":
    main()
