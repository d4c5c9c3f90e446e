#!/usr/bin/env python3
"""Generates process databases of a given size for the migration benchmark.

The databases look like what the media server keeps: ingest processes
pulling RTSP/RTSPS cameras (with -stimeout) or other sources, snapshot and
egress processes, outputs with long HLS/RTMP option lists and cleanup
rules, and metadata for the system and for each process. The output is
deterministic for a given seed.

    gen_db.py --size-mb 10 --seed 1 --kind server --out db-10.json

Kinds of file:

server       the server's own encoding: four-space indent, record members
             in declaration order, map keys (metadata at every depth
             included) sorted by bytes, <, >, & and U+2028/U+2029 in
             strings written as \\u003c, \\u003e, \\u0026, \\u2028, \\u2029,
             non-ASCII text as it is, numbers in the shortest form (plain
             notation from 1e-6 up to 1e21, exponent form outside), no
             newline at the end. Reading and writing it back gives the
             same bytes.
nul          the server file with one \\u0000 in one string and one metadata
             number set to 1e+308, both in the metadata of the process in
             the middle of the metadata map; the rest of the file is the
             server file's.
adversarial  the same kind of content written the hard way, as a server
             would still read it: keys of every object and map in random
             order, odd blank space (none, tabs, CR LF, long runs), escapes
             (\\u for non-ASCII text outside surrogate pairs, \\/, \\n),
             numbers in exponent form and with long mantissas,
             and metadata nested 10 to 60 levels deep in one process of ten.
"""

import argparse
import decimal
import json
import math
import random
import re
import uuid


def rand_uuid(rng):
    return str(uuid.UUID(int=rng.getrandbits(128), version=4))


WORDS = ("north", "south", "gate", "yard", "lobby", "dock", "roof", "hall",
         "street", "garage", "lab", "stage", "studio", "camera", "feed")


# Names people give their cameras, in the languages of the installations.
NAMES = ("Café Nord", "Einfahrt Süd", "Garage Ü3", "東門", "倉庫 2", "Вход",
         "Plaza Mayor & Río", "Σταθμός", "📷 Lobby", "Gate <A>", "Dock > 4")


def title(rng):
    return " ".join(rng.choice(WORDS).capitalize() for _ in range(rng.randint(1, 3)))


def name(rng):
    return rng.choice(NAMES) if rng.random() < 0.4 else title(rng)


def rtsp_input(rng, host):
    scheme = rng.choice(("rtsp", "rtsp", "rtsp", "rtsps"))
    port = 554 if scheme == "rtsp" else 322
    opts = ["-fflags", "+genpts", "-thread_queue_size", "512",
            "-probesize", str(rng.choice((5000000, 10000000))),
            "-analyzeduration", str(rng.choice((3000000, 5000000))),
            "-rtsp_transport", rng.choice(("tcp", "udp")),
            "-stimeout", str(rng.choice((5000000, 10000000)))]
    user = rng.choice(("", "admin:secret@", "viewer:pw@"))
    if rng.random() < 0.5:
        path = f"/Streaming/Channels/{rng.randint(101, 404)}"
    else:
        path = f"/cam/realmonitor?channel={rng.randint(1, 16)}&subtype={rng.randint(0, 1)}"
    return {
        "id": "input_0",
        "address": f"{scheme}://{user}{host}:{port}{path}",
        "options": opts,
        "cleanup": [],
    }


def other_input(rng, host, n):
    kind = rng.choice(("rtmp", "hls", "lavfi", "srt"))
    if kind == "rtmp":
        address = f"rtmp://{host}/live/{rand_uuid(rng)}.stream"
        opts = ["-fflags", "+genpts", "-thread_queue_size", "512", "-analyzeduration", "3000000"]
    elif kind == "hls":
        address = (f"https://{host}/hls/{rand_uuid(rng)}/index.m3u8"
                   f"?token={rng.getrandbits(64):016x}&expires={1700000000 + rng.randint(0, 10**7)}")
        opts = ["-fflags", "+genpts", "-thread_queue_size", "512", "-re", "-stimeout", "5000000"]
    elif kind == "srt":
        address = f"srt://{host}:6000?mode=caller&streamid=#!:m=request,r={rand_uuid(rng)}"
        opts = ["-fflags", "+genpts", "-thread_queue_size", "512", "-probesize", "32"]
    else:
        address = "anullsrc=r=44100:cl=mono"
        opts = ["-f", "lavfi", "-re"]
    return {"id": f"input_{n}", "address": address, "options": opts, "cleanup": []}


