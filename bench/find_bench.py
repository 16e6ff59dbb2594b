#!/usr/bin/env python3
"""burlfind's figures: searches of the shared real regions and of a generated
world of a few hundred regions (hard links to them under r.X.Z.mca names),
for a text that occurs rarely and one that occurs often, against the lower
bound measured in the same run (find_baseline: libdeflate and memmem on the
same threads), against `burlchunks FILE | grep`, and against `grep -r` on a
read-only mount.

Usage: find_bench.py <build-dir> <output.md>
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

from fs_bench import BURLFS, DEVNULL, Mount  # Mount: in the foreground, always unmounted

BUILD = sys.argv[1]
OUT = sys.argv[2]
BURLFIND = os.path.join(BUILD, "tools", "burlfind")
BURLCHUNKS = os.path.join(BUILD, "tools", "burlchunks")
BASELINE = os.environ.get("FIND_BASELINE", os.path.join(BUILD, "bench", "find_baseline"))
DATA = os.environ.get("BURL_SHARED_DATA", "/work/shared/data")
TEXTS = [("rare", "minecraft:diamond_ore"), ("often", "minecraft:air")]
WORLD_REGIONS = 200
REPEAT = 9       # the shared regions take some 50 ms a search: the best of many runs
WORLD_REPEAT = 5
MOUNT_CHUNKS = 4  # chunks grep -r reads through the mount; the whole file is extrapolated


def run_time(argv, shell=False):
    start = time.perf_counter()
    subprocess.run(argv, stdout=DEVNULL, stderr=DEVNULL, shell=shell, check=False)
    return time.perf_counter() - start


def best_time(argv, repeat=REPEAT, shell=False):
    return min(run_time(argv, shell) for _ in range(repeat))


def best_times(commands, repeat):
    """The best time of each command, the commands run in turn in every round
    so that a change of the machine's load falls on all of them alike."""
    best = [None] * len(commands)
    for _ in range(repeat):
        for i, argv in enumerate(commands):
            t = run_time(argv)
            best[i] = t if best[i] is None else min(best[i], t)
    return best


def make_world(regions, root):
    folder = os.path.join(root, "region")
    os.makedirs(folder)
    for i in range(WORLD_REGIONS):
        src = regions[i % len(regions)]
        dst = os.path.join(folder, f"r.{i % 20}.{i // 20}.mca")
        try:
            os.link(src, dst)
        except OSError:
            shutil.copyfile(src, dst)
    return root


def find(paths, text, threads):
    return [BURLFIND, "-q", "-j", str(threads)] + paths + ["-value", text, "-count"]


def searches(label, paths, regions, out, goals, repeat):
    out.append(f"### {label}\n")
    out.append("| text | lower bound, 1 thread (ms) | burlfind, 1 thread (ms) | ratio | "
               "lower bound, 2 threads (ms) | burlfind, 2 threads (ms) | burlfind 1 / 2 threads |")
    out.append("|---|---:|---:|---:|---:|---:|---:|")
    times = {}
    for name, text in TEXTS:
        low1, one, low2, two = best_times([[BASELINE, "1", text] + regions, find(paths, text, 1),
                                           [BASELINE, "2", text] + regions, find(paths, text, 2)], repeat)
        times[name] = (one, two)
        out.append(f"| {name} `{text}` | {low1 * 1e3:.1f} | {one * 1e3:.1f} | {one / low1:.2f} | "
                   f"{low2 * 1e3:.1f} | {two * 1e3:.1f} | {one / two:.2f} |")
        goals.append((f"{label}, {name}: 1 thread within 1.3 x the lower bound", f"{one / low1:.2f}",
                      one / low1 <= 1.3))
        goals.append((f"{label}, {name}: 2 threads at least 1.8 x faster than 1", f"{one / two:.2f}",
                      one / two >= 1.8))
    out.append("")
    return times


def against_burlchunks(regions, out, goals):
    out.append("### Against `burlchunks FILE | grep -c TEXT`, every shared region in turn\n")
    out.append("| text | burlchunks pipeline (ms) | burlfind, all cores (ms) | speed-up |")
    out.append("|---|---:|---:|---:|")
    for name, text in TEXTS:
        script = "; ".join(f"'{BURLCHUNKS}' '{r}' | grep -c '{text}'" for r in regions)
        pipeline = best_time(script, repeat=3, shell=True)
        ours = best_time([BURLFIND, "-q"] + regions + ["-value", text, "-count"])
        out.append(f"| {name} | {pipeline * 1e3:.0f} | {ours * 1e3:.1f} | {pipeline / ours:.0f} |")
        goals.append((f"{name}: at least 20 x faster than burlchunks piped to grep", f"{pipeline / ours:.0f}",
                      pipeline / ours >= 20))
    out.append("")


