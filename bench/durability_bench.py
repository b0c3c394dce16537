#!/usr/bin/env python3
"""What durability costs, side by side on one machine and one file system.

    bench/durability_bench.py --vaultix PATH [--baseline PATH] [--files N]
                              [--durable-files N] [--runs N] [--scratch DIR]

1. The session of N `wr` of 1 KB host files into one directory (job 5 of
   bench/run.sh), without -S: vaultix syncs once, when the session ends.
   With --baseline (a vaultix built before syncs were added), both side by
   side; the target is a ratio of at most 1.1. A second row times the
   baseline's session followed by an fdatasync of the image: the time until
   its writes are on the disk too.
2. The same kind of session with -S, every `wr` on the disk before its
   response ends, as time per command, beside debugfs writing the same files
   into an ext2 image in one session (it syncs when it closes the image)
   and beside SQLite in its default mode (journal_mode DELETE, synchronous
   FULL, one transaction per INSERT of a 1 KB blob), through python3's
   sqlite3 module.

The scratch folder (default: a new one under bench/out/) holds the images;
every figure is the median of --runs runs. Page caches stay warm; os.sync()
runs before each timed run, outside it.
"""

import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

EOM = b"EOM\b\b\b\n"


def run(argv, cwd, stdin=None):
    with open(stdin, "rb") if stdin else open(os.devnull, "rb") as inp:
        p = subprocess.run(argv, stdin=inp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd,
                           env=dict(os.environ, TZ="UTC", LC_ALL="C"))
    if p.returncode != 0:
        sys.exit("bench: %s exited with %d: %s" % (" ".join(argv[:3]), p.returncode, p.stderr[:300]))
    return p.stdout


def timed(fn, runs, prepare):
    walls = []
    for _ in range(runs):
        prepare()
        os.sync()
        t0 = time.perf_counter()
        fn()
        walls.append(time.perf_counter() - t0)
    return statistics.median(walls)


def host_files(scratch, n):
    folder = os.path.join(scratch, "small")
    os.makedirs(folder, exist_ok=True)
    names = ["f%05d" % i for i in range(1, n + 1)]
    for name in names:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(os.urandom(1024))
    return names


def wr_script(scratch, names, path):
    with open(path, "w") as f:
        f.write("mkdir d\ncd d\n")
        f.writelines("wr small/%s\n" % n for n in names)


def vaultix_session(vx, scratch, names, durable, runs, mb, then_sync=False):
    script = os.path.join(scratch, "wr.txt")
    wr_script(scratch, names, script)
    tpl, img = os.path.join(scratch, "tpl.win"), os.path.join(scratch, "disk.win")
    if os.path.exists(tpl):
        os.unlink(tpl)
    run([vx, "-w", "-c", "pwd", "tpl.win", str(mb), "Bench"], scratch)
    argv = [vx, "-w"] + (["-S"] if durable else []) + ["disk.win"]

    def once():
        out = run(argv, scratch, stdin=script)
        if out.count(EOM) != len(names) + 2:
            sys.exit("bench: the vaultix session gave %d responses" % out.count(EOM))
        if then_sync:  # the time until the session's writes are on the disk
            fd = os.open(img, os.O_RDONLY)
            os.fdatasync(fd)
            os.close(fd)

    return timed(once, runs, lambda: shutil.copyfile(tpl, img))


def debugfs_session(scratch, names, runs, mb):
    tpl, img = os.path.join(scratch, "tpl.ext2"), os.path.join(scratch, "disk.ext2")
    if os.path.exists(tpl):
        os.unlink(tpl)
    run(["mke2fs", "-q", "-F", "-t", "ext2", tpl, "%dM" % mb], scratch)
    script = os.path.join(scratch, "dbg.txt")
    with open(script, "w") as f:
        f.write("mkdir d\ncd d\n")
        f.writelines("write small/%s %s\n" % (n, n) for n in names)
    return timed(lambda: run(["debugfs", "-w", "-f", script, img], scratch), runs,
                 lambda: shutil.copyfile(tpl, img))


