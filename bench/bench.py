#!/usr/bin/env python3
"""Measures vaultix against host baselines and peer tools; run it through
bench/run.sh, which builds vaultix, installs the peers and makes the scratch
folder.

Every command is started directly (no shell in between). Its wall time runs
from just before the start of the process to its end, as wait4 reports it.
Each command runs once untimed first: a warm-up whose result is checked and
whose peak resident memory is taken with /usr/bin/time -f %M (a child of
this script cannot report its own: the kernel counts the memory of the
forking Python process in its ru_maxrss). Then come the timed rounds; in each
round the contenders of a job run one after another, the order alternating
from round to round. The page cache stays warm; sync runs before every
command, outside the timed span, so that one command's dirty pages are not
written back during the next one.
"""

import argparse
import filecmp
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field

EOM = b"EOM\b\b\b\n"
MIB = 1 << 20
SCALE_ROUNDS = 3  # job 8 repeats a long session in every round: fewer rounds


class CheckFailed(Exception):
    pass


@dataclass
class Step:
    argv: list
    stdin: str = None       # path, else /dev/null
    stdout: str = None      # path (truncated), else /dev/null
    eom_times: bool = False  # read stdout as it arrives, timestamp each marker
    ok_status: tuple = (0,)  # exit statuses that are no failure


@dataclass
class Outcome:
    wall: float
    rss_kb: int
    eom: list = field(default_factory=list)  # perf_counter of each marker


@dataclass
class Contender:
    name: str                 # short name shown in the table
    steps: list               # processes run one after another, all timed
    prepare: object = None    # untimed, before every run
    check: object = None      # untimed, after the warm-up run
    after: object = None      # untimed, after every run, given the Outcome
    results: list = field(default_factory=list)
    rss_kb: int = 0           # peak resident memory of the warm-up run


class Bench:
    def __init__(self, opts):
        self.vx = opts.vaultix
        self.check = opts.check
        self.dir = opts.scratch
        self.runs = opts.runs
        self.peers = [p for p in opts.peers.split(",") if p]
        self.time = opts.time
        self.env = dict(os.environ, TZ="UTC", MTOOLS_SKIP_CHECK="1",
                        MTOOLSRC="/dev/null", LC_ALL="C")
        self.rows = []     # table rows
        self.failed = False

    # -- processes -----------------------------------------------------------

    def path(self, name):
        return os.path.join(self.dir, name)

    def spawn(self, step, rss=False):
        """Runs one step; returns (Outcome, exit status, stderr text). With
        rss, under /usr/bin/time, whose report gives the peak memory."""
        err_path = self.path("stderr.txt")
        rss_path = self.path("rss.txt")
        argv = step.argv
        if rss and self.time:
            argv = [self.time, "-f", "%M", "-o", rss_path] + argv
        stdin = open(step.stdin if step.stdin else os.devnull, "rb")
        err = open(err_path, "wb")
        eom = []
        try:
            t0 = time.perf_counter()
            out = open(step.stdout, "wb") if step.stdout else None
            if step.eom_times:
                proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=err, cwd=self.dir, env=self.env)
                eom = read_markers(proc.stdout.fileno())
                proc.stdout.close()
            else:
                proc = subprocess.Popen(argv, stdin=stdin,
                                        stdout=out if out else subprocess.DEVNULL,
                                        stderr=err, cwd=self.dir, env=self.env)
            _, status, usage = os.wait4(proc.pid, 0)
            t1 = time.perf_counter()
            proc.returncode = os.waitstatus_to_exitcode(status)
            if out:
                out.close()
        finally:
            stdin.close()
            err.close()
        with open(err_path, "rb") as f:
            text = f.read().decode(errors="replace")
        peak = usage.ru_maxrss
        if rss and self.time:
            with open(rss_path) as f:
                peak = int(f.read().split()[-1])
            os.unlink(rss_path)
        return Outcome(t1 - t0, peak, eom), proc.returncode, text

    def run_once(self, c, rss=False):
        if c.prepare:
            c.prepare()
        total, peak, eom = 0.0, 0, []
        for step in c.steps:
            os.sync()
            o, status, err = self.spawn(step, rss)
            if status not in step.ok_status or err_is_failure(c.name, err):
                raise CheckFailed("%s exited with %d%s" % (
                    " ".join(step.argv[:3]), status,
                    (", standard error: " + err.strip()[:300]) if err.strip() else ""))
            total += o.wall
            peak = max(peak, o.rss_kb)
            eom = eom or o.eom
        o = Outcome(total, peak, eom)
        if c.after:
            c.after(o)
        return o

    def measure(self, job, contenders):
        """Warm-up and timed rounds of one job; False when a check failed."""
        print("== %s" % job, flush=True)
        try:
            for c in contenders:
                c.rss_kb = self.run_once(c, rss=True).rss_kb
                if c.check:
                    c.check()
            for r in range(self.runs):
                order = contenders if r % 2 == 0 else contenders[::-1]
                for c in order:
                    c.results.append(self.run_once(c))
        except (CheckFailed, OSError) as e:
            print("   FAILED: %s" % e, flush=True)
            self.rows.append((job, "failed", cell(str(e)), "", "", "", ""))
            self.failed = True
            return False
        for c in contenders:
            walls = [o.wall for o in c.results]
            print("   %-9s median %s  (min %s, max %s)  peak RSS %s" % (
                c.name, fmt_time(statistics.median(walls)), fmt_time(min(walls)),
                fmt_time(max(walls)), fmt_rss(c.rss_kb)), flush=True)
        return True

    def add_rows(self, job, vx, others, target, rss_limit_kb=None):
        vmed = statistics.median(o.wall for o in vx.results)
        vrss = vx.rss_kb
        rss_text = fmt_rss(vrss)
        if rss_limit_kb is not None:
            rss_text += "" if vrss < rss_limit_kb else " (over %d MB)" % (rss_limit_kb // 1024)
        for other in others:
            if isinstance(other, str):  # a peer that is not installed
                self.rows.append((job, fmt_time(vmed), other, "skipped", "", "", rss_text))
                continue
            omed = statistics.median(o.wall for o in other.results)
            ratio = vmed / omed
            limit, text = target
            met = ratio < limit if text.startswith("<") else ratio <= limit
            goal = "%s, %s" % (text, "met" if met else "missed")
            self.rows.append((job, fmt_time(vmed), other.name, fmt_time(omed),
                              "%.2f" % ratio, goal, rss_text))

    # -- helpers for the jobs ------------------------------------------------

    def vaultix(self, *args):
        return [self.vx] + list(args)

    def untimed(self, argv, stdout=None):
        with open(stdout, "wb") if stdout else open(os.devnull, "wb") as out:
            p = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.PIPE, cwd=self.dir, env=self.env)
        err = p.stderr.decode(errors="replace")
        if p.returncode != 0 or (argv[0] == self.vx and err.strip()):
            raise CheckFailed("%s exited with %d: %s" % (" ".join(argv[:4]), p.returncode,
                                                         err.strip()[:300]))

    def output_of(self, argv):
        out = self.path("check.txt")
        self.untimed(argv, out)
        with open(out, "rb") as f:
            data = f.read()
        os.unlink(out)
        return data

    def remove(self, *names):
        for name in names:
            p = self.path(name)
            if os.path.isdir(p):
                shutil.rmtree(p)
            elif os.path.lexists(p):
                os.unlink(p)

    def copy(self, src, dst):
        self.remove(dst)
        shutil.copyfile(self.path(src), self.path(dst))

    def same_file(self, a, b):
        if not filecmp.cmp(self.path(a), self.path(b), shallow=False):
            raise CheckFailed("%s differs from %s" % (a, b))

    def format_image(self, name, mb, label="Bench"):
        """Formats an image with vaultix; returns its group size in bytes."""
        self.remove(name)
        out = self.output_of(self.vaultix("-w", "-c", "info", name, str(mb), label))
        p = self.path(name)
        if not os.path.isfile(p) or os.path.getsize(p) != mb * MIB or b"Done" not in out:
            raise CheckFailed("vaultix did not format the %d MB image %s" % (mb, name))
        m = re.search(rb"Sector size (\d+) bytes", out)
        return int(m.group(1)) if m else 0

    def vx_list(self, image):
        """Lines of lslr at the root of an image, the marker line dropped."""
        data = self.output_of(self.vaultix("-c", "lslr", image))
        return [l for l in data.split(b"\n") if l and l != EOM.rstrip(b"\n")]


