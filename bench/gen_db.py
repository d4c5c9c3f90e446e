#!/usr/bin/env python3
"""Generates process databases of a given size for the migration benchmark.

The databases look like what the media server keeps: ingest processes
pulling RTSP/RTSPS cameras (with -stimeout) or other sources, snapshot and
egress processes, outputs with long HLS/RTMP option lists and cleanup
rules, and metadata for the system and for each process. The output is
deterministic for a given seed and written in the server's own layout
(four-space indent, map keys sorted).

    gen_db.py --size-mb 10 --seed 1 --out db-10.json

With --adversarial the same kind of content is written the hard way, as a
server would still read it: keys of every object and map in random order,
odd blank space (none, tabs, CR LF, long runs), escapes (\\u for non-ASCII
text, \\/, \\n), numbers in exponent form, and metadata nested 10 to 60
levels deep in one process of ten.
"""

import argparse
import json
import random
import uuid


def rand_uuid(rng):
    return str(uuid.UUID(int=rng.getrandbits(128), version=4))


WORDS = ("north", "south", "gate", "yard", "lobby", "dock", "roof", "hall",
         "street", "garage", "lab", "stage", "studio", "camera", "feed")


def title(rng):
    return " ".join(rng.choice(WORDS).capitalize() for _ in range(rng.randint(1, 3)))


def rtsp_input(rng, host):
    scheme = rng.choice(("rtsp", "rtsp", "rtsp", "rtsps"))
    port = 554 if scheme == "rtsp" else 322
    opts = ["-fflags", "+genpts", "-thread_queue_size", "512",
            "-probesize", str(rng.choice((5000000, 10000000))),
            "-analyzeduration", str(rng.choice((3000000, 5000000))),
            "-rtsp_transport", rng.choice(("tcp", "udp")),
            "-stimeout", str(rng.choice((5000000, 10000000)))]
    user = rng.choice(("", "admin:secret@", "viewer:pw@"))
    return {
        "id": "input_0",
        "address": f"{scheme}://{user}{host}:{port}/Streaming/Channels/{rng.randint(101, 404)}",
        "options": opts,
        "cleanup": [],
    }


def other_input(rng, host, n):
    kind = rng.choice(("rtmp", "hls", "lavfi", "srt"))
    if kind == "rtmp":
        address = f"rtmp://{host}/live/{rand_uuid(rng)}.stream"
        opts = ["-fflags", "+genpts", "-thread_queue_size", "512", "-analyzeduration", "3000000"]
    elif kind == "hls":
        address = f"https://{host}/hls/{rand_uuid(rng)}/index.m3u8"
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
            "-metadata", f"title={title(rng)}",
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
                "name": title(rng),
                "description": "Live view of the " + title(rng).lower() + " <camera>",
                "author": {"name": "Operator " + str(rng.randint(1, 40)), "description": ""},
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
        text = json.dumps(s, ensure_ascii=rng.random() < 0.3)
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
        out.append(rng.choice((repr(v), f"{v:e}", f"{v * 10:.6g}E-1")))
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
                              "players": [1, 2.5, None, "clappr"]}},
            "process": dict(sorted(metadata.items())),
        },
    }
    return db


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--size-mb", type=float, required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    ap.add_argument("--adversarial", action="store_true")
    args = ap.parse_args()
    target = int(args.size_mb * 1000 * 1000)
    if not args.adversarial:
        db = generate(target, args.seed)
        with open(args.out, "w", encoding="utf-8") as f:
            json.dump(db, f, indent=4, ensure_ascii=False)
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