def sqlite_session(scratch, names, runs):
    db = os.path.join(scratch, "bench.db")
    blobs = [os.urandom(1024) for _ in names]

    def prepare():
        for suffix in ("", "-journal"):
            if os.path.exists(db + suffix):
                os.unlink(db + suffix)
        c = sqlite3.connect(db)
        c.execute("CREATE TABLE files (name TEXT PRIMARY KEY, data BLOB)")
        c.commit()
        c.close()

    def once():
        c = sqlite3.connect(db, isolation_level=None)  # autocommit: one transaction per statement
        for name, blob in zip(names, blobs):
            c.execute("INSERT INTO files VALUES (?, ?)", (name, blob))
        c.close()

    return timed(once, runs, prepare)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vaultix", required=True)
    ap.add_argument("--baseline", help="a vaultix without syncs, for the 1.1x comparison")
    ap.add_argument("--files", type=int, default=5000)
    ap.add_argument("--durable-files", type=int, default=500)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--scratch")
    ap.add_argument("--mb", type=int, default=256)
    o = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.makedirs(os.path.join(root, "bench", "out"), exist_ok=True)
    scratch = o.scratch or tempfile.mkdtemp(dir=os.path.join(root, "bench", "out"), prefix="durable.")
    vx = os.path.abspath(o.vaultix)
    rows = []
    try:
        names = host_files(scratch, o.files)
        print("== %d wr in one session, without -S" % o.files, flush=True)
        plain = vaultix_session(vx, scratch, names, False, o.runs, o.mb)
        if o.baseline:
            base = vaultix_session(os.path.abspath(o.baseline), scratch, names, False, o.runs, o.mb)
            ratio = plain / base
            rows.append(("%d wr, no -S" % o.files, "%.3f s" % plain, "vaultix without syncs", "%.3f s" % base,
                         "%.2f" % ratio, "<= 1.1, %s" % ("met" if ratio <= 1.1 else "missed")))
            # What the one sync at the end costs is the write-back the older
            # program left to the host: its session followed by fdatasync.
            landed = vaultix_session(os.path.abspath(o.baseline), scratch, names, False, o.runs, o.mb, True)
            rows.append(("%d wr, no -S" % o.files, "%.3f s" % plain, "vaultix without syncs, then fdatasync",
                         "%.3f s" % landed, "%.2f" % (plain / landed), ""))
        else:
            rows.append(("%d wr, no -S" % o.files, "%.3f s" % plain, "(no --baseline)", "", "", ""))

        few = names[:o.durable_files]
        print("== %d wr with -S, debugfs, SQLite" % len(few), flush=True)
        durable = vaultix_session(vx, scratch, few, True, o.runs, o.mb) / len(few)
        peers = []
        if shutil.which("debugfs") or os.path.exists("/usr/sbin/debugfs") or os.path.exists("/sbin/debugfs"):
            os.environ["PATH"] += ":/usr/sbin:/sbin"
            peers.append(("debugfs (syncs at close)", debugfs_session(scratch, few, o.runs, o.mb) / len(few)))
        peers.append(("SQLite default, 1 transaction per INSERT", sqlite_session(scratch, few, o.runs) / len(few)))
        for name, per in peers:
            rows.append(("1 wr with -S", "%.3f ms" % (durable * 1000), name, "%.3f ms" % (per * 1000),
                         "%.2f" % (durable / per), ""))
    finally:
        if not o.scratch:
            shutil.rmtree(scratch, ignore_errors=True)

    head = ("job", "vaultix", "compared with", "its figure", "ratio", "target")
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for r in rows:
        print("| " + " | ".join(r) + " |")
    print("\nMedian of %d runs; per-command figures are a session's time over its commands. "
          "Scratch on the file system of %s." % (o.runs, scratch))


if __name__ == "__main__":
    main()
