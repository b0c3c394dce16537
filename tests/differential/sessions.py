"""The sessions the differential test runs under both builds.

Each session starts in an empty folder of its own and is a list of steps:
`Files` puts host files there (with fixed modification times), `Tree`
copies a folder of tests/data in, `Patch` changes a number in a file (to
damage an image) and `Run` runs one of the programs in that folder, with
relative paths only, so that the two builds see the same words. Every run's
standard output, standard error and exit status, and every file the
session leaves behind, must be the same bytes under both builds.

`drawn` names the images a session formats with vaultix's own format or
init: their header's random number is drawn from the clock (by each C
library's own rand), so it is the one thing of an image that may differ.
"""

import struct
from dataclasses import dataclass, field

# 2001-02-03 10:00:00 UTC and two later times: host files' dates.
T1 = 981194400
T2 = T1 + 86400 * 400 + 3723
T3 = T1 + 86400 * 3000 + 59


@dataclass
class Files:
    files: dict  # relative path -> bytes or str
    mtime: int = T1


@dataclass
class Tree:
    source: str  # a folder under tests/data
    target: str
    mtime: int = T2


@dataclass
class Patch:
    """Adds `add` to the big-endian 16-bit number at `offset` of the file."""
    path: str
    offset: int
    add: int


@dataclass
class Run:
    program: str  # vaultix, vaultix-check, vaultix-copy or vaultix-mkimage
    args: list
    stdin: bytes = b""
    stdin_file: str = ""  # the shell's `< file`: this file as standard input
    # The Windows side reads `stdin` with CRLF line ends, as Notepad writes
    # a script; it must act as the Linux side does on the LF lines.
    crlf: bool = False
    env: dict = field(default_factory=dict)


@dataclass
class Session:
    name: str
    steps: list
    drawn: tuple = ()


def executable(body: bytes, dataspace: int) -> bytes:
    """A host file as cp writes a QL executable out: its data and the XTcc trailer."""
    return body + b"XTcc" + struct.pack(">I", dataspace)


NOTES = "first line\nsecond line\n" * 40
BASIC = "10 PRINT \"HELLO\"\n20 GOTO 10\n"
PROGRAM = executable(bytes(range(256)) * 3, 4096)
BINARY = bytes((i * 7 + 3) % 256 for i in range(5000))

# Commands as a driving program sends them: every one of the command table
# (ls, lslr, dump, cd, pwd, cat, cp, info, wr, mkdir, rmdir, rm, init,
# open, close, sync, RO, RW, format, clone, shell, version, help, quit and
# exit) with its refusals.
EVERY_COMMAND = """\
info
mkdir games
mkdir games
wr notes.txt
wr basic.bas games_basic_bas
wr prog_exe games_prog
wr data.bin
wr grüße.txt
wr missing.txt
ls
cd games
pwd
ls
cd ..
lslr
dump
cat notes_txt
cat games_basic_bas
cat nothing
cp games_prog
rm data_bin
rm data_bin
rmdir games
mkdir empty
rmdir empty
cd nowhere
nosuchcommand
wr
sync
RO
wr notes.txt again_txt
rm notes_txt
RW
wr notes.txt again_txt
ls
version
help
close
ls
open
open disk.win
ls
# a comment line
  
exit
"""

REDIRECTIONS = """\
wr notes.txt
wr commands.txt
wr prog_exe
ls > listing.txt
lslr >> listing.txt
info >> listing.txt
dump > dump.txt
cat notes_txt > notes.out
cp prog_exe > prog.out
cat notes_txt>inline.out
cat notes_txt >> inline.out
ls > disk.win
ls > no/such/folder/out.txt
cat commands_txt | vaultix
"""

