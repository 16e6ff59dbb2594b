#!/usr/bin/env python3
"""World-mount figures: mount time and memory of a world of 1 000 region
files against a mount of one region file, the first listing of its region
folder, and the first access of one chunk by its coordinates against the
same access through a region mount.

The world's region folder holds 999 header-only region files (no chunks)
and the shared real region r.0.0.mca, so that one chunk can be read.

Usage: world_bench.py <build-dir> <output.md>   (BURL_SHARED_DATA: the shared real files)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fs_bench import Mount, fuse_unmount  # noqa: E402

BUILD, OUT = sys.argv[1], sys.argv[2]
SHARED = os.environ.get("BURL_SHARED_DATA", "/work/shared/data")
BURLFS = os.path.join(BUILD, "burlfs", "burlfs")
REAL = os.path.join(SHARED, "anvil-1.19.4-r.0.0.mca")
REPEAT = 5


def make_world(root):
    region = os.path.join(root, "region")
    os.makedirs(region)
    empty = bytes(8192)
    for i in range(1000):
        x, z = i % 40 - 20, i // 40 - 12
        name = os.path.join(region, f"r.{x}.{z}.mca")
        if (x, z) == (0, 0):
            with open(REAL, "rb") as f, open(name, "wb") as g:
                g.write(f.read())
        else:
            with open(name, "wb") as g:
                g.write(empty)


def first_slot(path):
    with open(path, "rb") as f:
        table = f.read(4096)
    return next(i for i in range(1024) if table[4 * i:4 * i + 4] != b"\0\0\0\0")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fresh(source, point, opts, fn):
    """Mounts source, runs fn(point, proc) and unmounts; returns fn's result
    and the mount time."""
    start = time.perf_counter()
    m = Mount([BURLFS, "-f", "-o", opts, source, point], point)
    mounted = time.perf_counter() - start
    try:
        return fn(point, m.proc), mounted
    finally:
        m.unmount()


def timed_cmd(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def median_of(source, point, opts, fn):
    runs = [fresh(source, point, opts, fn) for _ in range(REPEAT)]
    return statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)


def main():
    slot = first_slot(REAL)
    chunk = f"{slot % 32},{slot // 32}"
    with tempfile.TemporaryDirectory(prefix="burl_worldbench_") as tmp:
        world, point = os.path.join(tmp, "world"), os.path.join(tmp, "mnt")
        make_world(world)
        region_file = os.path.join(world, "region", "r.0.0.mca")
        rss_world, mount_world = median_of(world, point, "ro", lambda p, proc: rss_kib(proc.pid))
        rss_region, mount_region = median_of(region_file, point, "ro,region", lambda p, proc: rss_kib(proc.pid))

        def ls_then_rss(p, proc):
            t = timed_cmd(["ls", os.path.join(p, "region")])
            return t, rss_kib(proc.pid)

        listed = [fresh(world, point, "ro", ls_then_rss)[0] for _ in range(REPEAT)]
        ls_time = statistics.median(t for t, _ in listed)
        rss_listed = statistics.median(r for _, r in listed)
        chunk_world, _ = median_of(world, point, "ro", lambda p, proc: timed_cmd(
            ["cat", os.path.join(p, "region", chunk, "DataVersion")]))
        chunk_region, _ = median_of(region_file, point, "ro,region", lambda p, proc: timed_cmd(
            ["cat", os.path.join(p, str(slot), "DataVersion")]))
    out = ["## World mounts", "",
           f"A world whose region folder holds 1 000 region files (999 header-only, and the shared "
           f"1.19.4 r.0.0.mca), against a read-only mount of that one region file; medians of "
           f"{REPEAT} fresh mounts each. Goals: mount under 0.2 s, first access of a chunk within "
           f"2 × the region mount's.", "",
           "| figure | world | region file | ratio |", "|---|---|---|---|",
           f"| mount (until the mount point appears) | {mount_world * 1000:.1f} ms | "
           f"{mount_region * 1000:.1f} ms | {mount_world / mount_region:.2f} |",
           f"| resident memory after mounting | {rss_world} KiB | {rss_region} KiB | "
           f"{rss_world / rss_region:.2f} |",
           f"| first `ls` of the region folder (every header read) | {ls_time * 1000:.1f} ms | | |",
           f"| resident memory after that `ls` | {rss_listed:.0f} KiB | | |",
           f"| first `cat` of one chunk's value (`region/{chunk}` / `{slot}`) | {chunk_world * 1000:.1f} ms | "
           f"{chunk_region * 1000:.1f} ms | {chunk_world / chunk_region:.2f} |", ""]
    with open(OUT, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
