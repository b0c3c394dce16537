#!/usr/bin/env python3
"""Runs the sessions of sessions.py under two builds and compares every byte.

    run_differential.py [--work DIR] [--keep] LINUX_BUILD OTHER_BUILD

LINUX_BUILD holds the Linux programs (vaultix, vaultix-check, ...). When
OTHER_BUILD holds vaultix.exe, its programs run under Wine (`wine`, or
$VAULTIX_WINE); otherwise OTHER_BUILD is another Linux build, which checks
the sessions themselves. Both sides run with TZ=UTC in folders of their own
under the work folder, with the same relative paths; each side's build
folder is first on its search path, so that a session's `shell` and `|`
reach the same programs (through sh on Linux and cmd.exe on Windows).

Exit status 0 when everything is the same, 1 with every difference listed,
2 for a wrong command line or a build without the programs (77 with
--skip-without-linux when it is the Linux build that lacks them).
"""

import argparse
import concurrent.futures
import difflib
import os
import re
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import sessions as S  # noqa: E402

PROGRAMS = ("vaultix", "vaultix-check", "vaultix-copy", "vaultix-mkimage")
DATA = Path(__file__).resolve().parent.parent / "data"
RUN_TIMEOUT = 120


class Side:
    """One build and how its programs are started."""

    def __init__(self, name, build, wine):
        self.name = name
        self.build = build.resolve()
        self.wine = wine
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("QXL_FILE", "SOURCE_DATE_EPOCH", "TMPDIR", "SHELL", "VAULTIX_HISTORY")}
        self.env["TZ"] = "UTC"
        # Wine reads Unix file names in the locale's character set: UTF-8,
        # as the programs take names on both sides.
        self.env["LC_ALL"] = "C.UTF-8"
        if wine:
            self.env["WINEDEBUG"] = "-all"
            self.env["WINEPATH"] = windows_path(self.build)
        else:
            self.env["PATH"] = str(self.build) + os.pathsep + self.env.get("PATH", "")

    def command(self, program, args):
        if self.wine:
            return [self.wine, str(self.build / (program + ".exe"))] + args
        return [str(self.build / program)] + args

    def started_as(self, program):
        """The program's path as it sees it in argv[0]."""
        path = self.command(program, [])[-1]
        return windows_path(path) if self.wine else path

    def missing(self):
        suffix = ".exe" if self.wine else ""
        return [p + suffix for p in PROGRAMS if not (self.build / (p + suffix)).is_file()]


def windows_path(path):
    """The name Wine gives a Unix path: its Z: drive is the Unix root."""
    return "Z:" + str(path).replace("/", "\\")


