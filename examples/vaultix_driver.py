"""Drive vaultix from a Python program through pipes, one command at a time.

vaultix, started with pipes for its standard input and output, ends its
response to every command line with the end-of-message marker
b"EOM\\b\\b\\b\\n". This module starts it, sends one line, reads standard
output up to the marker and collects what came on standard error
meanwhile (the command's messages and refusals):

    with Vaultix(["-w", "disk.win"]) as vx:
        vx.run("mkdir docs")
        vx.run("wr /tmp/notes.txt docs_notes")
        print(vx.run("ls").out.decode())
        r = vx.run("rm nosuch")
        if r.err:
            print("refused:", r.err.decode())

Standard library only; Python 3.8 or later.

A bare `format` takes the next three lines as its file, size and label,
and `shell` commands read vaultix's own standard input: give `format` its
words ("format new.win 10 Label"), or run() would wait for ever.

Output is bytes as vaultix wrote it. A response is read up to the first
marker, so a file whose data holds the marker itself is best copied out to
a host file (cp name > hostfile) rather than through the pipe.
"""

import os
import selectors
import subprocess
from typing import List, NamedTuple, Optional, Sequence

EOM = b"EOM\b\b\b\n"
# vaultix reads a line of at most 255 characters; a longer one would be
# taken as two commands, with two responses.
MAX_LINE = 255


class Response(NamedTuple):
    out: bytes  # standard output of the command, without the marker
    err: bytes  # what it wrote on standard error


class VaultixEnded(Exception):
    """vaultix ended before it answered (quit, a fatal error, -e)."""

    def __init__(self, returncode: int, response: Response):
        super().__init__(f"vaultix ended with status {returncode}")
        self.returncode = returncode
        self.response = response  # what it wrote before it ended


class Vaultix:
    """One vaultix process and its pipes.

    `args` are the words after the program name: options, then the image
    path (for example ["-w", "disk.win"]). The image must exist: a format
    on the command line writes its progress before the first command, which
    would then count as part of that command's response.
    """

    def __init__(self, args: Sequence[str], program: str = "vaultix"):
        self._proc = subprocess.Popen(
            [program, *args],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self._out = bytearray()
        self._err = bytearray()
        self._selector = selectors.DefaultSelector()
        for stream in (self._proc.stdout, self._proc.stderr):
            os.set_blocking(stream.fileno(), False)
            self._selector.register(stream, selectors.EVENT_READ)
        self._open_streams = 2

    def run(self, line: str) -> Response:
        """Sends one command line and returns its response.

        Raises VaultixEnded when vaultix ends instead of answering, and
        ValueError for a line that vaultix would not take as one command.
        """
        data = line.encode()
        if b"\n" in data or len(data) > MAX_LINE:
            raise ValueError("one command line of at most 255 bytes, without a newline")
        try:
            self._proc.stdin.write(data + b"\n")
            self._proc.stdin.flush()
        except BrokenPipeError:
            pass  # it has ended; reading tells how
        while True:
            end = self._out.find(EOM)
            if end >= 0:
                out = bytes(self._out[:end])
                del self._out[: end + len(EOM)]
                # Messages are written before the marker, and standard
                # error is not buffered: all of them are in the pipe now.
                while self._read_available(timeout=0):
                    pass
                return Response(out, self._take_err())
            if self._open_streams == 0:
                returncode = self._proc.wait()
                response = Response(bytes(self._out), self._take_err())
                self._out.clear()
                raise VaultixEnded(returncode, response)
            self._read_available(timeout=None)

    def close(self, timeout: Optional[float] = 10) -> int:
        """Ends vaultix (end of input, as a script ends) and returns its status."""
        if self._proc.stdin and not self._proc.stdin.closed:
            try:
                self._proc.stdin.close()
            except BrokenPipeError:
                pass
        while self._open_streams > 0 and self._read_available(timeout=timeout):
            pass
        self._selector.close()
        self._proc.stdout.close()
        self._proc.stderr.close()
        return self._proc.wait(timeout)

    @property
    def returncode(self) -> Optional[int]:
        return self._proc.poll()

    def __enter__(self) -> "Vaultix":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    # Reads what the pipes hold, waiting up to `timeout` (None: until
    # something comes). False when nothing came.
    def _read_available(self, timeout: Optional[float]) -> bool:
        if self._open_streams == 0:
            return False
        events = self._selector.select(timeout)
        for key, _ in events:
            chunk = os.read(key.fileobj.fileno(), 65536)
            if not chunk:
                self._selector.unregister(key.fileobj)
                self._open_streams -= 1
            elif key.fileobj is self._proc.stdout:
                self._out += chunk
            else:
                self._err += chunk
        return bool(events)

    def _take_err(self) -> bytes:
        err = bytes(self._err)
        self._err.clear()
        return err


def run_script(args: Sequence[str], lines: Sequence[str], program: str = "vaultix") -> List[Response]:
    """Runs command lines in one session and returns their responses."""
    with Vaultix(args, program) as vx:
        return [vx.run(line) for line in lines]