def hls_output(rng, pid, n):
    segment = f"{pid}_{n}_{{segment}}"
    opts = ["-dn", "-sn", "-map", "0:0", "-codec:v", "copy", "-map", "1:0",
            "-codec:a", "aac", "-b:a", "64k", "-shortest",
            "-metadata", f"title={name(rng)}",
            "-metadata", "service_provider=media server",
            "-f", "hls", "-start_number", "0", "-hls_time", "2", "-hls_list_size", "6",
            "-hls_flags", "append_list+delete_segments+program_date_time+temp_file",
            "-hls_delete_threshold", "4",
            "-hls_segment_filename", "{memfs}/" + segment + "_%04d.ts",
            "-master_pl_name", f"{pid}.m3u8", "-master_pl_publish_rate", "2",
            "-method", "PUT"]
    return {
        "id": f"output_{n}",
        "address": "{memfs}/" + f"{pid}_{n}.m3u8",
        "options": opts,
        "cleanup": [
            {"pattern": f"memfs:/{pid}_{n}.m3u8", "max_files": 0, "max_file_age_seconds": 0,
             "purge_on_delete": True},
            {"pattern": f"memfs:/{pid}_{n}_*.ts", "max_files": 12,
             "max_file_age_seconds": 24, "purge_on_delete": True},
        ],
    }


def rtmp_output(rng, n):
    return {
        "id": f"output_{n}",
        "address": f"rtmp://live.example.net/app/{rand_uuid(rng).replace('-', '')}",
        "options": ["-map", "0:0", "-codec:v", "copy", "-map", "1:0", "-codec:a", "copy",
                    "-f", "flv", "-rtmp_flashver", "FMLE/3.0", "-rtmp_live", "live"],
        "cleanup": None if rng.random() < 0.3 else [],
    }


def snapshot_output(rng, pid):
    return {
        "id": "output_0",
        "address": "{memfs}/" + f"{pid}.jpg",
        "options": ["-vframes", "1", "-f", "image2", "-update", "1"],
        "cleanup": [{"pattern": f"memfs:/{pid}.jpg", "max_files": 0,
                     "max_file_age_seconds": 0, "purge_on_delete": True}],
    }


def process(rng, n):
    host = f"10.{rng.randint(0, 255)}.{rng.randint(0, 255)}.{rng.randint(1, 254)}"
    ref = rand_uuid(rng)
    kind = rng.random()
    if kind < 0.6:
        pid = f"ingest:{ref}"
        inputs = [rtsp_input(rng, host) if rng.random() < 0.7 else other_input(rng, host, 0)]
        inputs.append(other_input(rng, host, 1) if rng.random() < 0.3 else
                      {"id": "input_1", "address": "anullsrc=r=44100:cl=mono",
                       "options": ["-f", "lavfi"], "cleanup": []})
        outputs = [hls_output(rng, ref, 0)]
    elif kind < 0.85:
        pid = f"ingest:{ref}_snapshot"
        inputs = [{"id": "input_0", "address": "{memfs}/" + f"{ref}.m3u8",
                   "options": ["-r", "1"], "cleanup": None}]
        outputs = [snapshot_output(rng, ref)]
    else:
        pid = f"egress:{ref}:{rng.randint(1, 9)}"
        inputs = [rtsp_input(rng, host)]
        outputs = [rtmp_output(rng, k) for k in range(rng.randint(1, 3))]
    config = {
        "id": pid,
        "reference": ref,
        "ffversion": "^4.4.1",
        "input": inputs,
        "output": outputs,
        "options": ["-err_detect", "ignore_err", "-y"] if rng.random() < 0.9 else None,
        "reconnect": True,
        "reconnect_delay_seconds": rng.choice((5, 15, 30)),
        "autostart": rng.random() < 0.8,
        "stale_timeout_seconds": 30,
        "limit_cpu_usage": rng.choice((0, 0, 12.5, 50)),
        "limit_memory_bytes": rng.choice((0, 268435456, 536870912)),
        "limit_waitfor_seconds": 5,
    }
    proc = {
        "id": pid,
        "reference": ref,
        "config": config,
        "created_at": 1650000000 + n * 37,
        "order": rng.choice(("start", "start", "stop")),
    }
    meta = {
        "ui": {
            "meta": {
                "name": name(rng),
                "description": rng.choice((
                    "Live view of the " + title(rng).lower() + " <camera>",
                    "Zone " + str(rng.randint(1, 9)) + " & " + name(rng),
                    "Nachtsicht\u2028zweite Zeile\u2029Absatz",
                    "Line one\nline two\t\"quoted\" C:\\cams",
                )),
                "author": {"name": "Operator " + str(rng.randint(1, 40)), "description": ""},
                "größe": rng.choice(("HD", "4K", "½ D1")),
            },
            "control": {
                "hls": {"lhls": False, "segmentDuration": 2, "listSize": 6},
                "process": {"autostart": True, "reconnect": True, "delay": 15, "staleTimeout": 30},
                "snapshot": {"enable": rng.random() < 0.5, "interval": 60},
            },
            "sources": [{"type": "network", "settings": {"mode": "pull",
                                                          "address": host,
                                                          "gpu": None}}],
            "profiles": [{"video": {"encoder": {"coder": "copy"}, "bitrate": rng.randint(500, 8000)},
                          "audio": {"encoder": {"coder": "aac"}, "bitrate": 64.5}}],
            "version": 1,
            # Numbers as a JavaScript client stores them: read as doubles,
            # some far from the plain range.
            "stats": {
                "uptime_seconds": rng.randint(0, 10**8),
                "drift_ms": -round(rng.random() * 40, 3),
                "loss": rng.random() / 10**rng.randint(0, 7),
                "bytes_total": float(rng.randint(10**15, 10**20)),
                "counter_peak": rng.random() * 10**rng.choice((3, 22, 25)),
                "history": [rng.random(), rng.randint(-5, 5), None, True, False, "n/a"],
                "tags": {} if rng.random() < 0.5 else {"site": name(rng)},
                "alarms": [],
            },
        },
    }
    return pid, proc, meta


