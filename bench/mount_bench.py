#!/usr/bin/env python3
"""vaultix-mount beside fuse2fs: the same jobs on a QXL.WIN image mounted
with vaultix-mount and on an ext2 image holding the same files mounted with
fuse2fs. Run through bench/run.sh --mount, or directly:

    bench/mount_bench.py --bin BUILD_DIR --scratch DIR [--runs N] [--quick]

Each job is timed from the start of its command to its end (median of the
runs); jobs that write include the unmount, since a file system may keep
written data in its own process until then. Mounts run in the foreground as
children of this script and are always undone.
"""

import argparse
import os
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

    return results, vaultix_cp, [p.name for p in peers]


def report(results, vaultix_cp, names, big_mb):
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
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="build folder holding vaultix and vaultix-mount")
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    args.big_mb, args.files, args.image_mb = (200, 5000, 1000) if not args.quick else (20, 500, 200)
    if args.quick:
        args.runs = min(args.runs, 2)
    if shutil.which("fuse2fs") is None:
        print("mount benchmark skipped: fuse2fs missing")
        return 0
    results, vaultix_cp, names = run_jobs(args, args.scratch)
    print(report(results, vaultix_cp, names, args.big_mb))
    return 0


if __name__ == "__main__":
    sys.exit(main())
