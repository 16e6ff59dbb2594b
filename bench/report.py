#!/usr/bin/env python3
"""Writes bench/RESULTS.md from the benchmark outputs in a results folder."""
import json
import os
import platform
import subprocess
import sys

SHAPES = ["chunk_like", "small_nodes", "array_heavy"]
SIZES = [1, 10, 100]

# (operation, its limit, what the ratio means)
PAIRS = [
    ("parse", "memcpy", "nbt_parse against memcpy of the input"),
    ("parse_and_free", "malloc_free", "nbt_parse + nbt_free against bare malloc/free of the same blocks"),
    ("libdeflate_alone", "inflate_alone", "libdeflate decompression alone against zlib inflate alone"),
    ("parse_compressed", "inflate_alone", "nbt_parse_compressed against zlib inflate alone"),
    ("parse_path", "inflate_alone", "nbt_parse_path against zlib inflate alone"),
    ("dump_binary", "memcpy", "nbt_dump_binary against memcpy"),
    ("libdeflate_compress_alone", "deflate_alone", "libdeflate level 6 alone against zlib deflate level 6 alone"),
    ("dump_compressed", "deflate_alone", "nbt_dump_compressed against zlib deflate alone"),
    ("dump_ascii", "memcpy", "nbt_dump_ascii into memory against memcpy"),
    ("dump_ascii_file", "memcpy", "nbt_dump_ascii_file onto a stream against memcpy"),
    ("clone", "malloc_free", "nbt_clone (+ nbt_free) against bare malloc/free of its blocks"),
    ("eq", "memcpy", "nbt_eq of a tree and its clone against memcpy"),
    ("free", "malloc_free", "nbt_free against bare malloc/free of its blocks"),
]

GOALS = [
    # (description, operation, limit, shapes, max ratio)
    ("nbt_parse_compressed on chunk-like data: at most 0.5 x zlib inflate alone",
     "parse_compressed", "inflate_alone", ["chunk_like"], 0.5),
    ("nbt_dump_compressed: at most 0.5 x zlib deflate alone",
     "dump_compressed", "deflate_alone", SHAPES, 0.5),
    ("nbt_parse on array-heavy data: at least a third of memcpy's speed (ratio at most 3)",
     "parse", "memcpy", ["array_heavy"], 3.0),
    ("nbt_parse on many-small-nodes data: within 1.5 x the allocations it must make",
     "parse_and_free", "malloc_free", ["small_nodes"], 1.5),
]

# Chunk by chunk through the shared real region files: (operation, limit).
REGION_PAIRS = [
    ("region_libdeflate_alone", "region_inflate_alone", "libdeflate alone against zlib inflate alone"),
    ("region_parse_compressed", "region_inflate_alone", "nbt_parse_compressed against zlib inflate alone"),
    ("region_libdeflate_compress_alone", "region_deflate_alone", "libdeflate level 6 alone against zlib deflate alone"),
    ("region_dump_compressed", "region_deflate_alone", "nbt_dump_compressed against zlib deflate alone"),
]


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def load_library(path):
    results = {}
    with open(path) as f:
        data = json.load(f)
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b["name"].split("/")
        op = name[0][3:]
        if op.endswith("level_alone"):
            op = op.replace("level_alone", f"level{int(b['level'])}")
        if op.startswith("region_"):
            results[(op, "region", int(name[1]))] = b
            continue
        shape, size = SHAPES[int(name[1])], int(name[2])
        results[(op, shape, size)] = b
    return results


def ms(b):
    t = b["real_time"]
    unit = b.get("time_unit", "ns")
    return t * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]