SESSIONS = [
    Session("every command", [
        Files({"notes.txt": NOTES, "basic.bas": BASIC, "prog_exe": PROGRAM, "data.bin": BINARY, "grüße.txt": "ß\n"}),
        Run("vaultix", ["-w", "disk.win", "2", "Every", "command"], stdin=EVERY_COMMAND.encode()),
    ], drawn=("disk.win",)),

    Session("strict status and one command", [
        Files({"notes.txt": NOTES}),
        Run("vaultix", ["-w", "-e", "-c", "wr notes.txt", "disk.win", "1", "Strict"]),
        Run("vaultix", ["-e", "-c", "ls", "disk.win"]),
        Run("vaultix", ["-e", "-c", "cat nothing", "disk.win"]),
        Run("vaultix", ["-e", "-c", "wr notes.txt", "disk.win"]),
        Run("vaultix", ["-e", "disk.win"], stdin=b"ls\nrm notes_txt\nls\n"),
        Run("vaultix", ["-e", "missing.win"]),
        Run("vaultix", ["-e", "-c", "ls"], env={"QXL_FILE": "disk.win"}),
        Run("vaultix", ["--version"]),
        # (vaultix --help is left out: it names each host's own default
        # image and environment variables.)
        Run("vaultix", ["-x", "-c", "pwd", "disk.win"]),
    ], drawn=("disk.win",)),

    Session("redirections", [
        Files({"notes.txt": NOTES, "prog_exe": PROGRAM, "inner.win": b"", "commands.txt": "lslr\npwd\ninfo\n"}),
        Run("vaultix", ["-W", "-c", "mkdir inner", "inner.win", "1", "Inner"]),
        Run("vaultix", ["-w", "disk.win", "1", "Redirect"], stdin=REDIRECTIONS.encode(),
            env={"QXL_FILE": "inner.win"}),
    ], drawn=("disk.win", "inner.win")),

    Session("script from a file", [
        Files({"script.txt": "wr notes.txt\nmkdir sub\nwr notes.txt sub_copy\nlslr\ncat sub_copy\nquit\nrm sub_copy\n",
               "notes.txt": NOTES}),
        Run("vaultix", ["-w", "-S", "disk.win", "1", "Script"], stdin_file="script.txt"),
    ], drawn=("disk.win",)),

    Session("script with CRLF line ends", [
        Files({"notes.txt": NOTES}),
        Run("vaultix", ["-w", "-e", "disk.win", "1", "CRLF"], crlf=True,
            stdin=b"mkdir games\nwr notes.txt games_notes\ncd games\nls\ncat notes\nls > listing.txt\n"
                  b"cd /\n# a comment\n\ninfo\nrmdir games\n"),
    ], drawn=("disk.win",)),

    Session("shell", [
        Files({"notes.txt": NOTES}),
        Run("vaultix", ["-w", "disk.win", "1", "Shell"],
            stdin=b"wr notes.txt\nshell vaultix-check disk.win\nshell vaultix -c ls disk.win\nls\n"),
    ], drawn=("disk.win",)),

    Session("format and init", [
        Run("vaultix", ["-w", "-c", "info", "a.win", "3", "First", "label"]),
        Run("vaultix", ["-w", "-c", "info", "a.win", "3", "Again"]),
        Run("vaultix", ["-W", "-c", "info", "a.win", "0", "Zero"]),
        Run("vaultix", ["-w", "a.win"], stdin=b"format b.win 5 Second\nformat\nc.win\n2\nAsked for\n"
            b"format b.win 5 Twice\ninit Renamed disk\ninfo\n"),
        Run("vaultix", ["-W", "-c", "format b.win 300 Big", "a.win"]),
        Run("vaultix", ["-c", "info", "b.win"]),
        Run("vaultix", ["-c", "info", "c.win"]),
    ], drawn=("a.win", "b.win", "c.win")),

    Session("clone both ways", [
        Tree("ql-software/Diamonds", "Diamonds"),
        Files({"notes.txt": NOTES, "prog_exe": PROGRAM}),
        Run("vaultix", ["-w", "disk.win", "2", "Source"], stdin=b"mkdir games\ncd games\n"
            b"wr Diamonds/DBoot\nwr Diamonds/Level1_dm\nwr Diamonds/Diamonds_bas\nmkdir sub\n"
            b"wr prog_exe sub_prog\ncd /\nwr notes.txt\n"
            b"format other.win 2 Other\nclone games other.win;saved\nclone games other.win;saved\n"
            b"clone other.win;saved back\nclone games back\nclone nothing other.win;x\nlslr\n"),
        Run("vaultix", ["-c", "lslr", "other.win"]),
    ], drawn=("disk.win", "other.win")),

    Session("full disk", [
        Files({"big.bin": BINARY * 120}),
        Run("vaultix", ["-w", "disk.win", "1", "Full"],
            stdin=b"wr big.bin\nwr big.bin b2\nwr big.bin b3\nls\ninfo\n"),
    ], drawn=("disk.win",)),

    Session("mkimage", [
        Tree("ql-software/MissionX", "tree/MissionX"),
        Tree("ql-software/GAM", "tree/GAM"),
        Files({"tree/notes.txt": NOTES, "tree/prog_exe": PROGRAM, "tree/a/b/deep.txt": "deep\n"}, mtime=T3),
        Files({"tree/a/this_name_is_far_too_long_for_a_ql_disk.txt": "long\n"}, mtime=T3),
        Run("vaultix-mkimage", ["tree", "auto.win"], env={"SOURCE_DATE_EPOCH": str(T3 - 100)}),
        Run("vaultix-mkimage", ["-s", "2", "-L", "Größe", "-Q", "tree", "sized.win"]),
        Run("vaultix-mkimage", ["tree", "sized.win"]),
        Run("vaultix-mkimage", ["-f", "-s", "1", "tree", "sized.win"]),
        Run("vaultix-mkimage", ["missing", "x.win"]),
        Run("vaultix-mkimage", []),
        Run("vaultix-mkimage", ["--version"]),
        Run("vaultix", ["-c", "lslr", "auto.win"]),
        Run("vaultix-check", ["-v", "sized.win"]),
    ]),

    Session("copy in and out", [
        Tree("ql-software/Parallax", "host/Parallax"),
        Tree("ql-software/GAM", "host/GAM"),
        Files({"host/notes.txt": NOTES, "host/prog_exe": PROGRAM, "host/grüße.txt": "ß\n", "one.txt": "one\n",
               "plain/there.txt": "there\n"}),
        Run("vaultix-mkimage", ["-s", "2", "-L", "Copy", "host", "disk.win"]),
        Run("vaultix-copy", ["-r", "-v", "-i", "disk.win", "host/Parallax", "::/GAM"]),
        Run("vaultix-copy", ["-i", "disk.win", "one.txt", "::"]),
        Run("vaultix-copy", ["-Q", "-i", "disk.win", "one.txt", "::/one_again"]),
        Files({"one.txt": "one, changed\n"}, mtime=T2),
        Run("vaultix-copy", ["-n", "-i", "disk.win", "one.txt", "::"]),
        Run("vaultix-copy", ["-u", "-v", "-i", "disk.win", "one.txt", "::"]),
        Files({"host/GAM/later.txt": "later\n"}, mtime=T3),
        Run("vaultix-copy", ["-u", "-v", "-r", "-i", "disk.win", "host/GAM", "::"]),
        Run("vaultix-copy", ["--dry-run", "-r", "-v", "-i", "disk.win", "host", "::/GAM"]),
        Run("vaultix-copy", ["-r", "-i", "disk.win", "::", "out"]),
        Run("vaultix-copy", ["-r", "-v", "-o", "notrailer", "-i", "disk.win", "::/prog_exe", "::/GAM", "plain"]),
        Run("vaultix-copy", ["-i", "disk.win", "::/notes.txt", "-"]),
        Run("vaultix-copy", ["-i", "disk.win", "::/nothing", "out"]),
        Run("vaultix-copy", ["-i", "disk.win", "missing.txt", "::"]),
        Run("vaultix-copy", ["-i", "disk.win", "host", "::"]),
        Run("vaultix-copy", ["-i", "missing.win", "one.txt", "::"]),
        Run("vaultix-copy", ["-r", "-i", "disk.win"]),
        Run("vaultix-copy", ["-i", "disk.win", "host/grüße.txt", "::/grüße_again.txt"]),
        Run("vaultix", ["-w", "-c", "wr one.txt ßtraße", "disk.win"]),
        Run("vaultix-copy", ["--version"]),
        Run("vaultix", ["-c", "lslr", "disk.win"]),
        Run("vaultix-check", ["disk.win"]),
    ]),

    Session("no room for a copy", [
        Files({"host/big.bin": BINARY * 300, "host/small.txt": "small\n"}),
        Files({"tiny/x.txt": "x\n"}),
        Run("vaultix-mkimage", ["-s", "1", "tiny", "disk.win"]),
        Run("vaultix-copy", ["-r", "-i", "disk.win", "host", "::"]),
        Run("vaultix-check", ["disk.win"]),
    ]),

    # An image made by vaultix-mkimage (whose bytes do not depend on the
    # clock) and then damaged: its header's free count raised by one.
    Session("damaged image", [
        Tree("ql-software/Diamonds", "tree/Diamonds"),
        Files({"tree/notes.txt": NOTES}),
        Run("vaultix-mkimage", ["-s", "1", "-L", "Damaged", "tree", "disk.win"]),
        Run("vaultix", ["-c", "info", "disk.win"]),
        Patch("disk.win", 44, 1),
        Run("vaultix", ["-w", "-e", "disk.win"], stdin=b"ls\ncat notes.txt\nwr tree/notes.txt\nmkdir x\n"),
        Run("vaultix", ["-w", "disk.win"], stdin=b"mkdir x\nrm notes.txt\ncd Diamonds\nls\n"),
        Run("vaultix-check", ["disk.win"]),
        Run("vaultix-check", ["-y", "-v", "disk.win"]),
        Run("vaultix-check", ["disk.win"]),
        Run("vaultix-check", ["--apply-undo", "disk.win.undo", "disk.win"]),
        Run("vaultix-check", ["-y", "--undo", "second.undo", "disk.win"]),
        Run("vaultix", ["-w", "-c", "wr tree/notes.txt again", "disk.win"]),
        Run("vaultix-check", ["--apply-undo", "second.undo", "disk.win"]),
        Run("vaultix-check", ["--apply-undo", "second.undo", "--force", "disk.win"]),
        Run("vaultix-check", ["disk.win"]),
        Run("vaultix-check", ["missing.win"]),
        Run("vaultix-check", []),
        Run("vaultix-check", ["--version"]),
        Run("vaultix-check", ["--help"]),
    ]),
]