def deep(rng, levels):
    v = {"leaf": [rng.random(), "end", None, True]}
    for i in range(levels):
        v = {"level": v, "n": i} if i % 3 else [v, i, "x"]
    return v


BLANKS = ("", "", " ", " ", "\n", "\t", "  ", "\r\n", "\n\t\t", "        ", " \n \t ")


def dump_adversarial(v, rng, out):
    """Writes v the hard way (see the module text) by appending to out."""
    def blank():
        out.append(rng.choice(BLANKS))

    def string(s):
        # Characters beyond the Basic Multilingual Plane stay as they are:
        # escaped they would be surrogate pairs, which this kind leaves out
        # (its escapes stand for one character each).
        escape = rng.random() < 0.3 and all(ord(c) < 0x10000 for c in s)
        text = json.dumps(s, ensure_ascii=escape)
        if "/" in text and rng.random() < 0.5:
            text = text.replace("/", "\\/")
        out.append(text)

    if isinstance(v, dict):
        items = list(v.items())
        rng.shuffle(items)
        out.append("{")
        for i, (k, x) in enumerate(items):
            if i:
                out.append(",")
            blank()
            string(k)
            blank()
            out.append(":")
            blank()
            dump_adversarial(x, rng, out)
            blank()
        out.append("}")
    elif isinstance(v, list):
        out.append("[")
        for i, x in enumerate(v):
            if i:
                out.append(",")
            blank()
            dump_adversarial(x, rng, out)
            blank()
        out.append("]")
    elif isinstance(v, str):
        string(v)
    elif isinstance(v, bool) or v is None:
        out.append(json.dumps(v))
    elif isinstance(v, float):
        # An integral mantissa of 17 digits with the exponent moved.
        digits, exp = f"{v:.16e}".split("e")
        scaled = f"{digits.replace('.', '')}E{int(exp) - 16}" if v else "0E0"
        out.append(rng.choice((repr(v), f"{v:e}", scaled)))
    else:
        out.append(str(v))


def adversarial(db, rng):
    """Adds unusual text and deep metadata to a generated database."""
    for pid, meta in (db["metadata"]["process"] or {}).items():
        ui = meta["ui"]
        ui["meta"]["description"] += " \u00e9t\u00e9 / \u6f22\u5b57 \"quoted\"\n\ttab"
        if rng.random() < 0.1:
            ui["deep"] = deep(rng, rng.randint(10, 60))
    return db