def read_markers(fd, marker=EOM):
    """Reads a pipe to its end; returns the arrival time of every marker."""
    times = []
    tail = b""
    while True:
        data = os.read(fd, 1 << 16)
        if not data:
            return times
        now = time.perf_counter()
        buf = tail + data
        n = buf.count(marker)
        times.extend([now] * n)
        last = buf.rfind(marker)
        rest = buf[last + len(marker):] if last >= 0 else buf
        tail = rest[-(len(marker) - 1):] if len(marker) > 1 else b""


def err_is_failure(name, err):
    """vaultix reports every failure on standard error and exits with 0, so any
    text there fails the run; the peers print banners there."""
    if name != "vaultix":
        return False
    return err.strip() != ""


def cell(text):
    return text.replace("|", "/").replace("\n", " ")


def fmt_time(s):
    if s < 0.001:
        return "%.0f µs" % (s * 1e6)
    if s < 1:
        return "%.1f ms" % (s * 1000) if s < 0.1 else "%.0f ms" % (s * 1000)
    return "%.2f s" % s


def fmt_size(n):
    return "%.1f MB" % (n / 1e6) if n >= 1e6 else "%.1f KB" % (n / 1e3)


def fmt_rss(kb):
    return "%.1f MB" % (kb / 1024)


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 4 * MIB)
            f.write(os.urandom(n))
            left -= n


# -- the jobs ----------------------------------------------------------------

def job_copy(b, nums, img_mb, file_mb, limit):
    """cp out of an image vs cat, and wr into a fresh image vs cp."""
    src = "src%s" % nums[0]       # host file; its QL name is the same word
    tpl = "tpl%s.win" % nums[0]
    target = (limit, "≤ %g" % limit)
    write_random(b.path(src), file_mb * MIB)
    label = "%d-byte" % b.format_image(tpl, img_mb)
    img = "full%s.win" % nums[0]
    b.copy(tpl, img)
    b.untimed(b.vaultix("-w", "-c", "wr " + src, img))

    out_prep = lambda: b.remove("out.bin")
    out_check = lambda: b.same_file("out.bin", src)
    vx = Contender("vaultix", [Step(b.vaultix("-c", "cp %s > out.bin" % src, img))],
                   out_prep, out_check)
    cat = Contender("cat", [Step(["cat", src], stdout=b.path("out.bin"))], out_prep, out_check)
    job = "%s. `cp` of a %d MB file out of a %d MB image (%s groups) to a host file" % (
        nums[0], file_mb, img_mb, label)
    if b.measure(job, [vx, cat]):
        b.add_rows(job, vx, [cat], target, 16 * 1024)
    b.remove("out.bin", img)

    def wr_prep():
        b.copy(tpl, "fresh.win")

    def wr_check():
        b.untimed(b.vaultix("-c", "cp %s > back.bin" % src, "fresh.win"))
        b.same_file("back.bin", src)
        b.remove("back.bin")

    vx = Contender("vaultix", [Step(b.vaultix("-w", "-c", "wr " + src, "fresh.win"))],
                   wr_prep, wr_check)
    cp = Contender("cp", [Step(["cp", "--reflink=never", src, "copy.bin"])],
                   lambda: b.remove("copy.bin"), lambda: b.same_file("copy.bin", src))
    job = "%s. `wr` of a %d MB host file into a fresh %d MB image (%s groups)" % (
        nums[1], file_mb, img_mb, label)
    if b.measure(job, [vx, cp]):
        b.add_rows(job, vx, [cp], target, 16 * 1024)
    b.remove("fresh.win", "copy.bin", tpl, src)


def job_format(b, mb):
    def check():
        if not os.path.isfile(b.path("fmt.win")) or os.path.getsize(b.path("fmt.win")) != mb * MIB:
            raise CheckFailed("fmt.win is not %d MB" % mb)
        with open(b.path("fmt.out"), "rb") as f:
            if b"Done" not in f.read():
                raise CheckFailed("format did not print Done")

    prep = lambda: b.remove("fmt.win")
    vx = Contender("vaultix", [Step(b.vaultix("-w", "-c", "info", "fmt.win", str(mb), "Bench"),
                                    stdout=b.path("fmt.out"))], prep, check)
    dd = Contender("dd", [Step(["dd", "if=/dev/zero", "of=fmt.win", "bs=1M",
                                "count=%d" % mb, "status=none"])], prep)
    peers = []
    if "mtools" in b.peers:
        def fat_check():
            if not os.path.isfile(b.path("fmt.fat")) or os.path.getsize(b.path("fmt.fat")) != mb * MIB:
                raise CheckFailed("fmt.fat is not %d MB" % mb)
        peers.append(Contender("mformat", [Step(["mformat", "-C", "-i", "fmt.fat", "-T", str(mb * 2048),
                                                 "-h", "64", "-s", "32", "-v", "BENCH", "::"])],
                               lambda: b.remove("fmt.fat"), fat_check))
    else:
        peers.append("mformat")
    job = "4. `format` of a %d MB image on the command line" % mb
    if b.measure(job, [vx, dd] + [p for p in peers if not isinstance(p, str)]):
        b.add_rows(job, vx, [dd], (1.5, "≤ 1.5"), 16 * 1024)
        b.add_rows(job, vx, peers, (2.0, "≤ 2"), 16 * 1024)
    b.remove("fmt.win", "fmt.out", "fmt.fat")