def against_mount(region, out, goals):
    """grep -r through a read-only region mount, on the first chunks, scaled
    to the whole file by its chunk count."""
    mnt = tempfile.mkdtemp(prefix="burl_find_mnt.")
    try:
        with Mount([BURLFS, "-f", "-o", "region,ro", region, mnt], mnt):
            chunks = sorted((c for c in os.listdir(mnt) if c.isdigit()), key=int)
            chosen = [os.path.join(mnt, c) for c in chunks[:MOUNT_CHUNKS]]
            name, text = TEXTS[0]
            start = time.perf_counter()
            subprocess.run(["grep", "-r", "-c", text] + chosen, stdout=DEVNULL, stderr=DEVNULL, check=False)
            part = time.perf_counter() - start
    finally:
        os.rmdir(mnt)
    whole = part * len(chunks) / len(chosen)
    ours = best_time([BURLFIND, "-q", region, "-value", text, "-count"])
    out.append("### Against `grep -r` on a read-only mount of one region\n")
    out.append(f"`grep -r {text}` over the first {len(chosen)} of the {len(chunks)} chunks of "
               f"`{os.path.basename(region)}` took {part:.2f} s; the whole file is extrapolated by "
               "chunk count (reading it whole would take minutes).\n")
    out.append("| grep -r on the mount, whole file (s, extrapolated) | burlfind, all cores (ms) | speed-up |")
    out.append("|---:|---:|---:|")
    out.append(f"| {whole:.1f} | {ours * 1e3:.1f} | {whole / ours:.0f} |")
    out.append("")
    goals.append(("at least 1000 x faster than grep -r on a mount", f"{whole / ours:.0f}", whole / ours >= 1000))


def main():
    regions = sorted(glob.glob(os.path.join(DATA, "*.mca")))
    if not regions:
        print("find_bench: no shared regions", file=sys.stderr)
        return
    out = ["## burlfind\n",
           f"`burlfind -q -j N PATH... -value TEXT -count`, the best of {REPEAT} runs each on the shared "
           f"regions and of {WORLD_REPEAT} on the world (whole processes). "
           "The lower bound reads, inflates (libdeflate) and memmem-searches every chunk in the same "
           "pieces on the same threads, and nothing else; it and burlfind run in turn in every round. "
           "The world is "
           f"{WORLD_REGIONS} regions (hard links to the shared ones).\n"]
    goals = []
    load_before = os.getloadavg()[0]
    tmp = tempfile.mkdtemp(prefix="burl_find_world.")
    try:
        searches("The shared regions", regions, regions, out, goals, REPEAT)
        world = make_world(regions, tmp)
        world_regions = sorted(glob.glob(os.path.join(world, "region", "*.mca")))
        searches(f"A world of {WORLD_REGIONS} regions", [world], world_regions, out, goals, WORLD_REPEAT)
    finally:
        shutil.rmtree(tmp)
    against_burlchunks(regions, out, goals)
    if os.path.exists(BURLFS) and os.path.exists("/dev/fuse"):
        against_mount(max(regions, key=os.path.getsize), out, goals)
    out.append(f"Load average (one minute) at the start {load_before:.1f}, at the end "
               f"{os.getloadavg()[0]:.1f}, on {os.cpu_count()} cores: on a machine that is not idle the "
               "thread ratios and the ratios to the lower bound move by tens of per cent from run to run.\n")
    out.append("A search for text that occurs often scans nearly every chunk's tags, which the lower "
               "bound never does; one for rare text scans only the chunks whose bytes hold it. A "
               "profile of the often search over 30 copies of the largest shared region on one thread "
               "(perf) puts about 30 % of burlfind's time in walking the tags and testing each one "
               "against the expression, and most of the rest in libdeflate and reading, as in the "
               "lower bound: the scanning is the cost of telling where each match lies. The library "
               "makes a libdeflate decompressor (11.5 KiB) for each chunk it inflates: one kept for "
               "each thread would need a destructor registered per thread, which glibc does by "
               "allocating and, when that fails, by aborting the process. The shared regions "
               f"are {len(regions)} files that take some 25 ms a search, much of it starting the "
               "process, so two threads gain little on them, the lower bound included.\n")
    out.append("### Goals\n")
    out.append("| goal | measured | met |")
    out.append("|---|---:|---|")
    for desc, value, met in goals:
        out.append(f"| {desc} | {value} | {'yes' if met else 'NO'} |")
    out.append("")
    with open(OUT, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