def run_session(session, side, folder):
    """Runs every step of a session in `folder`; returns each run's outcome."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    outcomes = []
    for step in session.steps:
        if isinstance(step, S.Files):
            for name, content in step.files.items():
                put_file(folder / name, content, step.mtime)
        elif isinstance(step, S.Tree):
            target = folder / step.target
            shutil.copytree(DATA / step.source, target)
            for path in [target] + list(target.rglob("*")):
                os.utime(path, (step.mtime, step.mtime))
        elif isinstance(step, S.Patch):
            with open(folder / step.path, "r+b") as f:
                f.seek(step.offset)
                (value,) = struct.unpack(">H", f.read(2))
                f.seek(step.offset)
                f.write(struct.pack(">H", (value + step.add) & 0xFFFF))
        else:
            outcomes.append(run_step(step, side, folder))
    return outcomes


def put_file(path, content, mtime):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content.encode() if isinstance(content, str) else content)
    os.utime(path, (mtime, mtime))


def run_step(step, side, folder):
    env = dict(side.env)
    env.update(step.env)
    stdin = open(folder / step.stdin_file, "rb") if step.stdin_file else subprocess.PIPE
    given = step.stdin.replace(b"\n", b"\r\n") if step.crlf and side.wine else step.stdin
    try:
        proc = subprocess.Popen(side.command(step.program, step.args), cwd=folder, env=env, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(None if step.stdin_file else given, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            err += b"\n[killed after %d s]\n" % RUN_TIMEOUT
        return out, err, proc.returncode
    finally:
        if step.stdin_file:
            stdin.close()


def folder_state(folder, started):
    """Every file and folder left behind: kind, bytes and, where a program set
    it from a date it was given rather than the clock, its time."""
    state = {}
    for path in sorted(folder.rglob("*")):
        st = path.lstat()
        name = path.relative_to(folder).as_posix()
        mtime = int(st.st_mtime) if st.st_mtime < started - 60 else None
        state[name] = ("folder", None, mtime) if path.is_dir() else ("file", path.read_bytes(), mtime)
    return state


# What may differ between the builds, and only that: the random number in
# the header of an image that vaultix's format or init drew from the clock
# (two bytes at offset 28) and the same number where info shows it, on
# standard output or in a file; the path each side started a program by,
# which a message that names the program (argv[0]) shows; and the host that
# vaultix's version line names.
RAND_SHOWN = re.compile(rb"rand \d+,")
HOST_NAMED = re.compile(rb"^(vaultix \S+, .* for )(?:Linux|Windows)$", re.MULTILINE)


def normalise_file(session, name, content):
    if name in session.drawn and content[:4] == b"QLWA":
        return content[:28] + b"\0\0" + content[30:]
    return normalise_output(session, content)


def normalise_output(session, text, started_as=None):
    if started_as:
        text = text.replace(started_as.encode(), b"PROGRAM")
    text = HOST_NAMED.sub(rb"\1HOST", text)
    return RAND_SHOWN.sub(b"rand #,", text) if session.drawn else text


def describe(step):
    words = " ".join(step.args)
    source = f" < {step.stdin_file}" if step.stdin_file else (" (input given)" if step.stdin else "")
    source += " (CRLF on Windows)" if step.crlf else ""
    env = "".join(f"{k}={v} " for k, v in step.env.items())
    return f"{env}{step.program} {words}{source}"


def show_bytes(a, b, names):
    """Text as a diff of its lines (bytes that are no UTF-8 escaped), and
    anything else as where it first differs."""
    if b"\0" in a + b:
        first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        return f"    {len(a)} and {len(b)} bytes, first difference at byte {first}\n"
    lines_a = a.decode(errors="backslashreplace").splitlines(keepends=True)
    lines_b = b.decode(errors="backslashreplace").splitlines(keepends=True)
    diff = difflib.unified_diff(lines_a, lines_b, names[0], names[1], n=1)
    return "".join("    " + repr(line)[1:-1] + "\n" for line in diff)


def compare(session, sides, results, folders_state):
    """The differences between the two sides' runs and folders, as text."""
    report = []
    names = [s.name for s in sides]
    runs = [step for step in session.steps if isinstance(step, S.Run)]
    for i, step in enumerate(runs):
        a, b = results[0][i], results[1][i]
        for what, x, y in (("standard output", a[0], b[0]), ("standard error", a[1], b[1])):
            x = normalise_output(session, x, sides[0].started_as(step.program))
            y = normalise_output(session, y, sides[1].started_as(step.program))
            if x != y:
                report.append(f"  run {i + 1} ({describe(step)}): {what} differs\n" + show_bytes(x, y, names))
        if a[2] != b[2]:
            report.append(f"  run {i + 1} ({describe(step)}): exit status {a[2]} and {b[2]}\n")
    left, right = folders_state
    for name in sorted(set(left) | set(right)):
        if name not in left or name not in right:
            report.append(f"  {name}: only in the {names[0] if name in left else names[1]} run\n")
            continue
        (kind_a, bytes_a, time_a), (kind_b, bytes_b, time_b) = left[name], right[name]
        if kind_a != kind_b:
            report.append(f"  {name}: a {kind_a} and a {kind_b}\n")
            continue
        if kind_a == "file":
            bytes_a, bytes_b = normalise_file(session, name, bytes_a), normalise_file(session, name, bytes_b)
            if bytes_a != bytes_b:
                report.append(f"  {name}: contents differ\n" + show_bytes(bytes_a, bytes_b, names))
        if (time_a is not None or time_b is not None) and time_a != time_b:
            report.append(f"  {name}: modified at {time_a} and {time_b}\n")
    return report