def generate(target_bytes, seed):
    rng = random.Random(seed)
    processes = {}
    metadata = {}
    size = 0
    n = 0
    while size < target_bytes:
        pid, proc, meta = process(rng, n)
        processes[pid] = proc
        if rng.random() < 0.8:
            metadata[pid] = meta
        # The indented text of one process (two levels deep in the file) and
        # of its metadata (three levels deep).
        ptext = json.dumps(proc, indent=4)
        size += len(ptext) + 8 * ptext.count("\n") + len(pid) + 16
        if pid in metadata:
            mtext = json.dumps(meta, indent=4)
            size += len(mtext) + 12 * mtext.count("\n") + len(pid) + 20
        n += 1
    if processes and n > 10:
        # The server keeps null entries for deleted processes now and then.
        for pid in list(processes)[::97]:
            processes[pid] = None
    db = {
        "version": 4,
        "process": dict(sorted(processes.items())),
        "metadata": {
            "system": {"ui": {"version": "2.8.1", "sessions": {"enable": True, "limit": 50},
                              "players": [1, 2.5, None, "clappr"],
                              "imprint": "<b>Betreiber</b> & Söhne\u2028Straße 1",
                              "limits": {"max_bitrate": 1.5e-7, "min_latency": 0.00025,
                                         "quota_bytes": 1e16, "scale": -3.25e21,
                                         "disabled": False, "note": None}},
                       "api": {"cors": ["*"], "tokens": {}}},
            "process": dict(sorted(metadata.items())),
        },
    }
    return db


# Floats whose text in Go's form differs from Python's repr travel through
# the encoder as strings marked with a private-use character and lose their
# quotes afterwards; no generated text holds that character.
GO_NUMBER = "\ue000"
GO_NUMBER_STRING = re.compile('"' + GO_NUMBER + '([^"]*)"')


def go_float(x):
    """The text Go's JSON encoder writes for the double x."""
    if x == 0:
        return "-0" if math.copysign(1, x) < 0 else "0"
    text = repr(x)  # the shortest digits that read back as x
    if abs(x) < 1e-6 or abs(x) >= 1e21:
        digits, exp = text.split("e")
        sign, exp = exp[0], exp[1:].lstrip("0")
        # Two exponent digits at least, except that e-07 is written e-7.
        return f"{digits}e{sign}{exp if sign == '-' else exp.rjust(2, '0')}"
    plain = format(decimal.Decimal(text), "f")
    return plain[:-2] if plain.endswith(".0") else plain


def go_values(v):
    """A free-form value as Go holds it: maps sorted by key, floats marked
    where Python would write them in another form."""
    if isinstance(v, dict):
        return {k: go_values(v[k]) for k in sorted(v)}
    if isinstance(v, list):
        return [go_values(x) for x in v]
    if isinstance(v, float):
        text = go_float(v)
        return v if text == repr(v) else GO_NUMBER + text
    return v


def go_escapes(text):
    text = (text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
            .replace("\u2028", "\\u2028").replace("\u2029", "\\u2029"))
    if GO_NUMBER in text:
        text = GO_NUMBER_STRING.sub(r"\1", text)
    return text


def write_server(db, f):
    """Writes db as the server does (see the module text)."""
    meta = db["metadata"]
    db = dict(db, metadata={
        "system": go_values(meta["system"]),
        "process": {pid: go_values(m) for pid, m in sorted(meta["process"].items())},
    })
    enc = json.JSONEncoder(indent=4, ensure_ascii=False, check_circular=False)
    # The encoder yields small pieces, each string whole; escaping them in
    # batches keeps the replacements cheap.
    batch = []
    for piece in enc.iterencode(db):
        batch.append(piece)
        if len(batch) == 16384:
            f.write(go_escapes("".join(batch)))
            batch.clear()
    f.write(go_escapes("".join(batch)))


def add_nul(db):
    """One NUL character in one string and one number at the top of the
    double range, in the metadata of the middle process."""
    procs = db["metadata"]["process"]
    keys = sorted(procs)
    ui = procs[keys[len(keys) // 2]]["ui"]
    text = ui["meta"]["description"]
    ui["meta"]["description"] = text[:len(text) // 2] + "\0" + text[len(text) // 2:]
    ui["profiles"][0]["audio"]["bitrate"] = 1e308
    return db


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--size-mb", type=float, required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    ap.add_argument("--kind", choices=("server", "nul", "adversarial"), default="server")
    ap.add_argument("--adversarial", action="store_true", help="the same as --kind adversarial")
    args = ap.parse_args()
    kind = "adversarial" if args.adversarial else args.kind
    target = int(args.size_mb * 1000 * 1000)
    if kind != "adversarial":
        db = generate(target, args.seed)
        if kind == "nul":
            add_nul(db)
        with open(args.out, "w", encoding="utf-8") as f:
            write_server(db, f)
        return
    # About as many bytes as asked for: less indentation, more escapes.
    rng = random.Random(args.seed)
    db = adversarial(generate(int(target * 1.9), args.seed), rng)
    out = []
    dump_adversarial(db, rng, out)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
