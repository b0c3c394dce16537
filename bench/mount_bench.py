#!/usr/bin/env python3
"""vaultix-mount beside fuse2fs: the same jobs on a QXL.WIN image mounted
with vaultix-mount and on an ext2 image holding the same files mounted with
fuse2fs. Run through bench/run.sh --mount, or directly:

    bench/mount_bench.py --bin BUILD_DIR --scratch DIR [--runs N] [--quick]

Each job is timed from the start of its command to its end (median of the
runs); jobs that write include the unmount, since a file system may keep
written data in its own process until then, except those that sync
(fsync, sqlite), which are timed to their last sync. Mounts run in the
foreground as children of this script and are always undone.

The read of the big file is also measured through the FUSE ceiling
(fuse_ceiling in BUILD_DIR, from bench/fuse_ceiling.cc): the same host file
through the smallest libfuse file system, which bounds what any FUSE
daemon can give.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

MIB = 1 << 20


class Mount:
    """A FUSE file system mounted for one job, undone on leaving."""

    def __init__(self, argv, point):
        self.point = point
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not os.path.ismount(point):
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("mount failed: " + " ".join(argv))
            time.sleep(0.005)

    def unmount(self):
        if self.proc is None:
            return
        subprocess.run(["fusermount3", "-u", self.point], check=False)
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            subprocess.run(["fusermount3", "-uz", self.point], check=False)
        self.proc = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.unmount()


def sh(*argv, **kw):
    subprocess.run(argv, check=True, **kw)


def timed(fn):
    subprocess.run(["sync"], check=False)
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


class Peer:
    def __init__(self, name, point, mount_argv):
        self.name, self.point = name, point
        self.mount_argv = mount_argv  # (writable) -> argv

    def mount(self, writable):
        return Mount(self.mount_argv(writable), self.point)


def make_peers(args, scratch):
    vaultix = os.path.join(args.bin, "vaultix")
    mounter = os.path.join(args.bin, "vaultix-mount")
    qxl = os.path.join(scratch, "disk.win")
    sh(vaultix, "-W", "-c", "pwd", qxl, str(args.image_mb), "BENCH", stdin=subprocess.DEVNULL,
       stdout=subprocess.DEVNULL)
    ext = os.path.join(scratch, "disk.ext2")
    with open(ext, "wb") as f:
        f.truncate(args.image_mb * MIB)
    sh("mke2fs", "-q", "-t", "ext2", "-F", ext)
    def ours(writable, point):
        return [mounter, "-f"] + (["-w"] if writable else []) + [qxl, point]

    def theirs(writable, point):
        return ["fuse2fs", ext, point, "-f", "-o", "fakeroot" + ("" if writable else ",ro")]

    peers = []
    for name, argv in (("vaultix-mount", ours), ("fuse2fs", theirs)):
        point = os.path.join(scratch, "mnt-" + name)
        os.mkdir(point)
        peers.append(Peer(name, point, lambda w, a=argv, p=point: a(w, p)))
    return vaultix, qxl, peers


def run_jobs(args, scratch):
    big = os.path.join(scratch, "big")
    with open(big, "wb") as f:
        f.write(os.urandom(args.big_mb * MIB))
    many = os.path.join(scratch, "many")
    os.mkdir(many)
    for i in range(args.files):
        with open(os.path.join(many, "f%d" % i), "wb") as f:
            f.write(os.urandom(1024))
    out = os.path.join(scratch, "out")
    vaultix, qxl, peers = make_peers(args, scratch)

    # Both images hold the big file and the small files to begin with.
    for p in peers:
        with p.mount(True):
            sh("cp", big, os.path.join(p.point, "big"))
            sh("cp", "-r", many, os.path.join(p.point, "many"))

    def fresh_out():
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)

    results = {}

    def job(label, peer, prepare, body):
        times = []
        for _ in range(args.runs):
            fresh_out()
            m = prepare()
            try:
                times.append(timed(lambda: body(m)))
            finally:
                m.unmount()
        results[(label, peer.name)] = statistics.median(times)

    times = []
    for _ in range(args.runs):
        fresh_out()
        times.append(timed(lambda: sh(vaultix, "-c", "cp big > " + os.path.join(out, "big"), qxl,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)))
    vaultix_cp = statistics.median(times)

    for p in peers:
        bigname = os.path.join(p.point, "big")
        job("read %d MB out (cp)" % args.big_mb, p, lambda: p.mount(False),
            lambda m: sh("cp", bigname, out))
        # A QXL.WIN image holds at most 256 MB of groups: the big file is
        # written over itself, and goes before the small files' jobs.
        job("write %d MB in (cp over it + unmount)" % args.big_mb, p, lambda: p.mount(True),
            lambda m: (sh("cp", big, bigname), m.unmount()))
        with p.mount(True):
            os.remove(bigname)

    for p in peers:
        mnt_many = os.path.join(p.point, "many")
        many2 = os.path.join(p.point, "many2")

        def many_in_prepare(p=p, many2=many2):
            m = p.mount(True)
            shutil.rmtree(many2, ignore_errors=True)
            return m

        def many_rm_prepare(p=p, many2=many2):
            with p.mount(True):
                if not os.path.exists(many2):
                    sh("cp", "-r", many, many2)
            return p.mount(True)

        job("%d files of 1 KB in (cp -r + unmount)" % args.files, p, many_in_prepare,
            lambda m: (sh("cp", "-r", many, many2), m.unmount()))
        job("%d files out (cp -r)" % args.files, p, lambda: p.mount(False),
            lambda m: sh("cp", "-r", mnt_many, out))
        job("ls -lR of %d files" % args.files, p, lambda: p.mount(False),
            lambda m: sh("ls", "-lR", mnt_many, stdout=subprocess.DEVNULL))
        job("rm -r of %d files (+ unmount)" % args.files, p, many_rm_prepare,
            lambda m: (sh("rm", "-r", many2), m.unmount()))

    run_sync_jobs(args, peers, job)
    ceiling = measure_ceiling(args, scratch, big, out, fresh_out)
    return results, vaultix_cp, [p.name for p in peers], ceiling


def run_sync_jobs(args, peers, job):
    """Small changes to files: what a write costs when it changes little."""
    hundred = os.path.join(args.scratch, "hundred")
    with open(hundred, "wb") as f:
        f.write(os.urandom(args.hundred_mb * MIB))
    rng = random.Random(1)
    for p in peers:
        with p.mount(True):
            sh("cp", hundred, os.path.join(p.point, "hundred"))
        target = os.path.join(p.point, "hundred")

        def small_writes(m, target=target):
            for _ in range(args.small_writes):
                with open(target, "r+b", buffering=0) as f:
                    f.seek(rng.randrange(args.hundred_mb * MIB))
                    f.write(b"x")
                    os.fsync(f.fileno())

        job("%d x (1-byte write + fsync) on a %d MB file" % (args.small_writes, args.hundred_mb), p,
            lambda p=p: p.mount(True), small_writes)

        def appends(m, target):
            for _ in range(args.appends):
                with open(target, "ab", buffering=0) as f:
                    f.write(b"y" * 100)

        small = os.path.join(p.point, "small")
        job("%d appends of 100 bytes onto a %d MB file" % (args.appends, args.hundred_mb), p,
            lambda p=p: p.mount(True), lambda m, t=target: appends(m, t))

        def small_prepare(p=p, small=small):
            m = p.mount(True)
            with open(small, "wb") as f:
                f.write(b"z" * 1024)
            return m

        job("%d appends of 100 bytes onto a 1 KB file" % args.appends, p, small_prepare,
            lambda m, t=small: appends(m, t))
        with p.mount(True):
            os.remove(target)
            os.remove(small)

        if shutil.which("sqlite3") is None:
            continue
        db = os.path.join(p.point, "bench.db")
        inserts = "".join("insert into t values(%d, 'row %d');\n" % (i, i) for i in range(args.inserts))

        def sqlite_prepare(p=p, db=db):
            m = p.mount(True)
            if os.path.exists(db):
                os.remove(db)
            sh("sqlite3", db, "create table t(a integer, b text);")
            return m

        job("sqlite3: %d autocommit inserts" % args.inserts, p, sqlite_prepare,
            lambda m, db=db: subprocess.run(["sqlite3", db], input=inserts.encode(), check=True))
        with p.mount(True):
            os.remove(db)


def measure_ceiling(args, scratch, big, out, fresh_out):
    """The big file read through the FUSE ceiling: median seconds, or None."""
    program = os.path.join(args.bin, "fuse_ceiling")
    if not os.path.exists(program):
        return None
    point = os.path.join(scratch, "mnt-ceiling")
    os.makedirs(point, exist_ok=True)
    times = []
    for _ in range(args.runs):
        fresh_out()
        sh("cat", big, stdout=subprocess.DEVNULL)  # in the host's cache, as the image is for the mount's read
        with Mount([program, big, point], point):
            times.append(timed(lambda: sh("cp", os.path.join(point, "file"), out)))
    return statistics.median(times)


def report(results, vaultix_cp, names, big_mb, ceiling):
    labels = []
    for (label, _name) in results:
        if label not in labels:
            labels.append(label)
    a, b = names
    lines = ["| job | %s | %s | %s / %s |" % (a, b, a, b), "|---|---:|---:|---:|"]
    for label in labels:
        x, y = results[(label, a)], results[(label, b)]
        lines.append("| %s | %.3f s | %.3f s | %.2f |" % (label, x, y, x / y))
    read = results[("read %d MB out (cp)" % big_mb, a)]
    lines.append("")
    lines.append("vaultix -c 'cp big > file': %.3f s; read out through the mount is %.2fx that."
                 % (vaultix_cp, read / vaultix_cp))
    if ceiling is not None:
        lines.append("FUSE ceiling (fuse_ceiling, the same %d MB host file): %.3f s; vaultix-mount's read is %.2fx "
                     "that, fuse2fs's %.2fx." % (big_mb, ceiling, read / ceiling,
                                                 results[("read %d MB out (cp)" % big_mb, b)] / ceiling))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="build folder holding vaultix and vaultix-mount")
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    args.big_mb, args.files, args.image_mb = (200, 5000, 1000) if not args.quick else (20, 500, 200)
    args.hundred_mb, args.small_writes, args.appends, args.inserts = (
        (100, 20, 1000, 1000) if not args.quick else (10, 5, 100, 100))
    if args.quick:
        args.runs = min(args.runs, 2)
    if shutil.which("fuse2fs") is None:
        print("mount benchmark skipped: fuse2fs missing")
        return 0
    results, vaultix_cp, names, ceiling = run_jobs(args, args.scratch)
    print(report(results, vaultix_cp, names, args.big_mb, ceiling))
    return 0


if __name__ == "__main__":
    sys.exit(main())