def job_tree(b, img_mb, nfiles):
    """5000 small wr in one session, then lslr and clone of the tree."""
    names = ["f%05d" % i for i in range(1, nfiles + 1)]
    os.mkdir(b.path("small"))
    for n in names:
        write_random(os.path.join(b.path("small"), n), 1024)
    with open(b.path("wr.txt"), "w") as f:
        f.write("mkdir d\ncd d\n")
        f.writelines("wr small/%s\n" % n for n in names)
    b.format_image("tpl.win", img_mb)
    window = min(500, max(1, nfiles // 10))

    def vx_after(o):
        if len(o.eom) != nfiles + 2:
            raise CheckFailed("the wr session gave %d end-of-message markers, not %d"
                              % (len(o.eom), nfiles + 2))

    def vx_check():
        lines = b.vx_list("tree.win")
        if len(lines) != nfiles + 1:
            raise CheckFailed("lslr after the wr session shows %d lines, not %d"
                              % (len(lines), nfiles + 1))

    def vx_file_after(o):
        with open(b.path("wr.out"), "rb") as f:
            o.eom = [0.0] * f.read().count(EOM)
        vx_after(o)

    # Timed with the session's output going to a file, as the peers' output
    # goes nowhere; the time per wr comes from separate runs whose output a
    # reader takes from a pipe as it arrives.
    vx = Contender("vaultix", [Step(b.vaultix("-w", "tree.win"), stdin=b.path("wr.txt"),
                                    stdout=b.path("wr.out"))],
                   lambda: b.copy("tpl.win", "tree.win"), vx_check, vx_file_after)
    vx_paced = Contender("vaultix", [Step(b.vaultix("-w", "tree.win"), stdin=b.path("wr.txt"),
                                          eom_times=True)],
                         lambda: b.copy("tpl.win", "tree.win"), vx_check, vx_after)
    peers = []
    fat_sectors = img_mb * 2048
    if "mtools" in b.peers:
        b.remove("tpl.fat")
        b.untimed(["mformat", "-C", "-i", "tpl.fat", "-T", str(fat_sectors), "-h", "64",
                   "-s", "32", "-v", "BENCH", "::"])

        def fat_count(image):
            data = b.output_of(["mdir", "-b", "-i", image, "::/small"])
            return sum(1 for l in data.split(b"\n") if l.startswith(b"::/small/f"))

        def fat_check(image="tree.fat"):
            n = fat_count(image)
            if n != nfiles:
                raise CheckFailed("mtools image %s holds %d files, not %d" % (image, n, nfiles))

        peers.append(Contender("mtools", [Step(["mcopy", "-i", "tree.fat", "-s", "small", "::"])],
                               lambda: b.copy("tpl.fat", "tree.fat"), fat_check))
    else:
        peers.append("mtools")
    if "debugfs" in b.peers:
        b.remove("tpl.ext2")
        b.untimed(["mke2fs", "-q", "-F", "-t", "ext2", "tpl.ext2", "%dM" % img_mb])
        with open(b.path("dbg_wr.txt"), "w") as f:
            f.write("mkdir small\ncd small\n")
            f.writelines("write small/%s %s\n" % (n, n) for n in names)

        def ext2_check(image="tree.ext2"):
            data = b.output_of(["debugfs", "-R", "ls -p /small", image])
            n = sum(1 for l in data.split(b"\n") if b"/100644/" in l)
            if n != nfiles:
                raise CheckFailed("ext2 image %s holds %d files, not %d" % (image, n, nfiles))

        peers.append(Contender("debugfs", [Step(["debugfs", "-w", "-f", "dbg_wr.txt",
                                                 "tree.ext2"])],
                               lambda: b.copy("tpl.ext2", "tree.ext2"), ext2_check))
    else:
        peers.append("debugfs")
    live = [p for p in peers if not isinstance(p, str)]
    job = "5. %d `wr` of 1 KB host files into one directory, one session" % nfiles
    if not b.measure(job, [vx] + live):
        return
    b.add_rows(job, vx, peers, (1.0, "< 1"))
    # Marker times: t[0] after mkdir, t[1] after cd, t[1 + i] after the i-th wr.
    paced = []
    for _ in range(b.runs):
        paced.append(b.run_once(vx_paced))
    per_wr = [((t[1 + window] - t[1]) / window,
               (t[1 + nfiles] - t[1 + nfiles - window]) / window)
              for t in (o.eom for o in paced)]
    first = statistics.median(p[0] for p in per_wr)
    last = statistics.median(p[1] for p in per_wr)
    print("   vaultix per wr: first %d %s, last %d %s (last/first %.2f)" % (
        window, fmt_time(first), window, fmt_time(last), last / first), flush=True)
    # The directory holds about window/2 entries on average during the first
    # window and nfiles - window/2 during the last.
    growth = (nfiles - window / 2) / (window / 2)
    b.rows.append(("5. time per `wr`, first %d / last %d" % (window, window),
                   "%s / %s" % (fmt_time(first), fmt_time(last)), "", "",
                   "%.2f (last/first)" % (last / first),
                   "≤ %.0f (directory growth), %s" % (growth, "met" if last / first <= growth
                                                       else "missed"), ""))

    # 6a: listing of the tree.  The tree is the root and one directory, so
    # debugfs lists both with ls -l.
    def vx_ls_check():
        with open(b.path("ls.out"), "rb") as f:
            n = sum(1 for l in f.read().split(b"\n") if l and l != EOM.rstrip(b"\n"))
        if n != nfiles + 1:
            raise CheckFailed("lslr printed %d lines, not %d" % (n, nfiles + 1))

    def peer_ls_check():
        # mdir puts the name first on its line, debugfs last
        with open(b.path("ls.out"), "rb") as f:
            n = sum(1 for l in f.read().split(b"\n") if re.search(rb"(^|\s)f\d{5}(\s|$)", l))
        if n != nfiles:
            raise CheckFailed("the listing shows %d files, not %d" % (n, nfiles))

    lsout = b.path("ls.out")
    vx = Contender("vaultix", [Step(b.vaultix("-c", "lslr", "tree.win"), stdout=lsout)],
                   None, vx_ls_check)
    ls_peers = []
    for p in peers:
        if isinstance(p, str):
            ls_peers.append(p)
        elif p.name == "mtools":
            ls_peers.append(Contender("mtools", [Step(["mdir", "-/", "-i", "tree.fat", "::"],
                                                      stdout=lsout)],
                                      None, peer_ls_check))
        else:
            with open(b.path("dbg_ls.txt"), "w") as f:
                f.write("ls -l /\nls -l /small\n")
            ls_peers.append(Contender("debugfs", [Step(["debugfs", "-f", "dbg_ls.txt",
                                                        "tree.ext2"], stdout=lsout)],
                                      None, peer_ls_check))
    job = "6. `lslr` of that tree"
    if b.measure(job, [vx] + [p for p in ls_peers if not isinstance(p, str)]):
        b.add_rows(job, vx, ls_peers, (1.0, "< 1"))
    b.remove("ls.out")

    # 6b: clone of the tree into a fresh image.  The peers have no image to
    # image copy: they copy the tree out to a host folder and into a second
    # fresh image, which is also what clone does by way of temporary files.
    def vx_clone_check():
        lines = b.vx_list("copy.win")
        if len(lines) != nfiles + 1:
            raise CheckFailed("the cloned image lists %d lines, not %d" % (len(lines), nfiles + 1))

    vx = Contender("vaultix", [Step(b.vaultix("-c", "clone d copy.win;d", "tree.win"))],
                   lambda: b.copy("tpl.win", "copy.win"), vx_clone_check)
    clone_peers = []
    for p in peers:
        if isinstance(p, str):
            clone_peers.append(p)
        elif p.name == "mtools":
            def fat_prep():
                b.remove("hostcopy")
                os.mkdir(b.path("hostcopy"))
                b.copy("tpl.fat", "copy.fat")
            clone_peers.append(Contender(
                "mtools", [Step(["mcopy", "-s", "-i", "tree.fat", "::/small", "hostcopy/"]),
                           Step(["mcopy", "-s", "-i", "copy.fat", "hostcopy/small", "::"])],
                fat_prep, lambda: fat_check("copy.fat")))
        else:
            with open(b.path("dbg_in.txt"), "w") as f:
                f.write("mkdir small\ncd small\n")
                f.writelines("write hostcopy/small/%s %s\n" % (n, n) for n in names)

            def ext2_prep():
                b.remove("hostcopy")
                os.mkdir(b.path("hostcopy"))
                b.copy("tpl.ext2", "copy.ext2")
            clone_peers.append(Contender(
                "debugfs", [Step(["debugfs", "-R", "rdump /small hostcopy", "tree.ext2"]),
                            Step(["debugfs", "-w", "-f", "dbg_in.txt", "copy.ext2"])],
                ext2_prep, lambda: ext2_check("copy.ext2")))
    job = "6. `clone` of that tree into a fresh %d MB image" % img_mb
    if b.measure(job, [vx] + [p for p in clone_peers if not isinstance(p, str)]):
        b.add_rows(job, vx, clone_peers, (1.0, "< 1"))
    b.remove("hostcopy", "copy.win", "copy.fat", "copy.ext2", "tree.win", "tree.fat",
             "tree.ext2", "tpl.win", "tpl.fat", "tpl.ext2", "small")


def job_scale(b, img_mb, nfiles, file_bytes, window, rounds):
    """A full image's worth of small files: nfiles wr into one directory in one
    session, then lslr and clone of that tree, both right after the session
    (the page cache holds the image as the session left it) and on a copy of
    the image; mtools does the same on a FAT image. Fewer rounds than the
    other jobs: every round of the first kind repeats the whole session."""
    names = ["s%05d" % i for i in range(1, nfiles + 1)]
    os.mkdir(b.path("scale"))
    for n in names:
        write_random(os.path.join(b.path("scale"), n), file_bytes)
    with open(b.path("scale_wr.txt"), "w") as f:
        f.write("mkdir d\ncd d\n")
        f.writelines("wr scale/%s\n" % n for n in names)
    b.format_image("scale_tpl.win", img_mb)
    saved_runs, b.runs = b.runs, min(b.runs, rounds)
    mtools = "mtools" in b.peers
    if mtools:
        b.remove("scale_tpl.fat")
        b.untimed(["mformat", "-C", "-i", "scale_tpl.fat", "-T", str(img_mb * 2048), "-h", "64",
                   "-s", "32", "-v", "BENCH", "::"])
    try:
        scale_runs(b, names, file_bytes, img_mb, window, mtools)
    finally:
        b.runs = saved_runs
        b.remove("scale", "scale_wr.txt", "scale_tpl.win", "scale_tpl.fat", "s.win", "s2.win",
                 "c.win", "s.fat", "s2.fat", "c.fat", "scale_host", "scale.out", "scale_ls.out")


def scale_runs(b, names, file_bytes, img_mb, window, mtools):
    nfiles = len(names)
    eom_line = EOM.rstrip(b"\n")
    session = b.vaultix("-w", "s.win")

    def vx_session():
        b.copy("scale_tpl.win", "s.win")
        with open(b.path("scale_wr.txt"), "rb") as f, open(b.path("scale.out"), "wb") as out:
            p = subprocess.run(session, stdin=f, stdout=out, stderr=subprocess.PIPE, cwd=b.dir,
                               env=b.env)
        if p.returncode != 0 or p.stderr.strip():
            raise CheckFailed("the wr session failed: %s" % p.stderr.decode(errors="replace")[:300])

    def fat_session(image="s.fat"):
        b.copy("scale_tpl.fat", image)
        b.untimed(["mcopy", "-i", image, "-s", "scale", "::"])

    def fat_count(image):
        data = b.output_of(["mdir", "-b", "-i", image, "::/scale"])
        n = sum(1 for l in data.split(b"\n") if l.startswith(b"::/scale/s"))
        if n != nfiles:
            raise CheckFailed("mtools image %s holds %d files, not %d" % (image, n, nfiles))

    def vx_count(image):
        lines = b.vx_list(image)
        if len(lines) != nfiles + 1:
            raise CheckFailed("%s lists %d lines, not %d" % (image, len(lines), nfiles + 1))

    def ls_count():
        with open(b.path("scale_ls.out"), "rb") as f:
            data = f.read()
        n = sum(1 for l in data.split(b"\n") if re.search(rb"(^|\s)s\d{5}(\s|$)", l))
        if n != nfiles:
            raise CheckFailed("the listing shows %d files, not %d" % (n, nfiles))

    # The session, timed as job 5's: its output to a file.
    def wr_after(o):
        with open(b.path("scale.out"), "rb") as f:
            if f.read().count(EOM) != nfiles + 2:
                raise CheckFailed("the wr session did not answer every command")

    vx = Contender("vaultix", [Step(session, stdin=b.path("scale_wr.txt"), stdout=b.path("scale.out"))],
                   lambda: b.copy("scale_tpl.win", "s.win"), lambda: vx_count("s.win"), wr_after)
    peers = [Contender("mtools", [Step(["mcopy", "-i", "s.fat", "-s", "scale", "::"])],
                       lambda: b.copy("scale_tpl.fat", "s.fat"), lambda: fat_count("s.fat"))] if mtools else []
    job = "8. %d `wr` of %d-byte host files into one directory of a %d MB image, one session" % (
        nfiles, file_bytes, img_mb)
    if not b.measure(job, [vx] + peers):
        return
    scale_rows(b, job, vx, peers)

    # Time per wr: vaultix's answers read through a pipe as they arrive;
    # mcopy -v names each file on standard error as it starts copying it.
    per = {"vaultix": [], "mtools": []}
    for _ in range(b.runs):
        b.copy("scale_tpl.win", "s.win")
        os.sync()
        t = timed_markers(b, session, b.path("scale_wr.txt"), "stdout", EOM)
        # t[0] after mkdir, t[1] after cd, t[1 + i] after the i-th wr
        per["vaultix"].append(((t[1 + window] - t[1]) / window,
                               (t[1 + nfiles] - t[1 + nfiles - window]) / window))
        if mtools:
            b.copy("scale_tpl.fat", "s.fat")
            os.sync()
            t = timed_markers(b, ["mcopy", "-v", "-i", "s.fat", "-s", "scale", "::"], None, "stderr",
                              b"Copying ", with_end=True)
            # t[0] as the folder starts, t[i] as the i-th file starts, t[-1] at the end
            per["mtools"].append(((t[1 + window] - t[1]) / window, (t[-1] - t[-1 - window]) / window))
    first = {k: statistics.median(p[0] for p in v) for k, v in per.items() if v}
    last = {k: statistics.median(p[1] for p in v) for k, v in per.items() if v}
    for k in first:
        print("   %-9s per wr: first %d %s, last %d %s (last/first %.2f)" % (
            k, window, fmt_time(first[k]), window, fmt_time(last[k]), last[k] / first[k]), flush=True)
    label = "8. time per `wr`, first %d / last %d" % (window, window)
    vx_text = "%s / %s" % (fmt_time(first["vaultix"]), fmt_time(last["vaultix"]))
    if mtools:
        b.rows.append((label, vx_text, "mtools", "%s / %s" % (fmt_time(first["mtools"]),
                                                            fmt_time(last["mtools"])),
                       "%.2f / %.2f" % (first["vaultix"] / first["mtools"], last["vaultix"] / last["mtools"]),
                       "last < 1, %s" % ("met" if last["vaultix"] < last["mtools"] else "missed"), ""))
    else:
        b.rows.append((label, vx_text, "mtools", "skipped", "", "", ""))

    # lslr and clone, right after the session and on a copy of the image.
    def clone_prep(after_session, fat):
        if fat:
            if after_session:
                fat_session()
            b.remove("scale_host")
            os.mkdir(b.path("scale_host"))
            b.copy("scale_tpl.fat", "c.fat")
        else:
            if after_session:
                vx_session()
            b.copy("scale_tpl.win", "c.win")

    for after_session, when, image, fat_image in ((True, "right after the session", "s.win", "s.fat"),
                                                  (False, "on a copied image", "s2.win", "s2.fat")):
        if not after_session:
            b.copy("s.win", "s2.win")
            if mtools:
                b.copy("s.fat", "s2.fat")
        vx = Contender("vaultix", [Step(b.vaultix("-c", "lslr", image), stdout=b.path("scale_ls.out"))],
                       vx_session if after_session else None, lambda: vx_count(image))
        peers = [Contender("mtools", [Step(["mdir", "-/", "-i", fat_image, "::"], stdout=b.path("scale_ls.out"))],
                           fat_session if after_session else None, ls_count)] if mtools else []
        job = "8. `lslr` of that tree, %s" % when
        if b.measure(job, [vx] + peers):
            scale_rows(b, job, vx, peers)

        vx = Contender("vaultix", [Step(b.vaultix("-c", "clone d c.win;d", image))],
                       lambda a=after_session: clone_prep(a, False), lambda: vx_count("c.win"))
        peers = [Contender("mtools", [Step(["mcopy", "-s", "-i", fat_image, "::/scale", "scale_host/"]),
                                      Step(["mcopy", "-s", "-i", "c.fat", "scale_host/scale", "::"])],
                           lambda a=after_session: clone_prep(a, True), lambda: fat_count("c.fat"))] if mtools else []
        job = "8. `clone` of that tree into a fresh image, %s" % when
        if b.measure(job, [vx] + peers):
            scale_rows(b, job, vx, peers)


def timed_markers(b, argv, stdin, stream, marker, with_end=False):
    """Runs argv with one output stream read through a pipe; returns the arrival
    time of every marker (and, with_end, the time the stream ended)."""
    inp = open(stdin if stdin else os.devnull, "rb")
    try:
        pipe = {stream: subprocess.PIPE}
        rest = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        rest.update(pipe)
        proc = subprocess.Popen(argv, stdin=inp, cwd=b.dir, env=b.env, **rest)
        src = proc.stdout if stream == "stdout" else proc.stderr
        times = read_markers(src.fileno(), marker)
        end = time.perf_counter()
        src.close()
        status = proc.wait()
    finally:
        inp.close()
    if status != 0:
        raise CheckFailed("%s exited with %d" % (" ".join(argv[:3]), status))
    return times + [end] if with_end else times


def scale_rows(b, job, vx, peers):
    """Rows with the peak memory of both sides: vaultix's against 16 MB."""
    vmed = statistics.median(o.wall for o in vx.results)
    rss = fmt_rss(vx.rss_kb) + ("" if vx.rss_kb < 16 * 1024 else " (over 16 MB)")
    if not peers:
        b.rows.append((job, fmt_time(vmed), "mtools", "skipped", "", "", rss))
    for p in peers:
        omed = statistics.median(o.wall for o in p.results)
        ratio = vmed / omed
        b.rows.append((job, fmt_time(vmed), "%s (peak RSS %s)" % (p.name, fmt_rss(p.rss_kb)),
                       fmt_time(omed), "%.2f" % ratio, "< 1, %s" % ("met" if ratio < 1 else "missed"), rss))


def job_check(b, img_mb, nfiles):
    """vaultix-check of an image holding nfiles files of 1000 bytes in one
    directory, beside vaultix -c lslr of it and the peers' own checkers on
    images with the same files: e2fsck -fn (ext2) and fsck.fat -n (FAT)."""
    if not b.check:
        return
    names = ["f%05d" % i for i in range(1, nfiles + 1)]
    os.mkdir(b.path("chk"))
    for n in names:
        write_random(os.path.join(b.path("chk"), n), 1000)
    with open(b.path("chk_wr.txt"), "w") as f:
        f.write("mkdir d\ncd d\n")
        f.writelines("wr chk/%s\n" % n for n in names)
    b.format_image("chk.win", img_mb)
    with open(b.path("chk_wr.txt"), "rb") as script:
        p = subprocess.run(b.vaultix("-w", "chk.win"), stdin=script, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, cwd=b.dir, env=b.env)
    if p.returncode != 0 or p.stderr.strip():
        raise CheckFailed("the wr session for the check image failed: %s" % p.stderr[:300])
    summary = b"chk.win: %d files, 2 directories" % nfiles

    def check_check():
        out = b.output_of([b.check, "chk.win"])
        if not out.startswith(summary):
            raise CheckFailed("vaultix-check printed %r" % out[:200])

    chk = Contender("vaultix-check", [Step([b.check, "chk.win"])], None, check_check)
    lsout = b.path("chk_ls.out")
    lslr = Contender("vaultix lslr", [Step(b.vaultix("-c", "lslr", "chk.win"), stdout=lsout)])
    peers = []
    if "mtools" in b.peers and "fsck.fat" in b.peers:
        b.untimed(["mformat", "-C", "-i", "chk.fat", "-T", str(img_mb * 2048), "-h", "64",
                   "-s", "32", "-v", "BENCH", "::"])
        b.untimed(["mcopy", "-i", "chk.fat", "-s", "chk", "::"])
        peers.append(Contender("fsck.fat -n", [Step(["fsck.fat", "-n", "chk.fat"])]))
    else:
        peers.append("fsck.fat -n")
    if "debugfs" in b.peers and "e2fsck" in b.peers:
        b.untimed(["mke2fs", "-q", "-F", "-t", "ext2", "chk.ext2", "%dM" % img_mb])
        with open(b.path("chk_dbg.txt"), "w") as f:
            f.write("mkdir chk\ncd chk\n")
            f.writelines("write chk/%s %s\n" % (n, n) for n in names)
        b.untimed(["debugfs", "-w", "-f", "chk_dbg.txt", "chk.ext2"])
        peers.append(Contender("e2fsck -fn", [Step(["e2fsck", "-fn", "chk.ext2"])]))
    else:
        peers.append("e2fsck -fn")
    job = "7. check of a %d MB image holding %d files of 1000 bytes" % (img_mb, nfiles)
    if b.measure(job, [chk, lslr] + [p for p in peers if not isinstance(p, str)]):
        b.add_rows(job, chk, [lslr], (1.5, "≤ 1.5"))
        b.add_rows(job, chk, peers, (1.0, "< 1"))
    for name, hurt in DAMAGES:
        check_damaged(b, img_mb, nfiles, name, hurt)
    b.remove("chk", "chk_wr.txt", "chk_dbg.txt", "chk.win", "chk.fat", "chk.ext2", "chk_ls.out")


# Damage done to the check job's image by its bytes: the image's layout
# read straight from them (big-endian header fields, a map word per group,
# 64-byte slots).

def be16(b, off):
    return int.from_bytes(b[off:off + 2], "big")


def put16(b, off, v):
    b[off:off + 2] = v.to_bytes(2, "big")


def layout(b):
    """Group size, group count, where data groups begin, and the slot
    offsets and first groups of the files of directory d."""
    gb, n = be16(b, 34) * 512, be16(b, 42)
    def groups(first):
        out, g = [], first
        while g and len(out) < n:
            out.append(g)
            g = be16(b, 64 + 2 * g)
        return out

    def slots(first, length):
        gs = groups(first)
        for k in range(1, length // 64):
            g = gs[k * 64 // gb]
            yield g * gb + k * 64 % gb
    root, rlen = be16(b, 52), int.from_bytes(b[54:58], "big")
    d = next(o for o in slots(root, rlen) if b[o + 16:o + 17] == b"d" and be16(b, o + 14) == 1)
    files = [(o, be16(b, o + 58)) for o in slots(be16(b, d + 58), int.from_bytes(b[d:d + 4], "big"))]
    header = 1
    while be16(b, 64 + 2 * (header - 1)) == header:
        header += 1
    return gb, n, header, files, groups


def chains_into_later_files(b):
    gb, n, header, files, groups = layout(b)
    for (_, g), (_, nxt) in zip(files, files[1:]):
        put16(b, 64 + 2 * groups(g)[-1], nxt)


def map_ascending(b):
    gb, n, header, files, groups = layout(b)
    for g in range(header, n - 1):
        put16(b, 64 + 2 * g, g + 1)
    put16(b, 64 + 2 * (n - 1), 0)


def lost_chains(b):
    gb, n, header, files, groups = layout(b)
    for off, _ in files:
        b[off:off + 64] = bytes(64)


DAMAGES = [("chains into later files", chains_into_later_files),
           ("map overwritten with ascending links", map_ascending),
           ("every file's slot blanked: lost chains", lost_chains)]


def check_damaged(b, img_mb, nfiles, name, hurt):
    """vaultix-check of the check job's image after `hurt`, and its repair
    (-y on a fresh copy each run), beside vaultix -c lslr of the damaged
    image; the repair's undo file size is shown with its row."""
    with open(b.path("chk.win"), "rb") as f:
        data = bytearray(f.read())
    hurt(data)
    with open(b.path("dmg.win"), "wb") as f:
        f.write(data)
    lslr = Contender("vaultix lslr", [Step(b.vaultix("-c", "lslr", "dmg.win"), stdout=b.path("chk_ls.out"))])
    chk = Contender("vaultix-check", [Step([b.check, "dmg.win"], ok_status=(4,))])
    undo = {}

    def fresh():
        b.copy("dmg.win", "fix.win")
        b.remove("fix.win.undo")

    def repaired():
        out = b.output_of([b.check, "fix.win"])
        if b"groups in use" not in out or out.count(b"\n") != 1:
            raise CheckFailed("the repaired image is not clean: %r" % out[:200])
        undo["bytes"] = os.path.getsize(b.path("fix.win.undo"))

    fix = Contender("vaultix-check -y", [Step([b.check, "-y", "fix.win"], ok_status=(1,))], fresh, repaired)
    job = "7. check of that image, %s" % name
    if b.measure(job, [chk, lslr, fix]):
        b.add_rows(job, chk, [lslr], (2.0, "≤ 2"))
        b.add_rows("7. repair (-y) of that image, %s; undo file %s" % (name, fmt_size(undo.get("bytes", 0))),
                   fix, [lslr], (10.0, "≤ 10"))
    b.remove("dmg.win", "fix.win", "fix.win.undo")


# -- report ------------------------------------------------------------------

def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    nproc = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            kb = int(f.readline().split()[1])
            mem = ", %.0f GB RAM" % (kb / 1024 / 1024)
    except (OSError, ValueError, IndexError):
        pass
    return "%s, nproc %s%s, Linux %s" % (model, nproc, mem, platform.release())


def fs_of(path):
    p = subprocess.run(["df", "-T", path], capture_output=True, text=True)
    lines = p.stdout.strip().split("\n")
    return lines[-1].split()[1] if p.returncode == 0 and len(lines) > 1 else "unknown"


def table(b, opts):
    head = ("job", "vaultix", "compared with", "its median", "ratio", "target", "vaultix peak RSS")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for row in b.rows:
        lines.append("| " + " | ".join(row) + " |")
    lines.append("")
    lines.append("Median wall time of %d runs%s; ratio = vaultix / other (below 1: vaultix "
                 "is faster). Peak RSS: /usr/bin/time -f %%M of the warm-up run; target for jobs 1-4 "
                 "and 8: below 16 MB. Job 8 takes %d runs." % (
                     opts.runs, " (quick run: smaller sizes)" if opts.quick else "", min(opts.runs, SCALE_ROUNDS)))
    lines.append("Machine: %s; scratch on %s. Reproduce with `bench/run.sh`." % (
        machine(), fs_of(b.dir)))
    return "\n".join(lines)


# -- vaultix-copy --------------------------------------------------------------

def copy_binary(b):
    path = os.path.join(os.path.dirname(b.vx), "vaultix-copy")
    if not os.access(path, os.X_OK):
        print("== vaultix-copy jobs skipped: no vaultix-copy beside %s" % b.vx, flush=True)
        return None
    return path


def job_copy_tree(b, img_mb, nfiles):
    """A folder of small files into a fresh image and out again, beside
    mcopy -s on a FAT image of the same size and vaultix's own wr session."""
    vc = copy_binary(b)
    if vc is None:
        return
    names = ["f%05d" % i for i in range(1, nfiles + 1)]
    b.remove("small")
    os.mkdir(b.path("small"))
    for n in names:
        write_random(os.path.join(b.path("small"), n), 1024)
    with open(b.path("wr.txt"), "w") as f:
        f.write("mkdir small\ncd small\n")
        f.writelines("wr small/%s\n" % n for n in names)
    b.format_image("tpl.win", img_mb)

    def tree_check():
        n = len(b.vx_list("tree.win"))
        if n != nfiles + 1:
            raise CheckFailed("the image holds %d entries, not %d" % (n, nfiles + 1))

    prep_in = lambda: b.copy("tpl.win", "tree.win")
    vc_in = Contender("vaultix-copy", [Step([vc, "-r", "-i", "tree.win", "small", "::"])], prep_in, tree_check)
    wr = Contender("wr session", [Step(b.vaultix("-w", "tree.win"), stdin=b.path("wr.txt"),
                                       stdout=b.path("wr.out"))], prep_in, tree_check)
    peers_in, peers_out = [], []
    if "mtools" in b.peers:
        b.remove("tpl.fat")
        b.untimed(["mformat", "-C", "-i", "tpl.fat", "-T", str(img_mb * 2048), "-h", "64",
                   "-s", "32", "-v", "BENCH", "::"])
        peers_in.append(Contender("mcopy -s", [Step(["mcopy", "-i", "tree.fat", "-s", "small", "::"])],
                                  lambda: b.copy("tpl.fat", "tree.fat")))
    else:
        peers_in.append("mcopy -s")
        peers_out.append("mcopy -s")
    job = "9a. vaultix-copy -r of %d host files of 1 KB into a fresh image" % nfiles
    live = [p for p in peers_in if not isinstance(p, str)]
    if b.measure(job, [vc_in, wr] + live):
        b.add_rows(job, vc_in, peers_in, (0.5, "≤ 0.5"), 16 * 1024)
        b.add_rows(job, vc_in, [wr], (1.0, "≤ 1"), 16 * 1024)

    def out_check():
        cmp = filecmp.dircmp(b.path("small"), b.path("back"))
        if cmp.left_only or cmp.right_only or cmp.diff_files:
            raise CheckFailed("the tree copied out differs from the one copied in")

    prep_out = lambda: b.remove("back")
    vc_out = Contender("vaultix-copy", [Step([vc, "-r", "-i", "tree.win", "::/small", "back"])], prep_out,
                       out_check)
    if "mtools" in b.peers:
        b.remove("back")
        peers_out.append(Contender("mcopy -s", [Step(["mcopy", "-i", "tree.fat", "-s", "::/small", "back"])],
                                   prep_out))
    job = "9b. vaultix-copy -r of the %d files out to a host folder" % nfiles
    live = [p for p in peers_out if not isinstance(p, str)]
    if b.measure(job, [vc_out] + live):
        b.add_rows(job, vc_out, peers_out, (0.5, "≤ 0.5"), 16 * 1024)
    b.remove("small", "back", "tree.win", "tpl.win", "tree.fat", "tpl.fat", "wr.txt", "wr.out")


def job_copy_big(b, img_mb, file_mb):
    """One big file in and out: vaultix-copy beside wr and cp of vaultix."""
    vc = copy_binary(b)
    if vc is None:
        return
    src = "big"
    write_random(b.path(src), file_mb * MIB)
    b.format_image("tpl.win", img_mb)

    def in_check():
        b.untimed(b.vaultix("-c", "cp %s > back.bin" % src, "fresh.win"))
        b.same_file("back.bin", src)
        b.remove("back.bin")

    prep_in = lambda: b.copy("tpl.win", "fresh.win")
    vc_in = Contender("vaultix-copy", [Step([vc, "-i", "fresh.win", src, "::"])], prep_in, in_check)
    wr = Contender("wr", [Step(b.vaultix("-w", "-c", "wr " + src, "fresh.win"))], prep_in, in_check)
    job = "10a. vaultix-copy of a %d MB host file into a fresh %d MB image" % (file_mb, img_mb)
    if b.measure(job, [vc_in, wr]):
        b.add_rows(job, vc_in, [wr], (1.2, "≤ 1.2"), 16 * 1024)

    b.copy("tpl.win", "full.win")
    b.untimed(b.vaultix("-w", "-c", "wr " + src, "full.win"))
    prep_out = lambda: b.remove("out.bin")
    out_check = lambda: b.same_file("out.bin", src)
    vc_out = Contender("vaultix-copy", [Step([vc, "-i", "full.win", "::/" + src, "out.bin"])], prep_out,
                       out_check)
    cp = Contender("cp", [Step(b.vaultix("-c", "cp %s > out.bin" % src, "full.win"))], prep_out, out_check)
    job = "10b. vaultix-copy of the %d MB file out to a host file" % file_mb
    if b.measure(job, [vc_out, cp]):
        b.add_rows(job, vc_out, [cp], (1.2, "≤ 1.2"), 16 * 1024)
    b.remove(src, "tpl.win", "fresh.win", "full.win", "out.bin")


def job_copy_linear(b, img_mb, nfiles, window):
    """Linear time: the first `window` files of `nfiles` copied into a fresh
    image beside the last `window` copied into the same folder already
    holding all the others, and the first and last `window` copied out of the
    full folder by name. Equal times mean a file costs the same however many
    the folder holds."""
    vc = copy_binary(b)
    if vc is None:
        return
    names = ["f%05d" % i for i in range(1, nfiles + 1)]
    first, last = names[:window], names[-window:]
    for folder, part in (("lin_first", first), ("lin_rest", names[:-window]), ("lin_last", last)):
        b.remove(folder)
        os.makedirs(b.path(os.path.join(folder, "small")))
        for n in part:
            write_random(os.path.join(b.path(folder), "small", n), 1024)
    b.format_image("lin_tpl.win", img_mb)
    b.copy("lin_tpl.win", "lin_rest.win")
    b.untimed([vc, "-r", "-i", "lin_rest.win", "lin_rest/small", "::"])

    def count_check(want):
        def check():
            n = len(b.vx_list("lin.win")) - 1  # the folder's own line
            if n != want:
                raise CheckFailed("the image holds %d files, not %d" % (n, want))
        return check

    in_first = Contender("first %d" % window, [Step([vc, "-r", "-i", "lin.win", "lin_first/small", "::"])],
                         lambda: b.copy("lin_tpl.win", "lin.win"), count_check(window))
    in_last = Contender("last %d" % window, [Step([vc, "-r", "-i", "lin.win", "lin_last/small", "::"])],
                        lambda: b.copy("lin_rest.win", "lin.win"), count_check(nfiles))
    job = "11a. vaultix-copy -r: the last %d of %d files into one folder, beside the first" % (window, nfiles)
    if b.measure(job, [in_last, in_first]):
        b.add_rows(job, in_last, [in_first], (1.5, "≤ 1.5"), 16 * 1024)

    b.copy("lin_rest.win", "lin_full.win")
    b.untimed([vc, "-r", "-i", "lin_full.win", "lin_last/small", "::"])

    def out_contender(label, part, folder):
        def check():
            cmp = filecmp.cmpfiles(b.path(folder + "/small"), b.path("lin_back"), part, shallow=False)
            if cmp[1] or cmp[2] or len(os.listdir(b.path("lin_back"))) != len(part):
                raise CheckFailed("the files copied out differ from the ones copied in")

        def prep():
            b.remove("lin_back")
            os.mkdir(b.path("lin_back"))
        argv = [vc, "-i", "lin_full.win"] + ["::/small/" + n for n in part] + ["lin_back"]
        return Contender(label, [Step(argv)], prep, check)

    out_first = out_contender("first %d" % window, first, "lin_rest")  # the full image took these from there
    out_last = out_contender("last %d" % window, last, "lin_last")
    job = "11b. vaultix-copy: the last %d of %d files out of one folder by name, beside the first" % (window, nfiles)
    if b.measure(job, [out_last, out_first]):
        b.add_rows(job, out_last, [out_first], (1.5, "≤ 1.5"), 16 * 1024)
    b.remove("lin_first", "lin_rest", "lin_last", "lin_back", "lin_tpl.win", "lin_rest.win", "lin_full.win",
             "lin.win")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--vaultix", required=True)
    ap.add_argument("--check", default="", help="vaultix-check, for the check job")
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--results")
    ap.add_argument("--peers", default="")
    ap.add_argument("--time", default="", help="GNU time, for the peak memory")
    ap.add_argument("--runs", type=int)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--only", default="", help="the jobs to run, e.g. 7 or 5,7 (default: all)")
    opts = ap.parse_args()
    if opts.runs is None:
        opts.runs = 2 if opts.quick else 5
    if opts.quick:
        big_img, big_file, small_img, small_file, fmt_mb, tree_img, nfiles = 64, 50, 10, 8, 64, 64, 500
        scale_img, scale_files, scale_window = 64, 2000, 200
    else:
        big_img, big_file, small_img, small_file, fmt_mb, tree_img, nfiles = 256, 200, 30, 25, 256, 256, 5000
        scale_img, scale_files, scale_window = 256, 20000, 2000

    need = (2 * big_file + 4 * big_img + 8 * scale_img) * MIB
    free = shutil.disk_usage(opts.scratch).free
    if free < need:
        sys.exit("bench: %s has %d MB free, the benchmark needs about %d MB"
                 % (opts.scratch, free // MIB, need // MIB))

    b = Bench(opts)
    print("== vaultix: %s" % opts.vaultix)
    print("== peers: %s" % (", ".join(b.peers) or "none"))
    print("== machine: %s" % machine())
    print("== %d timed runs per command after one checked warm-up run" % opts.runs, flush=True)
    if not opts.time:
        print("== /usr/bin/time missing: peak memory figures include this script's own")
    start = time.time()
    jobs = [("jobs 1 and 2", lambda: job_copy(b, ("1", "2"), big_img, big_file, 1.5)),
            ("job 3", lambda: job_copy(b, ("3", "3"), small_img, small_file, 2)),
            ("job 4", lambda: job_format(b, fmt_mb)),
            ("jobs 5 and 6", lambda: job_tree(b, tree_img, nfiles)),
            ("job 7", lambda: job_check(b, tree_img, 2000 if opts.quick else 20000)),
            ("job 8", lambda: job_scale(b, scale_img, scale_files, 1000, scale_window, SCALE_ROUNDS)),
            ("job 9", lambda: job_copy_tree(b, tree_img, nfiles)),
            ("job 10", lambda: job_copy_big(b, big_img, big_file)),
            ("job 11", lambda: job_copy_linear(b, scale_img, scale_files, scale_window // 2))]
    only = [w for w in opts.only.split(",") if w]
    for name, job in jobs:
        if only and not any(w in name.split()[1:] for w in only):
            continue
        try:
            job()
        except (CheckFailed, OSError) as e:  # a job's setup failed; the others still run
            print("   FAILED while setting up %s: %s" % (name, e), flush=True)
            b.rows.append(("setup of " + name, "failed", cell(str(e)), "", "", "", ""))
            b.failed = True
    text = table(b, opts)
    print()
    print(text)
    print()
    print("== measuring took %.0f s" % (time.time() - start))
    if opts.results:
        with open(opts.results, "w") as f:
            f.write(text + "\n")
        print("== table written to %s" % opts.results)
    sys.exit(1 if b.failed else 0)


if __name__ == "__main__":
    main()