def library_section(results, out):
    out.append("## Library\n")
    out.append("Times are per call (median of the repetitions). MB/s counts the uncompressed "
               "NBT bytes of the data set; ns/node divides by its node count. The ratio is the "
               "operation's time over its limit's time on the same bytes, in the same run.\n")
    for op, limit, what in PAIRS:
        if not any(k[0] == op for k in results):
            continue
        out.append(f"### {what}\n")
        out.append("| shape | size | nodes | time (ms) | MB/s | ns/node | limit (ms) | ratio |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
        for shape in SHAPES:
            for size in SIZES:
                b = results.get((op, shape, size))
                l = results.get((limit, shape, size))
                if not b:
                    continue
                t = ms(b)
                nbytes = b.get("bytes", 0)
                nodes = b.get("nodes", 0)
                mbs = nbytes / 1e6 / (t / 1e3) if t else 0
                per_node = t * 1e6 / nodes if nodes else 0
                lt = ms(l) if l else None
                ratio = f"{t / lt:.2f}" if lt else "-"
                lts = f"{lt:.3f}" if lt else "-"
                out.append(f"| {shape} | {size} MB | {int(nodes)} | {t:.3f} | {mbs:.0f} | "
                           f"{per_node:.1f} | {lts} | {ratio} |")
        out.append("")
        # Growth: time per MB at 100 MB against 1 MB.
        notes = []
        for shape in SHAPES:
            small, big = results.get((op, shape, 1)), results.get((op, shape, 100))
            if small and big and small.get("bytes") and big.get("bytes"):
                per_small = ms(small) / small["bytes"]
                per_big = ms(big) / big["bytes"]
                growth = per_big / per_small if per_small else 0
                verdict = "linear" if growth < 1.6 else "NOT linear"
                notes.append(f"{shape}: time per byte at 100 MB is {growth:.2f} x that at 1 MB ({verdict})")
        if notes:
            out.append("Growth: " + "; ".join(notes) + ".\n")


def region_section(results, out):
    files = sorted({k[2] for k in results if k[1] == "region"})
    if not files:
        return
    out.append("## Real region files, chunk by chunk\n")
    out.append("Every zlib chunk of each shared region file, one call per chunk; times are for the "
               "whole file. Output sizes are the sum over the chunks.\n")
    for op, limit, what in REGION_PAIRS:
        out.append(f"### {what}\n")
        out.append("| file | chunks | uncompressed (MB) | time (ms) | limit (ms) | ratio | output | limit's output |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
        for i in files:
            b, l = results.get((op, "region", i)), results.get((limit, "region", i))
            if not b or not l:
                continue
            t, lt = ms(b), ms(l)
            outs = f"{int(b['output'])}" if "output" in b else "-"
            louts = f"{int(l['output'])}" if "output" in l else "-"
            out.append(f"| {b.get('label', i)} | {int(b.get('chunks', 0))} | {b.get('bytes', 0)/1e6:.1f} | "
                       f"{t:.2f} | {lt:.2f} | {t / lt:.2f} | {outs} | {louts} |")
        out.append("")


def levels_section(results, out):
    """Time and output of libdeflate's levels 5 to 7 against zlib's level 6."""
    rows = []
    for shape in SHAPES:
        for size in SIZES:
            rows.append((f"{shape} {size} MB", "", (shape, size)))
    files = sorted({k[2] for k in results if k[1] == "region"})
    for i in files:
        rows.append(("", "region_", ("region", i)))
    lines = []
    for label, prefix, key in rows:
        z = results.get((prefix + "deflate_alone",) + key)
        if not z or "output" not in z:
            continue
        cells = []
        for level in (5, 6, 7):
            op = prefix + ("libdeflate_compress_alone" if level == 6 else f"libdeflate_level{level}")
            b = results.get((op,) + key)
            if not b or "output" not in b:
                cells.append("- | -")
                continue
            cells.append(f"{ms(b) / ms(z):.2f} | {b['output'] / z['output']:.4f}")
        if all(c == "- | -" for c in cells[::2]):
            continue
        name = label or results[(prefix + "deflate_alone",) + key].get("label", str(key[1]))
        lines.append(f"| {name} | {ms(z):.1f} | {int(z['output'])} | " + " | ".join(cells) + " |")
    if not lines:
        return
    out.append("## libdeflate's levels against zlib's level 6\n")
    out.append("Time and output size of libdeflate alone at levels 5, 6 (the savers' level) and 7, "
               "each over zlib's deflate at level 6 on the same bytes. A level meets both goals "
               "where its time is at most 0.5 and its size at most 1.\n")
    out.append("| data | zlib (ms) | zlib output | L5 time | L5 size | L6 time | L6 size | L7 time | L7 size |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    out.extend(lines)
    out.append("")


def goals_section(results, out):
    out.append("## Goals\n")
    out.append("| goal | measured (worst ratio over sizes) | met |")
    out.append("|---|---:|---|")
    for desc, op, limit, shapes, max_ratio in GOALS:
        worst = None
        for shape in shapes:
            for size in SIZES:
                b, l = results.get((op, shape, size)), results.get((limit, shape, size))
                if b and l and ms(l) > 0:
                    r = ms(b) / ms(l)
                    worst = r if worst is None else max(worst, r)
        if worst is None:
            out.append(f"| {desc} | not measured | - |")
        else:
            out.append(f"| {desc} | {worst:.2f} | {'yes' if worst <= max_ratio else 'NO'} |")
    for desc, op, limit in [
            ("real region chunks: nbt_parse_compressed at most 0.5 x zlib inflate alone",
             "region_parse_compressed", "region_inflate_alone"),
            ("real region chunks: nbt_dump_compressed at most 0.5 x zlib deflate alone",
             "region_dump_compressed", "region_deflate_alone")]:
        ratios = [ms(results[(op, "region", i)]) / ms(results[(limit, "region", i)])
                  for (o, sh, i) in list(results) if o == op and sh == "region" and (limit, "region", i) in results]
        if ratios:
            out.append(f"| {desc} | {max(ratios):.2f} | {'yes' if max(ratios) <= 0.5 else 'NO'} |")
    # Output sizes: nbt_dump_compressed against zlib's deflate on the same bytes.
    bigger = [(k, results[k]["output"], results[("deflate_alone",) + k[1:]]["output"])
              for k in results if k[0] == "dump_compressed" and "output" in results[k]
              and ("deflate_alone",) + k[1:] in results and "output" in results[("deflate_alone",) + k[1:]]]
    if bigger:
        worst = max(b / z for _, b, z in bigger)
        out.append(f"| nbt_dump_compressed output no larger than zlib's (worst size ratio) | {worst:.3f} | "
                   f"{'yes' if worst <= 1.0 else 'NO'} |")
    out.append("")


def peak_section(path, out):
    if not os.path.exists(path):
        return
    out.append("## Peak memory of nbt_parse_path\n")
    out.append("Peak resident memory added by loading a file, against the sum of the compressed "
               "bytes, the uncompressed bytes and the tree's heap blocks.\n")
    out.append("| shape | size | compressed (MB) | uncompressed (MB) | tree (MB) | sum (MB) | peak (MB) | peak / sum |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
    with open(path) as f:
        for line in f:
            r = json.loads(line)
            total = r["compressed"] + r["uncompressed"] + r["tree"]
            out.append(f"| {r['shape']} | {r['size']} MB | {r['compressed']/1e6:.1f} | "
                       f"{r['uncompressed']/1e6:.1f} | {r['tree']/1e6:.1f} | {total/1e6:.1f} | "
                       f"{r['peak']/1e6:.1f} | {r['peak']/total:.2f} |")
    out.append("")


def fs_section(path, out):
    if not os.path.exists(path):
        return
    with open(path) as f:
        out.append(f.read())


def main():
    folder = sys.argv[1]
    target = sys.argv[2]
    out = ["# Benchmark results", ""]
    out.append(f"CPU: {cpu_model()}, {os.cpu_count()} cores. Generated by `scripts/bench`; "
               "do not edit by hand.\n")
    notes = os.path.join(os.path.dirname(target), "NOTES.md")
    lib = os.path.join(folder, "library.json")
    results = load_library(lib) if os.path.exists(lib) else {}
    goals_section(results, out)
    if os.path.exists(notes):
        with open(notes) as f:
            out.append(f.read())
    library_section(results, out)
    region_section(results, out)
    levels_section(results, out)
    peak_section(os.path.join(folder, "peak.jsonl"), out)
    fs_section(os.path.join(folder, "fs.md"), out)
    fs_section(os.path.join(folder, "cache.md"), out)
    fs_section(os.path.join(folder, "world.md"), out)
    fs_section(os.path.join(folder, "find.md"), out)
    with open(target, "w") as f:
        f.write("\n".join(out).rstrip() + "\n")


if __name__ == "__main__":
    main()