def write_transcript(session, outcomes, path):
    runs = [step for step in session.steps if isinstance(step, S.Run)]
    with open(path, "wb") as f:
        for step, (out, err, status) in zip(runs, outcomes):
            f.write(b"$ %s\n%s--- standard error\n%s--- exit status %d\n\n"
                    % (describe(step).encode(), out, err, status))


def start_wine(side, work):
    """A Wine prefix of the test's own, so that stopping its server at the
    end stops nobody else's; its server kept up for the whole run, and the
    prefix made before the first session runs (making it writes messages)."""
    side.env["WINEPREFIX"] = str(work / "wineprefix")
    (work / "wineprefix").mkdir(exist_ok=True)
    server = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
    subprocess.run([server, "-p"], env=side.env, check=False)
    subprocess.run(side.command("vaultix", ["--version"]), env=side.env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("linux_build", type=Path)
    parser.add_argument("other_build", type=Path)
    parser.add_argument("--work", type=Path, default=Path("differential-work"))
    parser.add_argument("--keep", action="store_true",
                        help="keep the session folders, and each side's transcript beside them")
    parser.add_argument("--only", help="run only the sessions whose names contain this")
    parser.add_argument("--skip-without-linux", action="store_true",
                        help="exit with status 77 (skipped) when the Linux build lacks the programs")
    args = parser.parse_args()

    wine = os.environ.get("VAULTIX_WINE", "wine") if (args.other_build / "vaultix.exe").is_file() else None
    sides = [Side("linux", args.linux_build, None), Side("windows" if wine else "other", args.other_build, wine)]
    for side in sides:
        if side.missing():
            print(f"{side.build}: no {', '.join(side.missing())}", file=sys.stderr)
            if side is sides[0] and args.skip_without_linux:
                print("skipped: build the Linux programs first (cmake --preset default && "
                      "cmake --build --preset default), or name their folder in VAULTIX_LINUX_BUILD_DIR",
                      file=sys.stderr)
                return 77
            return 2
    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    server = start_wine(sides[1], work) if wine else None

    chosen = [s for s in S.SESSIONS if not args.only or args.only in s.name]
    started = time.time()
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for session in chosen:
            for side in sides:
                folder = work / side.name / session.name.replace(" ", "_")
                jobs[(session.name, side.name)] = (pool.submit(run_session, session, side, folder), folder)
    failures = 0
    run_count = 0
    for session in chosen:
        results = [jobs[(session.name, side.name)][0].result() for side in sides]
        states = [folder_state(jobs[(session.name, side.name)][1], started) for side in sides]
        run_count += len(results[0])
        if args.keep:
            for side, outcomes in zip(sides, results):
                write_transcript(session, outcomes, jobs[(session.name, side.name)][1].with_suffix(".txt"))
        report = compare(session, sides, results, states)
        if report:
            failures += 1
            print(f"{session.name}: DIFFERS\n" + "".join(report))
        else:
            print(f"{session.name}: identical ({len(results[0])} runs, {len(states[0])} files)")
    if server:
        subprocess.run([server, "-k"], env=sides[1].env, check=False)
    if not args.keep:
        for side in sides:
            shutil.rmtree(work / side.name, ignore_errors=True)
    print(f"{len(chosen)} sessions, {run_count} runs on each side, {time.time() - started:.1f} s: "
          + (f"{failures} differ" if failures else "all identical"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
