#!/usr/bin/env python3
"""Walks of a mounted region with the kernel's caches: the same walks (cat of
every value file, ls -lR, du -s, find | wc -l, grep -r) on a read-only and a
read-write burlfs mount of the shared 1.19.4 region, on the same tree
materialised on tmpfs, on flatfs (a minimal libfuse 3 file system) serving it
with the same caching, and, where given, on the burlfs of before (libfuse 2,
nothing cached). Each walk runs on a fresh mount: the first pass is cold, the
second warm.

Usage: cache_bench.py <build-dir> <output.md> [<burlfs of before>]
BURL_REGION names another region file. BURL_SYSTEMS (names, comma-separated)
measures only those systems, BURL_BEFORE_WALKS only those walks of before
(it is slow), and BURL_FIGURES (a JSON file of an earlier run, written
beside the report) fills in the rest.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from fs_bench import Mount, manifest

BUILD = sys.argv[1]
OUT = sys.argv[2]
BEFORE = sys.argv[3] if len(sys.argv) > 3 else None
BURLFS = os.path.join(BUILD, "burlfs", "burlfs")
FLATFS = os.path.join(BUILD, "bench", "flatfs")
HERE = os.path.dirname(os.path.abspath(__file__))
REGION = os.environ.get("BURL_REGION",
                        os.path.join(HERE, "..", "..", "shared", "data", "anvil-1.19.4-r.0.0.mca"))

# What flatfs is given to cache as burlfs does by default.
FLAT_CACHING = "entry_timeout=86400,attr_timeout=86400,kernel_cache"

WALKS = [
    ("cat of every value file", "find {m} -type f -exec cat {{}} + > /dev/null"),
    ("ls -lR", "ls -lR {m} > /dev/null"),
    ("du -s", "du -s {m} > /dev/null"),
    ("find | wc -l", "find {m} | wc -l > /dev/null"),
    ("grep -r", "grep -r -e no-such-text-anywhere {m} > /dev/null; test $? -eq 1"),
]


def run(command, root):
    start = time.perf_counter()
    subprocess.run(["bash", "-c", command.format(m=root)], check=True)
    return time.perf_counter() - start


def passes(mount_for, command, cold_only=False):
    """Cold and warm pass of command on a fresh mount made by mount_for."""
    with mount_for() as m:
        cold = run(command, m.path)
        warm = None if cold_only else run(command, m.path)
        m.unmount()
    return cold, warm


class Tmpfs:
    def __init__(self, path):
        self.path = path

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass

    def unmount(self):
        pass


def main():
    with tempfile.TemporaryDirectory(prefix="burl_cachebench_") as tmp:
        region = os.path.join(tmp, "r.0.0.mca")
        shutil.copy(REGION, region)
        tmpfs = os.path.join(tmp, "tmpfs")
        os.makedirs(tmpfs)
        subprocess.run(["mount", "-t", "tmpfs", "none", tmpfs], check=True)
        try:
            mnt = os.path.join(tmp, "mnt")
            with Mount([BURLFS, "-f", "-r", "-o", "region", region, mnt], mnt) as m:
                subprocess.run(["cp", "-r", mnt + "/.", tmpfs], check=True)
                m.unmount()
            man = os.path.join(tmp, "manifest")
            manifest(tmpfs, man)
            entries = sum(1 for _ in subprocess.run(["find", tmpfs], capture_output=True, text=True,
                                                    check=True).stdout.splitlines())
            systems = [
                ("tmpfs", lambda: Tmpfs(tmpfs), False),
                ("flatfs", lambda: Mount([FLATFS, man, mnt, "-f", "-o", FLAT_CACHING], mnt), False),
                ("burlfs read-only", lambda: Mount([BURLFS, "-f", "-r", "-o", "region", region, mnt], mnt), False),
                ("burlfs read-write", lambda: Mount([BURLFS, "-f", "-o", "region", region, mnt], mnt), False),
            ]
            if BEFORE:
                systems.append(("burlfs before", lambda: Mount([BEFORE, "-f", "-o", "region", region, mnt], mnt),
                                True))
            chosen = os.environ.get("BURL_SYSTEMS")
            before_walks = os.environ.get("BURL_BEFORE_WALKS")
            figures = {}
            if os.environ.get("BURL_FIGURES"):
                with open(os.environ["BURL_FIGURES"]) as f:
                    figures = {tuple(k.split("\t")): tuple(v) for k, v in json.load(f).items()}
            for name, mount_for, cold_only in systems:
                if chosen and name not in chosen.split(","):
                    continue
                for label, command in WALKS:
                    if cold_only and before_walks and label not in before_walks.split(","):
                        continue
                    figures[name, label] = passes(mount_for, command, cold_only)
                    print(name, label, figures[name, label], flush=True)
        finally:
            subprocess.run(["umount", tmpfs], check=False)
    with open(os.path.splitext(OUT)[0] + ".json", "w") as f:
        json.dump({"\t".join(k): v for k, v in figures.items()}, f, indent=1)
    write_report(figures, entries, bool(BEFORE))


def shown(label):
    """A label as a cell of a Markdown table."""
    return label.replace("|", "\\|")


def ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b else "–"


def ms(t):
    return "–" if t is None else f"{t * 1e3:.0f}"


def write_report(figures, entries, before):
    out = ["## Walks of a mount with the kernel's caches\n",
           f"The shared 1.19.4 region ({entries} entries) mounted read-only and read-write, each walk on a "
           "fresh mount: the first pass cold, the second warm. tmpfs holds the same tree; flatfs serves it "
           f"from memory with the same caching ({FLAT_CACHING}, listings kept)"
           + ("; before is burlfs as it was on libfuse 2, which let the kernel cache nothing (cold "
              "pass only)." if before else ".") + " Times in ms, single passes.\n",
           "| walk | tmpfs | flatfs cold | flatfs warm | ro cold | ro warm | rw cold | rw warm"
           + (" | before |" if before else " |"),
           "|---|---:|---:|---:|---:|---:|---:|---:" + ("|---:|" if before else "|")]
    for label, _ in WALKS:
        t = figures["tmpfs", label][1]
        f_cold, f_warm = figures["flatfs", label]
        r_cold, r_warm = figures["burlfs read-only", label]
        w_cold, w_warm = figures["burlfs read-write", label]
        row = (f"| {shown(label)} | {ms(t)} | {ms(f_cold)} | {ms(f_warm)} | {ms(r_cold)} | {ms(r_warm)} | "
               f"{ms(w_cold)} | {ms(w_warm)}")
        if before:
            row += f" | {ms(figures.get(('burlfs before', label), (None,))[0])}"
        out.append(row + " |")
    out += ["", "| walk | ro warm / tmpfs | rw warm / tmpfs | ro cold / flatfs cold | rw cold / flatfs cold "
            "| rw / ro warm | rw / ro cold" + (" | before / ro cold | before / rw cold |" if before else " |"),
            "|---|---:|---:|---:|---:|---:|---:" + ("|---:|---:|" if before else "|")]
    for label, _ in WALKS:
        t = figures["tmpfs", label][1]
        f_cold = figures["flatfs", label][0]
        r_cold, r_warm = figures["burlfs read-only", label]
        w_cold, w_warm = figures["burlfs read-write", label]
        row = (f"| {shown(label)} | {ratio(r_warm, t)} | {ratio(w_warm, t)} | {ratio(r_cold, f_cold)} | "
               f"{ratio(w_cold, f_cold)} | {ratio(w_warm, r_warm)} | {ratio(w_cold, r_cold)}")
        if before:
            b = figures.get(("burlfs before", label), (None,))[0]
            row += f" | {ratio(b, r_cold)} | {ratio(b, w_cold)}"
        out.append(row + " |")
    out.append("")
    with open(OUT, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
