#!/usr/bin/env python3
"""vaultix-mkimage beside the peers' image builders: the same tree made into
a QXL.WIN image with vaultix-mkimage, into an ext2 image with `mke2fs -d`,
and into a FAT image with `mkfs.fat` and `mcopy -s`. A peer that is not
installed is skipped. Run through bench/run.sh --mkimage, or directly:

    bench/mkimage_bench.py --bin BUILD_DIR --scratch DIR [--runs N] [--quick]

Each job is timed from the start of its first command to the end of its
last (median of the runs), with the peak resident set of its largest
process. A second table times vaultix-mkimage on trees of 1000 and 20000
files of 1 KB: the time per file should stay the same.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time


def make_tree(root, files, per_dir=100, size=1024):
    """`files` files of `size` bytes, `per_dir` to a folder."""
    if os.path.isdir(root):
        return
    for i in range(files):
        d = os.path.join(root, "d%03d" % (i // per_dir))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%03d" % (i % per_dir)), "wb") as f:
            f.write(os.urandom(size))


GNU_TIME = "/usr/bin/time"


def run(argv, rss_file):
    """Runs argv; returns its peak RSS in KB (through GNU time, which
    measures the program itself rather than the fork it started from), or 0
    without GNU time."""
    if os.access(GNU_TIME, os.X_OK):
        argv = [GNU_TIME, "-q", "-o", rss_file, "-f", "%M"] + argv
    proc = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    if proc.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(argv), proc.returncode, proc.stderr.decode().strip()))
    if not os.access(GNU_TIME, os.X_OK):
        return 0
    with open(rss_file) as f:
        return int(f.read().split()[-1])


def job(commands, image, runs):
    """Median seconds and the largest peak RSS (KB) of running `commands`."""
    times, rss = [], 0
    for _ in range(runs):
        if os.path.exists(image):
            os.remove(image)
        subprocess.run(["sync"], check=False)
        start = time.perf_counter()
        for argv in commands:
            rss = max(rss, run(argv, image + ".rss"))
        times.append(time.perf_counter() - start)
    return statistics.median(times), rss


def tree_megabytes(root):
    total = 0
    for d, _, names in os.walk(root):
        total += sum(os.path.getsize(os.path.join(d, n)) for n in names) + 4096 * len(names)
    return total // (1 << 20) + 4


def peers(tree, scratch, mb):
    """(name, commands, image) of each peer that is installed."""
    found = []
    mke2fs = shutil.which("mke2fs") or shutil.which("mke2fs", path="/usr/sbin:/sbin")
    if mke2fs:
        img = os.path.join(scratch, "peer.ext2")
        found.append(("mke2fs -d", [[mke2fs, "-q", "-F", "-t", "ext2", "-d", tree, img, "%dM" % mb]], img))
    else:
        print("== peer mke2fs skipped: missing")
    mkfs_fat = shutil.which("mkfs.fat") or shutil.which("mkfs.fat", path="/usr/sbin:/sbin")
    mcopy = shutil.which("mcopy")
    if mkfs_fat and mcopy:
        img = os.path.join(scratch, "peer.fat")
        parts = [os.path.join(tree, n) for n in sorted(os.listdir(tree))]
        found.append(("mkfs.fat + mcopy -s",
                      [[mkfs_fat, "-C", img, str(mb * 1024)], [mcopy, "-s", "-i", img] + parts + ["::/"]], img))
    else:
        print("== peer mkfs.fat + mcopy skipped: missing")
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--quick", action="store_true")
    a = ap.parse_args()
    runs = 2 if a.quick else a.runs
    mkimage = os.path.join(a.bin, "vaultix-mkimage")
    files = 1000 if a.quick else 5000
    tree = os.path.join(a.scratch, "tree%d" % files)
    make_tree(tree, files)
    mb = tree_megabytes(tree)

    out = os.path.join(a.scratch, "out.win")
    rows = [("vaultix-mkimage", job([[mkimage, tree, out]], out, runs))]
    for name, commands, image in peers(tree, a.scratch, mb):
        rows.append((name, job(commands, image, runs)))
    ours = rows[0][1][0]
    print("\n%d files of 1 KB into a new image (median of %d runs)\n" % (files, runs))
    print("| job | time (s) | vs vaultix-mkimage | peak RSS (MB) |")
    print("| --- | ---: | ---: | ---: |")
    for name, (secs, rss) in rows:
        print("| %s | %.3f | %.2fx | %.1f |" % (name, secs, secs / ours, rss / 1024))

    print("\nvaultix-mkimage, time per file as the tree grows\n")
    print("| files | time (s) | per file (ms) | peak RSS (MB) |")
    print("| ---: | ---: | ---: | ---: |")
    for n in (1000, 4000) if a.quick else (1000, 20000):
        t = os.path.join(a.scratch, "tree%d" % n)
        make_tree(t, n)
        secs, rss = job([[mkimage, t, out]], out, runs)
        print("| %d | %.3f | %.4f | %.1f |" % (n, secs, 1000 * secs / n, rss / 1024))
    return 0


if __name__ == "__main__":
    sys.exit(main())
